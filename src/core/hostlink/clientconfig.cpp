/*
 * Gives typed access to the client's settings in a section/key store. Getters hand the store a
 * section, a key and a default, and some correct what comes back; setters generally write only
 * when the new value differs from what the matching getter reports. SetConfig has to supply the
 * store before any of this works. Settings kept per participant key go through SolvaneConfig
 * objects, which IClientConfig creates on demand, owns and lends out by reference, and which reach
 * the same store through their owner. The file name overrides, the network interface and the map
 * of SolvaneConfig objects live in memory and are guarded by m_mutex.
 */
#include "core/hostlink/clientconfig.h"

#include <boost/assert.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/config/zelconfig.h"
#include "oxp/oxp_settings.h"
#include "twfc/fcconfig.h"
#include "twfc/fctrace.h"

namespace {
const char* const kClientConfigCategory = "ICL-MGR";
// Section names in the store. They are part of the stored format: after a rename, values saved
// under the old section would no longer be found and the defaults would apply.
const char* const kControl = "Control";
const char* const kClientConnection = "Connection";
const char* const kClientGeneral = "General";
const char* const kClientSettings = "Settings";
const char* const kAudio = "Audio";
const char* const kMediaServerDefault = "10.0.0.1:6001";
const char* const kCallKey = "oxpCallKey";
const char* const kLoginDigestKey = "loginDigestKey";
// Used only when the media server was found by name and the "mediaServer" text holds no usable
// port.
const uint16_t kDefaultOxpPort = 6001;

bool IsCallKey(const std::string& text) {
  if (text.size() != IClientConfig::kCallKeyDigits) return false;
  for (char c : text) {
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F becomes
    // where char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A decimal port, 0 for anything else.
uint16_t ParsePort(const std::string& text) {
  // The limit of five characters keeps the number at 99999 or below, so strtol cannot overflow.
  // Leading zeros count towards it: "00080" gives 80, while "000080" gives 0.
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text) {
    // Checking each character first rules out the signs and leading blanks that strtol would
    // accept, so "+80" gives 0.
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Five digits can still exceed a port, so "70000" ends as 0 here instead of being cut down to
  // 4464 by the cast.
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}
}  // namespace

// --- SolvaneConfig ---

SolvaneConfig::SolvaneConfig(IClientConfig& owner, uint32_t participantKey) : m_owner(owner) {
  // Key 0 selects the plain section "Solvane Config"; other keys get a section of their own with
  // the key in lower-case hex, without leading zeros. Key 0x1A2B gives "Solvane Config 1a2b".
  m_section = "Solvane Config";
  if (participantKey != 0) {
    // Eight hex digits are the most a 32-bit key needs, plus the terminating null.
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%x", participantKey);
    m_section += " ";
    m_section += hex;
  }
}

bool SolvaneConfig::IsEncryptionEnabled() const {
  // The setting is text, not a flag: an exact, case-sensitive "Disabled" means off and any other
  // stored text means on. With no stored value the default makes it off.
  return m_owner.GetConfig().GetString(m_section, "encryption", "Disabled") != "Disabled";
}

int32_t SolvaneConfig::GetLossProtectionLevel() const {
  const int32_t level = m_owner.GetConfig().GetInt(m_section, "lossProtectionLevel", 0);
  // Here the range is 0 to 5, wider than the 0 to 3 of IClientConfig::GetLossProtectionLevel, and
  // the codec plays no part. A stored 6 or -1 reads as 0.
  return level >= 0 && level <= 5 ? level : 0;
}

void SolvaneConfig::GetPanelInfo(std::string& osVersion, std::string& appVersion, std::string& appInfo) const {
  const FCConfig& store = m_owner.GetConfig();
  osVersion = store.GetString(m_section, "panelOsVersion", "0.0.0");
  appVersion = store.GetString(m_section, "panelAppVersion", "0.0.0");
  appInfo = store.GetString(m_section, "panelAppInfo", "Panel");
}

int32_t SolvaneConfig::GetNetworkType() const { return m_owner.GetConfig().GetInt(m_section, "networktype", 3); }

int32_t SolvaneConfig::GetLastReceivedNetworkType() const {
  return m_owner.GetConfig().GetInt(m_section, "lastReceivedNetworktype", 1);
}

bool SolvaneConfig::SetLastReceivedNetworkType(int32_t type) {
  // The return value tells the caller whether the type changed. The comparison includes the
  // getter's default, so setting 1 while nothing is stored returns false and writes nothing.
  if (type == GetLastReceivedNetworkType()) return false;
  m_owner.GetConfig().SetInt(m_section, "lastReceivedNetworktype", type);
  FC_TRACE(FC_TRACE_DETAIL, kClientConfigCategory, "[CORE][CONFIG_SLV]SetLastReceivedNetworkType:" << type);
  return true;
}

// --- IClientConfig ---

IClientConfig::IClientConfig() = default;

IClientConfig::~IClientConfig() {
  // Destroys the SolvaneConfig objects while the rest of this object still exists, since they hold
  // a reference to it. References obtained from GetSolvaneConfig end here.
  ZelLockGuard lock(m_mutex);
  m_solvane.clear();
}

void IClientConfig::SetConfig(FCConfig* store, ZELConfig* station) {
  // Both pointers are assigned without m_mutex, so set them before other threads use the object. A
  // null station is accepted: GetMediaServerAddress then reports no address for a named server.
  m_config = store;
  m_station = station;
}

FCConfig& IClientConfig::GetConfig() const {
  // The store must have been set by now. The assertion checks this only in builds where Boost
  // assertions are active; the dereference below relies on it in every build.
  BOOST_ASSERT_MSG(m_config != nullptr, "myConfig != NULL");
  return *m_config;
}

int32_t IClientConfig::ReadInt(const char* section, const char* key, int32_t defaultValue) const {
  return GetConfig().GetInt(section, key, defaultValue);
}

bool IClientConfig::ReadBool(const char* section, const char* key, bool defaultValue) const {
  return GetConfig().GetBool(section, key, defaultValue);
}

std::string IClientConfig::ReadText(const char* section, const char* key, const std::string& defaultValue) const {
  return GetConfig().GetString(section, key, defaultValue);
}

bool IClientConfig::WriteIntIfChanged(const char* section, const char* key, int32_t current, int32_t value) {
  // The current value comes from the caller's getter, so it includes that getter's default and
  // corrections. With no "networkTimeout" stored, SetNetworkTimeout(20) matches the default of 20
  // and leaves the key absent. False therefore means nothing was written, or is the store's own
  // answer to the write.
  if (current == value) return false;
  return GetConfig().SetInt(section, key, value);
}

bool IClientConfig::WriteBoolIfChanged(const char* section, const char* key, bool current, bool value) {
  if (current == value) return false;
  return GetConfig().SetBool(section, key, value);
}

bool IClientConfig::WriteTextIfChanged(const char* section, const char* key, const std::string& current,
                                       const std::string& value) {
  if (current == value) return false;
  return GetConfig().SetString(section, key, value);
}

// The media engine reads through these; the keys with corrections go
// through their getters so that the engine sees what the client sees.
bool IClientConfig::GetBool(const std::string& key, bool defaultValue) const {
  // This one flag is kept in "Connection"; without the exception the engine would look for it in
  // "Audio" and miss what SetTxPacketEnergyAlwaysNonZero wrote.
  const char* section = key == "txPacketEnergyAlwaysNonZero" ? kClientConnection : kAudio;
  return GetConfig().GetBool(section, key, defaultValue);
}

int IClientConfig::GetInt(const std::string& key, int defaultValue) const {
  // For these three keys the caller's defaultValue is ignored, because the getters bring their own
  // defaults and corrections. A getter that gains a correction needs a line here too, or the
  // engine reads the raw number.
  if (key == "codec") return GetCodec();
  if (key == "codecSamplingRate") return GetCodecSamplingRate();
  if (key == "audioManagerType") return GetAudioManagerType();
  return GetConfig().GetInt(kAudio, key, defaultValue);
}

std::string IClientConfig::GetText(const std::string& key, const std::string& defaultValue) const {
  // The file names go through their getters so that a name set for this run only, without being
  // stored, reaches the engine. The caller's default is ignored for both.
  if (key == "inputFile") return GetInputFile();
  if (key == "outputFile") return GetOutputFile();
  return GetConfig().GetString(kAudio, key, defaultValue);
}

int32_t IClientConfig::GetIcapiListenPort() const { return ReadInt(kControl, "icapiListenPort", 8009); }

int32_t IClientConfig::GetOxpBaseListenPort() const { return ReadInt(kClientConnection, "oxpBaseListenPort", 6001); }

void IClientConfig::SetOxpBaseListenPort(int32_t port) {
  WriteIntIfChanged(kClientConnection, "oxpBaseListenPort", GetOxpBaseListenPort(), port);
}

std::vector<std::string> IClientConfig::GetOxpBaseListenInterfaces() const {
  const std::string text = ReadText(kClientConnection, "oxpBaseListenInterfaces", "");
  std::vector<std::string> names;
  // Without this return the loop would yield one empty name for an empty setting instead of an
  // empty list.
  if (text.empty()) return names;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Names are taken exactly as written, with no trimming, and empty parts are kept. For
    // "eth0,eth1" the comma is at 4, giving "eth0", then start becomes 5 and the rest gives
    // "eth1". A trailing comma as in "eth0," adds an empty last name, since substr accepts a start
    // equal to the length.
    names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

std::string IClientConfig::GetMediaServer() const {
  return ReadText(kClientConnection, "mediaServer", kMediaServerDefault);
}

std::string IClientConfig::GetMediaServerHost() const {
  const std::string server = GetMediaServer();
  // With no colon, find returns npos and substr yields the whole text, so a bare host name works.
  return server.substr(0, server.find(':'));
}

std::string IClientConfig::GetMediaServerPortText() const {
  const std::string server = GetMediaServer();
  const size_t colon = server.find(':');
  // Text without a colon gives an empty port, which ParsePort turns into 0.
  return colon == std::string::npos ? std::string() : server.substr(colon + 1);
}

void IClientConfig::SetMediaServer(const std::string& hostAndPort) {
  WriteTextIfChanged(kClientConnection, "mediaServer", GetMediaServer(), hostAndPort);
}

std::string IClientConfig::GetMediaServerName() const { return ReadText(kClientConnection, "mediaServerName", ""); }

void IClientConfig::SetMediaServerName(const std::string& name) {
  WriteTextIfChanged(kClientConnection, "mediaServerName", GetMediaServerName(), name);
}

std::string IClientConfig::GetMediaServerAddress(uint16_t& port) const {
  const std::string name = GetMediaServerName();
  // Without a server name the configured host and port are used directly. A missing or malformed
  // port is reported as 0 while the host is still returned, so callers have to check both.
  if (name.empty()) {
    port = ParsePort(GetMediaServerPortText());
    return GetMediaServerHost();
  }
  IMasterStationResolver* resolver = m_station != nullptr ? m_station->GetMasterStationResolver() : nullptr;
  if (resolver == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
             "IClientConfig::GetMediaServerAddress() no resolver for media server name " << name);
    // Both failure exits of the lookup give an empty host with port 0, so a caller's earlier port
    // value cannot survive a failed call.
    port = 0;
    return std::string();
  }
  std::string interfaceName = GetNetworkInterface();
  // An interface chosen through SetNetworkInterface takes precedence; the resolver's primary one
  // is only the fallback.
  if (interfaceName.empty()) interfaceName = resolver->GetPrimaryInterfaceName();
  const std::string host =
      resolver->ResolveAddress(name, kMediaServerServiceType, kMediaServerResolveTimeoutMs, interfaceName);
  if (host.empty()) {
    port = 0;
    return host;
  }
  // The name replaces only the host part; the port still comes from the "mediaServer" text. If
  // that is "host:7000" the result uses 7000, and if it is just "host" it uses 6001.
  port = ParsePort(GetMediaServerPortText());
  if (port == 0) port = kDefaultOxpPort;
  return host;
}

bool IClientConfig::GetEncryption() const { return ReadInt(kClientConnection, "encryption", 0) != 0; }

bool IClientConfig::SetEncryption(bool enabled) {
  // The flag is stored as 0 or 1, but any nonzero number reads as on. A stored 2 counts as 1 in
  // this comparison, so enabling again leaves it alone.
  return WriteIntIfChanged(kClientConnection, "encryption", GetEncryption() ? 1 : 0, enabled ? 1 : 0);
}

int32_t IClientConfig::GetLossProtectionLevel() const {
  int32_t level = ReadInt(kClientConnection, "lossProtectionLevel", 0);
  if (level < 0 || level > 3) level = 0;
  // Levels 2 and 3 are not reported together with PCM. The reduction applies only to the returned
  // value: a stored 3 reads as 1 under PCM and as 3 again once another codec is selected.
  if (level >= 2 && GetCodec() == kCodecPcm) level = 1;
  return level;
}

bool IClientConfig::SetLossProtectionLevel(int32_t level) {
  return WriteIntIfChanged(kClientConnection, "lossProtectionLevel", GetLossProtectionLevel(), level);
}

int32_t IClientConfig::GetNetworkTimeout() const { return ReadInt(kClientConnection, "networkTimeout", 20); }

void IClientConfig::SetNetworkTimeout(int32_t seconds) {
  WriteIntIfChanged(kClientConnection, "networkTimeout", GetNetworkTimeout(), seconds);
}

// The stored key ends in 20, unlike the method name; a value saved under "keepAliveTime" has no
// effect here.
int32_t IClientConfig::GetKeepAliveTime() const { return ReadInt(kClientConnection, "keepAliveTime20", 4); }

int32_t IClientConfig::GetMaxAutoReconnectTries() const {
  return ReadInt(kClientConnection, "maxAutoReconnectTries", -1);
}

int32_t IClientConfig::GetAutoReconnectInterval() const {
  return ReadInt(kClientConnection, "autoReconnectInterval", 5000);
}

bool IClientConfig::GetTxPacketEnergyAlwaysNonZero() const {
  return ReadBool(kClientConnection, "txPacketEnergyAlwaysNonZero", false);
}

bool IClientConfig::SetTxPacketEnergyAlwaysNonZero(bool enabled) {
  return WriteBoolIfChanged(kClientConnection, "txPacketEnergyAlwaysNonZero", GetTxPacketEnergyAlwaysNonZero(),
                            enabled);
}

std::string IClientConfig::GetOxpCallKey() const {
  const std::string stored = ReadText(kClientConnection, kCallKey, "");
  // Hex digits are accepted in either case and returned in upper case, so users of the key see one
  // form however it was entered.
  if (IsCallKey(stored)) return UpperCase(stored);
  if (stored.empty()) {
    // The flag is static, so a missing key is reported once per process, across all instances and
    // threads. A malformed key is reported on every call.
    static std::once_flag warned;
    std::call_once(warned, [] {
      FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
               "IClientConfig::GetOxpCallKey() no \"oxpCallKey\" in \"Connection\": using the factory call key");
    });
  } else {
    FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
             "IClientConfig::GetOxpCallKey() stored \"oxpCallKey\" is not 32 hexadecimal digits: using the factory "
             "call key");
  }
  // The fallback is returned but not saved, so the store keeps showing that no valid key was
  // configured.
  return kOxpDefaultCallKey;
}

