/*
 * Implements the versioned records that the presence items hold. A local change goes through a
 * setter, which stores the value and then calls MarkChanged to raise the version and tell the
 * owning item. A record from the host goes through Merge, which asks AcceptsVersion first, then
 * exchanges contents and version without telling the delegate. The constructors used by items
 * start at version 0, merge and attach the delegate last. Nothing here locks a record, so the
 * caller must hold the item type's data lock; only the role settings factory slot has a lock of
 * its own.
 */
#include "presence/itemdata.h"

#include <boost/assert.hpp>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "presence/names.h"
#include "twfc/fctrace.h"

// The version rises before the delegate runs, so a record serialized from inside the notification
// already carries the new "dver". The call is synchronous, inside the setter and thus under the
// caller's data lock.
void FcItemData::MarkChanged() {
  ++m_version;
  if (FcItemDataChangeDelegate* delegate = GetChangeDelegate()) delegate->OnDataChanged();
}

// With version 5 held, 6 and 0 are taken, 5 is refused silently and 4 is refused with a trace. A
// record holding 0 takes whatever comes, since an incoming version is either 0 or greater.
bool FcItemData::AcceptsVersion(uint32_t incoming) const {
  if (incoming == 0 || incoming > m_version) return true;
  if (incoming < m_version) {
    FC_TRACE(FC_TRACE_LIFE, "Collections", "late version mismatch: " << m_version << ", " << incoming);
  }
  return false;
}

