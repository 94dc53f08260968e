/*
 * Creates, reads, writes, compares and copies the settings of a role. The factory turns a type
 * name into either Kestrova settings, whose members are understood one by one, or other settings,
 * which keep the document as a whole. Deserialize hands the document to a Reader that merges it
 * straight into the settings, and the result is kept in a valid flag; Serialize writes nothing
 * once that flag is false. Reading and writing share the name tables and the fixed positions of
 * keysets and ports laid down by PopulateDefaults. ApplyInterfaces stands apart: it reads the
 * interfaces into local variables, pushes them to the port store and takes them out of the
 * document.
 */
#include "core/roles/rolesettings.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace Config {

namespace {

const char kRoleSettingsCategory[] = "Collections";
const char kConnectionPrefix[] = "/api/1/connections/";
// sizeof counts the closing zero byte as well, so one is taken off: 20 bytes of array give a
// prefix of 19 characters.
const size_t kConnectionPrefixLength = sizeof(kConnectionPrefix) - 1;

// gpios counts both kinds of port together; the first half are optos and the second half relays.
struct DeviceLayout {
  size_t keysets;
  size_t gpios;
};

// The device type is itself the index into the table, so the rows must follow the order of the
// enumerators: TS-440, TR-440, TK-220, TB-220. A device added between them needs its row at the
// same place, and its name at the same place in the factory's list.
DeviceLayout LayoutOf(int deviceType) {
  static const DeviceLayout kLayouts[] = {{4, 8}, {4, 2}, {4, 6}, {2, 0}};
  BOOST_ASSERT(deviceType >= ROLE_TS440 && deviceType <= ROLE_TB220);
  return kLayouts[deviceType];
}

// All of text is a decimal number that fits 32 bits.
bool ParseDecimal(const char* text, size_t length, uint32_t* out) {
  // Ten digits are enough for 4294967295, the largest 32-bit value, and keep the 64-bit sum below
  // from overflowing. The limit counts characters, so a number padded with zeros to eleven digits
  // is refused too.
  if (length == 0 || length > 10) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // A ten-digit number can still be too large: "4294967296" passes the length check and is refused
  // here. A refusal leaves out as it was.
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// What a connection array's keys become in the station: keyset and port
// connections and the conferences assigned to the station's program end as
// static conference keys; a key the presence model would refuse is refused here, where it
// enters, instead of reaching its fatal assertion later.
enum KeyKind { ANY_CONFERENCE, STATIC_CONFERENCE };

// Key 0 is refused for both kinds, which leaves 0 free to mean "no conference" when
// ApplyInterfaces fills the port store. Beyond that, only STATIC_CONFERENCE narrows the range.
bool KeyFits(uint32_t key, KeyKind kind) {
  if (key == 0) return false;
  switch (kind) {
    case STATIC_CONFERENCE:
      return Presence::StaticConferenceKey::IsInRange(key);
    case ANY_CONFERENCE:
      break;
  }
  return true;
}

// The member name and the value's name are stored by reference, not copied. Both must outlive the
// written document, so pass literals and table entries here, not the text of a temporary string.
void WriteName(JSONValue& object, const char* member, const NameTable& table, int value, JSONAllocator& a) {
  const char* name = table.NameOf(value);
  // Every setter goes through the name tables; a nameless value here is a
  // programming error, never a document's fault.
  BOOST_ASSERT_MSG(name != nullptr, "role enumeration value without a name");
  object.AddMember(rapidjson::StringRef(member), rapidjson::StringRef(name), a);
}

// Unlike WriteName, this copies the text into the allocator, because callers pass temporaries such
// as a connection path built on the spot. The member name is still stored by reference.
void WriteText(JSONValue& object, const char* member, const std::string& text, JSONAllocator& a) {
  JSONValue v;
  v.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), a);
  object.AddMember(rapidjson::StringRef(member), v, a);
}

// Writes the "res" form that ReadConnections takes back: key 17 becomes {"res":
// "/api/1/connections/17"}. An empty list is written as an empty array, so the member is present
// and a full document can be read again.
void WriteConnections(JSONValue& object, const char* member, const ConnectionList& keys, JSONAllocator& a) {
  JSONValue array(rapidjson::kArrayType);
  for (const Presence::ConferenceKey& key : keys) {
    JSONValue entry(rapidjson::kObjectType);
    WriteText(entry, "res", kConnectionPrefix + std::to_string(key.GetId()), a);
    // PushBack moves the value and leaves entry null, which is why a new entry is made on each
    // pass.
    array.PushBack(entry, a);
  }
  object.AddMember(rapidjson::StringRef(member), array, a);
}

// Gives null both for an absent member and for a value that is no object; FindMember may not be
// called on the latter. The pointer leads into the document and is good only until the document
// changes.
const JSONValue* Member(const JSONValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  JSONValue::ConstMemberIterator it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// A connection array: objects {"res": "/api/1/connections/<key>"} or
// {"id": key or "<key>"}; the keys, sorted ascending, replace out.
bool ReadConnections(const std::string& context, const JSONValue& object, const char* member, ConnectionList& out,
                     bool optional, KeyKind kind) {
  // Being optional excuses a missing member, not a parent that is no object: that fails in both
  // cases.
  if (!object.IsObject()) {
    JSONSerialization::LogMissingField(context, member);
    return false;
  }
  const JSONValue* array = Member(object, member);
  if (!array) {
    // For an optional list, absence counts as success and out keeps its keys; this is how a
    // partial document leaves connections alone.
    if (!optional) JSONSerialization::LogMissingField(context, member);
    return optional;
  }
  if (!array->IsArray()) {
    JSONSerialization::LogWrongType(context, member, "Array of connections");
    return false;
  }
  // The keys are gathered here and handed over at the end, so a bad entry halfway through leaves
  // the caller's list unchanged.
  ConnectionList keys;
  keys.reserve(array->Size());
  for (const JSONValue& entry : array->GetArray()) {
    if (!entry.IsObject()) {
      JSONSerialization::LogWrongType(context, member, "Connection RES");
      return false;
    }
    uint32_t key = 0;
    const char* field;
    const char* refusal;
    bool parsed;
    // "res" goes before "id": when both are present, "id" is not looked at, even if "res" turns
    // out to be malformed.
    if (const JSONValue* res = Member(entry, "res")) {
      field = "res";
      refusal = "Connection URI";
      parsed = res->IsString() && res->GetStringLength() >= kConnectionPrefixLength + 1 &&
               ParseDecimal(res->GetString() + kConnectionPrefixLength,
                            res->GetStringLength() - kConnectionPrefixLength, &key);
    } else if (const JSONValue* id = Member(entry, "id")) {
      field = "id";
      refusal = "Connection ID";
      // A negative or fractional number is not an unsigned integer, so it falls to the text
      // branch, is no string there either, and is refused.
      if (id->IsUint()) {
        key = id->GetUint();
        parsed = true;
      } else {
        parsed = id->IsString() && ParseDecimal(id->GetString(), id->GetStringLength(), &key);
      }
    } else {
      JSONSerialization::LogWrongType(context, "id", "Connection ID");
      return false;
    }
    // Both branches meet here, so a malformed key and a key out of range give the same log line,
    // built from the field and refusal chosen above.
    if (!parsed || !KeyFits(key, kind)) {
      JSONSerialization::LogWrongType(context, field, refusal);
      return false;
    }
    keys.push_back(Presence::ConferenceKey(key));
  }
  // Lists are compared element by element in the equality operators, so sorting makes the order in
  // the document irrelevant: 7, 3 and 3, 7 give equal settings. Duplicates are kept and count
  // towards the size.
  std::stable_sort(keys.begin(), keys.end());
  out.swap(keys);
  return true;
}

}  // namespace