bool IClientConfig::SetOxpCallKey(const std::string& key) {
  // A refused key leaves the stored one untouched. False is returned for a refusal and also for an
  // unchanged key, so it does not by itself mean an error.
  if (!IsCallKey(key)) {
    FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
             "IClientConfig::SetOxpCallKey() refused: not 32 hexadecimal digits");
    return false;
  }
  const std::string upper = UpperCase(key);
  // Compares with the raw stored text rather than GetOxpCallKey, whose fallback would make an
  // explicit request to store the factory key look unchanged. Raising both sides to upper case
  // means a key differing only in case is not rewritten.
  if (UpperCase(ReadText(kClientConnection, kCallKey, "")) == upper) return false;
  return GetConfig().SetString(kClientConnection, kCallKey, upper);
}

std::string IClientConfig::GetLoginDigestKey() const {
  const std::string stored = ReadText(kClientConnection, kLoginDigestKey, "");
  // Only the length is checked, and the text is returned with its case intact. Unlike the call key
  // there is no fallback: a missing or wrongly sized key yields an empty string, which callers
  // must treat as having no key.
  if (stored.size() == kLoginDigestKeyLength) return stored;
  FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
           "IClientConfig::GetLoginDigestKey() \"loginDigestKey\" in \"Connection\" is "
               << (stored.empty() ? "missing" : "not 9 characters") << ": user logins will be denied");
  return "";
}

