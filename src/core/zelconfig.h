// The station configuration: the station file "/mnt/flash/zel.ini" (main
// section "Settings"), the web account file "/mnt/flash/twm.ini" (main
// section "General") and the headset file "/mnt/flash/.headset", with typed
// getters and setters and their defaults, the station's identities and name,
// and the master station's address. At construction it completes zel.ini
// with the defaults of the board type it runs on (zelconfig_defaults.cpp).
//
// INI values are text: a bool is "True" or "False" and reads true only for
// exactly "True"; an int is decimal text read like strtol (bad text reads 0
// or its leading number); an id is lower-case hexadecimal text without
// prefix. Changes reach the files through the stores' deferred writer
// (about 5 s later); only the headset file is written at once.
//
// Thread rules: getters and setters may be called from any thread; each
// store access is atomic under the store's own reader/writer lock, and no
// lock of this class is taken on that path. A compare-then-write setter is
// not atomic as a whole: concurrent setters of one key, the last one wins.
// The master-address cache has its own lock, never held while resolving.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/configservices.h"
#include "presence/keys.h"
#include "twfc/jsonutils.h"
#include "twfc/singleton.h"

class FCConfig;
namespace http {
class Client;
}

// The station's default user id: bytes 2 to 5 of the eth0 MAC address read
// as one little-endian 32-bit number (byte 2 least significant), as
// lower-case hexadecimal without leading zeros. An address that does not
// parse counts as six zero bytes ("0").
std::string MakeUserIdFromMacAddress();

class ZELConfig : public ThreadSafeSingleton<ZELConfig> {
 public:
  // The store of zel.ini, for the REST configuration route.
  struct IniWriter {
    FCConfig* m_config = nullptr;

    // Stores a "ModulePort" value (mode, ingain, outgain, vosOffDelay as
    // numbers; vosEnabled, RMKin, RMKout, PGMMute as bools) when it changed,
    // and accepts "label" and the "Connection", "Audio" and "General"
    // sections without storing anything. False for any other key or section
    // and for a value of the wrong JSON type.
    bool SetConfig(const std::string& section, const std::string& key, const JSONValue& value);
    // "ModulePort" "PGMMute", default true.
    bool GetPgmMute() const;
  };

  // Where a module-port change is reported: the device's own REST API on
  // host and port, through client (blocking; the answer is not examined).
  struct ModulePortReport {
    http::Client* client = nullptr;
    std::string host = "10.0.0.1";
    int port = 80;
  };
  // Interface-module slots and their ports (A = 0, B = 1).
  static const int kModuleSlots = 3;
  static const int kModulePorts = 2;

  static const char* const kConfigVersion;  // "4.0"
  // JSON member names other units share: the USB logging switch of the
  // configuration document and the flag of a pairing request.
  static const char* const kUsbLogging;    // "usb_logging"
  static const char* const kRsDisconnect;  // "rs_disconnect"
  static const int kMaxStationNameLength = 16;
  // Labels wider than this do not fit the display.
  static const int kMaxLabelWidthPixels = 112;
  static const int kMaxLabelLength = 16;

  // The station uses Instance(); tests build their own. Opens the stores
  // (creating missing files) and writes the defaults of the board type.
  ZELConfig();
  ~ZELConfig() override;
  ZELConfig(const ZELConfig&) = delete;
  ZELConfig& operator=(const ZELConfig&) = delete;

  FCConfig* GetConfig() { return m_zelIni.get(); }
  FCConfig* GetWebConfig() { return m_twmIni.get(); }
  IniWriter* GetIniWriter() { return &m_iniWriter; }

  // Installed by later subsystems at start-up (not owned; null restores the
  // stand-in). They must outlive their use by this object.
  void SetMasterStationResolver(IMasterStationResolver* resolver);
  void SetLabelFontMetrics(ILabelFontMetrics* metrics);

  // 0 powerline with twhcp, 1 Ethernet, 2 powerline with DHCP; written by
  // the network supervision, which writes nothing else.
  int32_t GetConnectionMode() const { return m_connectionMode.load(std::memory_order_relaxed); }
  void SetConnectionMode(int32_t mode) { m_connectionMode.store(mode, std::memory_order_relaxed); }

