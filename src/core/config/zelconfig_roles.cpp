// The role side of the station configuration: the local and role settings
// files, applying role documents, pushing changed values to the menus, the
// write-back through the deferred writer and the report to the host.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/assert.hpp>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/config/moduleportstore.h"
#include "core/config/zelconfig.h"
#include "core/roles/oxrhttpclient.h"
#include "core/roles/rolemenus.h"
#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {

// Trace category shared by the messages in this file, except the default roles count, which is
// traced under "Collections".
const char kRoles[] = "Roles";
const char kRolesGeneral[] = "General";
const char kRolesSettings[] = "Settings";
const char kLocal[] = "local";
const char kHostCredentialKey[] = "host_credential";

// The role report's answer tells nothing the station acts on; failures are
// logged by the check.
class DiscardResponse : public http::ResponseHandler {
 public:
  void HandleResponse(http::ResponseContext& response) override { CheckResponse(response); }
};

// False only tells of a syntax error. Valid JSON of another type, such as an array, still passes,
// so callers check IsObject themselves before they look up members.
bool ParseDocument(JSONDocument& document, const std::string& text) {
  document.Parse(text.c_str(), text.size());
  return !document.HasParseError();
}

}  // namespace

const char* const ZELConfig::kLocalValuesFile = "/mnt/flash/local_values.json";
const char* const ZELConfig::kRoleValuesFile = "/mnt/flash/role_values.json";
const char* const ZELConfig::kDefaultRolesFile = "/etc/default_roles.json";
// base64 of "station:kestrova-21"; the hosts of a site may be given another
// one through the setting.
const char* const ZELConfig::kDefaultHostCredential = "c3SxsNrfsogfGSX6dc18VY5mQX==";

// The enum value is the index into the table, so the names must stand in the order of
// RoleMenuPage. A value past the end gives "?", and so does a negative one, which the cast to
// size_t turns into a huge index. With the 23 names here, 22 gives EncoderMaximumVolumeMenu and 23
// gives "?".
const char* RoleMenuPageName(RoleMenuPage page) {
  static const char* const kNames[] = {"DisplayBrightnessMenu",
                                       "KeyBrightnessMenu",
                                       "VibrationModeMenu",
                                       "FlippableDisplayMenu",
                                       "ScreenSaverMenu",
                                       "TalkLatchMenu::SetUnlatchOnShift",
                                       "AllTalkAllChannelsMenu",
                                       "EncoderMinimumVolumeMenu::SetEncoderValue",
                                       "EncoderMaximumVolumeMenu::SetEncoderValue",
                                       "HeadphoneLimitMenu",
                                       "HeadphoneGainMenu",
                                       "SidetoneControlMenu",
                                       "SidetoneGainMenu",
                                       "HeadsetMicTypeMenu",
                                       "MicContourFilterMenu",
                                       "ConferencesMenu",
                                       "TalkLatchMenu",
                                       "USBFlasherMenu",
                                       "InterlockMenu",
                                       "SecondaryTalkActionMenu",
                                       "InUseTallyMenu",
                                       "EncoderMinimumVolumeMenu",
                                       "EncoderMaximumVolumeMenu"};
  const size_t index = static_cast<size_t>(page);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "?";
}

// A page without a handler is no error: the value is traced and skipped, so a role can be applied
// while some menus are not registered. The settings themselves are stored by
// UpdateDefaultJSONImpl, whatever happens here.
void RoleMenuRegistry::Call(RoleMenuPage page, int index, int32_t value) const {
  auto it = m_pages.find(page);
  if (it == m_pages.end()) {
    FC_TRACE(FC_TRACE_DETAIL, kRoles,
             "RoleMenuRegistry::Call() no page " << RoleMenuPageName(page) << " registered, value " << value
                                                 << " for index " << index << " skipped");
    return;
  }
  it->second(index, value);
}

void RoleMenuRegistry::SetUpStackedGroup(int keysetIndex, const std::string& label,
                                         const Config::ConnectionList& connections) const {
  if (!m_stacked) {
    FC_TRACE(
        FC_TRACE_DETAIL, kRoles,
        "RoleMenuRegistry::SetUpStackedGroup() no conference groups registered, keyset " << keysetIndex << " skipped");
    return;
  }
  m_stacked(keysetIndex, label, connections);
}