RoleSettings::~RoleSettings() = default;

// The name must match exactly. The caller owns the returned object, and must expect null for an
// unknown name. For the four Kestrova devices the position in the list is also the device type
// given to the constructor.
RoleSettings* RoleSettings::KestrovaRoleSettingsFactory(const std::string& roleType) {
  static const char* const kKestrova[] = {"TS-440", "TR-440", "TK-220", "TB-220"};
  for (int type = ROLE_TS440; type <= ROLE_TB220; ++type) {
    if (roleType == kKestrova[type]) return new KestrovaRoleSettings(type);
  }
  if (roleType == "TX-550") return new OtherRoleSettings(ROLE_TX550);
  if (roleType == "QV-VLM") return new OtherRoleSettings(ROLE_QVVLM);
  FC_TRACE(FC_TRACE_ERROR, kRoleSettingsCategory,
           "Config::RoleSettings::KestrovaRoleSettingsFactory: received incompatible role of type " << roleType);
  return nullptr;
}

// Translates the board the program runs on into the numbering the role settings use. A board
// outside these four gives ROLE_NONE, which callers have to handle, since LayoutOf accepts only
// the four Kestrova types.
int GetRoleDeviceType() {
  switch (BoardIdentity::GetBoardType()) {
    case BoardIdentity::kBoardMasterStation:
      return ROLE_TS440;
    case BoardIdentity::kBoardBeltpack:
      return ROLE_TB220;
    case BoardIdentity::kBoardRemoteStation:
      return ROLE_TR440;
    case BoardIdentity::kBoardSpeakerStation:
      return ROLE_TK220;
    default:
      return ROLE_NONE;
  }
}

// A field added to the keyset has to be added here as well, or two roles that differ only in that
// field compare equal.
bool RoleKeyset::operator==(const RoleKeyset& o) const {
  return keysetIndex == o.keysetIndex && talkBtnMode == o.talkBtnMode && connections == o.connections &&
         maximumVolume == o.maximumVolume && minimumVolume == o.minimumVolume && inUseTally == o.inUseTally &&
         stackedKeyEnabled == o.stackedKeyEnabled && stackedKeyLabel == o.stackedKeyLabel &&
         usbFlasherMode == o.usbFlasherMode && interlockGroup == o.interlockGroup &&
         secondaryTalkAction == o.secondaryTalkAction;
}

// Both value and values are compared, so the reader has to fill them alike for equal meanings: an
// opto action given as a single value and the same action given as a list of one end up with the
// same pair.
bool RoleGpioEvent::operator==(const RoleGpioEvent& o) const {
  return type == o.type && value == o.value && connections == o.connections && values == o.values;
}

// Events are compared by position, which works because the position has a meaning: 0 is the local
// key press, 1 talk and 2 call.
bool RoleGpio::operator==(const RoleGpio& o) const {
  return type == o.type && hwIndex == o.hwIndex && events == o.events;
}

}  // namespace Config

using namespace Config;

// ---------------------------------------------------------------------------
// KestrovaRoleSettings

KestrovaRoleSettings::KestrovaRoleSettings(int type)
    : deviceType(type), shiftPage(type == ROLE_TK220 ? ZEL::SHIFT_PAGE_AUTO : ZEL::SHIFT_PAGE_DISABLED) {
  // Has to run after deviceType is set, since the numbers of keysets and ports come from it.
  PopulateDefaults();
}

// Rebuilds only the keysets and the ports, discarding what they held; other fields keep their
// values. The positions set up here are what ReadKeysets, ReadGpios and ReadGpioEvent index by.
void KestrovaRoleSettings::PopulateDefaults() {
  DeviceLayout layout = LayoutOf(deviceType);
  keysets.assign(layout.keysets, RoleKeyset());
  for (size_t i = 0; i < keysets.size(); ++i) keysets[i].keysetIndex = static_cast<uint32_t>(i);
  gpios.assign(layout.gpios, RoleGpio());
  // A TS-440 has 8 ports, so half is 4: positions 0 to 3 are optos 0 to 3, and position 5 is relay
  // 5 - 4 = 1. A TB-220 has none and skips the loop.
  size_t half = layout.gpios / 2;
  for (size_t i = 0; i < gpios.size(); ++i) {
    RoleGpio& gpio = gpios[i];
    gpio.type = i < half ? RoleGpio::OPTO : RoleGpio::RELAY;
    gpio.hwIndex = static_cast<uint32_t>(i < half ? i : i - half);
    // The event at position 0 takes the local key press. ReadGpioEvent uses it without checking
    // the size, so a port must have at least this one.
    gpio.events.assign(1, RoleGpioEvent());
    // Relays also react to connections: talk must be pushed first and call second, to land at
    // positions 1 and 2. Optos stay at one event, and that is how the reader comes to refuse
    // connection events for them.
    if (gpio.type == RoleGpio::RELAY) {
      RoleGpioEvent talk;
      talk.type = connection;
      talk.value = ZEL::GPIO_TALK;
      RoleGpioEvent call;
      call.type = connection;
      call.value = ZEL::GPIO_CALL;
      gpio.events.push_back(talk);
      gpio.events.push_back(call);
    }
  }
}

// The caller owns the copy.
Config::RoleSettings* KestrovaRoleSettings::Clone() const { return new KestrovaRoleSettings(*this); }

// The valid flag is left out, so settings with equal values are equal even if a failed read has
// marked one of them. The lists are compared in order. A new setting must be added here, or a
// change to it goes unnoticed.
bool KestrovaRoleSettings::operator==(const KestrovaRoleSettings& o) const {
  return deviceType == o.deviceType && displayBrightness == o.displayBrightness && keyBrightness == o.keyBrightness &&
         screensaverMode == o.screensaverMode && menuAccessEnabled == o.menuAccessEnabled &&
         headsetButtonMode == o.headsetButtonMode && allTalkBtnMode == o.allTalkBtnMode && rmkBtnMode == o.rmkBtnMode &&
         mainMinimumVolume == o.mainMinimumVolume && mainMaximumVolume == o.mainMaximumVolume &&
         programMinimumVolume == o.programMinimumVolume && programMaximumVolume == o.programMaximumVolume &&
         keysets == o.keysets && sidetoneGain == o.sidetoneGain && sidetoneControl == o.sidetoneControl &&
         headphoneLimit == o.headphoneLimit && headphoneGain == o.headphoneGain && headsetMicType == o.headsetMicType &&
         micHeadroom == o.micHeadroom && micContourFilterEnabled == o.micContourFilterEnabled &&
         pgmLabel == o.pgmLabel && rsPgmEnabled == o.rsPgmEnabled && pgmGain == o.pgmGain &&
         pgmVoxEnabled == o.pgmVoxEnabled && pgmGpoTriggerEnabled == o.pgmGpoTriggerEnabled &&
         pgmVoxOffDelayMs == o.pgmVoxOffDelayMs && pgmIfbDimLevel == o.pgmIfbDimLevel && saLabel == o.saLabel &&
         saGain == o.saGain && saBtnLatchEnabled == o.saBtnLatchEnabled &&
         saConnectionAssignModeEnabled == o.saConnectionAssignModeEnabled &&
         saPgmOutputEnabled == o.saPgmOutputEnabled && hotMicGain == o.hotMicGain &&
         loudspeakerDimLevel == o.loudspeakerDimLevel && loudspeakerMute == o.loudspeakerMute &&
         shiftPage == o.shiftPage && unlatchOnShiftEnabled == o.unlatchOnShiftEnabled &&
         rotateDisplayEnabled == o.rotateDisplayEnabled && vibrateOnCallEnabled == o.vibrateOnCallEnabled &&
         pgmAssignments == o.pgmAssignments && saConnectionAssignments == o.saConnectionAssignments && gpios == o.gpios;
}

