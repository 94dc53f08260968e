/*
 * Gives typed access to settings kept in two INI stores and a four-byte headset file, and works
 * out the master station's address. The INI accessors go to a store at each call and keep no copy,
 * so the defaults they pass apply whenever a key is missing. The constructor opens both stores,
 * registers the role-file delegates with the station store's writer, publishes the object to the
 * system utilities and only then fills in defaults. The destructor withdraws it, stops the writer
 * and closes the stores, in that order. The address depends on the in-memory connection mode and a
 * replaceable resolver, with the last name that resolved kept as a fallback.
 */
#include "core/config/zelconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <cerrno>
#include <cstring>

#include "core/config/stationids.h"
#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcstring.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace {

const char* const kZelIniPath = "/mnt/flash/zel.ini";
const char* const kTwmIniPath = "/mnt/flash/twm.ini";
const char* const kHeadsetPath = "/mnt/flash/.headset";
const char* const kSettings = "Settings";
const char* const kGeneral = "General";
const char* const kMasterServiceType = "_tw-kv-oxr._udp";
// Each lookup may block the calling thread this long. The cached address does not shorten later
// calls, because it is used only after a lookup has failed.
const int kMasterResolveTimeoutMs = 200;
const char* const kMasterOxpPortSuffix = ":6001";
// The addresses of the powerline network's own subnet.
const char* const kPowerlineMasterAddress = "10.0.0.2";
const char* const kPowerlineDefaultAddress = "10.0.0.1";

// Shared by all configurations that have no resolver installed. It has no data members, so
// concurrent calls have nothing to lock.
UnresolvedMasterStationResolver g_unresolved;

// The index follows the prefix directly and counts from 0: "keysetlevel" with index 2 gives
// "keysetlevel2".
std::string IndexedKey(const char* prefix, int index) { return prefix + std::to_string(index); }

// At most max bytes, cut before a UTF-8 sequence that would not fit whole,
// so a cut name stays valid text for the display and the REST API.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // Example with max 16: if a two-byte character fills bytes 15 and 16, text[16] is a continuation
  // byte, so end moves back to 15 and the whole character is dropped. If text[16] starts a
  // character, the cut already falls between two characters and end stays 16.
  size_t end = max;
  // Back over continuation bytes to the lead byte of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string UnresolvedMasterStationResolver::ResolveAddress(const std::string& instanceName,
                                                            const std::string& serviceType, int timeoutMs,
                                                            const std::string& interfaceName) {
  (void)timeoutMs;
  FC_TRACE(FC_TRACE_ERROR, "Config",
           "UnresolvedMasterStationResolver::ResolveAddress() unresolved: no DNS-SD resolver installed for "
               << instanceName << " of type " << serviceType << " on " << interfaceName);
  // The empty text makes ResolveMasterIpAddr fall back on its cached address.
  return std::string();
}

// What the system utilities read of the station configuration.
class ZELConfig::StationServices : public IStationConfigServices {
 public:
  // The owner holds this object as a member and therefore outlives it, so a plain pointer is
  // enough.
  explicit StationServices(ZELConfig* owner) : m_owner(owner) {}
  FCConfig* GetStationStore() override { return m_owner->GetConfig(); }
  int32_t GetConnectionMode() override { return m_owner->GetConnectionMode(); }
  uint32_t GetUserId() override { return m_owner->GetUserId(); }

 private:
  ZELConfig* m_owner;
};

const char* const ZELConfig::kConfigVersion = "4.0";
const char* const ZELConfig::kUsbLogging = "usb_logging";
const char* const ZELConfig::kRsDisconnect = "rs_disconnect";

std::string MakeUserIdFromMacAddress() {
  // markOther is false, so this is the station's first identity, with byte 2 of the address
  // unchanged.
  return FormatStationId(StationIdFromMac(BoardIdentity::GetEth0MacAddress(), false));
}