bool IClientConfig::SetLoginDigestKey(const std::string& key) {
  if (key.size() != kLoginDigestKeyLength) {
    FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory, "IClientConfig::SetLoginDigestKey() refused: not 9 characters");
    return false;
  }
  // Reading the raw text avoids the error trace that GetLoginDigestKey would write when the first
  // key is being set. The comparison is case-sensitive.
  if (ReadText(kClientConnection, kLoginDigestKey, "") == key) return false;
  return GetConfig().SetString(kClientConnection, kLoginDigestKey, key);
}

// Fills in only accepted_key, with the validated upper-case key or the factory key; the other
// fields stay as the caller left them.
void IClientConfig::FillOxpSettings(oxp_processor_settings& settings) const { settings.accepted_key = GetOxpCallKey(); }

std::string IClientConfig::GetMasterUserName() const { return ReadText(kClientGeneral, "masterUserName", ""); }

bool IClientConfig::SetMasterUserName(const std::string& name) {
  return WriteTextIfChanged(kClientGeneral, "masterUserName", GetMasterUserName(), name);
}

int32_t IClientConfig::GetMasterUserId() const { return ReadInt(kClientGeneral, "masterUserId", 0); }

bool IClientConfig::SetMasterUserId(int32_t id) {
  return WriteIntIfChanged(kClientGeneral, "masterUserId", GetMasterUserId(), id);
}