// --- writing ---------------------------------------------------------------

namespace {

// Writes one keyset in the form ReadKeyset takes, with keysetIndex equal to its position, as a
// full read demands.
void WriteKeyset(const RoleKeyset& k, int deviceType, JSONValue& out, JSONAllocator& a) {
  out.SetObject();
  out.AddMember("keysetIndex", JSONValue(static_cast<int64_t>(k.keysetIndex)), a);
  WriteConnections(out, "connections", k.connections, a);
  WriteName(out, "talkBtnMode", kLatchingStateNames, k.talkBtnMode, a);
  out.AddMember("minimumVolume", JSONValue(k.minimumVolume), a);
  out.AddMember("maximumVolume", JSONValue(k.maximumVolume), a);
  out.AddMember("interlockGroup", JSONValue(static_cast<unsigned>(k.interlockGroup)), a);
  WriteName(out, "secondaryTalkAction", kSecondaryTalkActionNames, k.secondaryTalkAction, a);
  out.AddMember("inUseTally", JSONValue(k.inUseTally), a);
  // Only a TB-220 has these three members; ReadKeyset stops before them for the other devices.
  if (deviceType == ROLE_TB220) {
    out.AddMember("stackedKeyEnabled", JSONValue(k.stackedKeyEnabled), a);
    WriteText(out, "stackedKeyLabel", k.stackedKeyLabel, a);
    WriteName(out, "usbFlasherMode", kUsbFlasherModeNames, k.usbFlasherMode, a);
  }
}

// Ports go out in stored order, optos before relays. The reader finds each port again by its type
// and hwIndex, not by its place in the array.
void WriteGpios(const std::vector<RoleGpio>& gpios, JSONValue& object, JSONAllocator& a) {
  JSONValue array(rapidjson::kArrayType);
  for (const RoleGpio& gpio : gpios) {
    bool relay = gpio.type == RoleGpio::RELAY;
    JSONValue g(rapidjson::kObjectType);
    g.AddMember("type", rapidjson::StringRef(relay ? "relay" : "opto"), a);
    g.AddMember("hwIndex", JSONValue(static_cast<int64_t>(gpio.hwIndex)), a);
    // The label counts from 1 while hwIndex counts from 0, so relay 0 is labelled "relay1". It is
    // derived on each write, and ReadGpios does not read it.
    WriteText(g, "label", (relay ? "relay" : "opto") + std::to_string(gpio.hwIndex + 1), a);
    JSONValue events(rapidjson::kArrayType);
    for (const RoleGpioEvent& event : gpio.events) {
      JSONValue e(rapidjson::kObjectType);
      WriteName(e, "type", kGpioEventTypeNames, event.type, a);
      // A local key press has no conferences, so the member is left out for it.
      if (event.type == connection) WriteConnections(e, "connections", event.connections, a);
      // A relay event carries one "value"; an opto event carries a "values" list whatever the
      // number of actions. ReadGpioEvent tells the two forms apart.
      if (relay) {
        WriteName(e, "value", kGpioStateNames, event.value, a);
      } else {
        JSONValue values(rapidjson::kArrayType);
        // GPIO_SEVERAL is a marker, not an action: the real actions are in event.values, and those
        // names are written in its place.
        if (event.value == ZEL::GPIO_SEVERAL) {
          for (ZEL::gpio_state v : event.values) {
            const char* name = kGpioStateNames.NameOf(v);
            BOOST_ASSERT_MSG(name != nullptr, "role enumeration value without a name");
            values.PushBack(rapidjson::StringRef(name), a);
          }
        } else if (event.value != ZEL::GPIO_NONE) {
          // A single action becomes a list of one, and GPIO_NONE an empty list. Reading reverses
          // this, so the settings come back equal.
          const char* name = kGpioStateNames.NameOf(event.value);
          BOOST_ASSERT_MSG(name != nullptr, "role enumeration value without a name");
          values.PushBack(rapidjson::StringRef(name), a);
        }
        e.AddMember("values", values, a);
      }
      events.PushBack(e, a);
    }
    g.AddMember("events", events, a);
    array.PushBack(g, a);
  }
  object.AddMember("gpios", array, a);
}

}  // namespace

void KestrovaRoleSettings::Serialize(JSONValue& value, JSONAllocator& a) const {
  // After a failed read the fields may be a mixture of old and new, so nothing is written and
  // value stays as the caller passed it.
  if (!valid) {
    FC_TRACE(FC_TRACE_ERROR, kRoleSettingsCategory, "Could not serialize the role since it's not valid");
    return;
  }
  value.SetObject();
  WriteName(value, "displayBrightness", kPanelBrightnessNames, displayBrightness, a);
  WriteName(value, "keyBrightness", kKeysetBrightnessNames, keyBrightness, a);
  WriteName(value, "screensaverMode", kScreenSaverModeNames, screensaverMode, a);
  value.AddMember("menuAccessEnabled", JSONValue(menuAccessEnabled), a);
  value.AddMember("sidetoneGain", JSONValue(sidetoneGain), a);
  WriteName(value, "sidetoneControl", kSidetoneControlNames, sidetoneControl, a);
  WriteName(value, "headphoneLimit", kHeadphoneLimitNames, headphoneLimit, a);
  value.AddMember("headphoneGain", JSONValue(headphoneGain), a);
  WriteName(value, "headsetMicType", kMicTypeNames, headsetMicType, a);
  // The word is fixed and does not come from micHeadroom; on reading, ReadTopNames sets the field
  // to 0 when the member is present, whatever its text.
  value.AddMember("micHeadroom", "normal", a);
  value.AddMember("micContourFilterEnabled", JSONValue(micContourFilterEnabled), a);
  value.AddMember("programMinimumVolume", JSONValue(programMinimumVolume), a);
  value.AddMember("programMaximumVolume", JSONValue(programMaximumVolume), a);
  JSONValue keysetArray(rapidjson::kArrayType);
  for (const RoleKeyset& k : keysets) {
    JSONValue entry;
    WriteKeyset(k, deviceType, entry, a);
    keysetArray.PushBack(entry, a);
  }
  value.AddMember("keysets", keysetArray, a);

  // The ports are written inside this block for these two devices and inside the TK-220 block
  // further down, so no device gets a second "gpios" member. A TB-220 has no ports and gets none.
  if (deviceType == ROLE_TS440 || deviceType == ROLE_TR440) {
    WriteText(value, "pgmLabel", pgmLabel, a);
    value.AddMember("rsPgmEnabled", JSONValue(rsPgmEnabled), a);
    value.AddMember("pgmGain", JSONValue(pgmGain), a);
    value.AddMember("pgmVoxEnabled", JSONValue(pgmVoxEnabled), a);
    value.AddMember("pgmGpoTriggerEnabled", JSONValue(pgmGpoTriggerEnabled), a);
    value.AddMember("pgmVoxOffDelayMs", JSONValue(pgmVoxOffDelayMs), a);
    value.AddMember("pgmIfbDimLevel", JSONValue(pgmIfbDimLevel), a);
    WriteConnections(value, "pgmAssignments", pgmAssignments, a);
    WriteText(value, "saLabel", saLabel, a);
    value.AddMember("saGain", JSONValue(saGain), a);
    value.AddMember("saBtnLatchEnabled", JSONValue(saBtnLatchEnabled), a);
    WriteName(value, "allTalkBtnMode", kAllTalkBtnModeNames, allTalkBtnMode, a);
    WriteName(value, "rmkBtnMode", kRmkModeNames, rmkBtnMode, a);
    value.AddMember("hotMicGain", JSONValue(hotMicGain), a);
    WriteGpios(gpios, value, a);
  }
  // This condition matches the one in Reader::Run; the two have to change together, or a member is
  // written that is not read, or demanded but not written.
  if (deviceType != ROLE_TB220) {
    value.AddMember("mainMinimumVolume", JSONValue(mainMinimumVolume), a);
    value.AddMember("mainMaximumVolume", JSONValue(mainMaximumVolume), a);
    WriteName(value, "headsetButtonMode", kLatchingStateNames, headsetButtonMode, a);
    value.AddMember("loudspeakerDimLevel", JSONValue(loudspeakerDimLevel), a);
    WriteName(value, "loudspeakerMute", kLoudspeakerMuteNames, loudspeakerMute, a);
  }
  // A TS-440 matches none of these branches: what it has is complete by now.
  if (deviceType == ROLE_TK220) {
    WriteName(value, "shiftPage", kShiftPageModeNames, shiftPage, a);
    value.AddMember("unlatchOnShiftEnabled", JSONValue(unlatchOnShiftEnabled), a);
    WriteGpios(gpios, value, a);
  } else if (deviceType == ROLE_TB220) {
    value.AddMember("rotateDisplayEnabled", JSONValue(rotateDisplayEnabled), a);
    value.AddMember("vibrateOnCallEnabled", JSONValue(vibrateOnCallEnabled), a);
  } else if (deviceType == ROLE_TR440) {
    value.AddMember("saConnectionAssignModeEnabled", JSONValue(saConnectionAssignModeEnabled), a);
    value.AddMember("saPgmOutputEnabled", JSONValue(saPgmOutputEnabled), a);
    WriteConnections(value, "saConnectionAssignments", saConnectionAssignments, a);
  }
}