ZELConfig::ZELConfig() {
  FC_TRACE(FC_TRACE_LIFE, "Config", "-----------ZELConfig::Being Initialization()--------------");
  m_zelIni.reset(new FCConfig(kZelIniPath, kSettings));
  m_twmIni.reset(new FCConfig(kTwmIniPath, kGeneral));
  // Borrowed pointer: the writer handed out by GetIniWriter must not be used once m_zelIni is
  // closed.
  m_iniWriter.m_config = m_zelIni.get();
  // The role files share the station file's deferred writer.
  m_localDelegate.reset(new FileDelegate(*this, kLocalValuesFile));
  m_roleDelegate.reset(new RoleUpdateDelegate(*this));
  m_zelIni->GetFileMgt().AddDelegate(m_localDelegate.get());
  m_zelIni->GetFileMgt().AddDelegate(m_roleDelegate.get());
  // The latest configuration built is the one the system utilities see.
  m_stationServices.reset(new StationServices(this));
  // From here on the system utilities can read through this object, so both stores must already be
  // open.
  SystemUtils::SetStationConfig(m_stationServices.get());
  CheckAndSetDefaultMode();
  CheckAndSetDefaults();
  FC_TRACE(FC_TRACE_LIFE, "Config", "-----------ZELConfig::End Initialization()--------------");
}

ZELConfig::~ZELConfig() {
  // Withdrawn before the stores close, because the services read through this object and
  // GetStationStore would otherwise hand out a store that is going away.
  SystemUtils::SetStationConfig(nullptr);
  // The writer's last pass writes the role files too: stop it while their
  // delegates still live.
  m_zelIni->StopFileMgt();
  // The stores write what is dirty as they close.
  m_twmIni.reset();
  m_zelIni.reset();
}

// A thread that loaded the previous pointer goes on using it after this store, so the previous
// resolver must stay alive until such calls have returned.
void ZELConfig::SetMasterStationResolver(IMasterStationResolver* resolver) { m_resolver.store(resolver); }

// With null installed, LabelFitsDisplay refuses every label except the empty one.
void ZELConfig::SetLabelFontMetrics(ILabelFontMetrics* metrics) { m_labelMetrics.store(metrics); }

IMasterStationResolver* ZELConfig::Resolver() const {
  // Loaded once into a local, so a change between the null test and the return cannot make this
  // return null.
  IMasterStationResolver* resolver = m_resolver.load();
  return resolver ? resolver : &g_unresolved;
}

bool ZELConfig::SetIfChanged(const std::string& key, const std::string& current, const std::string& value) {
  if (current == value) return false;
  return m_zelIni->SetString(kSettings, key, value);
}

uint32_t ZELConfig::GetHexId(const std::string& key) const {
  // Base 16 matches what FormatStationId writes: the text "1a" reads as 26.
  return FCStringToUInt(m_zelIni->GetString(kGeneral, key, ""), 16);
}

// --- Settings ---

uint32_t ZELConfig::GetTraceLevel() { return m_zelIni->GetTraceLevels(); }

void ZELConfig::SetTraceLevel(uint32_t mask) { m_zelIni->SetTraceLevels(mask); }

void ZELConfig::ResetTraceLevelsIfEmpty(bool force) { m_zelIni->ResetTraceLevelsIfEmpty(force); }

bool ZELConfig::GetUseFileDefaults() const { return m_zelIni->GetBool(kSettings, "useFileDefaults", false); }

uint64_t ZELConfig::GetMasterStationId() const { return m_zelIni->GetUInt64(kSettings, "ms-id", ~uint64_t(0)); }

bool ZELConfig::SetMasterStationId(uint32_t id) {
  // All 64 bits count: the default (all bits set) must differ from the id
  // 0xFFFFFFFF, or that id could never be stored on a fresh configuration.
  if (GetMasterStationId() == uint64_t(id)) return false;
  return m_zelIni->SetUInt64(kSettings, "ms-id", id);
}

std::string ZELConfig::GetMasterStationName() const { return m_zelIni->GetString(kSettings, "ms-name", ""); }

bool ZELConfig::SetMasterStationName(const std::string& name) {
  return SetIfChanged("ms-name", GetMasterStationName(), name);
}

std::string ZELConfig::GetMasterEthernetIpAddr() const {
  return m_zelIni->GetString(kSettings, "ms-eth-ip", "0.0.0.0");
}

bool ZELConfig::SetMasterEthernetIpAddr(const std::string& address) {
  return SetIfChanged("ms-eth-ip", GetMasterEthernetIpAddr(), address);
}

bool ZELConfig::GetDhcpEnabled() const { return m_zelIni->GetBool(kSettings, "dhcp_enabled", true); }

bool ZELConfig::SetDhcpEnabled(bool enabled) { return m_zelIni->SetBool(kSettings, "dhcp_enabled", enabled); }

std::string ZELConfig::GetIpAddr() const { return m_zelIni->GetString(kSettings, "ip_addr", "0.0.0.0"); }