int32_t IClientConfig::GetPanelType() const { return ReadInt(kClientSettings, "panelType", 32786); }

int32_t IClientConfig::GetCodec() const {
  // There are two different fallbacks: WavPack when no codec is stored, PCM when the stored number
  // is not one of the cases below. A new codec must be added to the switch, or it will be reported
  // as PCM.
  const int32_t codec = ReadInt(kAudio, "codec", kCodecWavPack);
  switch (codec) {
    case kCodecG722:
    case kCodecPcm:
    case kCodecWavPack:
    case kCodecSpeex:
    case kCodecOpus:
      return codec;
    default:
      FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
               "GetCodec() codec type stored in config NOT supported, using default !!");
      return kCodecPcm;
  }
}

bool IClientConfig::SetCodec(int32_t codec) { return WriteIntIfChanged(kAudio, "codec", GetCodec(), codec); }

int32_t IClientConfig::GetCodecSamplingRate() const {
  const int32_t rate = ReadInt(kAudio, "codecSamplingRate", 24000);
  // G722 is reported at 16000 whatever is stored. That includes the default: with G722 and no
  // stored rate, 24000 is read, traced as illegal and replaced. The store is not changed, so
  // another codec sees the stored rate again.
  if (GetCodec() == kCodecG722 && rate != 16000) {
    FC_TRACE(FC_TRACE_ERROR, kClientConfigCategory,
             "GetCodecSamplingRate() ILLEGAL codec sampling rate!! Forced to 16kHz");
    return 16000;
  }
  return rate;
}

