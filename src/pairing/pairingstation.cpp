/*
 * Connects the pairing side to the process's singletons and works out the media server text for a
 * main station. The adapter holds no data of its own, so what a setter changes is seen by whatever
 * else uses those objects. MasterMediaServer works on the interface alone and so runs over a fake
 * station as well as over the real one.
 */
#include "pairing/pairingstation.h"

#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/iclientmanager.h"

namespace {

class StationPairingServices : public IPairingStation {
 public:
  std::string GetMasterStationName() override { return Config().GetMasterStationName(); }
  void SetMasterStationName(const std::string& name) override { Config().SetMasterStationName(name); }
  std::string GetMasterEthernetIpAddr() override { return Config().GetMasterEthernetIpAddr(); }
  void SetMasterEthernetIpAddr(const std::string& address) override { Config().SetMasterEthernetIpAddr(address); }
  uint64_t GetMasterStationId() override { return Config().GetMasterStationId(); }
  // The id has 32 bits here but 64 in the getter, so the getter's all-bits-set answer for an id
  // never stored cannot be written back: it would arrive as 0xFFFFFFFF.
  void SetMasterStationId(uint32_t id) override { Config().SetMasterStationId(id); }
  std::string ResolveMasterIpAddr() override { return Config().ResolveMasterIpAddr(); }
  std::string GetMasterIpAddr() override { return Config().GetMasterIpAddr(); }
  int32_t GetConnectionMode() override { return Config().GetConnectionMode(); }
  void SetConnectionMode(int32_t mode) override { Config().SetConnectionMode(mode); }
  std::string GetUserName() override { return Config().GetUserName(); }
  uint32_t GetUserId() override { return Config().GetUserId(); }
  uint32_t GetProgramId() override { return Config().GetProgramId(); }
  uint32_t GetStageAnncId() override { return Config().GetStageAnncId(); }

  std::string GetMediaServer() override { return Client().GetMediaServer(); }
  void SetMediaServer(const std::string& hostAndPort) override { Client().SetMediaServer(hostAndPort); }
  void SetMediaServerName(const std::string& name) override { Client().SetMediaServerName(name); }
  int32_t GetOxpBaseListenPort() override { return Client().GetOxpBaseListenPort(); }
  int32_t GetKeepAliveTime() override { return Client().GetKeepAliveTime(); }
  void SetNetworkInterface(const std::string& name) override { Client().SetNetworkInterface(name); }
  void StopCommunication() override { IClientManager::Instance().StopCommunication(); }
  void StartCommunication() override { IClientManager::Instance().StartCommunication(); }
  bool CheckTransmitError() override { return IClientManager::Instance().CheckTransmitError(); }
  // The powerline manager reports its link from the process's start, before
  // the application has made the presence model (and after it is gone):
  // then there is none to reset.
  void ResetPresenceModel() override {
    if (CZELClientPresence::GetManager() != nullptr) CZELClientPresence::ResetPresenceModel();
  }

 private:
  // Looked up at each call instead of kept as a member, so making the adapter touches no
  // singleton.
  static ZELConfig& Config() { return ZELConfig::Instance(); }
  static IClientConfig& Client() { return IClientConfig::Instance(); }
};

}  // namespace

std::unique_ptr<IPairingStation> MakeStationPairingServices() { return std::make_unique<StationPairingServices>(); }

std::string MasterMediaServer(IPairingStation& station, const std::string& address) {
  const std::string stored = station.GetMediaServer();
  const size_t colon = stored.find(':');
  if (colon != std::string::npos && stored.compare(0, colon, address) == 0 && colon + 1 < stored.size() &&
      colon + 6 >= stored.size()) {
    const std::string port = stored.substr(colon + 1);
    bool digits = true;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    // The digit test must come first, since std::stoi throws on text without a leading number.
    // Ports 0 and 65536 to 99999 fall through to the base listen port.
    if (digits && std::stoi(port) >= 1 && std::stoi(port) <= 65535) return stored;
  }
  return address + ":" + std::to_string(station.GetOxpBaseListenPort());
}