bool ZELConfig::SetIpAddr(const std::string& address) { return SetIfChanged("ip_addr", GetIpAddr(), address); }

std::string ZELConfig::GetIpNetmask() const { return m_zelIni->GetString(kSettings, "ip_netmask", "255.255.255.0"); }

bool ZELConfig::SetIpNetmask(const std::string& netmask) { return SetIfChanged("ip_netmask", GetIpNetmask(), netmask); }

std::string ZELConfig::GetIpGateway() const { return m_zelIni->GetString(kSettings, "ip_gateway", "0.0.0.0"); }

bool ZELConfig::SetIpGateway(const std::string& gateway) { return SetIfChanged("ip_gateway", GetIpGateway(), gateway); }

int32_t ZELConfig::GetDisplayCallEnabled() const { return m_zelIni->GetInt(kSettings, "display_call_enabled", 1); }

int32_t ZELConfig::GetScreensaverTimeout() const {
  // 300000 ms is five minutes. The dim time below has the same default under its own key, so a
  // file can change either one alone.
  return m_zelIni->GetInt(kSettings, "screensaver_timeout_in_ms", 300000);
}

int32_t ZELConfig::GetScreensaverDimTime() const {
  return m_zelIni->GetInt(kSettings, "screensaver_dim_time_in_ms", 300000);
}

int32_t ZELConfig::GetMenuTimeout() const { return m_zelIni->GetInt(kSettings, "menu_timeout_in_ms", 20000); }

int32_t ZELConfig::GetPgmLevelTimeout() const { return m_zelIni->GetInt(kSettings, "pgm_level_timeout_in_ms", 2000); }

int32_t ZELConfig::GetProgramLevel() const { return m_zelIni->GetInt(kSettings, "programlevel", 15); }

void ZELConfig::SetProgramLevel(int32_t level) { m_zelIni->SetInt(kSettings, "programlevel", level); }

bool ZELConfig::SetGnMicType(int32_t type) { return m_zelIni->SetInt(kSettings, "gn_mic_type", type); }

bool ZELConfig::SetGnMicGain(int32_t gain) { return m_zelIni->SetInt(kSettings, "gn_mic_gain", gain); }

bool ZELConfig::SetGnMicLimiter(int32_t limiter) { return m_zelIni->SetInt(kSettings, "gn_mic_limiter", limiter); }

int32_t ZELConfig::GetKeysetLevel(int keyset) const {
  return m_zelIni->GetInt(kSettings, IndexedKey("keysetlevel", keyset), 15);
}

void ZELConfig::SetKeysetLevel(int keyset, int32_t level) {
  m_zelIni->SetInt(kSettings, IndexedKey("keysetlevel", keyset), level);
}

bool ZELConfig::GetKeysetMute(int keyset) const {
  // Kept as a number and not as "True" or "False" text, so every nonzero value reads as muted.
  // SetKeysetMute stores its number unchanged: a stored 2 comes back as true.
  return m_zelIni->GetInt(kSettings, IndexedKey("keysetmute", keyset), 0) != 0;
}

void ZELConfig::SetKeysetMute(int keyset, int32_t mute) {
  m_zelIni->SetInt(kSettings, IndexedKey("keysetmute", keyset), mute);
}

namespace {
// The second ear's key has a blank where the first has an underscore; files
// in the field carry both spellings as they are.
const char* BinauralKey(int ear) { return ear == 0 ? "binaural_mode_0" : "binaural_mode 1"; }
}  // namespace

// Any index other than 0 selects the second key, so callers must keep to ears 0 and 1 or they
// share the second ear's position.
int32_t ZELConfig::GetBinauralMode(int ear) const { return m_zelIni->GetInt(kSettings, BinauralKey(ear), 15); }

void ZELConfig::SetBinauralMode(int ear, int32_t position) { m_zelIni->SetInt(kSettings, BinauralKey(ear), position); }

int32_t ZELConfig::GetMasterStationMode() const { return m_zelIni->GetInt(kSettings, "master_station_mode", 1); }

std::string ZELConfig::GetStationName() const {
  // The UI reads the name often; the default is built only when no name is
  // stored. No stored value can hold a line break, so "\n" marks "missing"
  // apart from a stored empty name.
  std::string name = m_zelIni->GetString(kSettings, "stationName", "\n");
  if (name == "\n") name = SystemUtils::MakeDefaultDeviceName(GetUserId());
  // The cut is repeated on reading because a name can reach the file by other ways than
  // SetStationName and be longer than the limit.
  return CutUtf8(name, kMaxStationNameLength);
}

