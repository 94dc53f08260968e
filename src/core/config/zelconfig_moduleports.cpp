// The interface-module port settings of zel.ini and their reports to the
// device's REST API.
#include <boost/assert.hpp>
#include <memory>

#include "core/config/moduleportstore.h"
#include "core/config/zelconfig.h"
#include "core/roles/roleenums.h"
#include "http/client.h"
#include "twfc/fcconfig.h"
#include "twfc/fctrace.h"

namespace {

// The order is slot first, then port, with two entries per slot, because PortIndex() computes the
// position as port + 2 * slot. Slot 2, port 1 gives 5 and so "Module3PortB". Moving an entry would
// attach a port's stored settings to another port.
const char* const SECTIONS_REMOTE_PORTS[] = {"Module1PortA", "Module1PortB", "Module2PortA",
                                             "Module2PortB", "Module3PortA", "Module3PortB"};
// Takes the array by reference, so the length is deduced at compile time and a plain pointer is
// rejected instead of giving a wrong count.
template <typename T, size_t N>
constexpr size_t countof(T (&)[N]) {
  return N;
}
// Slot 1, port 0 gives 2. A port of -1 in slot 0 becomes 255 through the mask, which lies past the
// six names and trips the assertion in SectionOf(). The port must be 0 or 1: port 2 of slot 0
// would also give 2 and so name slot 1's first port.
size_t PortIndex(int slotIndex, int portIndex) { return static_cast<size_t>((portIndex + 2 * slotIndex) & 0xFF); }

// The one section whose keys IniWriter::SetConfig() stores, and the one GetPgmMute() reads. It
// carries no slot or port and is separate from the six sections above.
const char kModulePort[] = "ModulePort";

// Sends one request and waits for its end; the answer is not examined: the
// setting is stored whatever the device says.
void Send(const ZELConfig::ModulePortReport& report, http::RequestMethod method, const std::string& uri,
          JSONDocument& body) {
  http::RequestBuilder builder;
  builder.m_method = method;
  builder.m_uri = uri;
  builder.AddHeader("Content-Type", "application/json");
  // The body becomes text here, so callers must have added their members before they call.
  builder.SetData(JSONUtils::ToString(body));
  http::Request request(builder);
  // The unique_ptr owns the returned response and frees it when the function ends. Nothing
  // dereferences it, so an absent response needs no check here.
  std::unique_ptr<http::ResponseContext> response(report.client->SendRequest(report.host, report.port, request));
}

// A new document holds null, and AddMember() requires an object, hence the SetObject() before
// anything is added.
JSONDocument Body() {
  JSONDocument body;
  body.SetObject();
  return body;
}

// Posts {"target": "/api/1/connections/<key>"} to the port's URI with the action appended. The
// action brings its own leading slash, as in "/join".
void SendConnection(const ZELConfig::ModulePortReport& report, const std::string& portUri, const char* action,
                    uint32_t key) {
  JSONDocument body = Body();
  JSONValue target;
  std::string uri = "/api/1/connections/" + std::to_string(key);
  // The form with an allocator copies the text into the document, so the value does not depend on
  // the local string.
  target.SetString(uri.data(), static_cast<rapidjson::SizeType>(uri.size()), body.GetAllocator());
  body.AddMember("target", target, body.GetAllocator());
  Send(report, http::POST, portUri + action, body);
}

}  // namespace

// Slots 0 to 2 and ports 0 and 1 are the valid range. The getters and setters of the port settings
// come through here, so the mapping from port to section lives in one place.
std::string ZELConfig::SectionOf(int slotIndex, int portIndex) {
  BOOST_ASSERT(PortIndex(slotIndex, portIndex) < countof(SECTIONS_REMOTE_PORTS));
  return SECTIONS_REMOTE_PORTS[PortIndex(slotIndex, portIndex)];
}

