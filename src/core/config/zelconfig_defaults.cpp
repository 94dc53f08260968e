// The defaults that complete zel.ini at start-up, per board type, and the
// station's identities derived from its MAC addresses on every start.
#include <cstdio>
#include <iterator>

#include "core/config/stationids.h"
#include "core/config/zelconfig.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fctrace.h"

namespace {

const char* const kDefaultsSettings = "Settings";
const char* const kDefaultsGeneral = "General";
const char* const kDefaultsConnection = "Connection";
const char* const kClientPrefix = "client_oxr";

// Settings defaults, each list in the order a board writes them.
const char* const kMasterSettings[][2] = {
    {"auxlevel", "12"},
    {"auxmute", "0"},
    {"mainlevel", "12"},
    {"mainmute", "-1"},
    {"alltalk_key_latching", "2"},
    {"gn_mic_type", "1"},
    {"gn_mic_gain", "40"},
    {"gn_mic_limiter", "1"},
    {"useFileDefaults", "False"},
    {"ip_addr", "0.0.0.0"},
    {"ip_netmask", "255.255.255.0"},
    {"ip_gateway", "0.0.0.0"},
};
const char* const kBeltpackSettings[][2] = {{"hs_sense_bypass", "True"}, {"useFileDefaults", "False"}};
// Kept apart from the master's list so that a remote station can add it to kMasterSettings, while
// a master station never gets a dhcp_enabled default from here.
const char* const kDhcp[][2] = {{"dhcp_enabled", "True"}};
const char* const kSpeakerSettings[][2] = {
    {"mainlevel", "12"},          {"mainmute", "-1"},       {"alltalk_key_latching", "2"},
    {"gn_mic_type", "1"},         {"gn_mic_gain", "40"},    {"gn_mic_limiter", "1"},
    {"useFileDefaults", "False"}, {"ip_addr", "0.0.0.0"},   {"ip_netmask", "255.255.255.0"},
    {"ip_gateway", "0.0.0.0"},    {"dhcp_enabled", "True"},
};
const char* const kUserStationSettings[][2] = {
    {"mainlevel", "12"},          {"mainmute", "-1"},     {"display_call_enabled", "1"},   {"buzzer_enabled", "1"},
    {"useFileDefaults", "False"}, {"ip_addr", "0.0.0.0"}, {"ip_netmask", "255.255.255.0"}, {"ip_gateway", "0.0.0.0"},
    {"dhcp_enabled", "True"},
};
// The client connection settings; their meaning belongs to the client
// configuration. 10.0.0.1 is the master's address on the station's own
// powerline network.
const char* const kConnectionDefaults[][2] = {
    {"mediaServer", "10.0.0.1:6001"},
    {"loginServer", "0.0.0.0:0"},
    {"lossProtectionLevel", "0"},
    {"encryption", "0"},
    {"networkTimeout", "20"},
    {"keepAliveTime20", "4"},
    {"maxAutoReconnectTries", "-1"},
    {"autoReconnectInterval", "5000"},
    {"txPacketEnergyAlwaysNonZero", "False"},
};

// Pads with zeros to eight lowercase hex digits, so 0x1a2b gives "00001a2b". The largest value,
// ffffffff, fills eight characters, and the ninth byte of the buffer holds the terminator.
std::string EightDigitId(uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", id);
  return text;
}

}  // namespace

// A key that is present but blank counts as missing, because both read back as the empty string.
// With force the stored value is not looked at and is overwritten.
void ZELConfig::SetIfMissing(const std::string& section, const std::string& key, const std::string& value, bool force) {
  if (force || m_zelIni->GetString(section, key, "").empty()) m_zelIni->SetString(section, key, value);
}

// The table arrives as a bare pointer, so count must be its number of rows; callers take it with
// std::size. Each row is a key and its value, and each key is judged on its own, so a half-filled
// section is completed without touching the rest.
void ZELConfig::SetDefaults(const char* section, const char* const (*table)[2], size_t count, bool force) {
  for (size_t i = 0; i < count; ++i) SetIfMissing(section, table[i][0], table[i][1], force);
}