  // "Settings" keys.
  uint32_t GetTraceLevel();
  void SetTraceLevel(uint32_t mask);
  // Stores "0,1,2,3" and sets the logger mask to 15 when forced or when
  // "traceLevel" holds "empty".
  void ResetTraceLevelsIfEmpty(bool force);
  bool GetUseFileDefaults() const;
  // All 64 bits set when none is stored.
  uint64_t GetMasterStationId() const;
  // Stores the id (high half zero) when it differs from the stored one in
  // any of the 64 bits; true when it was stored.
  bool SetMasterStationId(uint32_t id);
  std::string GetMasterStationName() const;
  // These return true when the value differed and was stored; false when it
  // was equal, or refused (a line break).
  bool SetMasterStationName(const std::string& name);
  std::string GetMasterEthernetIpAddr() const;
  bool SetMasterEthernetIpAddr(const std::string& address);
  bool GetDhcpEnabled() const;
  bool SetDhcpEnabled(bool enabled);
  std::string GetIpAddr() const;
  bool SetIpAddr(const std::string& address);
  std::string GetIpNetmask() const;
  bool SetIpNetmask(const std::string& netmask);
  std::string GetIpGateway() const;
  bool SetIpGateway(const std::string& gateway);
  int32_t GetDisplayCallEnabled() const;
  int32_t GetScreensaverTimeout() const;
  int32_t GetScreensaverDimTime() const;
  int32_t GetMenuTimeout() const;
  int32_t GetPgmLevelTimeout() const;
  int32_t GetProgramLevel() const;
  void SetProgramLevel(int32_t level);
  bool SetGnMicType(int32_t type);
  bool SetGnMicGain(int32_t gain);
  bool SetGnMicLimiter(int32_t limiter);
  // Keyset index 0 to 3.
  int32_t GetKeysetLevel(int keyset) const;
  void SetKeysetLevel(int keyset, int32_t level);
  bool GetKeysetMute(int keyset) const;
  void SetKeysetMute(int keyset, int32_t mute);
  // Ear 0 or 1.
  int32_t GetBinauralMode(int ear) const;
  void SetBinauralMode(int ear, int32_t position);
  int32_t GetMasterStationMode() const;
  // At most 16 bytes, never ending inside a UTF-8 sequence; default
  // "TB-330_" and six hexadecimal digits of the user id shifted right by 8.
  std::string GetStationName() const;
  // Cuts like GetStationName and stores when different; true when stored.
  bool SetStationName(const std::string& name);
  // "stacking_mode" read as hexadecimal (0 when not a number).
  uint32_t GetStackingMode() const;
  int32_t GetRolesVersion() const;
  void SetRolesVersion(int32_t version);
  bool GetStatusBarEnabled() const;  // "Advanced_Settings"

  // "General" keys.
  std::string GetConfigVersion() const;
  bool SetConfigVersion(const std::string& version);
  std::string GetUserName() const;
  uint32_t GetUserId() const;
  uint32_t GetOtherUserId() const;
  uint32_t GetStageAnncId() const;
  uint32_t GetProgramId() const;
  // "programId" as a program conference key; an id outside the program
  // range (stored by hand) gives the unassigned key and one log line.
  Presence::ProgramKey GetProgramConferenceKey() const;
  int32_t GetDeviceId() const;

  // twm.ini.
  std::string GetWebConfigVersion() const;
  bool SetWebConfigVersion(const std::string& version);
  std::string GetWebUsername() const;
  void SetWebUsername(const std::string& user);
  // Posts the UI event "twmPasswordChanged".
  void SetPasswordHash(const std::string& hash);
  void SetIsDefaultPassword(bool isDefault, bool notify);
  void CheckAndSetDefaultWebAccount(bool force);
  // Moves a web account left in zel.ini "General" to twm.ini.
  void MigrateWebAccount();
  void SetupWebAccount(bool force);

  // The headset connector (0 4-pin, 1 5-pin binaural) in "/mnt/flash/.headset"
  // as 4 little-endian bytes; 0 when the file is missing or unreadable.
  uint32_t GetHeadsetConnector() const;
  // Writes the file at once; false (one log line) when it cannot be written.
  bool SetHeadsetConnector(uint32_t connector);

  // Keysets of the board type (2 on this beltpack).
  static int GetNumKeysets();
  // Whether a label fits the display: at most 16 bytes and 112 pixels in the
  // label font. An empty label fits.
  bool LabelFitsDisplay(const std::string& label);

  // The master station's address: "10.0.0.2" in powerline mode; otherwise
  // "ms-eth-ip" when no master name is stored, else the DNS-SD resolution
  // of "ms-name" (the last address found for that name when this one
  // fails; "" when none was ever found).
  std::string ResolveMasterIpAddr();
  // "10.0.0.1" in powerline mode and on a main station, else
  // ResolveMasterIpAddr.
  std::string GetMasterIpAddr();
  // ResolveMasterIpAddr followed by ":6001"; "" when that is empty.
  std::string GetMasterOxpAddress();