// --- reading ---------------------------------------------------------------

// One merge of a document: the context of its log lines, whether members may
// be missing, and the settings it writes into.
class KestrovaRoleSettings::Reader {
 public:
  // The settings and the context are held by reference, so both must outlive the reader.
  // Deserialize keeps it on the stack for a single run.
  Reader(KestrovaRoleSettings& s, const std::string& context, bool partial)
      : m_s(s), m_context(context), m_partial(partial) {}

  bool Run(const JSONValue& value);

 private:
  bool ReadTopNames(const JSONValue& value);
  bool ReadKeysets(const JSONValue& value);
  bool ReadKeyset(const JSONValue& element, RoleKeyset& keyset);
  bool ReadGpios(const JSONValue& value);
  bool ReadGpioEvents(const JSONValue& element, RoleGpio& gpio);
  bool ReadGpioEvent(const JSONValue& element, RoleGpio& gpio);

  // A name the table does not know is refused where it enters, with a line
  // naming the member: a nameless value never reaches the settings.
  template <typename E>
  bool Convert(const char* member, const std::string& text, const NameTable& table, E* field) {
    // The number goes through a local variable, so an unknown name leaves the field untouched.
    int v;
    if (!table.ValueOf(text, &v)) {
      JSONSerialization::LogWrongType(m_context, member, "known name, not \"" + text + "\"");
      return false;
    }
    *field = static_cast<E>(v);
    return true;
  }

  KestrovaRoleSettings& m_s;
  const std::string& m_context;
  bool m_partial;
};

// Merges directly into the settings with no way back: what was stored before a failure stays
// stored. Most blocks run only while ok holds, but the volume limits and the headset button mode
// are taken even after a failure. The result is what Deserialize keeps as the valid flag.
bool KestrovaRoleSettings::Reader::Run(const JSONValue& value) {
  bool ok = ReadTopNames(value);
  // Program volume limits count even from a document that failed above.
  JSONSerialization::ReadInt(m_context, value, "programMinimumVolume", m_s.programMinimumVolume, true);
  JSONSerialization::ReadInt(m_context, value, "programMaximumVolume", m_s.programMaximumVolume, true);

  int type = m_s.deviceType;
  if (ok && (type == ROLE_TS440 || type == ROLE_TR440)) {
    std::string allTalk, rmk;
    const std::string& c = m_context;
    bool opt = m_partial;  // required members may be missing only from a partial document
    // The chain stops at the first member that fails, with the ones before it already stored. The
    // label and rsPgmEnabled may be missing even from a full document. The ports come last, so
    // they are touched only when the plain members were good.
    ok = JSONSerialization::ReadString(c, value, "pgmLabel", m_s.pgmLabel, true) &&
         JSONSerialization::ReadBool(c, value, "rsPgmEnabled", m_s.rsPgmEnabled, true) &&
         JSONSerialization::ReadInt(c, value, "pgmGain", m_s.pgmGain, opt) &&
         JSONSerialization::ReadBool(c, value, "pgmVoxEnabled", m_s.pgmVoxEnabled, opt) &&
         JSONSerialization::ReadBool(c, value, "pgmGpoTriggerEnabled", m_s.pgmGpoTriggerEnabled, opt) &&
         JSONSerialization::ReadInt(c, value, "pgmVoxOffDelayMs", m_s.pgmVoxOffDelayMs, opt) &&
         JSONSerialization::ReadInt(c, value, "pgmIfbDimLevel", m_s.pgmIfbDimLevel, opt) &&
         ReadConnections(c, value, "pgmAssignments", m_s.pgmAssignments, opt, STATIC_CONFERENCE) &&
         JSONSerialization::ReadString(c, value, "saLabel", m_s.saLabel, opt) &&
         JSONSerialization::ReadInt(c, value, "saGain", m_s.saGain, opt) &&
         JSONSerialization::ReadBool(c, value, "saBtnLatchEnabled", m_s.saBtnLatchEnabled, opt) &&
         JSONSerialization::ReadInt(c, value, "hotMicGain", m_s.hotMicGain, opt) &&
         JSONSerialization::ReadString(c, value, "allTalkBtnMode", allTalk, opt) &&
         JSONSerialization::ReadString(c, value, "rmkBtnMode", rmk, opt) && ReadGpios(value);
    if (ok) {
      // An absent name leaves its field as it was.
      if (Member(value, "allTalkBtnMode"))
        ok = Convert("allTalkBtnMode", allTalk, kAllTalkBtnModeNames, &m_s.allTalkBtnMode);
      if (ok && Member(value, "rmkBtnMode")) ok = Convert("rmkBtnMode", rmk, kRmkModeNames, &m_s.rmkBtnMode);
    }
  }

  // Deliberately not tied to ok: the limits and the button mode are read here even when an earlier
  // part failed, and their results do not change ok.
  if (type != ROLE_TB220) {
    JSONSerialization::ReadInt(m_context, value, "mainMinimumVolume", m_s.mainMinimumVolume, true);
    JSONSerialization::ReadInt(m_context, value, "mainMaximumVolume", m_s.mainMaximumVolume, true);
    std::string mode;
    if (Member(value, "headsetButtonMode") &&
        JSONSerialization::ReadString(m_context, value, "headsetButtonMode", mode, true)) {
      // An unknown mode is no error: the field keeps its value.
      Convert("headsetButtonMode", mode, kLatchingStateNames, &m_s.headsetButtonMode);
    }
    if (ok) {
      ok = JSONSerialization::ReadInt(m_context, value, "loudspeakerDimLevel", m_s.loudspeakerDimLevel, m_partial);
    }
    if (ok) {
      std::string mute;
      if (Member(value, "loudspeakerMute")) {
        ok = JSONSerialization::ReadString(m_context, value, "loudspeakerMute", mute, true) &&
             Convert("loudspeakerMute", mute, kLoudspeakerMuteNames, &m_s.loudspeakerMute);
      } else if (!m_partial) {
        // A full document without this member resets it to the default, so nothing lingers from
        // the role before. A partial one keeps the present value.
        m_s.loudspeakerMute = ZEL::LOUDSPEAKER_TOGGLE_W_HSET_CTRL;
      }
    }
  }

  if (ok && type == ROLE_TR440) {
    const std::string& c = m_context;
    // The order matters: whether saPgmOutputEnabled may be missing depends on
    // saConnectionAssignModeEnabled, which must have been read by then. If a full document sets
    // that mode to false, the output member may be absent; if it sets it to true, the output
    // member is required.
    ok = JSONSerialization::ReadString(c, value, "saLabel", m_s.saLabel, true) &&
         JSONSerialization::ReadBool(c, value, "saConnectionAssignModeEnabled", m_s.saConnectionAssignModeEnabled,
                                     m_partial) &&
         ReadConnections(c, value, "saConnectionAssignments", m_s.saConnectionAssignments, m_partial, ANY_CONFERENCE) &&
         JSONSerialization::ReadBool(c, value, "saPgmOutputEnabled", m_s.saPgmOutputEnabled,
                                     m_partial || !m_s.saConnectionAssignModeEnabled);
  } else if (ok && type == ROLE_TB220) {
    ok = JSONSerialization::ReadBool(m_context, value, "rotateDisplayEnabled", m_s.rotateDisplayEnabled, m_partial) &&
         JSONSerialization::ReadBool(m_context, value, "vibrateOnCallEnabled", m_s.vibrateOnCallEnabled, m_partial);
  } else if (ok && type == ROLE_TK220) {
    std::string shift;
    if (Member(value, "shiftPage")) {
      ok = JSONSerialization::ReadString(m_context, value, "shiftPage", shift, true) &&
           Convert("shiftPage", shift, kShiftPageModeNames, &m_s.shiftPage);
    } else if (!m_partial) {
      // The same default as the constructor gives a TK-220, so a full document without the member
      // ends where a new object starts.
      m_s.shiftPage = ZEL::SHIFT_PAGE_AUTO;
    }
    // ok comes first, so that after a bad shift page nothing more is read and the failure is kept.
    ok = ok &&
         JSONSerialization::ReadBool(m_context, value, "unlatchOnShiftEnabled", m_s.unlatchOnShiftEnabled, m_partial) &&
         ReadGpios(value);
  }
  return ok;
}