void ZELConfig::CheckAndSetDefaultMode() {
  // Never forced: the mode says what the station is and is not reset by an
  // upgrade.
  if (!m_zelIni->GetString(kDefaultsGeneral, "mode", "").empty()) return;
  // Stays in place for a board type that no case below lists, and is then stored as the mode like
  // any other text.
  const char* mode = "Mode not supported";
  switch (BoardIdentity::GetBoardType()) {
    case BoardIdentity::kBoardMasterStation:
    case BoardIdentity::kBoardBeltpack:
    case BoardIdentity::kBoardOptionCard2W:
    case BoardIdentity::kBoardOptionCard4W:
    case BoardIdentity::kBoardRemoteStation:
    case BoardIdentity::kBoardSpeakerStation:
    case BoardIdentity::kBoardUserStation:
      mode = "iclientlocal";
      break;
    case BoardIdentity::kBoardOxr:
      mode = "oxrouter";
      break;
    default:
      break;
  }
  m_zelIni->SetString(kDefaultsGeneral, "mode", mode);
}

// Works in two steps: first the ids are written from the MAC addresses, then CheckConfigVersion
// fills in the settings. The ids must come first because the userName written in the second step
// contains GetUserId(). An unlisted board type returns early, with neither ids nor defaults
// written.
void ZELConfig::CheckAndSetDefaults() {
  switch (BoardIdentity::GetBoardType()) {
    case BoardIdentity::kBoardMasterStation:
      SetUserIdFromMac();
      SetProgramIdFromMac();
      break;
    case BoardIdentity::kBoardBeltpack:
      SetOtherUserIdFromMac();
      SetUserIdFromMac();
      break;
    case BoardIdentity::kBoardOptionCard2W:
    case BoardIdentity::kBoardOptionCard4W:
      // A module keeps an id once it has one.
      if (GetUserId() == 0) SetUserIdFromMac();
      break;
    case BoardIdentity::kBoardRemoteStation:
      SetUserIdFromMac();
      SetProgramIdFromMac();
      SetStageAnncIdFromMac();
      break;
    case BoardIdentity::kBoardOxr:
    case BoardIdentity::kBoardSpeakerStation:
    case BoardIdentity::kBoardUserStation:
      SetUserIdFromMac();
      break;
    default:
      FC_TRACE(FC_TRACE_PROTOCOL, "Config", "Update Nothing !!!");
      return;
  }
  CheckConfigVersion();
}

// Decides between a full reset and filling gaps. An empty stored version gives force, and the
// board's defaults then overwrite what is there. Any other version, even an older one, leaves
// force false, so values already set survive an upgrade and only blank or missing keys are filled.
void ZELConfig::CheckConfigVersion() {
  const int32_t boardType = BoardIdentity::GetBoardType();
  const bool router = boardType == BoardIdentity::kBoardOxr;
  // Has to be read before the switch, since the per-board functions store kConfigVersion straight
  // away; read later, it would no longer show that the file had no version. The router goes by its
  // web version instead, so a router with a config version but no web version is still forced.
  const std::string version = router ? GetWebConfigVersion() : GetConfigVersion();
  const bool force = version.empty();
  switch (boardType) {
    case BoardIdentity::kBoardMasterStation:
      CheckAndSetDefaultMasterConfig(force);
      break;
    case BoardIdentity::kBoardBeltpack:
      CheckAndSetDefaultBeltpackConfig(force);
      break;
    case BoardIdentity::kBoardOxr:
      CheckAndSetDefaultOxrConfig(force);
      break;
    case BoardIdentity::kBoardOptionCard2W:
    case BoardIdentity::kBoardOptionCard4W:
      ResetTraceLevelsIfEmpty(false);
      CheckAndSetDefaultModuleConfig(force);
      break;
    case BoardIdentity::kBoardRemoteStation:
      CheckAndSetDefaultRemoteStationConfig(force);
      break;
    case BoardIdentity::kBoardSpeakerStation:
      CheckAndSetDefaultSpeakerStationConfig(force);
      break;
    case BoardIdentity::kBoardUserStation:
      CheckAndSetDefaultUserStationConfig(force);
      break;
    default:
      return;
  }
  // Traces only when the version was absent or has changed, and prints the new version, not the
  // one found. The version itself has already been stored by then, whichever way this test goes.
  if (force || version != kConfigVersion) {
    FC_TRACE(FC_TRACE_LIFE, "Config", "Config file Version : " << kConfigVersion);
  }
}

void ZELConfig::CheckAndSetDefaultBeltpackConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultBeltpackConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "bpv2");
  ResetTraceLevelsIfEmpty(force);
  SetDefaults(kDefaultsSettings, kBeltpackSettings, std::size(kBeltpackSettings), force);
  CheckAndSetDefaultConnectionConfig(force);
}

void ZELConfig::CheckAndSetDefaultMasterConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultMasterConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "ms");
  ResetTraceLevelsIfEmpty(force);
  SetDefaults(kDefaultsSettings, kMasterSettings, std::size(kMasterSettings), force);
  CheckAndSetDefaultConnectionConfig(force);
}