bool ZELConfig::SetStationName(const std::string& name) {
  // Both sides are cut the same way, so a 20-character ASCII name whose first 16 characters equal
  // the stored name counts as unchanged. Setting the built default while no name is stored writes
  // nothing either, and the name goes on following the user id.
  return SetIfChanged("stationName", GetStationName(), CutUtf8(name, kMaxStationNameLength));
}

uint32_t ZELConfig::GetStackingMode() const {
  // Hexadecimal, unlike the settings read with GetInt: a stored "10" means 16.
  return FCStringToUInt(m_zelIni->GetString(kSettings, "stacking_mode", "0"), 16);
}

int32_t ZELConfig::GetRolesVersion() const { return m_zelIni->GetInt(kSettings, "roles_version", 0); }

void ZELConfig::SetRolesVersion(int32_t version) { m_zelIni->SetInt(kSettings, "roles_version", version); }

bool ZELConfig::GetStatusBarEnabled() const { return m_zelIni->GetBool("Advanced_Settings", "status_bar", false); }

// --- General ---

std::string ZELConfig::GetConfigVersion() const { return m_zelIni->GetString(kGeneral, "configVersion", ""); }

bool ZELConfig::SetConfigVersion(const std::string& version) {
  return m_zelIni->SetString(kGeneral, "configVersion", version);
}

std::string ZELConfig::GetUserName() const { return m_zelIni->GetString(kGeneral, "userName", ""); }

uint32_t ZELConfig::GetUserId() const { return GetHexId("userId"); }

uint32_t ZELConfig::GetOtherUserId() const { return GetHexId("otherUserId"); }

uint32_t ZELConfig::GetStageAnncId() const { return GetHexId("StageAnncId"); }

uint32_t ZELConfig::GetProgramId() const { return GetHexId("programId"); }

Presence::ProgramKey ZELConfig::GetProgramConferenceKey() const {
  const uint32_t id = GetProgramId();
  // The file may hold any number; one below the program range must not
  // become a program key (making one is a programming error).
  if (!Presence::ProgramKey::IsInRange(id)) {
    FC_TRACE(FC_TRACE_ERROR, "Config",
             "ZELConfig::GetProgramConferenceKey() programId " << FormatStationId(id) << " is no program key");
    return Presence::ProgramKey();
  }
  return Presence::ProgramKey(id);
}

int32_t ZELConfig::GetDeviceId() const { return m_zelIni->GetInt(kGeneral, "device_id", 1); }

// --- twm.ini ---

std::string ZELConfig::GetWebConfigVersion() const { return m_twmIni->GetString(kGeneral, "configVersion", ""); }

// The key has the same name as the one in zel.ini but lives in another file, so the two versions
// change independently.
bool ZELConfig::SetWebConfigVersion(const std::string& version) {
  return m_twmIni->SetString(kGeneral, "configVersion", version);
}

std::string ZELConfig::GetWebUsername() const { return m_twmIni->GetString(kGeneral, "webui_username", "admin"); }

void ZELConfig::SetWebUsername(const std::string& user) {
  // The getter answers "admin" when no name is stored, so setting "admin" then leaves the key
  // missing.
  if (user != GetWebUsername()) m_twmIni->SetString(kGeneral, "webui_username", user);
}

void ZELConfig::SetPasswordHash(const std::string& hash) {
  m_twmIni->SetString(kGeneral, "password_hash", hash);
  // Posted after the hash is in the store, so a handler that reads it finds the new value.
  fcPostEvent(new fcEventUI(fcEventUI::twmPasswordChanged));
}

// Pass notify as false when SetPasswordHash follows, since that call posts the same event itself;
// pass true when the flag is the last thing to change.
void ZELConfig::SetIsDefaultPassword(bool isDefault, bool notify) {
  m_twmIni->SetBool(kGeneral, "is_default_password", isDefault);
  if (notify) fcPostEvent(new fcEventUI(fcEventUI::twmPasswordChanged));
}

