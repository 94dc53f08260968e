// What the pairing side reads and changes of the rest of the station: the
// paired main station and the station's identities in the configuration,
// the voice clients' media server and OXP listening, the presence model.
// The station's own form (StationPairingServices) goes through ZELConfig,
// IClientConfig, IClientManager and CZELClientPresence; tests fake it.
// Also the address check every address passes before it reaches the
// configuration or a command.
// Thread rules: every operation may be called from any thread; the
// implementations take only the locks of the objects they go through, and
// never call back into the pairing side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IPairingStation {
 public:
  virtual ~IPairingStation() = default;

  // ---- Configuration: the paired main station ----
  virtual std::string GetMasterStationName() = 0;
  virtual void SetMasterStationName(const std::string& name) = 0;
  // "0.0.0.0" when none.
  virtual std::string GetMasterEthernetIpAddr() = 0;
  virtual void SetMasterEthernetIpAddr(const std::string& address) = 0;
  // All 64 bits set when never stored.
  virtual uint64_t GetMasterStationId() = 0;
  virtual void SetMasterStationId(uint32_t id) = 0;
  // The Ethernet address, or the DNS-SD lookup of the name; "" while a name
  // does not resolve. May block for the lookup's time-out.
  virtual std::string ResolveMasterIpAddr() = 0;
  // Where the main station's REST API is reached ("10.0.0.1" on powerline).
  virtual std::string GetMasterIpAddr() = 0;
  // 0 powerline with twhcp, 1 Ethernet, 2 powerline with DHCP.
  virtual int32_t GetConnectionMode() = 0;
  virtual void SetConnectionMode(int32_t mode) = 0;
  virtual std::string GetUserName() = 0;
  virtual uint32_t GetUserId() = 0;
  virtual uint32_t GetProgramId() = 0;
  virtual uint32_t GetStageAnncId() = 0;

  // ---- Client configuration and the OXP communication ----
  virtual std::string GetMediaServer() = 0;
  virtual void SetMediaServer(const std::string& hostAndPort) = 0;
  virtual void SetMediaServerName(const std::string& name) = 0;
  virtual int32_t GetOxpBaseListenPort() = 0;
  // Seconds.
  virtual int32_t GetKeepAliveTime() = 0;
  virtual void SetNetworkInterface(const std::string& name) = 0;
  virtual void StopCommunication() = 0;
  virtual void StartCommunication() = 0;
  // Whether the OXP transmitter failed to send since the last check; clears.
  virtual bool CheckTransmitError() = 0;
  virtual void ResetPresenceModel() = 0;
};

// The station's own, over the process's singletons.
std::unique_ptr<IPairingStation> MakeStationPairingServices();

// The media server text of a main station at the address: the address and
// the OXP base listen port, unless the stored media server already names
// this address with a port of its own (a host set up to listen elsewhere
// keeps its port).
std::string MasterMediaServer(IPairingStation& station, const std::string& address);