// Works in two passes. The first reads the members and checks their types, keeping names as text;
// the second converts the names. A mistyped member is thus found before any top-level name is
// stored, though numbers, flags and keysets are already written during the first pass.
bool KestrovaRoleSettings::Reader::ReadTopNames(const JSONValue& value) {
  const std::string& c = m_context;
  bool opt = m_partial;
  std::string display, keyBright, saver, sidetone, limitText, mic, headroom;
  // headphoneLimit may come as a name or as a plain number; this flag remembers which of the two
  // variables below holds it.
  bool limitIsText = true;
  int32_t limitNumber = 0;
  bool ok = JSONSerialization::ReadString(c, value, "displayBrightness", display, opt) &&
            JSONSerialization::ReadString(c, value, "keyBrightness", keyBright, opt) &&
            JSONSerialization::ReadString(c, value, "screensaverMode", saver, opt) &&
            JSONSerialization::ReadBool(c, value, "menuAccessEnabled", m_s.menuAccessEnabled, opt) &&
            JSONSerialization::ReadInt(c, value, "sidetoneGain", m_s.sidetoneGain, opt) &&
            JSONSerialization::ReadString(c, value, "sidetoneControl", sidetone, opt);
  if (ok) {
    const JSONValue* limit = Member(value, "headphoneLimit");
    // A missing member takes the other branch, where ReadString decides by opt whether that is a
    // failure.
    if (limit && !limit->IsString()) {
      limitIsText = false;
      ok = JSONSerialization::ReadInt(c, value, "headphoneLimit", limitNumber, false);
    } else {
      ok = JSONSerialization::ReadString(c, value, "headphoneLimit", limitText, opt);
    }
  }
  // Keysets are read last in the chain, so a fault in a plain member keeps them from being
  // touched.
  ok = ok && JSONSerialization::ReadInt(c, value, "headphoneGain", m_s.headphoneGain, opt) &&
       JSONSerialization::ReadString(c, value, "headsetMicType", mic, opt) &&
       JSONSerialization::ReadString(c, value, "micHeadroom", headroom, opt) &&
       JSONSerialization::ReadBool(c, value, "micContourFilterEnabled", m_s.micContourFilterEnabled, opt) &&
       ReadKeysets(value);
  if (!ok) return false;

  // Names present in the document must be known; absent ones (a partial
  // document) leave their fields as they were.
  if (Member(value, "displayBrightness") &&
      !Convert("displayBrightness", display, kPanelBrightnessNames, &m_s.displayBrightness))
    return false;
  if (Member(value, "keyBrightness") &&
      !Convert("keyBrightness", keyBright, kKeysetBrightnessNames, &m_s.keyBrightness))
    return false;
  if (Member(value, "screensaverMode") &&
      !Convert("screensaverMode", saver, kScreenSaverModeNames, &m_s.screensaverMode))
    return false;
  if (Member(value, "sidetoneControl") &&
      !Convert("sidetoneControl", sidetone, kSidetoneControlNames, &m_s.sidetoneControl))
    return false;
  if (Member(value, "headphoneLimit")) {
    if (limitIsText) {
      // headphoneLimit is a plain number and not an enumeration, so the name is converted into an
      // int first and then assigned.
      int v;
      if (!Convert("headphoneLimit", limitText, kHeadphoneLimitNames, &v)) return false;
      m_s.headphoneLimit = v;
    } else if (limitNumber == 0 || limitNumber == 6 || limitNumber == 12 || limitNumber == -6) {
      // These numbers enter without the name table, yet Serialize writes the limit by name. A
      // number added here must therefore have an entry in kHeadphoneLimitNames, or WriteName
      // asserts. A limit of 3, for example, is refused below.
      m_s.headphoneLimit = limitNumber;
    } else {
      JSONSerialization::LogWrongType(c, "headphoneLimit", "0, 6, 12 or -6, not " + std::to_string(limitNumber));
      return false;
    }
  }
  if (Member(value, "headsetMicType") && !Convert("headsetMicType", mic, kMicTypeNames, &m_s.headsetMicType))
    return false;
  if (Member(value, "micHeadroom")) m_s.micHeadroom = 0;
  return true;
}