bool IClientConfig::SetCodecSamplingRate(int32_t rate) {
  return WriteIntIfChanged(kAudio, "codecSamplingRate", GetCodecSamplingRate(), rate);
}

int32_t IClientConfig::GetCodecFrameDuration() const { return ReadInt(kAudio, "codecFrameDuration", 16); }

bool IClientConfig::SetCodecFrameDuration(int32_t ms) {
  return WriteIntIfChanged(kAudio, "codecFrameDuration", GetCodecFrameDuration(), ms);
}

int32_t IClientConfig::GetCodecBitRate() const { return ReadInt(kAudio, "codecBitRate", 0); }
int32_t IClientConfig::GetJbMinimumJitter() const { return ReadInt(kAudio, "jbMinimumJitter", 0); }
int32_t IClientConfig::GetJbExpectedJitter() const { return ReadInt(kAudio, "jbExpectedJitter", 16); }
int32_t IClientConfig::GetJbMaximumBuffer() const { return ReadInt(kAudio, "jbMaximumBuffer", 64); }
int32_t IClientConfig::GetJbReduceWaitingPeriod() const { return ReadInt(kAudio, "jbReduceWaitingPeriod", 250); }
bool IClientConfig::GetJbDeleteOnReduction() const { return ReadBool(kAudio, "jbDeleteOnReduction", true); }

