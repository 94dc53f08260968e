// The station's powerline device: the request engine towards the local
// powerline chip (and, for a few queries, the chip of the network's central
// coordinator, addressed as the peer) and the operations that check and keep
// the local chip as the station needs it: it answers, runs the one firmware
// the station was built for, its Ethernet ports run at 100 Mbit/s full
// duplex without flow control, and its PIB can be read for comparison. A
// chip that fails these is handed to its programming script.
//
// Each request is one frame out and one confirmation back (up to 31 polls of
// 100 ms); a failed local request resets the local socket, and in connection
// mode 2 ("dhcp-powerline") is tried once more. A silent peer chip leads to
// a reset of the local chip on a thread of its own.
//
// Thread rules: every request and operation runs on the powerline monitoring
// thread, one at a time (the frame layer's confirmation record is shared);
// no lock is taken here. The peer-silence reset thread only runs the reset
// command. The services (below) are set before the first request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "powerline/hpav.h"
#include "powerline/hpavwire.h"
#include "powerline/intellondata.h"

class CIntellonDevice {
 public:
  enum ApiState { kStateClosed = 0, kStateBusy = 1, kStateOk = 2, kStateError = 3 };
  enum Chipset { kChipsetInt6400 = 0, kChipsetAr7420 = 1, kChipsetUnknown = 2 };

  // What the device needs of the station around it. Each has a default:
  // connection mode from the station configuration, no watchdog to stop,
  // a detached thread for the local chip reset, and a thread that waits for
  // ever once the reprogramming command came back.
  struct Services {
    std::function<int()> connectionMode;
    std::function<void()> stopProcessWatchdog;
    std::function<void()> startLocalChipReset;
    std::function<void()> afterReprogram;
  };

  // The decoded software-version confirmation.
  struct SoftwareVersion {
    uint8_t deviceId = 0;
    uint8_t versionLength = 0;
    std::string version;
    uint32_t chipIdentity = 0;
    uint32_t chipRevision = 0;
    uint32_t chipSequence = 0;
    uint32_t chipPackage = 0;
    uint32_t chipOptions = 0;
  };
  static SoftwareVersion DecodeSoftwareVersion(const uint8_t payload[powerline::kHpavVersionLength]);
  // "AR7420", "QCA6410_QCA7000" or "?????".
  static const char* ChipSequenceName(uint32_t sequence);

  // The decoded device-attributes confirmation.
  struct DeviceAttributes {
    uint16_t size = 0;
    std::string family;
    uint32_t firmware[5] = {};
    std::string buildDate;
    std::string releaseType;
    char dramType = 0;
    uint8_t reserved = 0;
    uint8_t flags = 0;
    uint32_t dramSizeMb = 0;
    uint8_t authorizationMode = 0;
  };
  static DeviceAttributes DecodeDeviceAttributes(const uint8_t payload[powerline::kHpavAttributesLength]);
  // "unknown", "50 Hz", "60 Hz" or "(bad value)" of flags bits 0..1.
  static const char* LineFrequencyText(uint8_t flags);
  // "not yet detected", "detected", "missing" or "(bad value)" of bits 2..3.
  static const char* ZeroCrossingText(uint8_t flags);

  // The bits of a port register value.
  struct PortBits {
    uint32_t speed = 0;  // 0 "10", 1 "100", 2 "Reserved", 3 error
    bool fullDuplex = false;
    bool rxFlowControl = false;
    bool txFlowControl = false;
  };
  static PortBits DecodePortRegister(uint32_t value);
  static const char* SpeedText(uint32_t speed);
  // The value written to a port that is not at 100 Mbit/s full duplex
  // without flow control: bits 0, 1, 4, 5 cleared, bits 0 and 6 set.
  static uint32_t EnforcedPortValue(uint32_t value);

  // The expected firmware version text of a chipset ("" for others).
  static const char* ExpectedFirmware(int chipset);