// A full document must list the keysets completely and in order. A partial one may list a few in
// any order, and what it leaves out stays as it was.
bool KestrovaRoleSettings::Reader::ReadKeysets(const JSONValue& value) {
  const JSONValue* array = Member(value, "keysets");
  if (!array) {
    // Only a partial document that is an object may lack the keysets; then this is a success
    // without a log line.
    if (!value.IsObject() || !m_partial) JSONSerialization::LogMissingField(m_context, "keysets");
    return value.IsObject() && m_partial;
  }
  if (!array->IsArray()) {
    JSONSerialization::LogWrongType(m_context, "keysets", "Array");
    return false;
  }
  size_t count = m_s.keysets.size();
  if (!m_partial && array->Size() != count) {
    JSONSerialization::LogWrongType(m_context, "keysets", "Size mismatch on allowPartial");
    return false;
  }
  for (rapidjson::SizeType position = 0; position < array->Size(); ++position) {
    const JSONValue& element = (*array)[position];
    int32_t index = 0;
    // The index is required even in a partial document, because there it is the only thing that
    // says which keyset is meant.
    if (!JSONSerialization::ReadInt(m_context, element, "keysetIndex", index, false)) return false;
    if (index < 0 || static_cast<size_t>(index) >= count) {
      JSONSerialization::LogWrongType(m_context, "keysetIndex", "Out of range");
      return false;
    }
    // Together with the size check above, this makes a full document name each keyset exactly
    // once. In a partial one, {"keysetIndex": 3} may stand first and changes keyset 3 alone; a
    // second entry for it merges over the first.
    if (!m_partial && static_cast<rapidjson::SizeType>(index) != position) {
      JSONSerialization::LogWrongType(m_context, "keysetIndex", "Unexpected index");
      return false;
    }
    // A reference into the live settings: if ReadKeyset fails, the members it had already stored
    // remain.
    RoleKeyset& keyset = m_s.keysets[static_cast<size_t>(index)];
    if (!ReadKeyset(element, keyset)) return false;
    keyset.keysetIndex = static_cast<uint32_t>(index);
  }
  return true;
}

// connections must be read before the end of the method, where their number decides whether the
// stacked key members are required.
bool KestrovaRoleSettings::Reader::ReadKeyset(const JSONValue& element, RoleKeyset& k) {
  const std::string& c = m_context;
  bool opt = m_partial;
  std::string talk;
  if (!JSONSerialization::ReadString(c, element, "talkBtnMode", talk, opt)) return false;
  if (Member(element, "talkBtnMode") && !Convert("talkBtnMode", talk, kLatchingStateNames, &k.talkBtnMode))
    return false;
  if (!ReadConnections(c, element, "connections", k.connections, opt, STATIC_CONFERENCE)) return false;
  if (!JSONSerialization::ReadUInt8(c, element, "interlockGroup", k.interlockGroup, true)) return false;
  // Mistyped volume limits or tally are logged by the reader and skipped.
  JSONSerialization::ReadInt(c, element, "minimumVolume", k.minimumVolume, true);
  JSONSerialization::ReadInt(c, element, "maximumVolume", k.maximumVolume, true);
  JSONSerialization::ReadBool(c, element, "inUseTally", k.inUseTally, true);
  std::string secondary;
  // This member may be missing from any document, but a wrong type or an unknown name still fails
  // the keyset.
  if (!JSONSerialization::ReadString(c, element, "secondaryTalkAction", secondary, true)) return false;
  if (Member(element, "secondaryTalkAction") &&
      !Convert("secondaryTalkAction", secondary, kSecondaryTalkActionNames, &k.secondaryTalkAction))
    return false;

  if (m_s.deviceType != ROLE_TB220) return true;
  std::string flasher;
  if (!JSONSerialization::ReadString(c, element, "usbFlasherMode", flasher, opt)) return false;
  if (Member(element, "usbFlasherMode") && !Convert("usbFlasherMode", flasher, kUsbFlasherModeNames, &k.usbFlasherMode))
    return false;
  bool stackedRequired = false;
  // Full documents start from an empty label and a disabled stacked key, since the two members may
  // be missing and would otherwise keep the values of the role before.
  if (!m_partial) {
    k.stackedKeyLabel.clear();
    k.stackedKeyEnabled = false;
    // Two or more connections make the keyset a stacked one, and then both members are required.
    // With connections 12 and 15 a missing label is an error; with 12 alone both may be absent and
    // stay empty and false.
    stackedRequired = k.connections.size() >= 2;
  }
  return JSONSerialization::ReadString(c, element, "stackedKeyLabel", k.stackedKeyLabel, !stackedRequired) &&
         JSONSerialization::ReadBool(c, element, "stackedKeyEnabled", k.stackedKeyEnabled, !stackedRequired);
}

// Missing ports are accepted even from a full document and leave the present ones as they are. A
// list that is present must, in a full document, have one entry for each port.
bool KestrovaRoleSettings::Reader::ReadGpios(const JSONValue& value) {
  const JSONValue* array = Member(value, "gpios");
  if (!array) return true;
  size_t count = m_s.gpios.size();
  if (!array->IsArray() || (!m_partial && array->Size() != count)) {
    JSONSerialization::LogWrongType(m_context, "gpios", "Array");
    return false;
  }
  size_t half = count / 2;
  // Catches a port listed twice. With the exact size required of a full document, this also proves
  // that no port was left out.
  std::vector<bool> seen(count, false);
  for (const JSONValue& element : array->GetArray()) {
    int32_t hwIndex = 0;
    std::string type;
    if (!JSONSerialization::ReadInt(m_context, element, "hwIndex", hwIndex, false) ||
        !JSONSerialization::ReadString(m_context, element, "type", type, false))
      return false;
    // hwIndex counts within one kind, so the limit is half the ports: a TK-220 has 6, and only 0
    // to 2 are accepted for either kind.
    if (hwIndex < 0 || static_cast<size_t>(hwIndex) >= half) {
      JSONSerialization::LogWrongType(m_context, "hwIndex", "Out of range");
      return false;
    }
    size_t position;
    if (type == "opto") {
      position = static_cast<size_t>(hwIndex);
    } else if (type == "relay") {
      // The reverse of the split in PopulateDefaults: relay 1 of a TS-440 is at 4 + 1 = 5.
      position = half + static_cast<size_t>(hwIndex);
    } else {
      JSONSerialization::LogWrongType(m_context, "type", "opto or relay");
      return false;
    }
    // Checked before the events are read, so a repeated entry does not merge into the port a
    // second time.
    if (seen[position]) {
      JSONSerialization::LogWrongType(m_context, "gpios", "Repeated data");
      return false;
    }
    seen[position] = true;
    if (!ReadGpioEvents(element, m_s.gpios[position])) return false;
  }
  return true;
}

bool KestrovaRoleSettings::Reader::ReadGpioEvents(const JSONValue& element, RoleGpio& gpio) {
  const JSONValue* events = Member(element, "events");
  if (!events) {
    JSONSerialization::LogMissingField(m_context, "events");
    return false;
  }
  if (!events->IsArray()) {
    JSONSerialization::LogWrongType(m_context, "events", "Array");
    return false;
  }
  // When a full document lists a different number of events, the port is first set back to its
  // fixed positions. A relay given just a talk event has 1 against 3, so all three are reset, and
  // call ends without connections. A partial document skips this, and call keeps what it had.
  if (!m_partial && events->Size() != gpio.events.size()) {
    static const ZEL::gpio_state kValues[] = {ZEL::GPIO_NONE, ZEL::GPIO_TALK, ZEL::GPIO_CALL};
    // The number of events does not change here: an opto stops after position 0, a relay goes
    // through all three.
    for (size_t i = 0; i < gpio.events.size() && i < 3; ++i) {
      gpio.events[i].type = i == 0 ? localKeyPress : connection;
      gpio.events[i].value = kValues[i];
      gpio.events[i].connections.clear();
    }
  }
  for (const JSONValue& event : events->GetArray()) {
    if (!ReadGpioEvent(event, gpio)) return false;
  }
  return true;
}