bool IClientConfig::SetJitterBufferParameters(uint32_t minimum, uint32_t expected, uint32_t maximum,
                                              uint32_t reduceWaitingPeriod, uint32_t deleteOnReduction) {
  // Exactly 1 means on; 2 or any other number means off.
  const bool deleteFlag = deleteOnReduction == 1;
  // Widening to 64 bits keeps the unsigned arguments apart from negative stored numbers:
  // 4294967295 does not match a stored -1, as it would in a 32-bit comparison. The arguments are
  // compared as passed, before the limits below, so the result can be true even if the adjusted
  // values equal the stored ones.
  if (static_cast<int64_t>(minimum) == GetJbMinimumJitter() &&
      static_cast<int64_t>(expected) == GetJbExpectedJitter() &&
      static_cast<int64_t>(maximum) == GetJbMaximumBuffer() &&
      static_cast<int64_t>(reduceWaitingPeriod) == GetJbReduceWaitingPeriod() &&
      deleteFlag == GetJbDeleteOnReduction()) {
    return false;
  }
  // Minimum is limited first. If maximum then has to be cut to the limit, minimum cannot exceed
  // it, so only the other branch needs the swap.
  if (minimum > kJitterLimitMs) minimum = kJitterLimitMs;
  if (maximum > kJitterLimitMs) {
    maximum = kJitterLimitMs;
  } else if (minimum > maximum) {
    std::swap(minimum, maximum);
  }
  // An expected value outside the final range moves to its middle. With minimum 80, expected 10
  // and maximum 40, all within the limit, the swap gives 40 to 80 and expected becomes 60. This
  // has to follow the swap, as it relies on minimum not exceeding maximum.
  if (expected > maximum || expected < minimum) expected = (minimum + maximum) / 2;
  // Stored as the store's signed numbers; a reduce period above that range
  // is kept at its largest value.
  const int32_t reduce = reduceWaitingPeriod > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(reduceWaitingPeriod);
  FCConfig& store = GetConfig();
  // All five values are written together, even if only one differs, because the adjustments above
  // may have changed several. The store's results are not examined, so true means the writes were
  // made, not that they succeeded.
  store.SetInt(kAudio, "jbMinimumJitter", static_cast<int32_t>(minimum));
  store.SetInt(kAudio, "jbExpectedJitter", static_cast<int32_t>(expected));
  store.SetInt(kAudio, "jbMaximumBuffer", static_cast<int32_t>(maximum));
  store.SetInt(kAudio, "jbReduceWaitingPeriod", reduce);
  store.SetBool(kAudio, "jbDeleteOnReduction", deleteFlag);
  return true;
}