// The ids are nested in base 256: interface = device * 256 + slot, port id = interface * 256 +
// port. Device 1, slot 2, port 1 gives interface 258 and port id 66049. The arithmetic is 64 bits
// wide because a device id of 32768 would already take the port id past the range of a signed
// 32-bit number.
std::string ZELConfig::MakePortURI(int slot, int port) const {
  const int64_t device = GetDeviceId();
  const int64_t interface = device * 256 + slot;
  return "/api/1/devices/" + std::to_string(device) + "/interfaces/" + std::to_string(interface) + "/ports/" +
         std::to_string(interface * 256 + port);
}

// Reads the type from the slot's first port alone; SetModuleType() writes it to both. -1 stands
// for no stored type.
int32_t ZELConfig::GetModuleType(int slot) const { return m_zelIni->GetInt(SectionOf(slot, 0), "moduleType", -1); }
// The third argument is what a missing entry reads as. The setters compare with this result, so
// setting a port without an entry to the default writes and reports nothing.
int32_t ZELConfig::GetPortMode(int slot, int port) const { return m_zelIni->GetInt(SectionOf(slot, port), "mode", 0); }
bool ZELConfig::GetPortRmkIn(int slot, int port) const {
  return m_zelIni->GetBool(SectionOf(slot, port), "RMKin", true);
}
bool ZELConfig::GetPortRmkOut(int slot, int port) const {
  return m_zelIni->GetBool(SectionOf(slot, port), "RMKout", true);
}
int32_t ZELConfig::GetPortInGain(int slot, int port) const {
  return m_zelIni->GetInt(SectionOf(slot, port), "ingain", 0);
}
int32_t ZELConfig::GetPortOutGain(int slot, int port) const {
  return m_zelIni->GetInt(SectionOf(slot, port), "outgain", 0);
}
// A port without an entry counts as muted.
bool ZELConfig::GetPortPgmMute(int slot, int port) const {
  return m_zelIni->GetBool(SectionOf(slot, port), "PGMMute", true);
}
// 0 means no conference. The store holds a signed number, and the casts here and in
// SetPortConference() undo each other: key 2147483649 is stored as -2147483647 and comes back
// unchanged.
uint32_t ZELConfig::GetPortConference(int slot, int port) const {
  return static_cast<uint32_t>(m_zelIni->GetInt(SectionOf(slot, port), "confId", 0));
}
int32_t ZELConfig::GetPortVoxOffDelay(int slot, int port) const {
  return m_zelIni->GetInt(SectionOf(slot, port), "vosOffDelay", 500);
}
bool ZELConfig::GetPortVoxEnabled(int slot, int port) const {
  return m_zelIni->GetBool(SectionOf(slot, port), "vosEnabled", false);
}
bool ZELConfig::GetPortGpoTriggerEnabled(int slot, int port) const {
  return m_zelIni->GetBool(SectionOf(slot, port), "gpoTriggerEnabled", true);
}
std::string ZELConfig::GetPortLabel(int slot, int port) const {
  return m_zelIni->GetString(SectionOf(slot, port), "label", "");
}

// An unchanged type returns early and so keeps the settings of both ports. A changed one clears
// both, since SetPortModuleType() drops the whole section.
void ZELConfig::SetModuleType(int slot, int type) {
  if (GetModuleType(slot) == type) return;
  SetPortModuleType(slot, 0, type);
  SetPortModuleType(slot, 1, type);
}

// Makes no comparison first: even the same type resets the port, so its mode, gains, label and
// conference read as their defaults afterwards.
void ZELConfig::SetPortModuleType(int slot, int port, int type) {
  const std::string section = SectionOf(slot, port);
  // This must come before the type is written, or it would remove the new type too. With -1 the
  // section stays absent, which GetModuleType() reads back as -1.
  m_zelIni->RemoveSection(section);
  if (type != -1) m_zelIni->SetInt(section, "moduleType", type);
}

// Completes the caller's body with "res", the URI of the port concerned, and sends it. The request
// path is the same for every port, so "res" is what tells them apart. The body must already be a
// JSON object, as Body() creates it.
void ZELConfig::SendPortsUpdate(const ModulePortReport& report, int slot, int port, JSONDocument& body) {
  const std::string res = MakePortURI(slot, port);
  JSONValue value;
  value.SetString(res.data(), static_cast<rapidjson::SizeType>(res.size()), body.GetAllocator());
  body.AddMember("res", value, body.GetAllocator());
  Send(report, http::PUT, "/api/1/devices/0/interfaces/ports", body);
}