// Stores both versions, because CheckConfigVersion judges a router by the web one. No Settings or
// Connection defaults are written here, and force reaches only the web account: the trace levels
// are passed false even on a forced run.
void ZELConfig::CheckAndSetDefaultOxrConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultOxrConfig");
  SetConfigVersion(kConfigVersion);
  SetWebConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "oxr");
  ResetTraceLevelsIfEmpty(false);
  SetupWebAccount(force);
}

// Option cards have no Settings list, so only the connection defaults are filled in. The name test
// treats everything but the 2W card as "om4", which holds because CheckConfigVersion sends only
// the two option cards here.
void ZELConfig::CheckAndSetDefaultModuleConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultModuleConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, BoardIdentity::GetBoardType() == BoardIdentity::kBoardOptionCard2W ? "om2" : "om4");
  ResetTraceLevelsIfEmpty(force);
  CheckAndSetDefaultConnectionConfig(force);
}

// Takes the master's twelve settings and adds dhcp_enabled from kDhcp. The two lists share no key,
// so their order does not affect the result.
void ZELConfig::CheckAndSetDefaultRemoteStationConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultRemoteStationConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "rs");
  ResetTraceLevelsIfEmpty(force);
  SetDefaults(kDefaultsSettings, kMasterSettings, std::size(kMasterSettings), force);
  SetDefaults(kDefaultsSettings, kDhcp, std::size(kDhcp), force);
  CheckAndSetDefaultConnectionConfig(force);
}

// One list is enough here, as kSpeakerSettings already contains dhcp_enabled. It has no auxlevel
// or auxmute, unlike the master's.
void ZELConfig::CheckAndSetDefaultSpeakerStationConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultSpeakerStationConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "ss");
  ResetTraceLevelsIfEmpty(force);
  SetDefaults(kDefaultsSettings, kSpeakerSettings, std::size(kSpeakerSettings), force);
  CheckAndSetDefaultConnectionConfig(force);
}

void ZELConfig::CheckAndSetDefaultUserStationConfig(bool force) {
  FC_TRACE(FC_TRACE_DETAIL, "Config", "CheckAndSetDefaultUserStationConfig");
  SetConfigVersion(kConfigVersion);
  SetClientUserName(kClientPrefix, "us");
  ResetTraceLevelsIfEmpty(force);
  SetDefaults(kDefaultsSettings, kUserStationSettings, std::size(kUserStationSettings), force);
  CheckAndSetDefaultConnectionConfig(force);
}

void ZELConfig::CheckAndSetDefaultConnectionConfig(bool force) {
  SetDefaults(kDefaultsConnection, kConnectionDefaults, std::size(kConnectionDefaults), force);
}

// Joins the parts with dots: a master station with user id 42 becomes "client_oxr.ms.0000002a".
// The name is written on each call whatever force says, so it follows a changed user id and a name
// edited by hand does not last.
void ZELConfig::SetClientUserName(const std::string& prefix, const std::string& typeWord) {
  m_zelIni->SetString(kDefaultsGeneral, "userName", prefix + "." + typeWord + "." + EightDigitId(GetUserId()));
}

// Replaces a stored userId without looking at it. A caller that wants to keep an existing id must
// test first, as CheckAndSetDefaults does for the option cards.
void ZELConfig::SetUserIdFromMac() { m_zelIni->SetString(kDefaultsGeneral, "userId", MakeUserIdFromMacAddress()); }

// Uses the eth0 address, whereas the program and stage announce ids come from the powerline
// address.
void ZELConfig::SetOtherUserIdFromMac() {
  m_zelIni->SetString(kDefaultsGeneral, "otherUserId",
                      FormatStationId(StationIdFromMac(BoardIdentity::GetEth0MacAddress(), true)));
}

void ZELConfig::SetProgramIdFromMac() {
  m_zelIni->SetString(kDefaultsGeneral, "programId",
                      FormatStationId(StationIdFromMac(BoardIdentity::GetPowerlineMacAddress(), false)));
}

// Starts from the same powerline address as SetProgramIdFromMac; only the true flag to
// StationIdFromMac sets the two ids apart, so the flags must stay different.
void ZELConfig::SetStageAnncIdFromMac() {
  m_zelIni->SetString(kDefaultsGeneral, "StageAnncId",
                      FormatStationId(StationIdFromMac(BoardIdentity::GetPowerlineMacAddress(), true)));
}