bool IClientConfig::GetSilenceDetection() const { return ReadBool(kAudio, "silenceDetection", false); }
bool IClientConfig::SetSilenceDetection(bool enabled) {
  return WriteBoolIfChanged(kAudio, "silenceDetection", GetSilenceDetection(), enabled);
}
bool IClientConfig::GetSilenceSuppression() const { return ReadBool(kAudio, "silenceSuppression", false); }
bool IClientConfig::SetSilenceSuppression(bool enabled) {
  return WriteBoolIfChanged(kAudio, "silenceSuppression", GetSilenceSuppression(), enabled);
}
bool IClientConfig::GetCodecSilenceSuppression() const { return ReadBool(kAudio, "codecSilenceSuppression", false); }
// Here any nonzero value switches the feature on, unlike the integer setters below that compare
// with 1.
bool IClientConfig::SetCodecSilenceSuppression(int32_t value) {
  return WriteBoolIfChanged(kAudio, "codecSilenceSuppression", GetCodecSilenceSuppression(), value != 0);
}
int32_t IClientConfig::GetSilenceSuppressThreshold() const { return ReadInt(kAudio, "silenceSuppressThreshold", 0); }
int32_t IClientConfig::GetSilenceSuppressAdaptivePeriod() const {
  return ReadInt(kAudio, "silenceSuppressAdaptivePeriod", 800);
}
int32_t IClientConfig::GetSilenceSuppressSignalDeadband() const {
  return ReadInt(kAudio, "silenceSuppressSignalDeadband", 10);
}
int32_t IClientConfig::GetSilenceSuppressSilenceDeadband() const {
  return ReadInt(kAudio, "silenceSuppressSilenceDeadband", 400);
}
bool IClientConfig::GetVoiceActivityDetection() const { return ReadBool(kAudio, "voiceActivityDetection", false); }
// Only 1 switches this on, so 2 or -1 stores false. The setters for gain control, the LEC filter,
// echo cancelation and the noise filter follow the same rule.
bool IClientConfig::SetVoiceActivityDetection(int32_t value) {
  return WriteBoolIfChanged(kAudio, "voiceActivityDetection", GetVoiceActivityDetection(), value == 1);
}
bool IClientConfig::GetAutoGainControl() const { return ReadBool(kAudio, "autoGainControl", false); }
bool IClientConfig::SetAutoGainControl(int32_t value) {
  return WriteBoolIfChanged(kAudio, "autoGainControl", GetAutoGainControl(), value == 1);
}
bool IClientConfig::GetLecWithFilter() const { return ReadBool(kAudio, "lecWithFilter", false); }
bool IClientConfig::SetLecWithFilter(int32_t value) {
  return WriteBoolIfChanged(kAudio, "lecWithFilter", GetLecWithFilter(), value == 1);
}
bool IClientConfig::GetEchoCancelation() const { return ReadBool(kAudio, "echoCancelation", false); }
bool IClientConfig::SetEchoCancelation(int32_t value) {
  return WriteBoolIfChanged(kAudio, "echoCancelation", GetEchoCancelation(), value == 1);
}
bool IClientConfig::GetNoiseFilter() const { return ReadBool(kAudio, "noiseFilter", false); }
bool IClientConfig::SetNoiseFilter(int32_t value) {
  return WriteBoolIfChanged(kAudio, "noiseFilter", GetNoiseFilter(), value == 1);
}
bool IClientConfig::GetLineEchoCancelation() const { return ReadBool(kAudio, "lineEchoCancelation", false); }
bool IClientConfig::SetLineEchoCancelation(bool enabled) {
  return WriteBoolIfChanged(kAudio, "lineEchoCancelation", GetLineEchoCancelation(), enabled);
}
int32_t IClientConfig::GetLecTail() const { return ReadInt(kAudio, "lecTail", -1); }
bool IClientConfig::SetLecTail(int32_t taps) { return WriteIntIfChanged(kAudio, "lecTail", GetLecTail(), taps); }
int32_t IClientConfig::GetLineEchoSignalDelay() const { return ReadInt(kAudio, "lineEchoSignalDelay", -1); }
bool IClientConfig::SetLineEchoSignalDelay(int32_t samples) {
  return WriteIntIfChanged(kAudio, "lineEchoSignalDelay", GetLineEchoSignalDelay(), samples);
}
bool IClientConfig::GetLecWithNlp() const { return ReadBool(kAudio, "lecWithNlp", false); }
bool IClientConfig::SetLecWithNlp(bool enabled) {
  return WriteBoolIfChanged(kAudio, "lecWithNlp", GetLecWithNlp(), enabled);
}
// The lecNlp numbers are stored and returned as given, with no range applied, so the values a
// caller sets are the ones a reader gets.
int32_t IClientConfig::GetLecNlpRatio() const { return ReadInt(kAudio, "lecNlpRatio", 4); }
bool IClientConfig::SetLecNlpRatio(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpRatio", GetLecNlpRatio(), value);
}
int32_t IClientConfig::GetLecNlpAttRatio() const { return ReadInt(kAudio, "lecNlpAttRatio", 4); }
bool IClientConfig::SetLecNlpAttRatio(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpAttRatio", GetLecNlpAttRatio(), value);
}
int32_t IClientConfig::GetLecNlpAvgWeight() const { return ReadInt(kAudio, "lecNlpAvgWeight", 10); }
bool IClientConfig::SetLecNlpAvgWeight(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpAvgWeight", GetLecNlpAvgWeight(), value);
}
int32_t IClientConfig::GetLecNlpNoiseThr() const { return ReadInt(kAudio, "lecNlpNoiseThr", 60); }
bool IClientConfig::SetLecNlpNoiseThr(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpNoiseThr", GetLecNlpNoiseThr(), value);
}
int32_t IClientConfig::GetLecNlpAtt() const { return ReadInt(kAudio, "lecNlpAtt", 7); }
bool IClientConfig::SetLecNlpAtt(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpAtt", GetLecNlpAtt(), value);
}
int32_t IClientConfig::GetLecNlpFadePeriod() const { return ReadInt(kAudio, "lecNlpFadePeriod", 72000); }
bool IClientConfig::SetLecNlpFadePeriod(int32_t value) {
  return WriteIntIfChanged(kAudio, "lecNlpFadePeriod", GetLecNlpFadePeriod(), value);
}
bool IClientConfig::GetLineFFTDetection() const { return ReadBool(kAudio, "lineFFTDetection", false); }
// Independent of codecSamplingRate: the 16000 rule for G722 does not touch this rate.
int32_t IClientConfig::GetDriverSamplingRate() const { return ReadInt(kAudio, "driverSamplingRate", 48000); }
bool IClientConfig::SetDriverSamplingRate(int32_t rate) {
  return WriteIntIfChanged(kAudio, "driverSamplingRate", GetDriverSamplingRate(), rate);
}