namespace Presence {
namespace {

// Copies the characters into the allocator's memory, which the callers need because some pass a
// temporary string. The explicit length keeps any embedded null characters.
JSONValue Text(const std::string& text, JSONAllocator& allocator) {
  return JSONValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Lower-case digits without prefix or padding: 255 gives "ff" and 0 gives "0".
std::string HexText(uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

void AddVersion(const FcItemData& data, JSONValue& object, JSONAllocator& allocator) {
  object.AddMember("dver", JSONValue(data.GetVersion()), allocator);
}

void AddKeyValuePairs(const StringMap& kvp, JSONValue& object, JSONAllocator& allocator) {
  JSONValue map;
  WriteStringMap(kvp, map, allocator);
  // AddMember moves the value out of map, so map must not be read afterwards. The member is added
  // even when kvp is empty.
  object.AddMember("kvp", map, allocator);
}

// Copying or assigning a std::function is not atomic, so both accessors below take this lock.
std::mutex g_roleSettingsFactoryLock;
RoleSettingsFactory g_roleSettingsFactory;  // guarded by g_roleSettingsFactoryLock

}  // namespace

// ---- ParticipantData

ParticipantData::ParticipantData(const std::string& name, const std::string& dname, const OXPAddress& oxp,
                                 uint32_t status, uint32_t vox)
    : m_name(name), m_dname(dname), m_oxp(oxp), m_status(status), m_vox(vox) {}

ParticipantData::ParticipantData(ParticipantData& other, FcItemDataChangeDelegate& delegate) {
  // Cannot be refused: this record still has version 0, which accepts every incoming version. The
  // caller's record is left with the defaults, apart from the copied fields.
  bool merged = Merge(other);
  BOOST_ASSERT_MSG(merged, "Merge(data)");
  (void)merged;
  SetChangeDelegate(&delegate);
}

// A refusal leaves both records untouched. After a merge of version 5 into version 3, this record
// has version 5 and other has version 3 with the old name, status and so on, which lets the caller
// compare the two to find what changed.
bool ParticipantData::Merge(ParticipantData& other) {
  if (!AcceptsVersion(other.GetVersion())) return false;
  m_name.swap(other.m_name);
  m_dname.swap(other.m_dname);
  std::swap(m_oxp, other.m_oxp);
  std::swap(m_status, other.m_status);
  // The previous values of these three fields are lost here; code that needs them must read them
  // before merging.
  m_vox = other.m_vox;
  m_events = other.m_events;
  m_ecs = other.m_ecs;
  std::swap(m_po, other.m_po);
  std::swap(m_role, other.m_role);
  m_kvp.swap(other.m_kvp);
  SwapVersion(other);
  return true;
}

void ParticipantData::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddVersion(*this, object, allocator);
  object.AddMember("name", Text(m_name, allocator), allocator);
  object.AddMember("dname", Text(m_dname, allocator), allocator);
  object.AddMember("oxp", Text(HexText(m_oxp.GetValue()), allocator), allocator);
  object.AddMember("status", JSONValue(m_status), allocator);
  // Left out when false, as "ecs" is when 0, so a reader has to take a missing member as the
  // default.
  if (m_po) object.AddMember("po", JSONValue(true), allocator);
  object.AddMember("role", JSONValue(m_role), allocator);
  AddKeyValuePairs(m_kvp, object, allocator);
  object.AddMember("vox", JSONValue(m_vox), allocator);
  object.AddMember("events", JSONValue(m_events), allocator);
  if (m_ecs != 0) object.AddMember("ecs", JSONValue(m_ecs), allocator);
}

std::string ParticipantData::GetKeyValueText() const { return StringMapToString(m_kvp); }

void ParticipantData::SetDisplayName(const std::string& dname) {
  m_dname = dname;
  // Runs after the store in every setter, because the delegate may serialize the record at once.
  // Two setter calls therefore mean two versions and two notifications, even if the values did not
  // change.
  MarkChanged();
}
void ParticipantData::SetStatus(uint32_t status) {
  m_status = status;
  MarkChanged();
}
void ParticipantData::SetEvents(uint32_t events) {
  m_events = events;
  MarkChanged();
}
void ParticipantData::SetExternalConnectionStatus(int32_t ecs) {
  m_ecs = ecs;
  MarkChanged();
}
void ParticipantData::SetPotentiallyOffline(bool po) {
  m_po = po;
  MarkChanged();
}
void ParticipantData::SetRole(uint32_t role) {
  m_role = role;
  MarkChanged();
}
void ParticipantData::SetVox(uint32_t vox) {
  m_vox = vox;
  MarkChanged();
}
void ParticipantData::SetKeyValuePairs(const StringMap& kvp) {
  // Replaces the whole map; keys absent from kvp are dropped.
  m_kvp = kvp;
  MarkChanged();
}

// ---- ParticipantConfLinkData

ParticipantConfLinkData::ParticipantConfLinkData(uint32_t status, int32_t ifbDim, bool call, bool rmk)
    : m_status(status), m_ifbDim(ifbDim), m_call(call), m_rmk(rmk) {}

ParticipantConfLinkData::ParticipantConfLinkData(ParticipantConfLinkData& other, FcItemDataChangeDelegate& delegate) {
  bool merged = Merge(other);
  BOOST_ASSERT_MSG(merged, "Merge(data)");
  (void)merged;
  SetChangeDelegate(&delegate);
}

// Same exchange as for participants, so the previous status, dim level, call and rmk end up in
// other.
bool ParticipantConfLinkData::Merge(ParticipantConfLinkData& other) {
  if (!AcceptsVersion(other.GetVersion())) return false;
  std::swap(m_status, other.m_status);
  std::swap(m_ifbDim, other.m_ifbDim);
  std::swap(m_call, other.m_call);
  std::swap(m_rmk, other.m_rmk);
  // Copied only, so comparing with other afterwards shows no change of events.
  m_events = other.m_events;
  SwapVersion(other);
  return true;
}

void ParticipantConfLinkData::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddVersion(*this, object, allocator);
  object.AddMember("status", JSONValue(m_status), allocator);
  object.AddMember("call", JSONValue(m_call), allocator);
  object.AddMember("ifbDim", JSONValue(m_ifbDim), allocator);
  object.AddMember("rmk", JSONValue(m_rmk), allocator);
  object.AddMember("events", JSONValue(m_events), allocator);
}

void ParticipantConfLinkData::SetStatus(uint32_t status) {
  m_status = status;
  MarkChanged();
}
void ParticipantConfLinkData::SetCall(bool call) {
  m_call = call;
  MarkChanged();
}
void ParticipantConfLinkData::SetRMK(bool rmk) {
  m_rmk = rmk;
  MarkChanged();
}
void ParticipantConfLinkData::SetEvents(uint32_t events) {
  m_events = events;
  MarkChanged();
}

// ---- ConferenceConfLinkData

ConferenceConfLinkData::ConferenceConfLinkData(int32_t ifbDim) : m_ifbDim(ifbDim) {}

ConferenceConfLinkData::ConferenceConfLinkData(ConferenceConfLinkData& other, FcItemDataChangeDelegate& delegate) {
  bool merged = Merge(other);
  BOOST_ASSERT_MSG(merged, "Merge(data)");
  (void)merged;
  SetChangeDelegate(&delegate);
}

// The dim level and the version change hands together; a refused record keeps both.
bool ConferenceConfLinkData::Merge(ConferenceConfLinkData& other) {
  if (!AcceptsVersion(other.GetVersion())) return false;
  std::swap(m_ifbDim, other.m_ifbDim);
  SwapVersion(other);
  return true;
}

void ConferenceConfLinkData::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddVersion(*this, object, allocator);
  object.AddMember("ifbDim", JSONValue(m_ifbDim), allocator);
}