// --- contexts, scoped access, delegates ---

void ZELConfig::ConfigContext::Replace(std::unique_ptr<KestrovaRoleSettings> s, uint32_t g) {
  // The generation moves on even when the settings turn out equal, so that a later write of this
  // context is not taken for a stale one by RoleUpdateDelegate::OnWritten.
  generation = g;
  // Validity is compared beside the values, since two objects may hold equal fields while just one
  // of them may be serialised. Equal on both counts means no notification, and so no write is
  // asked for.
  if (*settings == *s && settings->IsValid() == s->IsValid()) return;
  settings = std::move(s);
  NotifyChanged();
}

// The lock is taken before the context pointer is copied and is held for the reader's whole life,
// so neither the current context nor its settings can be replaced under it. Keep readers
// short-lived, because writers and role updates wait on the same mutex.
ZELConfig::SettingsReader::SettingsReader(const ZELConfig& owner) : m_lock(owner.m_roleMutex) {
  m_context = owner.m_currentContext;
  BOOST_ASSERT_MSG(m_context, "role settings read before SetupConfigsJSON");
}

// Reads a given context instead of the current one. WriteToFile needs this because each file
// belongs to its own context, whichever of the two the station is using.
ZELConfig::SettingsReader::SettingsReader(const ZELConfig& owner, const std::shared_ptr<ConfigContext>& context)
    : m_lock(owner.m_roleMutex), m_context(context) {}

ZELConfig::SettingsWriter::SettingsWriter(ZELConfig& owner) : m_lock(owner.m_roleMutex) {
  m_context = owner.m_currentContext;
  BOOST_ASSERT_MSG(m_context, "role settings written before SetupConfigsJSON");
}

ZELConfig::SettingsWriter::~SettingsWriter() {
  // Unlocked by hand, because the member lock would otherwise be released only after this body,
  // and the notification would run with the role mutex held. The shared pointer keeps the context
  // alive even if another one becomes current in between.
  m_lock.unlock();
  m_context->NotifyChanged();
}