void ZELConfig::CheckAndSetDefaultWebAccount(bool force) {
  // Reads the store with an empty default and not through GetWebUsername, whose "admin" fallback
  // would hide a missing name.
  if (force || m_twmIni->GetString(kGeneral, "webui_username", "").empty()) {
    m_twmIni->SetString(kGeneral, "webui_username", "admin");
  }
  // Without force, a stored hash ends the work here, so an existing password and its flag stay
  // untouched even if the user name was just filled in.
  if (!force && !m_twmIni->GetString(kGeneral, "password_hash", "").empty()) return;
  // The flag goes in first and silently; the single event from SetPasswordHash then finds both
  // values in place.
  SetIsDefaultPassword(true, false);
  SetPasswordHash("");
}

void ZELConfig::MigrateWebAccount() {
  const std::string user = m_zelIni->GetString(kGeneral, "webui_username", "");
  const std::string hash = m_zelIni->GetString(kGeneral, "password_hash", "");
  // A move needs both parts. With only one of them, zel.ini stays as it is and twm.ini merely gets
  // its missing defaults. Calls after a completed move also end here, because the old keys are
  // blank by then.
  if (user.empty() || hash.empty()) {
    CheckAndSetDefaultWebAccount(false);
    return;
  }
  // The account found in zel.ini takes precedence over one already in twm.ini.
  SetWebUsername(user);
  SetPasswordHash(hash);
  // Comes after the hash and notifies again, so listeners also learn of the final flag. The old
  // flag is not blanked below, since the test above looks only at name and hash.
  SetIsDefaultPassword(m_zelIni->GetBool(kGeneral, "is_default_password", false), true);
  // The keys stay, blank, so the old location never again looks like an
  // account to migrate.
  m_zelIni->SetString(kGeneral, "webui_username", "");
  m_zelIni->SetString(kGeneral, "password_hash", "");
}

void ZELConfig::SetupWebAccount(bool force) {
  // A forced setup returns to the default account without looking at zel.ini; otherwise an account
  // still kept there is moved first.
  if (force) {
    CheckAndSetDefaultWebAccount(true);
  } else {
    MigrateWebAccount();
  }
}

// --- headset file ---

uint32_t ZELConfig::GetHeadsetConnector() const {
  const std::string path = platform::BoardPath(kHeadsetPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is expected until a connector is first stored, so it gives 0 without a log
    // line. Other failures also give 0 but are logged.
    if (errno != ENOENT) {
      FC_TRACE(FC_TRACE_ERROR, "Config",
               "ZELConfig::GetHeadsetConnector() cannot open " << kHeadsetPath << ": " << std::strerror(errno));
    }
    return 0;
  }
  unsigned char bytes[4] = {};
  size_t got = 0;
  // read may deliver fewer bytes than asked for, so the loop runs until four bytes have arrived,
  // the file ends or an error occurs. A call interrupted by a signal is repeated.
  while (got < sizeof(bytes)) {
    ssize_t n = ::read(fd, bytes + got, sizeof(bytes) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FC_TRACE(FC_TRACE_ERROR, "Config",
               "ZELConfig::GetHeadsetConnector() cannot read " << kHeadsetPath << ": " << std::strerror(errno));
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A short file leaves the missing high bytes 0.
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Connector 1 is written as the bytes 01 00 00 00, which GetHeadsetConnector puts together again
// as 1.
bool ZELConfig::SetHeadsetConnector(uint32_t connector) {
  // Little-endian as the board's processor stores it, whatever the build
  // host: the file's layout is fixed.
  const unsigned char bytes[4] = {static_cast<unsigned char>(connector), static_cast<unsigned char>(connector >> 8),
                                  static_cast<unsigned char>(connector >> 16),
                                  static_cast<unsigned char>(connector >> 24)};
  const std::string path = platform::BoardPath(kHeadsetPath);
  // Written aside and renamed over the file, so a power cut leaves the old
  // or the new value, never a short file.
  const std::string temporary = path + ".new";
  // Truncation clears whatever an interrupted earlier write left in the temporary file.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    // The data must be on the flash before the rename; otherwise the new name could survive a
    // power cut without its contents. A partial write counts as a failure and is not continued.
    ok = ::write(fd, bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes)) && ::fsync(fd) == 0;
    // close stands first so that it runs even when the write failed; with ok first, the && would
    // skip it and leak the descriptor.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    FC_TRACE(FC_TRACE_ERROR, "Config",
             "ZELConfig::SetHeadsetConnector() cannot write " << kHeadsetPath << ": " << std::strerror(errno));
    ::unlink(temporary.c_str());
  }
  return ok;
}

