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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/configservices.h"
#include "core/roles/rolesettings.h"
#include "presence/keys.h"
#include "runtime/threadannotations.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/jsonutils.h"
#include "twfc/singleton.h"

class FCConfig;
class RoleMenuRegistry;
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
  // The installed resolver, or the stand-in that answers "" at once.
  IMasterStationResolver* GetMasterStationResolver() const { return Resolver(); }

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

  // --- Role documents and role settings (zelconfig_roles.cpp) ---
  // The local settings (used while no host role is in force), the settings
  // of the last host role, and the default roles of the firmware.
  static const char* const kLocalValuesFile;   // "/mnt/flash/local_values.json"
  static const char* const kRoleValuesFile;    // "/mnt/flash/role_values.json"
  static const char* const kDefaultRolesFile;  // "/etc/default_roles.json"
  static const char* const kDefaultHostCredential;

  // Told when a context's settings changed.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnChanged() = 0;
  };
  // The delegate of a transient copy: its changes go nowhere.
  class NoOpDelegate : public Delegate {
   public:
    void OnChanged() override {}
  };
  // Settings with the delegate of their file and the role update generation
  // they belong to. Guarded by the role mutex.
  struct ConfigContext {
    ConfigContext(Delegate* d, std::unique_ptr<KestrovaRoleSettings> s, uint32_t g)
        : delegate(d), settings(std::move(s)), generation(g) {}
    void NotifyChanged() { delegate->OnChanged(); }
    // Stores the generation; swaps the settings in and notifies only when
    // they differ.
    void Replace(std::unique_ptr<KestrovaRoleSettings> s, uint32_t g);

    Delegate* delegate;
    std::unique_ptr<KestrovaRoleSettings> settings;
    uint32_t generation;
  };
  // Writes a context's settings to its JSON file on the deferred writer.
  class FileDelegate : public FCFileMgtThread::Delegate, public Delegate {
   public:
    FileDelegate(ZELConfig& owner, const char* fileName) : m_owner(owner), m_fileName(fileName) {}
    // Serialises under the role mutex and writes; settings that do not
    // serialise are not written (the previous file stays) and not reported.
    bool WriteToFile() override;
    virtual bool WriteContent(const std::string& text);
    virtual void OnWritten(const std::string& text, uint32_t generation) {
      (void)text;
      (void)generation;
    }
    void MarkDirty() { SetDirty(); }
    void OnChanged() override { MarkDirty(); }
    const char* GetFileName() const { return m_fileName; }

   protected:
    ZELConfig& m_owner;

   private:
    const char* m_fileName;
  };
  // Reports every written role file to the host, asynchronously: PUT of
  // {"settings": ...} to the role URL on the master station, unless the
  // write is stale, the role is local, or no HTTP client was given.
  class RoleUpdateDelegate : public FileDelegate {
   public:
    explicit RoleUpdateDelegate(ZELConfig& owner) : FileDelegate(owner, kRoleValuesFile) {}
    void UseHttpClient(http::Client* client) { m_client.store(client); }
    void OnWritten(const std::string& text, uint32_t generation) override;

   private:
    std::atomic<http::Client*> m_client{nullptr};
  };
  // Scoped exclusive access to the current context (or a given one).
  class ZEL_SCOPED_CAPABILITY SettingsReader {
   public:
    explicit SettingsReader(const ZELConfig& owner) ZEL_ACQUIRE(owner.m_roleMutex);
    SettingsReader(const ZELConfig& owner, const std::shared_ptr<ConfigContext>& context)
        ZEL_ACQUIRE(owner.m_roleMutex);
    ~SettingsReader() ZEL_RELEASE() {}
    const KestrovaRoleSettings& operator*() const { return *m_context->settings; }
    const KestrovaRoleSettings* operator->() const { return m_context->settings.get(); }
    uint32_t Generation() const { return m_context->generation; }

   private:
    ZelUniqueLock m_lock;
    std::shared_ptr<ConfigContext> m_context;
  };
  // As the reader; when released it unlocks and then notifies the context.
  class ZEL_SCOPED_CAPABILITY SettingsWriter {
   public:
    explicit SettingsWriter(ZELConfig& owner) ZEL_ACQUIRE(owner.m_roleMutex);
    ~SettingsWriter() ZEL_RELEASE();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;
    KestrovaRoleSettings& operator*() { return *m_context->settings; }
    KestrovaRoleSettings* operator->() { return m_context->settings.get(); }

   private:
    ZelUniqueLock m_lock;
    std::shared_ptr<ConfigContext> m_context;
  };

  // Start-up of the role side: loads or regenerates the local settings,
  // loads the role settings and chooses the current context. Once, before
  // anything reads role settings.
  void SetupConfigsJSON();
  // The "roles" array of the default roles file and its "version" (fatal
  // when the firmware's file is broken).
  static void ReadDefaultRoles(JSONValue& roles, Config::JSONAllocator& allocator, uint32_t& version);
  // Applies a role document (UI thread); the client is used for the role
  // reports (fatal when null).
  void UpdateDefaultJSON(const JSONValue& document, const RoleMenuRegistry& menus, http::Client* client);
  void UpdateDefaultJSONImpl(const JSONValue& document, const RoleMenuRegistry& menus);
  void ProcessIncomingSettings(const KestrovaRoleSettings& oldSettings, const KestrovaRoleSettings& newSettings,
                               const RoleMenuRegistry& menus);
  void ProcessKeysets(const std::vector<Config::RoleKeyset>& oldKeysets,
                      const std::vector<Config::RoleKeyset>& newKeysets, const RoleMenuRegistry& menus);

  std::string GetRoleURL() const;
  std::string GetDefaultRoleURL() const;
  bool IsUsingLocalConfig() const;
  bool SetRoleURL(const std::string& url);
  bool SetDefaultRoleURL(const std::string& url);
  static std::string MakeRoleURI(uint32_t id);
  static std::string MakeConnectionURI(uint32_t id);
  // The decimal number after the last "/", 0 without "/" or number.
  static uint32_t GetRoleIdFromURI(const std::string& uri);
  std::string GetRoleLabel() const;
  void SetRoleLabel(const std::string& label);
  std::string GetRoleDescription() const;
  void SetRoleDescription(const std::string& description);
  uint32_t GetSettingsGeneration() const { return m_settingsGeneration.load(); }
  // The HTTP Basic credential of the role requests to the master station:
  // base64 of "user:password". Never logged.
  std::string GetHostCredential() const;
  bool SetHostCredential(const std::string& credential);
  bool IsRoleContextCurrent() const;
  FileDelegate& GetLocalDelegate() { return *m_localDelegate; }
  RoleUpdateDelegate& GetRoleDelegate() { return *m_roleDelegate; }

  // Role settings accessors: each works on the current context; a setter
  // writes (and marks the context's file dirty) only when the value changes.
  ZEL::panel_brightness GetDisplayBrightness() const;
  void SetDisplayBrightness(int32_t value);
  ZEL::keyset_brightness GetKeyBrightness() const;
  void SetKeyBrightness(int32_t value);
  ZEL::screen_saver_mode GetScreensaverMode() const;
  void SetScreensaverMode(int32_t value);
  bool IsMenuLocked() const;
  void SetMenuLocked(bool locked);
  bool GetUnlatchOnShiftEnabled() const;
  void SetUnlatchOnShiftEnabled(bool enabled);
  bool IsAllTalkBtnModeAll() const;
  void SetAllTalkBtnModeAll(bool all);
  int32_t GetRmkBtnMode() const;
  int32_t GetProgramMinimumVolume() const;
  void SetProgramMinimumVolume(int32_t value);
  int32_t GetProgramMaximumVolume() const;
  void SetProgramMaximumVolume(int32_t value);
  int32_t GetHeadphoneLimit() const;
  void SetHeadphoneLimit(int32_t value);
  int32_t GetHeadphoneGain() const;
  void SetHeadphoneGain(int32_t value);
  ZEL::mic_type GetHeadsetMicType() const;
  void SetHeadsetMicType(int32_t value);
  void SetMicHeadroom(int32_t value);  // stores nothing
  bool GetMicContourFilterEnabled() const;
  void SetMicContourFilterEnabled(bool enabled);
  int32_t GetSidetoneGain() const;
  void SetSidetoneGain(int32_t value);
  ZEL::sidetone_control GetSidetoneControl() const;
  void SetSidetoneControl(int32_t value);
  int32_t GetPgmGain() const;
  void SetPgmGain(int32_t value);
  bool GetPgmGpoTriggerEnabled() const;
  void SetPgmGpoTriggerEnabled(bool enabled);
  bool GetRsPgmEnabled() const;
  bool GetPgmVoxEnabled() const;
  void SetPgmVoxEnabled(bool enabled);
  int32_t GetPgmVoxOffDelayMs() const;
  void SetPgmVoxOffDelayMs(int32_t value);
  // Stored negated.
  int32_t GetPgmIfbDimLevel() const;
  void SetPgmIfbDimLevel(int32_t value);
  int32_t GetSaGain() const;
  void SetSaGain(int32_t value);
  // Stored as 12 minus the gain.
  int32_t GetHotMicGain() const;
  void SetHotMicGain(int32_t value);
  // Stored negated.
  int32_t GetLoudspeakerDimLevel() const;
  void SetLoudspeakerDimLevel(int32_t value);
  ZEL::ELoudspeakerMute GetLoudspeakerMute() const;
  void SetLoudspeakerMute(int32_t value);
  bool GetVibrateOnCallEnabled() const;
  void SetVibrateOnCallEnabled(bool enabled);
  bool GetRotateDisplayEnabled() const;
  void SetRotateDisplayEnabled(bool enabled);
  bool IsSaPgmOutputDisabled() const;
  // The station name when the role gives no program label.
  std::string GetProgramLabel() const;
  void SetProgramLabel(const std::string& label);
  // "Stage Announce" when the role gives none.
  std::string GetStageAnnounceLabel() const;

  // Keyset settings. REQUIRES: keysetIndex below the role's keysets; the
  // guarded ones also below GetNumKeysets (fatal otherwise).
  static const uint32_t kStackedGroupKeyBase = 252;
  // The stacked group key (252 + index) of a stacked keyset, else its first
  // connection, 0 when none.
  Presence::StaticConferenceKey GetKeysetChannelId(int keysetIndex) const;
  void GetKeysetChannels(int keysetIndex, Config::ConnectionList& channels) const;
  void AssignChannelToKeyset(int keysetIndex, Presence::ConferenceKey key);
  std::string GetStackedKeyLabel(int keysetIndex) const;
  int32_t GetKeysetMinimumVolume(int keysetIndex) const;
  void SetKeysetMinimumVolume(int keysetIndex, int32_t value);
  int32_t GetKeysetMaximumVolume(int keysetIndex) const;
  void SetKeysetMaximumVolume(int keysetIndex, int32_t value);
  ZEL::latching_state GetKeysetTalkBtnMode(int keysetIndex) const;
  void SetKeysetTalkBtnMode(int keysetIndex, int32_t mode);
  ZEL::usb_flasher_mode GetKeysetUsbFlasherMode(int keysetIndex) const;
  void SetKeysetUsbFlasherMode(int keysetIndex, int32_t mode);
  uint8_t GetKeysetInterlockGroup(int keysetIndex) const;
  void SetKeysetInterlockGroup(int keysetIndex, uint8_t group);
  ZEL::secondary_talk_action GetKeysetSecondaryTalkAction(int keysetIndex) const;
  void SetKeysetSecondaryTalkAction(int keysetIndex, int32_t action);
  bool GetKeysetInUseTally(int keysetIndex) const;
  void SetKeysetInUseTally(int keysetIndex, bool enabled);
  bool IsAnyKeysetInUseTally() const;

  void GetProgramAssignments(Config::ConnectionList& keys) const;
  // Inserts in ascending order when absent. The file is marked dirty either
  // way.
  void AddProgramAssignment(Presence::ConferenceKey key);
  void RemoveProgramAssignment(Presence::ConferenceKey key);
  // The values of the GPIO's first event (empty when it has none).
  std::vector<ZEL::gpio_state> GetGpioEventValues(int gpioIndex) const;
  // Whether a relay's talk (call) event lists the key.
  bool IsTalkTarget(Presence::ConferenceKey key) const;
  bool IsCallTarget(Presence::ConferenceKey key) const;

  // The voice client's primary connection joined its first conference
  // (connected) or went away: the station listens, muted, to the
  // conferences its relays' talk and call events name, so the relays can
  // follow them. Installed services are not owned (null removes them).
  void SetRelayConferenceLinkServices(IRelayConferenceLinkServices* services) { m_relayLinkServices.store(services); }
  void UpdateGpioConferenceLinks(uint32_t connectionKey, bool connected);
  uint32_t GetGpioConnectionKey() const { return m_gpioConnectionKey.load(); }
  // The conference keys of the links held, ascending.
  std::vector<uint32_t> GetGpioConferenceLinkKeys() const;
  // Whether the relays hold this very link.
  bool HoldsGpioConferenceLink(const Presence::ParticipantConfLink* link) const;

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
  mutable ZelMutex m_masterCacheMutex;
  std::string m_cachedMasterName ZEL_GUARDED_BY(m_masterCacheMutex);
  std::string m_cachedMasterAddress ZEL_GUARDED_BY(m_masterCacheMutex);

  std::unique_ptr<StationServices> m_stationServices;

  // Role side.
  bool ReadLocalSettings(KestrovaRoleSettings& settings);
  bool IsRelayTarget(Presence::ConferenceKey key, size_t eventIndex) const;
  static std::string ReadJsonFile(const char* boardPath, bool* present);
  static bool WriteJsonFile(const char* boardPath, const std::string& text);

  static NoOpDelegate s_noOpDelegate;
  mutable ZelMutex m_roleMutex;
  std::shared_ptr<ConfigContext> m_localContext ZEL_GUARDED_BY(m_roleMutex);
  std::shared_ptr<ConfigContext> m_roleContext ZEL_GUARDED_BY(m_roleMutex);
  std::shared_ptr<ConfigContext> m_currentContext ZEL_GUARDED_BY(m_roleMutex);
  std::unique_ptr<FileDelegate> m_localDelegate;
  std::unique_ptr<RoleUpdateDelegate> m_roleDelegate;
  mutable ZelMutex m_roleTextMutex;
  std::string m_roleLabel ZEL_GUARDED_BY(m_roleTextMutex) = "local";
  std::string m_roleDescription ZEL_GUARDED_BY(m_roleTextMutex);
  std::atomic<uint32_t> m_settingsGeneration{1};
  std::atomic<uint32_t> m_gpioConnectionKey{0};
  std::atomic<IRelayConferenceLinkServices*> m_relayLinkServices{nullptr};
  mutable ZelMutex m_gpioLinksMutex;
  std::map<uint32_t, std::shared_ptr<Presence::ParticipantConfLink>> m_gpioConferenceLinks
      ZEL_GUARDED_BY(m_gpioLinksMutex);
};