std::string ZELConfig::ReadJsonFile(const char* boardPath, bool* present) {
  *present = false;
  // A file that cannot be opened gives empty text with present false, while an existing empty file
  // gives empty text with present true. Callers that treat both as missing test both.
  const std::string path = platform::BoardPath(boardPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[8192];
  for (;;) {
    // Read in pieces until end of file: 10000 bytes typically arrive as 8192, then 1808, then 0,
    // which ends the loop. A call interrupted by a signal is repeated.
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  *present = true;
  return text;
}

bool ZELConfig::WriteJsonFile(const char* boardPath, const std::string& text) {
  const std::string path = platform::BoardPath(boardPath);
  // Written aside and renamed over the file: a power cut leaves the old or
  // the new settings, never a torn file that would cost the station its
  // settings at the next start.
  const std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    size_t done = 0;
    // A write may take only part of the data, so the loop goes on from the bytes already done. A
    // result of 0 counts as failure, which keeps the loop from spinning without progress.
    while (ok && done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    // The data must reach the flash before the rename, or a power cut could leave the final name
    // pointing at content that was never stored.
    ok = ok && ::fsync(fd) == 0;
    // The close stands first in the expression so that it runs after an earlier failure too and
    // the descriptor is not leaked. Its own error also stops the rename.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  }
  // After a successful rename the temporary name is gone, so only a failed attempt has something
  // to remove.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// Works in two stages: the settings are turned into text under the role mutex, then written with
// the mutex released, so slow flash does not hold up readers and setters. Text and generation are
// taken under one lock and therefore belong together.
bool ZELConfig::FileDelegate::WriteToFile() {
  std::string text;
  uint32_t generation = 0;
  {
    std::shared_ptr<ConfigContext> context;
    {
      ZelLockGuard lock(m_owner.m_roleMutex);
      // Both delegates share this method and are told apart by identity: the local delegate saves
      // the local context, any other the role context. The lock ends with this block because the
      // reader below takes the same mutex.
      context = this == m_owner.m_localDelegate.get() ? m_owner.m_localContext : m_owner.m_roleContext;
    }
    // Until SetupConfigsJSON has built the contexts there is nothing to save, which counts as
    // success.
    if (!context) return true;
    SettingsReader reader(m_owner, context);
    if (!reader->IsValid()) {
      // Writing would replace good settings with nothing, and the host
      // must not be told about settings that do not exist.
      FC_TRACE(FC_TRACE_ERROR, kRoles,
               "ZELConfig::FileDelegate::WriteToFile() settings of " << m_fileName
                                                                     << " do not serialize, file left as it is");
      return true;
    }
    JSONDocument document;
    reader->Serialize(document, document.GetAllocator());
    text = JSONUtils::ToString(document, true);
    generation = reader.Generation();
  }
  FC_TRACE(FC_TRACE_LIFE, kRoles, "ZELConfig::FileDelegate::WriteToFile");
  const bool ok = WriteContent(text);
  OnWritten(text, generation);
  return ok;
}

bool ZELConfig::FileDelegate::WriteContent(const std::string& text) {
  if (WriteJsonFile(m_fileName, text)) return true;
  FC_TRACE(FC_TRACE_ERROR, kRoles, "ZELConfig: Writing to " << m_fileName << " failed!");
  return false;
}

// Reports the saved role settings to the host with a PUT to the role's URL. The checks drop the
// report without a retry when it would be out of date or has nowhere to go.
void ZELConfig::RoleUpdateDelegate::OnWritten(const std::string& text, uint32_t generation) {
  const uint32_t current = m_owner.m_settingsGeneration.load();
  // A newer document may have been applied between serialising and this point. Text taken at
  // generation 4 is dropped once the counter stands at 5, so old settings do not overwrite the
  // newer ones on the host.
  if (generation != current) {
    FC_TRACE(FC_TRACE_DETAIL, kRoles,
             "Dropping role update because the settings are stale :" << generation << " vs " << current);
    return;
  }
  const std::string roleUrl = m_owner.GetRoleURL();
  // With the role URL equal to the default one, the station runs on its local settings, which are
  // not reported as a role.
  if (roleUrl == m_owner.GetDefaultRoleURL()) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Dropping role update to " << roleUrl << " because the role was changed to local");
    return;
  }
  http::Client* client = m_client.load();
  if (client == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Dropping role update to " << roleUrl << ", since client is null");
    return;
  }
  const std::string host = m_owner.GetMasterIpAddr();
  if (host.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Dropping role update to " << roleUrl << ", master station not resolved");
    return;
  }
  http::RequestBuilder builder;
  builder.m_method = http::PUT;
  builder.m_uri = roleUrl;
  builder.AddHeader("Content-Type", "application/json");
  AddAuthorizationHeader(builder, m_owner.GetHostCredential());
  // The text is already a complete JSON value, so it is wrapped by plain concatenation instead of
  // being parsed again.
  builder.SetData("{ \"settings\": " + text + " }");
  // Queued, not awaited: the writer thread never waits on the network.
  client->SendRequest(host, COxrHttpClient::HostPort(), http::Request(builder),
                      std::unique_ptr<http::ResponseHandler>(new DiscardResponse()));
}

// --- start-up ---

void ZELConfig::ReadDefaultRoles(JSONValue& roles, Config::JSONAllocator& allocator, uint32_t& version) {
  bool present = false;
  const std::string text = ReadJsonFile(kDefaultRolesFile, &present);
  BOOST_ASSERT_MSG(present, "default roles file readable");
  JSONDocument document;
  const bool parsed = ParseDocument(document, text);
  BOOST_ASSERT_MSG(parsed && document.IsObject(), "default roles file is a JSON object");
  auto it = document.FindMember("roles");
  BOOST_ASSERT_MSG(it != document.MemberEnd() && it->value.IsArray() && !it->value.Empty(),
                   "default roles file holds roles");
  version = JSONUtils::GetUInt(document, "version");
  FC_TRACE(FC_TRACE_LIFE, "Collections", "Found " << it->value.Size() << " default roles");
  // A deep copy into the caller's allocator. The parsed document owns the original values and is
  // destroyed on return.
  roles.CopyFrom(it->value, allocator);
}

// The result is inverted from what one may expect: true means no usable local settings were found
// and the caller must generate them, false means the settings are loaded. A missing, empty,
// unparsable or refused file all give true.
bool ZELConfig::ReadLocalSettings(KestrovaRoleSettings& settings) {
  bool present = false;
  const std::string text = ReadJsonFile(kLocalValuesFile, &present);
  if (!present || text.empty()) {
    FC_TRACE(FC_TRACE_LIFE, kRoles, "File not present or no content found in '" << kLocalValuesFile << "'.");
    return true;
  }
  JSONDocument document;
  if (!ParseDocument(document, text)) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Invalid content read from '" << kLocalValuesFile << "'.  data = " << text);
    return true;
  }
  if (!document.IsObject() || !settings.Deserialize("LocalSettings", document, false)) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Invalid local values read from file. Will revert to default.");
    return true;
  }
  ZELConfigPortStore store(*this);
  // A true result means the document has to be stored again, so it is written back to the file it
  // came from.
  if (settings.ApplyInterfaces(IsUsingLocalConfig(), "LocalSettings", document, store)) {
    WriteJsonFile(kLocalValuesFile, JSONUtils::ToString(document, true));
  }
  return false;
}

void ZELConfig::SetupConfigsJSON() {
  // Settings are built in local objects and become visible only at the end, under the mutex. Until
  // then there is no current context, and SettingsReader and SettingsWriter assert on that, so
  // this must run before role settings are used.
  const int deviceType = Config::GetRoleDeviceType();
  std::unique_ptr<KestrovaRoleSettings> local(new KestrovaRoleSettings(deviceType));
  std::unique_ptr<KestrovaRoleSettings> role(new KestrovaRoleSettings(deviceType));

  JSONDocument defaults;
  uint32_t version = 0;
  ReadDefaultRoles(defaults, defaults.GetAllocator(), version);
  // The stored version is touched only when it differs from the one in the defaults file, which
  // spares a write at every other start.
  if (static_cast<uint32_t>(GetRolesVersion()) != version) SetRolesVersion(static_cast<int32_t>(version));

  if (ReadLocalSettings(*local)) {
    FC_TRACE(FC_TRACE_LIFE, kRoles, "No default values, generate from defaults");
    const std::string& model = BoardIdentity::GetBoardModelName();
    const JSONValue* settings = nullptr;
    for (const JSONValue& entry : defaults.GetArray()) {
      // The first default role whose type equals the board's model name is taken. Without a match,
      // settings stays null and the start ends in the assertion below.
      if (entry.IsObject() && JSONUtils::GetString(entry, "type") == model) {
        auto it = entry.FindMember("settings");
        BOOST_ASSERT_MSG(it != entry.MemberEnd(), "default role has settings");
        settings = &it->value;
        break;
      }
    }
    // The defaults are not loaded directly but written to the local file and read back, so a first
    // start takes the same path through ReadLocalSettings as later ones.
    if (settings) WriteJsonFile(kLocalValuesFile, JSONUtils::ToString(*settings, true));
    // The failed attempt may have filled in part of the object, so the second read begins with a
    // fresh one.
    local.reset(new KestrovaRoleSettings(deviceType));
    if (settings == nullptr || ReadLocalSettings(*local)) {
      FC_TRACE(FC_TRACE_ERROR, kRoles, "Unable to generate default values.");
      BOOST_ASSERT_MSG(false, "Unable to generate default values.");
    }
  }
  FC_TRACE(FC_TRACE_LIFE, kRoles, "Load default values, read from " << kLocalValuesFile);

  bool present = false;
  const std::string roleText = ReadJsonFile(kRoleValuesFile, &present);
  if (!present || roleText.empty()) {
    FC_TRACE(FC_TRACE_LIFE, kRoles,
             "File not present or no content found in '" << kRoleValuesFile
                                                         << "' will be using localConfig in the meantime.");
  } else {
    JSONDocument document;
    if (!ParseDocument(document, roleText)) {
      FC_TRACE(FC_TRACE_ERROR, kRoles,
               "Invalid content read from '"
                   << kRoleValuesFile << "' will be using localConfig in the meantime.  localData = " << roleText);
    } else {
      // A refused document leaves settings that refuse to serialise, so
      // they are never written back over the file.
      role->Deserialize("RoleSettings", document, false);
      // Valid JSON that is no object, such as an array, has no members to take interface settings
      // from.
      if (document.IsObject()) {
        ZELConfigPortStore store(*this);
        // The flag is the opposite of the one ReadLocalSettings passes, so with an unchanged role
        // URL just one of the two files is handled as the one in use.
        if (role->ApplyInterfaces(!IsUsingLocalConfig(), "RoleSettings", document, store)) {
          WriteJsonFile(kRoleValuesFile, JSONUtils::ToString(document, true));
        }
      }
    }
  }

  ZelLockGuard lock(m_roleMutex);
  // Both contexts start with the counter's present value, so a write made before the first role
  // update passes the stale check in OnWritten.
  const uint32_t generation = m_settingsGeneration.load();
  m_localContext = std::make_shared<ConfigContext>(m_localDelegate.get(), std::move(local), generation);
  m_roleContext = std::make_shared<ConfigContext>(m_roleDelegate.get(), std::move(role), generation);
  if (IsUsingLocalConfig()) {
    FC_TRACE(FC_TRACE_PROTOCOL, kRoles, "SetupConfigsJSON: Using local config.");
    m_currentContext = m_localContext;
  } else {
    FC_TRACE(FC_TRACE_PROTOCOL, kRoles, "SetupConfigsJSON: Using role config.");
    m_currentContext = m_roleContext;
  }
}

// --- applying a role document ---

void ZELConfig::UpdateDefaultJSON(const JSONValue& document, const RoleMenuRegistry& menus, http::Client* client) {
  BOOST_ASSERT_MSG(client, "UpdateDefaultJSON needs the HTTP client");
  // Handed over before the document is applied, because applying it can cause a write, and
  // OnWritten drops its report when it has no client.
  m_roleDelegate->UseHttpClient(client);
  SetRoleLabel(document.IsObject() ? JSONUtils::GetString(document, "label") : std::string());
  UpdateDefaultJSONImpl(document, menus);
}

// Compares the incoming settings with the current ones, stores them in the local or role context,
// pushes the differences to the menus and then makes that context current. A document that fails
// the checks at the top returns before any context is touched.
void ZELConfig::UpdateDefaultJSONImpl(const JSONValue& document, const RoleMenuRegistry& menus) {
  const int deviceType = Config::GetRoleDeviceType();
  JSONValue::ConstMemberIterator settingsMember;
  // The order of the tests matters: the member lookup needs an object, and the iterator may be
  // used only after it has been compared with the end.
  if (!document.IsObject() || (settingsMember = document.FindMember("settings")) == document.MemberEnd() ||
      !settingsMember->value.IsObject()) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Failed to parse role settings.");
    return;
  }
  const JSONValue& settings = settingsMember->value;
  const bool isDefault = JSONUtils::GetBool(document, "isDefault");
  const bool empty = settings.ObjectEmpty();
  std::unique_ptr<KestrovaRoleSettings> incoming(new KestrovaRoleSettings(deviceType));
  if (!empty && !incoming->Deserialize("role_settings", settings, false)) {
    FC_TRACE(FC_TRACE_ERROR, kRoles, "Failed to parse role settings.");
    return;
  }
  // A default role with empty settings means the station's own values, so a clone of the local
  // settings stands in for the incoming ones and only serves the comparison. A default role with
  // content replaces the local settings further down.
  if (isDefault && !JSONUtils::GetBool(document, "forceUpdate")) {
    if (empty) {
      FC_TRACE(FC_TRACE_LIFE, kRoles, "UpdateDefaultJSON: Replacing settings with local values");
      ZelLockGuard lock(m_roleMutex);
      incoming.reset(static_cast<KestrovaRoleSettings*>(m_localContext->settings->Clone()));
    } else {
      FC_TRACE(FC_TRACE_LIFE, kRoles, "UpdateDefaultJSON: Using default role from LM, done once");
    }
  }

  // Held from the comparison until the new settings are stored, so that no setter can change the
  // current values in between.
  ZelUniqueLock lock(m_roleMutex);
  const bool changed = *m_currentContext->settings != *incoming;
  if (changed) {
    // Setters that the menu pages call while the values are pushed change
    // only this copy: nothing is written or reported for them.
    std::unique_ptr<KestrovaRoleSettings> copy(static_cast<KestrovaRoleSettings*>(m_currentContext->settings->Clone()));
    // The temporary context also preserves the old values. If the target is the context in use,
    // for example local settings replaced by a default role, Replace would otherwise overwrite
    // them before they could be compared with the new ones.
    m_currentContext = std::make_shared<ConfigContext>(&s_noOpDelegate, std::move(copy), m_currentContext->generation);
  }
  std::shared_ptr<ConfigContext> target;
  if (isDefault) {
    FC_TRACE(FC_TRACE_LIFE, kRoles, "UpdateDefaultJSON: Writing role values from local data.");
    target = m_localContext;
    if (!empty) {
      FC_TRACE(FC_TRACE_LIFE, kRoles,
               "UpdateDefaultJSON: Writing local config values from role data, v" << m_settingsGeneration + 1);
      // The counter is raised together with the replacement. From 4 it goes to 5, the context
      // carries 5, and a report still under way with 4 is dropped.
      target->Replace(std::move(incoming), ++m_settingsGeneration);
    }
  } else {
    FC_TRACE(FC_TRACE_LIFE, kRoles,
             "UpdateDefaultJSON: Writing role values from role data, v" << m_settingsGeneration + 1);
    target = m_roleContext;
    target->Replace(std::move(incoming), ++m_settingsGeneration);
  }
  IMenuRefreshControl* refresh = menus.RefreshControl();
  if (changed) {
    // Both sides are cloned so that the push can work without the lock. The menu pages may reach
    // setters that go through SettingsWriter, which takes this same mutex.
    std::unique_ptr<KestrovaRoleSettings> previous(
        static_cast<KestrovaRoleSettings*>(m_currentContext->settings->Clone()));
    std::unique_ptr<KestrovaRoleSettings> next(static_cast<KestrovaRoleSettings*>(target->settings->Clone()));
    lock.unlock();
    // Menu refreshes are held back during the push and released after the new context is current,
    // so the display is not redrawn for each value or from the temporary copy.
    if (refresh) refresh->PostponeMenuRefreshEvent();
    ProcessIncomingSettings(*previous, *next, menus);
    lock.lock();
  }
  // Read under the lock, but the event is posted after the unlock, so no foreign code runs with
  // the role mutex held.
  const bool locked = !target->settings->menuAccessEnabled;
  lock.unlock();
  fcPostEvent(new fcEventUI(fcEventUI::uiMenuLock, locked ? 1 : 0));
  lock.lock();
  // Ends the use of the temporary copy. This is also needed when nothing changed, since equal
  // settings may still mean a move from the role context to the local one or back.
  m_currentContext = target;
  lock.unlock();
  if (changed && refresh) {
    if (refresh->ReleaseMenuRefreshEvent()) fcPostEvent(new fcEventUI(fcEventUI::uiMenuRefreshOnChange, -1));
    refresh->PostMenuRefreshEvent(0);
  }
}