// Decides the state first, from "value" or "values", and then where it goes by the type: a local
// key press fills position 0, a connection fills only the conferences at position 1 or 2.
bool KestrovaRoleSettings::Reader::ReadGpioEvent(const JSONValue& element, RoleGpio& gpio) {
  const std::string& c = m_context;
  bool opto = gpio.type == RoleGpio::OPTO;
  RoleGpioEvent& first = gpio.events[0];
  ZEL::gpio_state state = ZEL::GPIO_NONE;
  std::string text;
  int parsed;
  const JSONValue* values = Member(element, "values");
  // A known name in "value" wins over a "values" list. An unknown one is passed over, and for an
  // opto the list is tried next.
  if (Member(element, "value") && JSONSerialization::ReadString(c, element, "value", text, true) &&
      kGpioStateNames.ValueOf(text, &parsed)) {
    state = static_cast<ZEL::gpio_state>(parsed);
  } else if (opto && values && values->IsArray()) {
    state = ZEL::GPIO_SEVERAL;
  } else {
    // Logged without failing at this point, and the state stays GPIO_NONE: a local key press then
    // becomes no action, while a connection event is refused further down.
    JSONSerialization::LogMissingField(c, "value or values");
  }

  std::string type;
  if (!JSONSerialization::ReadString(c, element, "type", type, false)) return false;
  if (type == "localKeyPress") {
    // Talk and call describe what happens on a connection, so they have no meaning for a key
    // press.
    if (state == ZEL::GPIO_TALK || state == ZEL::GPIO_CALL) {
      JSONSerialization::LogWrongType(c, "value", "local key press");
      return false;
    }
    if (state == ZEL::GPIO_SEVERAL) {
      std::vector<ZEL::gpio_state> list;
      // The list is certain to be there only if GPIO_SEVERAL was chosen because of it; a state
      // that came from a name gives no such certainty, so presence and type are checked again.
      bool ok = values != nullptr;
      if (ok && !values->IsArray()) {
        JSONSerialization::LogWrongType(c, "values", "array");
        ok = false;
      }
      for (rapidjson::SizeType i = 0; ok && i < values->Size(); ++i) {
        const JSONValue& v = (*values)[i];
        if (!v.IsString()) {
          JSONSerialization::LogWrongType(c, "values", "array of string");
          // No action is expressed by an empty list, and talk and call belong to connection
          // events, so none of the three may be listed.
          ok = false;
        } else if (!kGpioStateNames.ValueOf(v.GetString(), &parsed) || parsed == ZEL::GPIO_NONE ||
                   parsed == ZEL::GPIO_TALK || parsed == ZEL::GPIO_CALL) {
          JSONSerialization::LogWrongType(c, "values", "valid ZEL::gpio_state");
          ok = false;
        } else {
          list.push_back(static_cast<ZEL::gpio_state>(parsed));
        }
      }
      if (!ok) {
        JSONSerialization::LogWrongType(c, "states", "array");
        return false;
      }
      // Sorted because the lists are compared in order; the same actions in another order must
      // give equal settings.
      std::sort(list.begin(), list.end());
      // One listed action is that action, none is no action: the written form
      // of an opto lists every value, so this is what reads back equal.
      if (list.empty()) {
        state = ZEL::GPIO_NONE;
      } else if (list.size() == 1) {
        state = list[0];
      }
      // Stored for a list of one as well, next to the plain state, which matches what the branch
      // for a single "value" stores for an opto.
      first.values.swap(list);
    } else if (opto) {
      // The list replaces, never accumulates: merging the same document twice
      // must leave the same settings.
      first.values.clear();
      if (state != ZEL::GPIO_NONE) first.values.push_back(state);
    }
    // Set last, after every check of this branch, so a refused key press leaves the event
    // unchanged.
    first.value = state;
    return true;
  }
  if (type == "connection") {
    // GPIO_TALK gives 1 and GPIO_CALL 2; any other state gives 0, which belongs to the key press
    // and is refused. An opto has one event, so 1 and 2 are past its end and are refused as well.
    size_t index = state == ZEL::GPIO_TALK ? 1 : state == ZEL::GPIO_CALL ? 2 : 0;
    if (index == 0 || index >= gpio.events.size()) {
      JSONSerialization::LogWrongType(c, "value", "connection");
      return false;
    }
    // The list is required even in a partial document, since a connection event without it would
    // say nothing. Any nonzero key is accepted here, unlike the keysets, which need static ones.
    if (!ReadConnections(c, element, "connections", gpio.events[index].connections, false, ANY_CONFERENCE)) {
      JSONSerialization::LogWrongType(c, "connections", "array");
      return false;
    }
    return true;
  }
  JSONSerialization::LogWrongType(c, "type", "localKeyPress or connection, not \"" + type + "\"");
  return false;
}

// Failure is lasting: once valid is false, later calls return at once, even for a good document,
// and a new object is needed. As the merge happens in place, a caller that may need the old
// settings should clone them first.
bool KestrovaRoleSettings::Deserialize(const std::string& context, const JSONValue& value, bool allowPartial) {
  if (!valid || !value.IsObject()) {
    valid = false;
    return false;
  }
  Reader reader(*this, context, allowPartial);
  valid = reader.Run(value);
  return valid;
}

// --- interfaces --------------------------------------------------------------