namespace {

// The steps every port setter shares once the value differs and is stored:
// the report of one member, when there is somewhere to report to.
template <typename T>
void ReportMember(ZELConfig& config, const ZELConfig::ModulePortReport* report, int slot, int port, const char* member,
                  const T& value) {
  // By now the value is stored, so a missing report or client skips the message without undoing
  // the change.
  if (!report || !report->client) return;
  JSONDocument body = Body();
  // StringRef() keeps a pointer to the name instead of copying it, so the name must outlive the
  // body; the callers pass literals.
  body.AddMember(rapidjson::StringRef(member), JSONValue(value), body.GetAllocator());
  config.SendPortsUpdate(*report, slot, port, body);
}

}  // namespace

void ZELConfig::SetPortMode(const ModulePortReport* report, int slot, int port, int32_t mode) {
  // The mode comes from the host or a web page: one without a name is
  // refused before it is stored or reported.
  const char* name = Config::kMode2WNames.NameOf(mode);
  // NameOf() gives null for a number outside the table. The check comes before the comparison, so
  // even a stored number without a name is refused when set again.
  if (name == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "Roles", "ZELConfig::SetPortMode() refused " << mode << ": not a 2-wire mode");
    return;
  }
  if (GetPortMode(slot, port) == mode) return;
  m_zelIni->SetInt(SectionOf(slot, port), "mode", mode);
  if (!report || !report->client) return;
  JSONDocument body = Body();
  // The file keeps the number while the report carries its name. The name is referenced, not
  // copied, and is used up when SendPortsUpdate() returns.
  body.AddMember("mode", rapidjson::StringRef(name), body.GetAllocator());
  SendPortsUpdate(*report, slot, port, body);
}

// Shows the pattern of the simple setters: compare with the effective value, store under the INI
// key, then report under the API's own member name. The two names differ, here "RMKin" and
// "rmkInputEnabled".
void ZELConfig::SetPortRmkIn(const ModulePortReport* report, int slot, int port, bool enabled) {
  if (GetPortRmkIn(slot, port) == enabled) return;
  m_zelIni->SetBool(SectionOf(slot, port), "RMKin", enabled);
  ReportMember(*this, report, slot, port, "rmkInputEnabled", enabled);
}

void ZELConfig::SetPortRmkOut(const ModulePortReport* report, int slot, int port, bool enabled) {
  if (GetPortRmkOut(slot, port) == enabled) return;
  m_zelIni->SetBool(SectionOf(slot, port), "RMKout", enabled);
  ReportMember(*this, report, slot, port, "rmkOutputEnabled", enabled);
}

void ZELConfig::SetPortInGain(const ModulePortReport* report, int slot, int port, int32_t gain) {
  if (GetPortInGain(slot, port) == gain) return;
  m_zelIni->SetInt(SectionOf(slot, port), "ingain", gain);
  ReportMember(*this, report, slot, port, "inputGain", gain);
}

void ZELConfig::SetPortOutGain(const ModulePortReport* report, int slot, int port, int32_t gain) {
  if (GetPortOutGain(slot, port) == gain) return;
  m_zelIni->SetInt(SectionOf(slot, port), "outgain", gain);
  ReportMember(*this, report, slot, port, "outputGain", gain);
}

void ZELConfig::SetPortPgmMute(const ModulePortReport* report, int slot, int port, bool mute) {
  if (GetPortPgmMute(slot, port) == mute) return;
  m_zelIni->SetBool(SectionOf(slot, port), "PGMMute", mute);
  // The API's member has the opposite sense of the stored one: a mute of true is reported as
  // pgmOutputEnabled false.
  ReportMember(*this, report, slot, port, "pgmOutputEnabled", !mute);
}