int32_t IClientConfig::GetAudioManagerType() const {
  const int32_t type = ReadInt(kAudio, "audioManagerType", 1);
  // Numbers outside 0 to 4 are all reported as 5, so a stored 7 and a stored -1 look the same to
  // callers. A missing value reads as 1.
  return type >= 0 && type <= 4 ? type : 5;
}

std::string IClientConfig::GetOutputFile() const {
  {
    ZelLockGuard lock(m_mutex);
    // A separate flag marks the override, so an empty name can be set on purpose and still hide
    // the stored one. The inner block releases m_mutex before the store is read.
    if (m_outputFileSet) return m_outputFile;
  }
  return ReadText(kAudio, "outputFile", "");
}

void IClientConfig::SetOutputFile(const std::string& name, bool store) {
  {
    ZelLockGuard lock(m_mutex);
    // The override takes effect whether or not it is stored. With store false the name lasts only
    // as long as this object, and the saved setting stays as it was.
    m_outputFileSet = true;
    m_outputFile = name;
  }
  if (store) GetConfig().SetString(kAudio, "outputFile", name);
}

std::string IClientConfig::GetInputFile() const {
  {
    ZelLockGuard lock(m_mutex);
    // Same scheme as the output file: a name set in memory wins over the stored one, even when it
    // is empty.
    if (m_inputFileSet) return m_inputFile;
  }
  return ReadText(kAudio, "inputFile", "");
}

void IClientConfig::SetInputFile(const std::string& name, bool store) {
  {
    ZelLockGuard lock(m_mutex);
    m_inputFileSet = true;
    m_inputFile = name;
  }
  // Runs after the lock is released, so m_mutex is not held during the store write.
  if (store) GetConfig().SetString(kAudio, "inputFile", name);
}

SolvaneConfig& IClientConfig::GetSolvaneConfig(uint32_t participantKey) {
  ZelLockGuard lock(m_mutex);
  // Indexing inserts an empty pointer for a new key, which the next line fills, so repeated calls
  // with one key return the same object. The lock keeps two threads from creating it twice. The
  // object sits on the heap, so the returned reference stays valid while other keys are added.
  std::unique_ptr<SolvaneConfig>& entry = m_solvane[participantKey];
  if (!entry) entry.reset(new SolvaneConfig(*this, participantKey));
  return *entry;
}

void IClientConfig::SetNetworkInterface(const std::string& name) {
  ZelLockGuard lock(m_mutex);
  // Kept in memory only and not written to the store, so it has to be set again for each new
  // object. An empty name lets GetMediaServerAddress fall back to the resolver's primary
  // interface.
  m_networkInterface = name;
}

std::string IClientConfig::GetNetworkInterface() const {
  ZelLockGuard lock(m_mutex);
  return m_networkInterface;
}

std::string IClientConfig::GetVersionText(const std::string& separator) {
  // The separator goes only between the first two numbers: "." gives "1.0alpha1_linux".
  return "1" + separator + "0" + "alpha" + "1" + "_linux";
}