// --- board and display ---

int ZELConfig::GetNumKeysets() {
  switch (BoardIdentity::GetBoardType()) {
    case BoardIdentity::kBoardMasterStation:
      return 4;
    case BoardIdentity::kBoardBeltpack:
      return 2;
    case BoardIdentity::kBoardRemoteStation:
    case BoardIdentity::kBoardSpeakerStation:
      return 4;
    case BoardIdentity::kBoardUserStation:
      return 1;
    default:
      // With a count of 0, no keyset index passes a check against it on an unknown board.
      return 0;
  }
}

bool ZELConfig::LabelFitsDisplay(const std::string& label) {
  if (label.empty()) return true;
  // Tested before the font is needed, which also limits the loop below to 16 glyph lookups.
  if (label.size() > static_cast<size_t>(kMaxLabelLength)) return false;
  ILabelFontMetrics* metrics = m_labelMetrics.load();
  if (!metrics) {
    // Without the display's font no width is known: refusing is safer than
    // accepting a label the display would cut.
    FC_TRACE(FC_TRACE_ERROR, "Config", "ZELConfig::LabelFitsDisplay() no display font installed, label refused");
    return false;
  }
  int width = 0;
  for (char c : label) width += metrics->GetTextLength(std::string(1, c));
  // The limit is inclusive. Fourteen glyphs of 8 pixels make 112 and fit; sixteen of them make 128
  // and are refused, although the byte limit allows them.
  return width <= kMaxLabelWidthPixels;
}

// --- master station address ---

std::string ZELConfig::ResolveMasterIpAddr() {
  // Read once, so a mode change by another thread cannot make this call mix two modes.
  const int32_t mode = GetConnectionMode();
  if (mode == 0) {
    FC_TRACE(FC_TRACE_DETAIL, "Config",
             "ZELConfig::ResolveMasterIpAddr() - PL/DEFAULT --> " << kPowerlineMasterAddress);
    return kPowerlineMasterAddress;
  }
  if (mode != 1 && mode != 2) {
    FC_TRACE(FC_TRACE_ERROR, "Config", "ZELConfig::ResolveMasterIpAddr() - unknown connection mode --> " << mode);
    // Stops the program where assertions are enabled. Where they are compiled out, the unknown
    // mode is handled like Ethernet below.
    BOOST_ASSERT_MSG(false, "ResolveMasterIpAddr: connection mode is 0, 1 or 2");
  }
  const std::string name = GetMasterStationName();
  if (name.empty()) {
    FC_TRACE(FC_TRACE_DETAIL, "Config", "ZELConfig::ResolveMasterIpAddr() - ETH --> GetMasterEthernetIpAddr()");
    return GetMasterEthernetIpAddr();
  }
  // Resolution waits up to 200 ms; the cache lock is not held meanwhile, so
  // other callers never queue behind someone else's resolution.
  IMasterStationResolver* resolver = Resolver();
  const std::string address =
      resolver->ResolveAddress(name, kMasterServiceType, kMasterResolveTimeoutMs, resolver->GetPrimaryInterfaceName());
  ZelLockGuard lock(m_masterCacheMutex);
  // The cached address serves only the name it was found for. After a change from master A to
  // master B, a failed lookup of B returns "" and not the address of A.
  if (address.empty()) return m_cachedMasterName == name ? m_cachedMasterAddress : std::string();
  // Name and address are replaced together under the lock, so no thread sees one station's name
  // with another's address. The trace line appears only on a change, not at every call.
  if (name != m_cachedMasterName || address != m_cachedMasterAddress) {
    m_cachedMasterName = name;
    m_cachedMasterAddress = address;
    FC_TRACE(FC_TRACE_DETAIL, "Config",
             "ZELConfig::ResolveMasterIpAddr() - ETH --> new masterName=" << name << " ip=" << address);
  }
  return address;
}

std::string ZELConfig::GetMasterIpAddr() {
  if (GetConnectionMode() != 0 && BoardIdentity::GetBoardType() != BoardIdentity::kBoardMasterStation) {
    return ResolveMasterIpAddr();
  }
  return kPowerlineDefaultAddress;
}

std::string ZELConfig::GetMasterOxpAddress() {
  const std::string address = ResolveMasterIpAddr();
  // An unresolved address stays empty; a bare ":6001" would pass a caller's test for emptiness.
  return address.empty() ? address : address + kMasterOxpPortSuffix;
}