void ConferenceConfLinkData::SetIfbDim(int32_t ifbDim) {
  m_ifbDim = ifbDim;
  MarkChanged();
}

// ---- ConferenceData

ConferenceData::ConferenceData(const std::string& name) : m_name(name) {}

ConferenceData::ConferenceData(ConferenceData& other, FcItemDataChangeDelegate& delegate) {
  bool merged = Merge(other);
  BOOST_ASSERT_MSG(merged, "Merge(data)");
  (void)merged;
  SetChangeDelegate(&delegate);
}

// After a taken merge other holds the previous name, so a rename shows as a difference between the
// two records.
bool ConferenceData::Merge(ConferenceData& other) {
  if (!AcceptsVersion(other.GetVersion())) return false;
  m_name.swap(other.m_name);
  SwapVersion(other);
  return true;
}

void ConferenceData::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddVersion(*this, object, allocator);
  object.AddMember("name", Text(m_name, allocator), allocator);
}

// Raises the version even for an equal name; a caller that wants to avoid that must compare first.
void ConferenceData::SetName(const std::string& name) {
  m_name = name;
  MarkChanged();
}

// ---- ServerData

ServerData::ServerData(const std::string& name, const std::string& appVersion, const OXPAddress& oxp,
                       const std::string& address)
    : m_name(name), m_appVersion(appVersion), m_oxp(oxp), m_udpPort(kDefaultUdpPort) {
  // For "host:6100:x" the first colon is at 4 and the next at 9, so the ip is "host" and the port
  // text is the 9 - 4 - 1 = 4 characters "6100". Without any colon, substr takes the whole address
  // and the default port stays.
  size_t colon = address.find(':');
  m_ip = address.substr(0, colon);
  if (colon != std::string::npos) {
    // The port text ends at a further colon; its number is read as far as it
    // goes, as the host's texts are read everywhere.
    std::string port = address.substr(colon + 1, address.find(':', colon + 1) - colon - 1);
    // Text without a leading number reads as 0, so "host:" gives port 0 and not the default. The
    // cast keeps the low 16 bits: 70000 becomes 4464.
    m_udpPort = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  }
}

ServerData::ServerData(ServerData& other, FcItemDataChangeDelegate& delegate) {
  bool merged = Merge(other);
  BOOST_ASSERT_MSG(merged, "Merge(data)");
  (void)merged;
  SetChangeDelegate(&delegate);
}

// Every field is exchanged, none merely copied, so other gives back the complete previous record.
bool ServerData::Merge(ServerData& other) {
  if (!AcceptsVersion(other.GetVersion())) return false;
  m_name.swap(other.m_name);
  m_appVersion.swap(other.m_appVersion);
  std::swap(m_oxp, other.m_oxp);
  m_ip.swap(other.m_ip);
  std::swap(m_udpPort, other.m_udpPort);
  m_kvp.swap(other.m_kvp);
  SwapVersion(other);
  return true;
}

void ServerData::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddVersion(*this, object, allocator);
  object.AddMember("name", Text(m_name, allocator), allocator);
  object.AddMember("appVersion", Text(m_appVersion, allocator), allocator);
  object.AddMember("oxp", Text(HexText(m_oxp.GetValue()), allocator), allocator);
  object.AddMember("ip", Text(m_ip, allocator), allocator);
  // The port goes out as a number, whereas the oxp value above is hexadecimal text.
  object.AddMember("udpPort", JSONValue(static_cast<uint32_t>(GetUdpPort())), allocator);
  AddKeyValuePairs(m_kvp, object, allocator);
}

std::string ServerData::GetKeyValueText() const { return StringMapToString(m_kvp); }

void ServerData::SetOXPAddress(const OXPAddress& oxp) {
  m_oxp = oxp;
  MarkChanged();
}
void ServerData::SetIP(const std::string& ip) {
  m_ip = ip;
  MarkChanged();
}
void ServerData::SetKeyValuePairs(const StringMap& kvp) {
  m_kvp = kvp;
  MarkChanged();
}

void SetRoleSettingsFactory(const RoleSettingsFactory& factory) {
  // Held only for the assignment; copies handed out earlier keep using the previous factory.
  std::lock_guard<std::mutex> lock(g_roleSettingsFactoryLock);
  g_roleSettingsFactory = factory;
}

// Returns a copy, so the caller runs the factory without holding the lock. Until one is stored the
// copy is empty, and calling an empty std::function throws, so test it first.
RoleSettingsFactory GetRoleSettingsFactory() {
  std::lock_guard<std::mutex> lock(g_roleSettingsFactoryLock);
  return g_roleSettingsFactory;
}

}  // namespace Presence