// Pushes a value only where old and new differ, so untouched settings cause no menu activity.
// Index -1 marks a value for the whole station, while the volume limits use 0 for main and 1 for
// program.
void ZELConfig::ProcessIncomingSettings(const KestrovaRoleSettings& o, const KestrovaRoleSettings& n,
                                        const RoleMenuRegistry& menus) {
  // Stacked stations keep these panel settings per unit, not through the
  // menus of the unit that applies the role.
  const bool stacked = GetStackingMode() > 1;
  if (o.displayBrightness != n.displayBrightness) {
    if (stacked) {
      SetDisplayBrightness(n.displayBrightness);
    } else {
      menus.Call(kDisplayBrightnessMenu, -1, n.displayBrightness);
    }
  }
  if (o.keyBrightness != n.keyBrightness) {
    if (stacked) {
      SetKeyBrightness(n.keyBrightness);
    } else {
      menus.Call(kKeyBrightnessMenu, -1, n.keyBrightness);
    }
  }
  if (o.vibrateOnCallEnabled != n.vibrateOnCallEnabled) {
    menus.Call(kVibrationModeMenu, -1, n.vibrateOnCallEnabled);
  }
  if (o.rotateDisplayEnabled != n.rotateDisplayEnabled) {
    menus.Call(kFlippableDisplayMenu, -1, n.rotateDisplayEnabled);
  }
  if (o.screensaverMode != n.screensaverMode) {
    if (stacked) {
      SetScreensaverMode(n.screensaverMode);
    } else {
      menus.Call(kScreenSaverMenu, -1, n.screensaverMode);
    }
  }
  if (o.unlatchOnShiftEnabled != n.unlatchOnShiftEnabled) {
    menus.Call(kTalkLatchUnlatchOnShift, -1, n.unlatchOnShiftEnabled);
  }
  if (o.allTalkBtnMode != n.allTalkBtnMode) {
    // The menu takes a yes or no, so the mode is reduced to whether it is ALL_TALK_ALL; a change
    // between two other modes passes 0.
    menus.Call(kAllTalkAllChannelsMenu, -1, n.allTalkBtnMode == ZEL::ALL_TALK_ALL);
  }
  if (o.mainMinimumVolume != n.mainMinimumVolume) {
    menus.Call(kEncoderMinimumVolumeSetValue, 0, n.mainMinimumVolume);
  }
  if (o.programMinimumVolume != n.programMinimumVolume) {
    menus.Call(kEncoderMinimumVolumeSetValue, 1, n.programMinimumVolume);
  }
  if (o.mainMaximumVolume != n.mainMaximumVolume) {
    menus.Call(kEncoderMaximumVolumeSetValue, 0, n.mainMaximumVolume);
  }
  if (o.programMaximumVolume != n.programMaximumVolume) {
    menus.Call(kEncoderMaximumVolumeSetValue, 1, n.programMaximumVolume);
  }
  ProcessKeysets(o.keysets, n.keysets, menus);
  // Unlike the other settings, the relay control is called whenever the new role has gpios,
  // without a comparison with the old ones.
  if (!n.gpios.empty() && menus.RelayControl()) {
    menus.RelayControl()->PostponeGpoUpdateEvent();
    menus.RelayControl()->DidPostponeGpoUpdateEvent();
  }
  if (o.headphoneLimit != n.headphoneLimit) menus.Call(kHeadphoneLimitMenu, -1, n.headphoneLimit);
  if (o.headphoneGain != n.headphoneGain) menus.Call(kHeadphoneGainMenu, -1, n.headphoneGain);
  if (o.sidetoneControl != n.sidetoneControl) menus.Call(kSidetoneControlMenu, -1, n.sidetoneControl);
  if (o.sidetoneGain != n.sidetoneGain) menus.Call(kSidetoneGainMenu, -1, n.sidetoneGain);
  if (o.headsetMicType != n.headsetMicType) menus.Call(kHeadsetMicTypeMenu, -1, n.headsetMicType);
  if (o.micContourFilterEnabled != n.micContourFilterEnabled) {
    menus.Call(kMicContourFilterMenu, -1, n.micContourFilterEnabled);
  }
}