void ZELConfig::SetPortVoxOffDelay(const ModulePortReport* report, int slot, int port, int32_t delayMs) {
  if (GetPortVoxOffDelay(slot, port) == delayMs) return;
  m_zelIni->SetInt(SectionOf(slot, port), "vosOffDelay", delayMs);
  if (!report || !report->client) return;
  JSONDocument body = Body();
  // The API expects the delay inside an object, as in {"vox": {"delay": 200}}. ReportMember() adds
  // a single plain value, so the body is built here.
  JSONValue vox(rapidjson::kObjectType);
  vox.AddMember("delay", JSONValue(delayMs), body.GetAllocator());
  body.AddMember("vox", vox, body.GetAllocator());
  SendPortsUpdate(*report, slot, port, body);
}

void ZELConfig::SetPortVoxEnabled(const ModulePortReport* report, int slot, int port, bool enabled) {
  if (GetPortVoxEnabled(slot, port) == enabled) return;
  m_zelIni->SetBool(SectionOf(slot, port), "vosEnabled", enabled);
  if (!report || !report->client) return;
  JSONDocument body = Body();
  JSONValue vox(rapidjson::kObjectType);
  // The stored flag is reported as a word, "adaptive" for true and "disabled" for false, inside
  // the same "vox" object the delay uses.
  vox.AddMember("state", rapidjson::StringRef(enabled ? "adaptive" : "disabled"), body.GetAllocator());
  body.AddMember("vox", vox, body.GetAllocator());
  SendPortsUpdate(*report, slot, port, body);
}

void ZELConfig::SetPortGpoTriggerEnabled(const ModulePortReport* report, int slot, int port, bool enabled) {
  if (GetPortGpoTriggerEnabled(slot, port) == enabled) return;
  m_zelIni->SetBool(SectionOf(slot, port), "gpoTriggerEnabled", enabled);
  ReportMember(*this, report, slot, port, "gpoTriggerEnabled", enabled);
}

void ZELConfig::SetPortLabel(const ModulePortReport* report, int slot, int port, const std::string& label) {
  // A missing label reads as empty, so setting an empty label on such a port ends here.
  if (GetPortLabel(slot, port) == label) return;
  // A label with a line break is refused by the store (logged there) and
  // then not reported either.
  if (!m_zelIni->SetString(SectionOf(slot, port), "label", label)) return;
  if (!report || !report->client) return;
  JSONDocument body = Body();
  JSONValue value;
  value.SetString(label.data(), static_cast<rapidjson::SizeType>(label.size()), body.GetAllocator());
  body.AddMember("label", value, body.GetAllocator());
  SendPortsUpdate(*report, slot, port, body);
}

// Moving from conference 10 to 20 posts a leave for 10, stores 20 and posts a join for 20. A new
// key of 0 sends just the leave, and a stored 0 just the join. The answers are not examined, so a
// failed leave does not hold back the join.
void ZELConfig::SetPortConference(const ModulePortReport* report, int slot, int port, uint32_t conferenceKey) {
  // Read before the new key overwrites it, since the leave request has to name the old conference.
  const uint32_t stored = GetPortConference(slot, port);
  if (stored == conferenceKey) return;
  const bool reporting = report && report->client;
  // Both requests share this URI; without a client it stays empty and is not used.
  const std::string portUri = reporting ? MakePortURI(slot, port) : std::string();
  if (reporting && stored != 0) SendConnection(*report, portUri, "/leave", stored);
  m_zelIni->SetInt(SectionOf(slot, port), "confId", static_cast<int32_t>(conferenceKey));
  if (reporting && conferenceKey != 0) SendConnection(*report, portUri, "/join", conferenceKey);
}