  // Interface-module port settings (zelconfig_moduleports.cpp), one zel.ini
  // section per slot and port, read back at every access. REQUIRES: slot 0
  // to 2 and port 0 or 1 (fatal otherwise).
  // The section name of a slot and port ("Module1PortA" ... "Module3PortB").
  static std::string SectionOf(int slotIndex, int portIndex);
  // "moduleType" of the slot's port A section; -1 when no module.
  int32_t GetModuleType(int slot) const;
  int32_t GetPortMode(int slot, int port) const;
  bool GetPortRmkIn(int slot, int port) const;
  bool GetPortRmkOut(int slot, int port) const;
  int32_t GetPortInGain(int slot, int port) const;
  int32_t GetPortOutGain(int slot, int port) const;
  bool GetPortPgmMute(int slot, int port) const;
  uint32_t GetPortConference(int slot, int port) const;
  int32_t GetPortVoxOffDelay(int slot, int port) const;
  bool GetPortVoxEnabled(int slot, int port) const;
  bool GetPortGpoTriggerEnabled(int slot, int port) const;
  std::string GetPortLabel(int slot, int port) const;
  // Both port sections of the slot start over with this type, when it
  // differs from the stored one.
  void SetModuleType(int slot, int type);
  // Removes the port's section; unless type is -1 it then holds only
  // "moduleType".
  void SetPortModuleType(int slot, int port, int type);
  // Each setter does nothing when the value equals the stored one (or its
  // default); otherwise it stores the value and, with a report target,
  // tells the device's REST API. report may be null.
  void SetPortMode(const ModulePortReport* report, int slot, int port, int32_t mode);
  void SetPortRmkIn(const ModulePortReport* report, int slot, int port, bool enabled);
  void SetPortRmkOut(const ModulePortReport* report, int slot, int port, bool enabled);
  void SetPortInGain(const ModulePortReport* report, int slot, int port, int32_t gain);
  void SetPortOutGain(const ModulePortReport* report, int slot, int port, int32_t gain);
  void SetPortPgmMute(const ModulePortReport* report, int slot, int port, bool mute);
  void SetPortVoxOffDelay(const ModulePortReport* report, int slot, int port, int32_t delayMs);
  void SetPortVoxEnabled(const ModulePortReport* report, int slot, int port, bool enabled);
  void SetPortGpoTriggerEnabled(const ModulePortReport* report, int slot, int port, bool enabled);
  void SetPortLabel(const ModulePortReport* report, int slot, int port, const std::string& label);
  // Leaves the stored conference (when one was stored) and joins the new
  // one (when not 0) around storing it.
  void SetPortConference(const ModulePortReport* report, int slot, int port, uint32_t conferenceKey);
  // PUT of body, with the port's "res" appended, to the ports resource.
  void SendPortsUpdate(const ModulePortReport& report, int slot, int port, JSONDocument& body);
  // "/api/1/devices/<d>/interfaces/<d*256+slot>/ports/<(d*256+slot)*256+port>".
  std::string MakePortURI(int slot, int port) const;

  // Start-up defaults (zelconfig_defaults.cpp); run by the constructor.
  void CheckAndSetDefaultMode();
  void CheckAndSetDefaults();
  void CheckConfigVersion();
  void CheckAndSetDefaultBeltpackConfig(bool force);
  void CheckAndSetDefaultMasterConfig(bool force);
  void CheckAndSetDefaultOxrConfig(bool force);
  void CheckAndSetDefaultModuleConfig(bool force);
  void CheckAndSetDefaultRemoteStationConfig(bool force);
  void CheckAndSetDefaultSpeakerStationConfig(bool force);
  void CheckAndSetDefaultUserStationConfig(bool force);
  void CheckAndSetDefaultConnectionConfig(bool force);
  void SetClientUserName(const std::string& prefix, const std::string& typeWord);
  void SetUserIdFromMac();
  void SetOtherUserIdFromMac();
  void SetProgramIdFromMac();
  void SetStageAnncIdFromMac();

 private:
  class StationServices;

  // Writes the value when the key is missing or empty, or when forced.
  void SetIfMissing(const std::string& section, const std::string& key, const std::string& value, bool force);
  // SetIfMissing for each {key, value} pair of a table.
  void SetDefaults(const char* section, const char* const (*table)[2], size_t count, bool force);
  // Writes value when it differs from the current text (the getter's
  // default counts as current); true when written.
  bool SetIfChanged(const std::string& key, const std::string& current, const std::string& value);
  uint32_t GetHexId(const std::string& key) const;
  IMasterStationResolver* Resolver() const;

  std::unique_ptr<FCConfig> m_zelIni;
  std::unique_ptr<FCConfig> m_twmIni;
  IniWriter m_iniWriter;
  std::atomic<int32_t> m_connectionMode{0};

  std::atomic<IMasterStationResolver*> m_resolver{nullptr};
  std::atomic<ILabelFontMetrics*> m_labelMetrics{nullptr};

  // The last master station name that resolved, and its address.
  mutable std::mutex m_masterCacheMutex;
  std::string m_cachedMasterName;
  std::string m_cachedMasterAddress;

  std::unique_ptr<StationServices> m_stationServices;
};