namespace {

// The index has to equal the position in the array, so entries cannot be reordered or left out.
// The range is checked separately only to give a log line of its own.
bool ReadIndex(const std::string& c, const JSONValue& element, const char* member, int position, int count) {
  int32_t index = 0;
  if (!JSONSerialization::ReadInt(c, element, member, index, false)) return false;
  if (index < 0 || index >= count) {
    JSONSerialization::LogWrongType(c, member, "Out of range");
    return false;
  }
  if (index != position) {
    JSONSerialization::LogWrongType(c, member, "Unexpected index");
    return false;
  }
  return true;
}

// A gain may come as text or as a whole number: -3 is stored as "-3". The number 0 leaves out as
// it was, and GainValue turns an empty text into 0.
bool ReadGainText(const std::string& c, const JSONValue& port, const char* member, std::string& out) {
  const JSONValue* v = Member(port, member);
  if (v && v->IsInt()) {
    if (v->GetInt() != 0) out = std::to_string(v->GetInt());
    return true;
  }
  return JSONSerialization::ReadString(c, port, member, out, true);
}

bool ReadPort(const std::string& c, const JSONValue& element, int position, RoleInterface::Type type,
              RoleInterfacePort& port) {
  // Ports have no partial form: members are required unless read by ReadGainText. A list with more
  // than one connection is refused, because the store takes a single conference for a port.
  if (!ReadIndex(c, element, "portIndex", position, 2)) return false;
  port.portIndex = position;
  if (!JSONSerialization::ReadString(c, element, "label", port.label, false) ||
      !JSONSerialization::ReadBool(c, element, "pgmOutputEnabled", port.pgmOutputEnabled, false) ||
      !JSONSerialization::ReadBool(c, element, "gpoTriggerEnabled", port.gpoTriggerEnabled, false) ||
      !JSONSerialization::ReadBool(c, element, "voxEnabled", port.voxEnabled, false) ||
      !JSONSerialization::ReadInt(c, element, "voxOffDelayMs", port.voxOffDelayMs, false) ||
      !ReadConnections(c, element, "connections", port.connections, false, STATIC_CONFERENCE) ||
      port.connections.size() > 1 || !ReadGainText(c, element, "inputGain", port.inputGain) ||
      !ReadGainText(c, element, "outputGain", port.outputGain))
    return false;
  // Only a TL-222 has a mode and the two rmk flags; ApplyInterfaces makes the same distinction
  // when it writes them.
  if (type != RoleInterface::TL222) return true;
  std::string mode;
  int v;
  if (!JSONSerialization::ReadString(c, element, "mode", mode, false)) return false;
  if (!kMode2WNames.ValueOf(mode, &v)) {
    JSONSerialization::LogWrongType(c, "mode", "known name, not \"" + mode + "\"");
    return false;
  }
  port.mode = static_cast<ZEL::Mode2W>(v);
  return JSONSerialization::ReadBool(c, element, "rmkInputEnabled", port.rmkInputEnabled, false) &&
         JSONSerialization::ReadBool(c, element, "rmkOutputEnabled", port.rmkOutputEnabled, false);
}

// The parameter is a reference to an array of exactly three, so the compiler rejects a caller with
// another size. On failure the interfaces before the bad one are already filled, and the caller
// must not use them.
bool ReadInterfaces(const std::string& c, const JSONValue& document, RoleInterface (&interfaces)[3]) {
  const JSONValue* array = Member(document, "interfaces");
  if (!array) {
    JSONSerialization::LogMissingField(c, "interfaces");
    return false;
  }
  if (!array->IsArray()) {
    JSONSerialization::LogWrongType(c, "interfaces", "Array");
    return false;
  }
  if (array->Size() != 3) {
    JSONSerialization::LogWrongType(c, "interfaces", "Size mismatch on allowPartial");
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    const JSONValue& element = (*array)[static_cast<rapidjson::SizeType>(i)];
    if (!ReadIndex(c, element, "interfaceIndex", i, 3)) return false;
    std::string type;
    if (!JSONSerialization::ReadString(c, element, "type", type, false)) return false;
    RoleInterface& ri = interfaces[i];
    ri.interfaceIndex = i;
    // An empty place needs no ports; its entry must still be in the array so that the positions
    // stay right.
    if (type == "none") {
      ri.type = RoleInterface::NONE;
      continue;
    }
    if (type == "TL-222") {
      ri.type = RoleInterface::TL222;
    } else if (type == "TL-442") {
      ri.type = RoleInterface::TL442;
    } else {
      return false;
    }
    const JSONValue* ports = Member(element, "ports");
    if (!ports) {
      JSONSerialization::LogMissingField(c, "ports");
      return false;
    }
    if (!ports->IsArray()) {
      JSONSerialization::LogWrongType(c, "ports", "Array");
      return false;
    }
    if (ports->Size() != 2) {
      JSONSerialization::LogWrongType(c, "ports", "Size mismatch on allowPartial");
      return false;
    }
    for (int p = 0; p < 2; ++p) {
      if (!ReadPort(c, (*ports)[static_cast<rapidjson::SizeType>(p)], p, ri.type, ri.ports[p])) return false;
    }
  }
  return true;
}

// Gives 0 for an empty text and for a number that does not fit. Conversion stops at the first
// character that is no digit: "-12" gives -12, and a text without a leading number gives 0.
int32_t GainValue(const std::string& text) {
  if (text.empty()) return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise turn a good gain into 0.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // long has 64 bits on some platforms, where 3000000000 raises no error, so the 32-bit range is
  // tested separately.
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

// False means that this device has no such interfaces, and the document is then untouched. For a
// TS-440 the result is true whether or not the interfaces could be read, so it does not tell that
// anything was applied.
bool KestrovaRoleSettings::ApplyInterfaces(bool apply, const std::string& context, JSONValue& document,
                                           ModulePortStore& store) const {
  if (deviceType != ROLE_TS440) return false;
  RoleInterface interfaces[3];
  for (int i = 0; i < 3; ++i) {
    interfaces[i].interfaceIndex = i;
    interfaces[i].ports[1].portIndex = 1;
  }
  // The whole list is read before the first write, so a fault in the third interface leaves the
  // store as it was. With apply false the reading still takes place, for its log lines, and the
  // store is not touched.
  if (ReadInterfaces(context, document, interfaces) && apply) {
    for (int slot = 0; slot < 3; ++slot) {
      const RoleInterface& ri = interfaces[slot];
      // Both ports get the module type -1, and the other port settings in the store are left
      // alone.
      if (ri.type == RoleInterface::NONE) {
        store.SetPortModuleType(slot, 0, -1);
        store.SetPortModuleType(slot, 1, -1);
        continue;
      }
      store.SetModuleType(slot, ri.type);
      for (int p = 0; p < 2; ++p) {
        const RoleInterfacePort& port = ri.ports[p];
        store.SetPortLabel(slot, p, port.label);
        store.SetPortInGain(slot, p, GainValue(port.inputGain));
        store.SetPortOutGain(slot, p, GainValue(port.outputGain));
        // The store holds the opposite sense: an enabled output is written as mute false.
        store.SetPortPgmMute(slot, p, !port.pgmOutputEnabled);
        // ReadPort lets through one connection at most, so the first is the whole list. 0 stands
        // for none and cannot be a real key, because KeyFits refuses it.
        store.SetPortConference(slot, p, port.connections.empty() ? 0 : port.connections[0].GetId());
        store.SetPortVoxOffDelay(slot, p, port.voxOffDelayMs);
        store.SetPortVoxEnabled(slot, p, port.voxEnabled);
        store.SetPortGpoTriggerEnabled(slot, p, port.gpoTriggerEnabled);
        if (ri.type == RoleInterface::TL222) {
          store.SetPortMode(slot, p, port.mode);
          store.SetPortRmkIn(slot, p, port.rmkInputEnabled);
          store.SetPortRmkOut(slot, p, port.rmkOutputEnabled);
        }
      }
    }
  }
  // Removed after a failed read too, and with apply false. Pointers into the document taken before
  // this call should not be used afterwards.
  if (document.IsObject()) document.RemoveMember("interfaces");
  return true;
}

// ---------------------------------------------------------------------------
// OtherRoleSettings

OtherRoleSettings::OtherRoleSettings(int deviceType) : m_deviceType(deviceType) {}

void OtherRoleSettings::Serialize(JSONValue& value, JSONAllocator& allocator) const {
  if (!m_valid) {
    FC_TRACE(FC_TRACE_ERROR, kRoleSettingsCategory, "Could not serialize the role since it's not valid");
    return;
  }
  // Before any document has been read, the result is an empty object.
  value.SetObject();
  // A deep copy into the caller's allocator, so the result does not depend on these settings
  // staying alive.
  if (m_document) value.CopyFrom(*m_document, allocator);
}

// Takes the document without interpreting it, so context and partial flag have no effect: a new
// document replaces the old one and is not merged. As with the Kestrova settings, a value that is
// no object makes the settings invalid for good.
bool OtherRoleSettings::Deserialize(const std::string&, const JSONValue& value, bool) {
  m_valid = m_valid && value.IsObject();
  if (m_valid) {
    // The copy has its own allocator, so it stays good after the caller's document is gone. It is
    // finished before the swap, and the old document is freed at the end of the block.
    std::unique_ptr<JSONDocument> copy(new JSONDocument());
    copy->CopyFrom(value, copy->GetAllocator());
    m_document.swap(copy);
  }
  return m_valid;
}

// The document is held by a unique pointer, which cannot be copied, so a second document is built
// by hand and the two objects share nothing. The valid flag goes along, so a clone of failed
// settings is failed too. The caller owns the result.
Config::RoleSettings* OtherRoleSettings::Clone() const {
  OtherRoleSettings* clone = new OtherRoleSettings(m_deviceType);
  clone->m_valid = m_valid;
  if (m_document) {
    clone->m_document.reset(new JSONDocument());
    clone->m_document->CopyFrom(*m_document, clone->m_document->GetAllocator());
  }
  return clone;
}