// True means the setting is accepted, which includes unchanged values and some entries that are
// not stored; false means an unknown name or a value of the wrong type.
bool ZELConfig::IniWriter::SetConfig(const std::string& section, const std::string& key, const JSONValue& value) {
  if (section == kModulePort) {
    // These defaults must agree with whoever reads the section. A value equal to the default is
    // not written when the entry is missing, so a reader with another default would see something
    // else. PGMMute, for one, is true here and in GetPgmMute().
    static const struct {
      const char* key;
      int32_t defaultValue;
    } kInts[] = {{"mode", 0}, {"ingain", 0}, {"outgain", 0}, {"vosOffDelay", 500}};
    static const struct {
      const char* key;
      bool defaultValue;
    } kBools[] = {{"vosEnabled", false}, {"RMKin", true}, {"RMKout", true}, {"PGMMute", true}};
    for (const auto& k : kInts) {
      if (key != k.key) continue;
      // IsInt() also turns down numbers beyond 32 bits and those written with a decimal point,
      // such as 1.0.
      if (!value.IsInt()) return false;
      if (m_config->GetInt(section, key, k.defaultValue) != value.GetInt())
        m_config->SetInt(section, key, value.GetInt());
      return true;
    }
    for (const auto& k : kBools) {
      if (key != k.key) continue;
      if (!value.IsBool()) return false;
      // Comparing first avoids a write when nothing changes: RMKin true on an empty section is
      // accepted and leaves the store as it was.
      if (m_config->GetBool(section, key, k.defaultValue) != value.GetBool()) {
        m_config->SetBool(section, key, value.GetBool());
      }
      return true;
    }
    // Accepted without being stored, so the sender gets success for a label.
    if (key == "label") return true;
    FC_TRACE(FC_TRACE_ERROR, "Config", "Skipping unsupported setConfig " << key << " in section " << section);
    return false;
  }
  // Entries of these three sections are acknowledged but not written here; other sections are
  // rejected.
  return section == "Connection" || section == "Audio" || section == "General";
}

bool ZELConfig::IniWriter::GetPgmMute() const { return m_config->GetBool(kModulePort, "PGMMute", true); }

// ---------------------------------------------------------------------------

ZELConfigPortStore::ZELConfigPortStore(ZELConfig& config) : m_config(config) {}

// The two module type methods need no report argument, because their ZELConfig counterparts send
// nothing themselves.
void ZELConfigPortStore::SetModuleType(int slot, int type) { m_config.SetModuleType(slot, type); }
void ZELConfigPortStore::SetPortModuleType(int slot, int port, int type) {
  m_config.SetPortModuleType(slot, port, type);
}
// The null report, here and in the methods below, makes the change local: the setter stores the
// value and sends no request. A label the store refuses is dropped without a result to the caller.
void ZELConfigPortStore::SetPortLabel(int slot, int port, const std::string& label) {
  m_config.SetPortLabel(nullptr, slot, port, label);
}
void ZELConfigPortStore::SetPortInGain(int slot, int port, int32_t gain) {
  m_config.SetPortInGain(nullptr, slot, port, gain);
}
void ZELConfigPortStore::SetPortOutGain(int slot, int port, int32_t gain) {
  m_config.SetPortOutGain(nullptr, slot, port, gain);
}
void ZELConfigPortStore::SetPortPgmMute(int slot, int port, bool mute) {
  m_config.SetPortPgmMute(nullptr, slot, port, mute);
}
// With no report, a changed key is stored but neither a leave nor a join goes out.
void ZELConfigPortStore::SetPortConference(int slot, int port, uint32_t key) {
  m_config.SetPortConference(nullptr, slot, port, key);
}
void ZELConfigPortStore::SetPortVoxOffDelay(int slot, int port, int32_t delayMs) {
  m_config.SetPortVoxOffDelay(nullptr, slot, port, delayMs);
}
void ZELConfigPortStore::SetPortVoxEnabled(int slot, int port, bool enabled) {
  m_config.SetPortVoxEnabled(nullptr, slot, port, enabled);
}
void ZELConfigPortStore::SetPortGpoTriggerEnabled(int slot, int port, bool enabled) {
  m_config.SetPortGpoTriggerEnabled(nullptr, slot, port, enabled);
}
// The check for a named mode still applies, so an unknown number leaves the stored mode as it was.
void ZELConfigPortStore::SetPortMode(int slot, int port, int mode) { m_config.SetPortMode(nullptr, slot, port, mode); }
void ZELConfigPortStore::SetPortRmkIn(int slot, int port, bool enabled) {
  m_config.SetPortRmkIn(nullptr, slot, port, enabled);
}
void ZELConfigPortStore::SetPortRmkOut(int slot, int port, bool enabled) {
  m_config.SetPortRmkOut(nullptr, slot, port, enabled);
}
