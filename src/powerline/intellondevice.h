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
// Beside the requests the device keeps what the chip sees of the powerline
// network (the coordinator, its chipset and serial number, the link rates)
// and sends the periodic link statistics to the main station on a sender
// thread of its own while the main station asks for them.
//
// Thread rules: every request and operation runs on the powerline monitoring
// thread, one at a time (the frame layer's confirmation record is shared).
// The coordinator members and the rates are also read by the menu page, the
// REST route and the statistics sender: they are guarded by m_ccoMutex (a
// leaf lock, never held across a request or a call out). The statistics flag
// and interval are atomics written by the web server thread and the
// application. The peer-silence reset thread only runs the reset command.
// The services (below) are set before the first request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "powerline/hpav.h"
#include "powerline/hpavwire.h"
#include "powerline/intellondata.h"
#include "runtime/threadstart.h"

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
    // Hands the link rate chosen for the signal-strength bars (or -1 after a
    // link loss) to the display: UI event "uiUpdateSignalStrength" by default.
    std::function<void(int)> postSignalStrength;
  };

  // What the statistics sender needs of the station (set by the application
  // at the end of its start; the sender and the route wait for them).
  struct StatisticsServices {
    // The pairing monitor: the voice clients are connected.
    std::function<bool()> voiceClientsConnected;
    // Sends the document (compact JSON) as the statistics POST to the main
    // station; returns the client error (0 none) and the HTTP status.
    std::function<void(const std::string& body, int* clientError, int* status)> post;
    // The station's identity for the document.
    std::function<std::string()> stationName;
    std::function<uint32_t()> userId;
    std::function<std::string()> userName;
    // The supply voltages of power index 0 (the board's power monitor).
    std::function<void(float* plus, float* minus)> readVoltage;
  };

  // One station record of a network information answer.
  struct StationRecord {
    uint8_t mac[6] = {};
    int tx = 0;
    int rx = 0;
  };
  // The first network of a network information answer (version 0 from the
  // local chip, version 1 from the coordinator's). stations holds the
  // records that lie inside the answer, at most stationCount of them.
  struct NetworkEntry {
    uint8_t nid[7] = {};
    uint8_t snid = 0;
    uint8_t tei = 0;
    uint8_t role = 0;
    uint8_t ccoMac[6] = {};
    uint8_t ccoTei = 0;
    uint32_t stationCount = 0;
    std::vector<StationRecord> stations;
  };
  // Decoders of the first network entry of a network information payload
  // (the count byte, then the entry); false when it holds no entry.
  static bool DecodeNetworkEntryV0(const uint8_t* payload, NetworkEntry* entry);
  static bool DecodeNetworkEntryV1(const uint8_t* payload, NetworkEntry* entry);
  // "STATION", "PROXY", "CCO" or "reserved".
  static const char* RoleText(uint8_t role);
  // The rate the signal-strength bars show of a link: the smaller of the
  // two, or the larger when the smaller is 0.
  static int SignalRate(int tx, int rx);

  // The statistics sender's interval bounds and default, in seconds.
  static constexpr uint32_t kStatisticsIntervalDefault = 30;
  static constexpr uint32_t kStatisticsIntervalMax = 300;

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

  // ---- Network information and link status (monitoring thread) ----
  // Version-0 network information of the local chip: true with the first
  // network in entry (and the coordinator learned), false otherwise.
  bool GetNetworkInfo(NetworkEntry* entry);
  // Version-1 network information of the coordinator's chip.
  bool GetNetworkInfoV2(NetworkEntry* entry);
  // Copy the record to the outs; when it is the station's own link to the
  // coordinator, post the signal strength on a change. 0 when it was.
  int StoreStationInfo(const StationRecord& record, uint8_t mac[6], int* tx, int* rx);
  int StoreStationInfoV2(const StationRecord& record, uint8_t mac[6], int* tx, int* rx);
  // 1 with the link state in link, 0 when the query failed.
  int GetPowerlineLinkStatus(bool* link);
  // 0 INT6400, 1 AR7420, 2 unknown, 3 no answer.
  int DetectCCOChipset();
  int GetCCOChipset() const;
  void ClearCCOPresence();
  // 1 when the coordinator's serial number was read.
  int UpdateCCOSerialNumber();
  int GetNetworkDiagnostic();

  // ---- Readers for other threads (under m_ccoMutex) ----
  struct CcoSnapshot {
    uint8_t mac[6] = {};
    std::string serialNumber;
    int tx = -1;
    int rx = -1;
    int chipset = kChipsetUnknown;
    uint32_t stationCount = 0;
  };
  CcoSnapshot GetCcoSnapshot() const;
  void GetHostMac(uint8_t mac[6]) const;

  // ---- The PIB (monitoring thread) ----
  // Prepares the reference PIB of the chipset for this station, reads the
  // chip's and reprograms the chip when their fields differ.
  void UpdatePIB(int deviceType, int snid, int chipset);

  // ---- Statistics to the main station ----
  // The REST route's exchange, apart from HTTP: the answer's status (200 or
  // 406) and, for a POST, its message. get: the method is GET (else POST).
  struct StatisticsAnswer {
    int status = 200;
    bool enabled = false;   // GET
    uint32_t interval = 0;  // GET
    std::string message;    // POST and 406
  };
  StatisticsAnswer PLStatisticsStatusHandler(bool get, bool enable, uint32_t interval);
  void SetPLStatisticsEnabled(bool enabled);
  bool IsPLStatisticsEnabled() const { return m_statisticsEnabled.load(); }
  uint32_t GetPLStatisticsInterval() const { return m_statisticsInterval.load(); }
  void SetStatisticsServices(const StatisticsServices& services);
  // The statistics document of this moment (compact JSON).
  std::string BuildStatisticsDocument() const;
  // One pass of the sender (without its sleep): posts when reporting is on,
  // the station is in connection mode 2 and the voice clients are
  // connected. True when a post was sent.
  bool StatisticsPass();
  bool HasStatisticsThread() const {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    return m_statisticsThread.joinable();
  }
  // Ends the sender thread (wakes its sleep) and joins it; no thread is
  // started afterwards. The destructor does it too.
  void StopStatistics();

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
  std::atomic<int> m_apiState{kStateClosed};  // also read by the menu page
  std::string m_manufacturer;

  // The coordinator and the link to it.
  bool CheckNetworkConfirmation(const char* prefix, int command);
  int StoreStation(const StationRecord& record, uint8_t mac[6], int* tx, int* rx, bool v2);
  void ClearNetwork();
  // The answer of a network information request, either version: decodes
  // its one network into entry and takes its coordinator; false when the
  // chip is in no network or in more than one.
  bool TakeNetworkAnswer(const uint8_t* payload, bool v2, NetworkEntry* entry);
  mutable std::mutex m_ccoMutex;  // leaf lock: the members below
  int m_ccoChipset = kChipsetUnknown;
  uint8_t m_ccoMac[6] = {};
  bool m_ccoChanged = false;
  uint32_t m_stationCount = 0;
  int m_txRate = -1;
  int m_rxRate = -1;
  std::string m_ccoSerialNumber;
  // Monitoring thread only.
  bool m_lastLinkStatus = false;
  bool m_linkDownNotified = false;

  // Statistics.
  void StatisticsThreadMain();
  std::atomic<bool> m_statisticsEnabled{false};
  std::atomic<uint32_t> m_statisticsInterval{kStatisticsIntervalDefault};
  mutable std::mutex m_statisticsMutex;  // the services, the stop flag and the sender's sleep
  std::condition_variable m_statisticsWake;
  bool m_statisticsStop = false;
  StatisticsServices m_statisticsServices;
  pruntime::Thread m_statisticsThread;  // made by the first enabling POST
};