void ZELConfig::ProcessKeysets(const std::vector<Config::RoleKeyset>& oldKeysets,
                               const std::vector<Config::RoleKeyset>& newKeysets, const RoleMenuRegistry& menus) {
  // Static, so the reference taken in the loop stays valid. With two old keysets and three new
  // ones, the keyset at index 2 is compared with this one.
  static const Config::RoleKeyset kNone;
  for (size_t i = 0; i < newKeysets.size(); ++i) {
    const Config::RoleKeyset& n = newKeysets[i];
    // A keyset the old role lacked counts as one with the defaults.
    const Config::RoleKeyset& o = i < oldKeysets.size() ? oldKeysets[i] : kNone;
    const int index = static_cast<int>(i);
    // A stacked key needs both a label and at least two connections. A keyset lacking either is
    // handled as a plain key, for which only the first connection counts.
    if (!n.stackedKeyLabel.empty() && n.connections.size() >= 2) {
      if (o.connections != n.connections || o.stackedKeyLabel != n.stackedKeyLabel) {
        menus.SetUpStackedGroup(index, n.stackedKeyLabel, n.connections);
      }
    } else {
      // Id 0 stands for no connection. A key going from none to connection 12 calls the menu with
      // 12, and one that loses its only connection calls it with 0.
      const uint32_t oldFirst = o.connections.empty() ? 0 : o.connections.front().GetId();
      const uint32_t newFirst = n.connections.empty() ? 0 : n.connections.front().GetId();
      if (oldFirst != newFirst) menus.Call(kConferencesMenu, index, static_cast<int32_t>(newFirst));
    }
    if (o.talkBtnMode != n.talkBtnMode) menus.Call(kTalkLatchMenu, index, n.talkBtnMode);
    if (o.usbFlasherMode != n.usbFlasherMode) menus.Call(kUSBFlasherMenu, index, n.usbFlasherMode);
    if (o.interlockGroup != n.interlockGroup) {
      FC_TRACE(FC_TRACE_LIFE, kRoles, "Keyset " << i << " changed interlock group to " << int(n.interlockGroup));
      menus.Call(kInterlockMenu, index, n.interlockGroup);
    }
    if (o.secondaryTalkAction != n.secondaryTalkAction) {
      menus.Call(kSecondaryTalkActionMenu, index, n.secondaryTalkAction);
    }
    if (o.inUseTally != n.inUseTally) menus.Call(kInUseTallyMenu, index, n.inUseTally);
    if (o.minimumVolume != n.minimumVolume) menus.Call(kEncoderMinimumVolumeMenu, index, n.minimumVolume);
    if (o.maximumVolume != n.maximumVolume) menus.Call(kEncoderMaximumVolumeMenu, index, n.maximumVolume);
  }
}