  // All addresses zero, both sockets closed, API state 0, on the interface
  // (the station's is "eth1"). The wire is not owned.
  explicit CIntellonDevice(const std::string& interfaceName = "eth1",
                           powerline::IHpavWire& wire = powerline::DefaultHpavWire());
  ~CIntellonDevice();
  CIntellonDevice(const CIntellonDevice&) = delete;
  CIntellonDevice& operator=(const CIntellonDevice&) = delete;

  // Replaces the services (empty members keep their defaults).
  void SetServices(const Services& services);

  // Parses the host interface's and the chip's MAC address texts.
  void SetMacAddresses(const std::string& hostMac, const std::string& chipMac);
  // The peer chip addressed by peer requests (the CCo's chip).
  void SetPeerMacAddress(const uint8_t mac[6]);

  int OpenSocketWithDevice();
  void CloseSocketWithDevice();
  int OpenSocketWithPeerDevice();
  void CloseSocketWithPeerDevice();

  // One request to the local chip and its confirmation (in the record of
  // powerline::hpav_get_confirmation): 1 on success, 0 on failure.
  int SendOpCode(int command, const uint8_t* data);
  int SendOpCodeRepeat(int command, const uint8_t* data);
  // One request to the peer chip: 1 or 0.
  int SendOpCodeToPeerDevice(int command, const uint8_t* data);

  // Logs and, on the beltpack, runs the local chip's reset command.
  static void ResetLocalPowerlineChip();

  int GetManufacturerInfo();
  int GetSoftwareVersionInfo(int chipset);
  int GetDeviceAttributes();
  int SendPortSettingRequest(const uint8_t* data, uint32_t* value, uint32_t* speed, uint32_t* duplex,
                             uint32_t* rxFlowControl, uint32_t* txFlowControl);
  int EnforcePortSettings(int chipset);
  void GetPIBContent(int chipset, CIntellonData& data);
  // Stops the process watchdog and runs the chip's programming command,
  // which ends the station; returns only through the afterReprogram service
  // (which by default never returns).
  void ReprogramDevice(int chipset, int argument);

  int GetApiState() const { return m_apiState; }
  static const char* GetStateName(int state);
  std::string GetDeviceMacText() const { return powerline::FormatMacAddress(m_chipMac); }
  std::string GetPeerMacText() const { return powerline::FormatMacAddress(m_peerMac); }
  std::string GetHostMacText() const { return powerline::FormatMacAddress(m_hostMac); }
  int GetLocalSocket() const { return m_localSocket; }
  int GetPeerSocket() const { return m_peerSocket; }
  const std::string& GetInterfaceName() const { return m_interfaceName; }
  // The last manufacturer string the chip reported.
  const std::string& GetManufacturer() const { return m_manufacturer; }

  // Largest PIB the module read collects: a chip that keeps sending full
  // chunks cannot grow the buffer without end.
  static constexpr uint32_t kMaxPibSize = 65536;

 private:
  enum class WaitResult { kAnswer, kRefused, kSilent };
  WaitResult WaitForAnswer(int fd);
  bool WaitForDeviceAnswer();
  int WaitForPeerDeviceAnswer();
  void ResetLocalSocket();
  int SendLocal(int command, const uint8_t* data, bool repeat);
  // Checks the record's command, payload length and status (status only
  // when checkStatus); logs "<prefix> result ... BAD (<value>) !!!".
  bool CheckConfirmation(const char* prefix, int command, uint32_t length, bool checkStatus = true);

  std::string m_interfaceName;
  powerline::IHpavWire& m_wire;
  Services m_services;
  uint8_t m_hostMac[6] = {};
  uint8_t m_chipMac[6] = {};
  uint8_t m_peerMac[6] = {};
  int m_localSocket = -1;
  int m_peerSocket = -1;
  int m_apiState = kStateClosed;
  std::string m_manufacturer;
};
