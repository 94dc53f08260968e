// Single role settings, read and changed on the current settings context.
#include <algorithm>
#include <boost/assert.hpp>
#include <set>

#include "core/config/zelconfig.h"
#include "presence/participantconflink.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace {

// Whether value has a name in the table; a line names the refusing setter.
bool IsNamedRoleValue(const char* setter, const Config::NameTable& names, int value) {
  // Being in the table is the whole test; no numeric range is assumed, so a gap between two named
  // values is refused too.
  if (names.NameOf(value) != nullptr) return true;
  FC_TRACE(FC_TRACE_ERROR, "Roles", setter << " refused " << value << ": not a role value");
  return false;
}

}  // namespace

// A getter and a setter of one field stored as it is. The setter reads
// first, so an unchanged value marks no file dirty.
#define ZEL_ROLE_FIELD(Getter, Setter, Type, field) \
  Type ZELConfig::Getter() const {                  \
    SettingsReader reader(*this);                   \
    return reader->field;                           \
  }                                                 \
  void ZELConfig::Setter(Type value) {              \
    if (Getter() == value) return;                  \
    SettingsWriter writer(*this);                   \
    writer->field = value;                          \
  }

// The same for a field of a named set: callers (the host, the web pages,
// the menus) may hand over any number, and a value without a name would end
// the station when the settings are next written. It is refused here.
// The same for a field of a named set. The setter takes the number as it
// arrives (from the host, a web page, the menus): a value without a name
// would end the station when the settings are next written, and one outside
// the enumeration is no value of its type at all. It is refused here.
#define ZEL_ROLE_NAMED_FIELD(Getter, Setter, Type, field, names)                     \
  Type ZELConfig::Getter() const {                                                   \
    SettingsReader reader(*this);                                                    \
    return reader->field;                                                            \
  }                                                                                  \
  void ZELConfig::Setter(int32_t value) {                                            \
    if (!IsNamedRoleValue("ZELConfig::" #Setter "()", Config::names, value)) return; \
    if (static_cast<int32_t>(Getter()) == value) return;                             \
    SettingsWriter writer(*this);                                                    \
    writer->field = static_cast<Type>(value);                                        \
  }

// For values whose stored form differs from the one callers see. The expression works on s while
// the reader is still alive, and the result is returned by value, so nothing refers to the
// settings after the reader is gone.
#define ZEL_ROLE_GETTER(Getter, Type, expression) \
  Type ZELConfig::Getter() const {                \
    SettingsReader reader(*this);                 \
    const KestrovaRoleSettings& s = *reader;      \
    return expression;                            \
  }

// The table name is given without its namespace because the macro adds Config::. Setters made with
// the named form take an int32_t whatever the field's type, and refuse numbers outside the table;
// the plain form stores the value as given. The headphone limit is a plain number but still goes
// through a table.
ZEL_ROLE_NAMED_FIELD(GetDisplayBrightness, SetDisplayBrightness, ZEL::panel_brightness, displayBrightness,
                     kPanelBrightnessNames)
ZEL_ROLE_NAMED_FIELD(GetKeyBrightness, SetKeyBrightness, ZEL::keyset_brightness, keyBrightness, kKeysetBrightnessNames)
ZEL_ROLE_NAMED_FIELD(GetScreensaverMode, SetScreensaverMode, ZEL::screen_saver_mode, screensaverMode,
                     kScreenSaverModeNames)
ZEL_ROLE_FIELD(GetUnlatchOnShiftEnabled, SetUnlatchOnShiftEnabled, bool, unlatchOnShiftEnabled)
ZEL_ROLE_FIELD(GetProgramMinimumVolume, SetProgramMinimumVolume, int32_t, programMinimumVolume)
ZEL_ROLE_FIELD(GetProgramMaximumVolume, SetProgramMaximumVolume, int32_t, programMaximumVolume)
ZEL_ROLE_NAMED_FIELD(GetHeadphoneLimit, SetHeadphoneLimit, int32_t, headphoneLimit, kHeadphoneLimitNames)
ZEL_ROLE_FIELD(GetHeadphoneGain, SetHeadphoneGain, int32_t, headphoneGain)
ZEL_ROLE_NAMED_FIELD(GetHeadsetMicType, SetHeadsetMicType, ZEL::mic_type, headsetMicType, kMicTypeNames)
ZEL_ROLE_FIELD(GetMicContourFilterEnabled, SetMicContourFilterEnabled, bool, micContourFilterEnabled)
ZEL_ROLE_FIELD(GetSidetoneGain, SetSidetoneGain, int32_t, sidetoneGain)
ZEL_ROLE_NAMED_FIELD(GetSidetoneControl, SetSidetoneControl, ZEL::sidetone_control, sidetoneControl,
                     kSidetoneControlNames)
ZEL_ROLE_FIELD(GetPgmGain, SetPgmGain, int32_t, pgmGain)
ZEL_ROLE_FIELD(GetPgmGpoTriggerEnabled, SetPgmGpoTriggerEnabled, bool, pgmGpoTriggerEnabled)
ZEL_ROLE_FIELD(GetPgmVoxEnabled, SetPgmVoxEnabled, bool, pgmVoxEnabled)
ZEL_ROLE_FIELD(GetPgmVoxOffDelayMs, SetPgmVoxOffDelayMs, int32_t, pgmVoxOffDelayMs)
ZEL_ROLE_FIELD(GetSaGain, SetSaGain, int32_t, saGain)
ZEL_ROLE_NAMED_FIELD(GetLoudspeakerMute, SetLoudspeakerMute, ZEL::ELoudspeakerMute, loudspeakerMute,
                     kLoudspeakerMuteNames)
ZEL_ROLE_FIELD(GetVibrateOnCallEnabled, SetVibrateOnCallEnabled, bool, vibrateOnCallEnabled)
ZEL_ROLE_FIELD(GetRotateDisplayEnabled, SetRotateDisplayEnabled, bool, rotateDisplayEnabled)

ZEL_ROLE_GETTER(IsMenuLocked, bool, !s.menuAccessEnabled)
ZEL_ROLE_GETTER(IsAllTalkBtnModeAll, bool, s.allTalkBtnMode == ZEL::ALL_TALK_ALL)
ZEL_ROLE_GETTER(GetRmkBtnMode, int32_t, static_cast<int32_t>(s.rmkBtnMode))
ZEL_ROLE_GETTER(GetRsPgmEnabled, bool, s.rsPgmEnabled)
ZEL_ROLE_GETTER(GetPgmIfbDimLevel, int32_t, -s.pgmIfbDimLevel)
ZEL_ROLE_GETTER(GetHotMicGain, int32_t, 12 - s.hotMicGain)
ZEL_ROLE_GETTER(GetLoudspeakerDimLevel, int32_t, -s.loudspeakerDimLevel)
ZEL_ROLE_GETTER(IsSaPgmOutputDisabled, bool, !s.saPgmOutputEnabled)

void ZELConfig::SetMenuLocked(bool locked) {
  // The stored flag has the opposite sense: locked means menuAccessEnabled is false. The getter's
  // reader has ended before the writer below is opened.
  if (IsMenuLocked() == locked) return;
  SettingsWriter writer(*this);
  writer->menuAccessEnabled = !locked;
}

void ZELConfig::SetAllTalkBtnModeAll(bool all) {
  if (IsAllTalkBtnModeAll() == all) return;
  SettingsWriter writer(*this);
  // The getter tests for ALL_TALK_ALL alone, so a stored mode other than that one already counts
  // as false and is left as it is when false is requested.
  writer->allTalkBtnMode = all ? ZEL::ALL_TALK_ALL : ZEL::ALL_TALK_VISIBLE;
}

void ZELConfig::SetMicHeadroom(int32_t value) {
  // The headroom is fixed at "normal" on this family.
  (void)value;
}

// Callers see the negated stored number: -10 is stored as 10, and the getter turns it back into
// -10. Both directions must change together.
void ZELConfig::SetPgmIfbDimLevel(int32_t value) {
  if (GetPgmIfbDimLevel() == value) return;
  SettingsWriter writer(*this);
  writer->pgmIfbDimLevel = -value;
}

// Stored as the distance from 12. The formula is its own inverse: a value of 7 is stored as 5, and
// the getter computes 12 - 5 = 7.
void ZELConfig::SetHotMicGain(int32_t value) {
  if (GetHotMicGain() == value) return;
  SettingsWriter writer(*this);
  writer->hotMicGain = 12 - value;
}

// Negated like the IFB dim level: a level of -6 is kept as 6. The comparison uses the caller's
// form, so it must go through the getter and not the raw field.
void ZELConfig::SetLoudspeakerDimLevel(int32_t value) {
  if (GetLoudspeakerDimLevel() == value) return;
  SettingsWriter writer(*this);
  writer->loudspeakerDimLevel = -value;
}

std::string ZELConfig::GetProgramLabel() const {
  // The copy outlives the inner block, so the reader can end before the station name is fetched.
  std::string label;
  {
    SettingsReader reader(*this);
    label = reader->pgmLabel;
  }
  // The station name is read outside the role mutex: it takes the INI
  // store's lock only.
  return label.empty() ? GetStationName() : label;
}

// Compares with the label in effect, not the stored one. If the stored label is empty and the
// station is called "A", setting "A" writes nothing and the label goes on following the station
// name. Setting an empty text over a stored label brings that fallback back.
void ZELConfig::SetProgramLabel(const std::string& label) {
  if (GetProgramLabel() == label) return;
  SettingsWriter writer(*this);
  writer->pgmLabel = label;
}

// An empty stored label is shown as a fixed text, which is not written to the settings.
std::string ZELConfig::GetStageAnnounceLabel() const {
  SettingsReader reader(*this);
  return reader->saLabel.empty() ? std::string("Stage Announce") : reader->saLabel;
}

// --- keysets ---

namespace {

// Checks against the number of keysets of the board, whereas KeysetOf() checks against the list in
// the role. An index can pass here and still be too large for the role, so callers go through
// both.
void CheckKeysetIndex(int keysetIndex) {
  if (keysetIndex < 0 || keysetIndex >= ZELConfig::GetNumKeysets()) {
    // Traced before the assertion, so the index is on record if the assertion ends the program.
    FC_TRACE(FC_TRACE_ERROR, "Roles", "ZELConfig keyset index " << keysetIndex << " out of range");
    BOOST_ASSERT_MSG(false, "(int)keysetIndex < GetNumKeysets()");
  }
}

// The role may hold fewer keysets than the board: a missing one is a
// programming error of the caller, never a read past the list.
const Config::RoleKeyset& KeysetOf(const KestrovaRoleSettings& s, int keysetIndex) {
  // The sign is tested before the cast, since a negative index cast to size_t would turn into a
  // huge number. The returned reference points into the settings and must not be kept beyond the
  // reader it came from.
  BOOST_ASSERT_MSG(keysetIndex >= 0 && static_cast<size_t>(keysetIndex) < s.keysets.size(),
                   "keysetIndex < keysets.size()");
  return s.keysets[static_cast<size_t>(keysetIndex)];
}

// The overload for changes, chosen when the settings come from a SettingsWriter. The reference is
// for use while that writer exists.
Config::RoleKeyset& KeysetOf(KestrovaRoleSettings& s, int keysetIndex) {
  BOOST_ASSERT_MSG(keysetIndex >= 0 && static_cast<size_t>(keysetIndex) < s.keysets.size(),
                   "keysetIndex < writer->keysets.size()");
  return s.keysets[static_cast<size_t>(keysetIndex)];
}

}  // namespace

// The value is checked before the keyset is looked up, so a refused value does not touch the index
// at all. The index itself is checked in KeysetOf(), without the board check of the guarded form
// below.
#define ZEL_KEYSET_NAMED_FIELD(Getter, Setter, Type, field, names)                   \
  Type ZELConfig::Getter(int keysetIndex) const {                                    \
    SettingsReader reader(*this);                                                    \
    return KeysetOf(*reader, keysetIndex).field;                                     \
  }                                                                                  \
  void ZELConfig::Setter(int keysetIndex, int32_t value) {                           \
    if (!IsNamedRoleValue("ZELConfig::" #Setter "()", Config::names, value)) return; \
    if (static_cast<int32_t>(Getter(keysetIndex)) == value) return;                  \
    SettingsWriter writer(*this);                                                    \
    KeysetOf(*writer, keysetIndex).field = static_cast<Type>(value);                 \
  }

// With guarded set to true the getter first checks the index against the board. The setter calls
// the getter before it opens a writer, so it gets the same check without one of its own.
#define ZEL_KEYSET_FIELD(Getter, Setter, Type, field, guarded) \
  Type ZELConfig::Getter(int keysetIndex) const {              \
    if (guarded) CheckKeysetIndex(keysetIndex);                \
    SettingsReader reader(*this);                              \
    return KeysetOf(*reader, keysetIndex).field;               \
  }                                                            \
  void ZELConfig::Setter(int keysetIndex, Type value) {        \
    if (Getter(keysetIndex) == value) return;                  \
    SettingsWriter writer(*this);                              \
    KeysetOf(*writer, keysetIndex).field = value;              \
  }

// The last argument turns on the board check, used here for the two volume limits; the interlock
// group and the in-use tally rely on KeysetOf() alone. The named fields take a table in that place
// instead.
ZEL_KEYSET_FIELD(GetKeysetMinimumVolume, SetKeysetMinimumVolume, int32_t, minimumVolume, true)
ZEL_KEYSET_FIELD(GetKeysetMaximumVolume, SetKeysetMaximumVolume, int32_t, maximumVolume, true)
ZEL_KEYSET_NAMED_FIELD(GetKeysetTalkBtnMode, SetKeysetTalkBtnMode, ZEL::latching_state, talkBtnMode,
                       kLatchingStateNames)
ZEL_KEYSET_NAMED_FIELD(GetKeysetUsbFlasherMode, SetKeysetUsbFlasherMode, ZEL::usb_flasher_mode, usbFlasherMode,
                       kUsbFlasherModeNames)
ZEL_KEYSET_FIELD(GetKeysetInterlockGroup, SetKeysetInterlockGroup, uint8_t, interlockGroup, false)
ZEL_KEYSET_NAMED_FIELD(GetKeysetSecondaryTalkAction, SetKeysetSecondaryTalkAction, ZEL::secondary_talk_action,
                       secondaryTalkAction, kSecondaryTalkActionNames)
ZEL_KEYSET_FIELD(GetKeysetInUseTally, SetKeysetInUseTally, bool, inUseTally, false)

Presence::StaticConferenceKey ZELConfig::GetKeysetChannelId(int keysetIndex) const {
  CheckKeysetIndex(keysetIndex);
  SettingsReader reader(*this);
  const Config::RoleKeyset& k = KeysetOf(*reader, keysetIndex);
  // A stack needs both a label and at least two connections. It is then known by a key made from
  // its position, so keyset 3 gives kStackedGroupKeyBase + 3. With a label but a single
  // connection, the keyset counts as that one channel.
  if (!k.stackedKeyLabel.empty() && k.connections.size() >= 2) {
    return Presence::StaticConferenceKey(kStackedGroupKeyBase + static_cast<uint32_t>(keysetIndex));
  }
  // An empty keyset gives a default key; testing this first also keeps front() off an empty list.
  if (k.connections.empty()) return Presence::StaticConferenceKey();
  const uint32_t first = k.connections.front().GetId();
  // The role's keyset connections are static keys when read; anything else
  // here is not a channel a keyset can hold.
  if (!Presence::StaticConferenceKey::IsInRange(first)) return Presence::StaticConferenceKey();
  return Presence::StaticConferenceKey(first);
}

// Replaces the caller's list with a copy. For a stack this gives the member channels, where
// GetKeysetChannelId() gives the group key.
void ZELConfig::GetKeysetChannels(int keysetIndex, Config::ConnectionList& channels) const {
  CheckKeysetIndex(keysetIndex);
  SettingsReader reader(*this);
  channels = KeysetOf(*reader, keysetIndex).connections;
}

void ZELConfig::AssignChannelToKeyset(int keysetIndex, Presence::ConferenceKey key) {
  // For a stack the current id is the group key, so assigning one of its own channels counts as a
  // change and reduces the stack to that channel. The call also checks the index against the
  // board.
  if (GetKeysetChannelId(keysetIndex) == key) return;
  // Tested before the writer is opened, so a refused key leaves the settings alone. The range test
  // matches the one on reading, where a key outside it would come back as a default key.
  if (!Presence::StaticConferenceKey::IsInRange(key.GetId())) {
    FC_TRACE(FC_TRACE_ERROR, "Roles",
             "ZELConfig::AssignChannelToKeyset() key " << key.GetId() << " is no channel, keyset " << keysetIndex
                                                       << " unchanged");
    return;
  }
  SettingsWriter writer(*this);
  Config::RoleKeyset& k = KeysetOf(*writer, keysetIndex);
  // Whatever the list held, it ends with exactly this one key. The stacked label stays, but with
  // fewer than two connections GetKeysetChannelId() no longer reports a group key.
  if (k.connections.size() == 1) {
    k.connections[0] = key;
  } else {
    k.connections.assign(1, key);
  }
}

// The label alone does not prove a stack: it is returned even when the keyset has fewer than two
// connections.
std::string ZELConfig::GetStackedKeyLabel(int keysetIndex) const {
  CheckKeysetIndex(keysetIndex);
  SettingsReader reader(*this);
  return KeysetOf(*reader, keysetIndex).stackedKeyLabel;
}

// Looks at the keysets the role holds, not at the board's count, and stops at the first match. A
// role without keysets gives false.
bool ZELConfig::IsAnyKeysetInUseTally() const {
  SettingsReader reader(*this);
  for (const Config::RoleKeyset& k : reader->keysets) {
    if (k.inUseTally) return true;
  }
  return false;
}

// --- program assignments and GPIOs ---

void ZELConfig::GetProgramAssignments(Config::ConnectionList& keys) const {
  // The caller gets a copy, so later additions and removals do not change a list it has already
  // fetched.
  SettingsReader reader(*this);
  keys = reader->pgmAssignments;
}

void ZELConfig::AddProgramAssignment(Presence::ConferenceKey key) {
  if (!key.IsStatic()) {
    // The list names the static conferences linked to the station's
    // program; a document with another key is refused when read, so none
    // may enter here either.
    FC_TRACE(FC_TRACE_ERROR, "Roles",
             "ZELConfig::AddProgramAssignment() key " << key.GetId() << " is no static conference");
    return;
  }
  SettingsWriter writer(*this);
  Config::ConnectionList& list = writer->pgmAssignments;
  // The binary search needs the list to be sorted, and inserting at the found place keeps it so
  // and free of duplicates. Adding 7 to {5, 9} finds 9 and inserts before it; adding 9 finds an
  // equal key and inserts nothing.
  auto at = std::lower_bound(list.begin(), list.end(), key);
  if (at == list.end() || *at != key) list.insert(at, key);
}

void ZELConfig::RemoveProgramAssignment(Presence::ConferenceKey key) {
  SettingsWriter writer(*this);
  Config::ConnectionList& list = writer->pgmAssignments;
  // A linear search, so removal does not depend on the order; erasing one entry leaves the rest
  // sorted for AddProgramAssignment(). A key that is absent leaves the list as it is.
  auto at = std::find(list.begin(), list.end(), key);
  if (at != list.end()) list.erase(at);
}

// Returns the values of the first event alone. A bad index, or a GPIO without events, gives an
// empty list and not an error, so callers must cope with an empty result.
std::vector<ZEL::gpio_state> ZELConfig::GetGpioEventValues(int gpioIndex) const {
  SettingsReader reader(*this);
  if (gpioIndex < 0 || static_cast<size_t>(gpioIndex) >= reader->gpios.size()) return {};
  const Config::RoleGpio& gpio = reader->gpios[static_cast<size_t>(gpioIndex)];
  if (gpio.events.empty()) return {};
  return gpio.events.front().values;
}

bool ZELConfig::IsRelayTarget(Presence::ConferenceKey key, size_t eventIndex) const {
  // Clamped to 0 below before the cast, because a negative count turned into size_t would become
  // huge and defeat the std::min().
  const int32_t boardRelays = BoardIdentity::GetRelayCount();
  SettingsReader reader(*this);
  const std::vector<Config::RoleGpio>& gpios = reader->gpios;
  // The second half of the list holds the relays, and the board's count limits how many of them
  // are examined. With 4 GPIOs and 1 relay on the board, just gpios[2] is looked at. With an odd
  // length the extra entry falls in the second half: 5 entries give half = 2 and up to 3 relays.
  const size_t half = gpios.size() / 2;
  const size_t relays = std::min(gpios.size() - half, static_cast<size_t>(std::max<int32_t>(boardRelays, 0)));
  for (size_t r = 0; r < relays; ++r) {
    const Config::RoleGpio& relay = gpios[half + r];
    // Relays may have event lists of different lengths; a short one is passed over so that a later
    // relay can still match.
    if (eventIndex >= relay.events.size()) continue;
    const Config::ConnectionList& c = relay.events[eventIndex].connections;
    if (std::find(c.begin(), c.end(), key) != c.end()) return true;
  }
  return false;
}

// Event 1 of a relay holds the talk conferences and event 2 the call conferences.
// UpdateGpioConferenceLinks() joins the conferences of these same two events, so the numbers must
// stay in step.
bool ZELConfig::IsTalkTarget(Presence::ConferenceKey key) const { return IsRelayTarget(key, 1); }

bool ZELConfig::IsCallTarget(Presence::ConferenceKey key) const { return IsRelayTarget(key, 2); }

// --- relay conference links ---

void ZELConfig::UpdateGpioConferenceLinks(uint32_t connectionKey, bool connected) {
  // 0 stands for no connection, so the key is cleared on a disconnect.
  m_gpioConnectionKey.store(connected ? connectionKey : 0);
  // The new set is built aside and swapped in at the end. Without a connection or a settings
  // context it stays empty, and the swap then drops the links held so far.
  std::map<uint32_t, std::shared_ptr<Presence::ParticipantConfLink>> links;
  bool ready = false;
  {
    ZelLockGuard lock(m_roleMutex);
    // Taken under a short lock of its own, which is released before the reader is opened; without
    // a context no settings are read.
    ready = m_currentContext != nullptr;
  }
  if (connected && ready) {
    // A set, so a conference named by several relays or events is joined once.
    std::set<uint32_t> keys;
    {
      const size_t relays = static_cast<size_t>(std::max<int32_t>(BoardIdentity::GetRelayCount(), 0));
      // The block ends the reader before the conference services are called, so the settings are
      // not held while joining.
      SettingsReader reader(*this);
      const std::vector<Config::RoleGpio>& gpios = reader->gpios;
      const size_t half = gpios.size() / 2;
      for (size_t r = 0; r < std::min(gpios.size() - half, relays); ++r) {
        const Config::RoleGpio& relay = gpios[half + r];
        // Event 0 is left out, matching IsTalkTarget() and IsCallTarget(), and the second
        // condition covers relays with fewer than three events.
        for (size_t e = 1; e <= 2 && e < relay.events.size(); ++e) {
          for (const Presence::ConferenceKey& key : relay.events[e].connections) keys.insert(key.GetId());
        }
      }
    }
    // Loaded once, so the whole pass uses the same services even if the pointer is replaced
    // meanwhile.
    IRelayConferenceLinkServices* services = m_relayLinkServices.load();
    if (!keys.empty() && services == nullptr) {
      FC_TRACE(FC_TRACE_ERROR, "Roles",
               "ZELConfig::UpdateGpioConferenceLinks() no conference services installed, " << keys.size()
                                                                                           << " relay conferences "
                                                                                              "not joined");
    }
    for (uint32_t key : keys) {
      if (services == nullptr) break;
      // A link that already exists is taken over as it is: no new join, and its mute state is not
      // touched.
      std::shared_ptr<Presence::ParticipantConfLink> link = services->GetParticipantConfLink(key);
      if (!link) {
        // The conference is updated for this connection before the join, and a new link is muted
        // straight after it. If the join yields no link, the key is left out of the map and can be
        // tried again on the next call.
        services->UpdateConference(connectionKey, key, 1);
        link = services->JoinConferenceAndTrackIncomplete(key);
        if (link) link->SetMuted(true);
      }
      if (link) links[key] = link;
    }
  }
  // This lock is declared after links and so is released first. The old links, which the swap
  // leaves in that local map, are let go outside the mutex. A link present in both maps survives,
  // because the new map shares its ownership.
  ZelLockGuard lock(m_gpioLinksMutex);
  m_gpioConferenceLinks.swap(links);
}

// Compares the object itself, not the conference key, so another link to the same conference does
// not count. Null gives false, since null links are not put into the map.
bool ZELConfig::HoldsGpioConferenceLink(const Presence::ParticipantConfLink* link) const {
  ZelLockGuard lock(m_gpioLinksMutex);
  return std::any_of(m_gpioConferenceLinks.begin(), m_gpioConferenceLinks.end(),
                     [link](const auto& entry) { return entry.second.get() == link; });
}

// Returns a copy made under the lock, in ascending order because the map is sorted by key.
// Conferences whose join gave no link are missing from it.
std::vector<uint32_t> ZELConfig::GetGpioConferenceLinkKeys() const {
  ZelLockGuard lock(m_gpioLinksMutex);
  std::vector<uint32_t> keys;
  for (const auto& entry : m_gpioConferenceLinks) keys.push_back(entry.first);
  return keys;
}