// --- role URLs, label, credential ---

std::string ZELConfig::GetRoleURL() const { return m_zelIni->GetString(kRolesGeneral, "roleURL", kLocal); }

std::string ZELConfig::GetDefaultRoleURL() const {
  return m_zelIni->GetString(kRolesGeneral, "defaultRoleURL", kLocal);
}

// Local settings are in use when the role URL is the word local or equals the default role's URL.
// With both set to /api/1/roles/3 the station counts as local, and likewise when neither is
// stored, since both fall back to local.
bool ZELConfig::IsUsingLocalConfig() const {
  const std::string url = GetRoleURL();
  return url == kLocal || url == GetDefaultRoleURL();
}

bool ZELConfig::SetRoleURL(const std::string& url) {
  // An unchanged URL returns false without touching the settings store.
  if (url == GetRoleURL()) return false;
  return m_zelIni->SetString(kRolesGeneral, "roleURL", url);
}

bool ZELConfig::SetDefaultRoleURL(const std::string& url) {
  bool changed = false;
  if (url != GetDefaultRoleURL()) changed = m_zelIni->SetString(kRolesGeneral, "defaultRoleURL", url);
  // The label is reset even when the URL was already the stored one, so the return value speaks
  // only for the URL.
  SetRoleLabel(kLocal);
  return changed;
}

std::string ZELConfig::MakeRoleURI(uint32_t id) { return "/api/1/roles/" + std::to_string(id); }

std::string ZELConfig::MakeConnectionURI(uint32_t id) { return "/api/1/connections/" + std::to_string(id); }

// Takes the number after the last slash, so /api/1/roles/17 gives 17. Text without a slash gives
// 0.
uint32_t ZELConfig::GetRoleIdFromURI(const std::string& uri) {
  const size_t slash = uri.rfind('/');
  if (slash == std::string::npos) return 0;
  return FCStringToUInt(uri.substr(slash + 1), 10);
}

std::string ZELConfig::GetRoleLabel() const {
  // Label and description have a mutex of their own, so reading them does not wait for a role
  // update that holds the role mutex. A copy is returned, which stays valid after the unlock.
  ZelLockGuard lock(m_roleTextMutex);
  return m_roleLabel;
}

void ZELConfig::SetRoleLabel(const std::string& label) {
  ZelLockGuard lock(m_roleTextMutex);
  m_roleLabel = label;
}

std::string ZELConfig::GetRoleDescription() const {
  ZelLockGuard lock(m_roleTextMutex);
  return m_roleDescription;
}

void ZELConfig::SetRoleDescription(const std::string& description) {
  ZelLockGuard lock(m_roleTextMutex);
  m_roleDescription = description;
}

std::string ZELConfig::GetHostCredential() const {
  return m_zelIni->GetString(kRolesSettings, kHostCredentialKey, kDefaultHostCredential);
}

bool ZELConfig::SetHostCredential(const std::string& credential) {
  // Compared with the effective value, so giving the default while nothing is stored writes
  // nothing.
  if (credential == GetHostCredential()) return false;
  return m_zelIni->SetString(kRolesSettings, kHostCredentialKey, credential);
}

// False before SetupConfigsJSON, and also while changed values are being pushed, because the
// current context is then the temporary copy even if a role is in use.
bool ZELConfig::IsRoleContextCurrent() const {
  ZelLockGuard lock(m_roleMutex);
  return m_currentContext && m_currentContext == m_roleContext;
}

// One static object serves all the temporary contexts, which get only its address, so it outlives
// each of them.
ZELConfig::NoOpDelegate ZELConfig::s_noOpDelegate;
