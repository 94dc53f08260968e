/*
 * Holds one participant's data, its server and its conference links, and reports changes through
 * hooks. Setters compare and store under the data lock, then call the hook after releasing it,
 * because a hook may use getters that take the same lock. Most of these hooks run only while a
 * server is set. Audio detection is passed on to the conferences of the active links. Before a
 * participant goes away, TearDownRelationships() must detach it from its links and server; from
 * then on no new server is accepted.
 */
#include "presence/participant.h"

#include <ostream>
#include <sstream>
#include <vector>

#include "presence/conference.h"
#include "presence/locks.h"
#include "presence/names.h"
#include "presence/server.h"
#include "twfc/fctrace.h"

namespace Presence {
namespace {

struct TypeWord {
  const char* word;
  uint32_t type;
};

// The codes must agree with ParticipantTypeToString(), which prints them. Whole words are
// compared, so "bp" does not catch "bpv2" and the order is free.
const TypeWord kTypeWords[] = {
    {"ms", 9},   {"pg", 10},   {"bp", 11},       {"om2", 12},     {"om4", 13},     {"rs", 14},    {"ss", 15},
    {"sa", 16},  {"us", 17},   {"bpv2", 18},     {"qv2", 22},     {"qv4", 23},     {"qvoxc", 24}, {"qvsip", 25},
    {"vlm", 29}, {"txbp", 30}, {"kvBridge", 33}, {"solvane", 40}, {"generic", 99},
};

// The role is shown only for the types that carry one.
bool ShowsRole(uint32_t type) {
  return type == 9 || type == 11 || type == 14 || type == 15 || type == 17 || type == 18;
}

}  // namespace

// The type is derived from the name once, here; Update() does not derive it again when it merges
// new data.
Participant::Participant(const ParticipantKey& key, ParticipantData& data)
    : FcItem(key, data), m_type(TypeFromClientName(m_data.GetName())) {}

// Only reports links that are still held; removing them is the job of TearDownRelationships(),
// which has to run earlier.
Participant::~Participant() {
  if (!m_ParticipantConfLinks.IsEmpty()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "~Participant() ALERT: Participant destruction while conferences still referenced" << m_key);
  }
}

void Participant::SerializeKey(JSONValue& object, JSONAllocator& allocator) { m_key.SerializeTo(object, allocator); }

// Merges new data and works out from the values before and after which hooks to call. Returns
// false, with no hook, when Merge() does.
bool Participant::Update(ParticipantData& data) {
  bool statusHook = false;
  bool nameHook = false;
  bool eventsHook = false;
  {
    WriteLock lock(DataLock());
    // Old values are copied before Merge() overwrites them; without the copies no change could be
    // detected.
    const uint32_t status = m_data.GetStatus();
    const std::string dname = m_data.GetDisplayName();
    const uint32_t events = m_data.GetEvents();
    const uint32_t vox = m_data.GetVox();
    const bool po = m_data.IsPotentiallyOffline();
    if (!m_data.Merge(data)) return false;
    const bool hasServer = m_server != nullptr;
    statusHook = (hasServer && status != m_data.GetStatus()) || po != m_data.IsPotentiallyOffline();
    nameHook = hasServer && dname != m_data.GetDisplayName();
    eventsHook = hasServer && (events != m_data.GetEvents() || vox != m_data.GetVox());
  }
  // The lock is released by now. One update can fire several hooks, in this order.
  if (statusHook) OnStatusChanged();
  if (nameHook) OnDisplayNameChanged();
  if (eventsHook) OnParticipantEvents();
  return true;
}

// Uses the status hook although the status code itself stays as it is; setting the same value
// again does nothing.
void Participant::SetPotentiallyOffline(bool po) {
  bool hook = false;
  {
    WriteLock lock(DataLock());
    if (m_data.IsPotentiallyOffline() == po) return;
    m_data.SetPotentiallyOffline(po);
    hook = m_server != nullptr;
  }
  if (hook) OnStatusChanged();
}

bool Participant::IsPotentiallyOffline() const {
  ReadLock lock(DataLock());
  return m_data.IsPotentiallyOffline();
}

std::string Participant::GetName() const {
  ReadLock lock(DataLock());
  return m_data.GetName();
}

std::string Participant::GetDisplayName() const {
  ReadLock lock(DataLock());
  return m_data.GetDisplayName();
}

OXPAddress Participant::GetOXPAddress() const {
  ReadLock lock(DataLock());
  return m_data.GetOXPAddress();
}

uint32_t Participant::GetStatus() const {
  ReadLock lock(DataLock());
  return m_data.GetStatus();
}

uint32_t Participant::GetVox() const {
  ReadLock lock(DataLock());
  return m_data.GetVox();
}

// The two lowest bits come from the vox value, not from the stored events: events 0x47 with vox 2
// gives 0x46.
uint32_t Participant::GetEvents() const {
  ReadLock lock(DataLock());
  return (m_data.GetEvents() & ~3u) | (m_data.GetVox() & 3u);
}

int32_t Participant::GetExternalConnectionStatus() const {
  ReadLock lock(DataLock());
  return m_data.GetExternalConnectionStatus();
}

uint32_t Participant::GetRole() const {
  ReadLock lock(DataLock());
  return m_data.GetRole();
}

bool Participant::IsAudioDetected() const {
  ReadLock lock(DataLock());
  return m_audioDetected;
}

// Returns a shared pointer, so the server stays alive for the caller even if it is replaced right
// after the lock is released.
FCSharedPtr<Server> Participant::GetServer() const {
  ReadLock lock(DataLock());
  return m_server;
}

std::string Participant::GetKeyValueText() const {
  ReadLock lock(DataLock());
  return m_data.GetKeyValueText();
}

bool Participant::IsTornDown() const {
  ReadLock lock(DataLock());
  return m_tornDown;
}

void Participant::SetStatus(uint32_t status) {
  bool hook = false;
  {
    WriteLock lock(DataLock());
    if (m_data.GetStatus() == status) return;
    m_data.SetStatus(status);
    hook = m_server != nullptr;
  }
  if (hook) OnStatusChanged();
}

// Changes only the bits in mask: events 0x0C with mask 0x04 and value 0 becomes 0x08. The value
// must lie within the mask, since bits outside it would be set as well and the early return could
// never match.
void Participant::SetEvents(const uint32_t& value, const uint32_t& mask) {
  bool hook = false;
  {
    WriteLock lock(DataLock());
    const uint32_t events = m_data.GetEvents();
    if ((events & mask) == value) return;
    m_data.SetEvents((events & ~mask) | value);
    hook = m_server != nullptr;
  }
  if (hook) OnParticipantEvents();
}

void Participant::SetExternalConnectionStatus(int32_t ecs) {
  bool hook = false;
  {
    WriteLock lock(DataLock());
    if (m_data.GetExternalConnectionStatus() == ecs) return;
    m_data.SetExternalConnectionStatus(ecs);
    hook = m_server != nullptr;
  }
  if (hook) OnExternalConnectionStatus();
}

// A new role is stored without calling a hook.
void Participant::SetRole(uint32_t role) {
  WriteLock lock(DataLock());
  if (m_data.GetRole() == role) return;
  m_data.SetRole(role);
}

void Participant::SetDisplayName(const std::string& dname) {
  bool hook = false;
  {
    WriteLock lock(DataLock());
    if (m_data.GetDisplayName() == dname) return;
    m_data.SetDisplayName(dname);
    hook = m_server != nullptr;
  }
  if (hook) OnDisplayNameChanged();
}

// Stores the flag, passes it to the conferences of links whose status is above 1, then calls the
// hook, with or without a server. Repeating the current value does nothing.
void Participant::SetAudioDetection(bool detected) {
  {
    WriteLock lock(DataLock());
    if (m_audioDetected == detected) return;
    // The flag is stored before the links are read, so a concurrent RemoveConference() can see it
    // in its second test.
    m_audioDetected = detected;
  }
  // The links are taken first: the conference's hook must not run under our
  // link collection's lock.
  std::vector<FCSharedPtr<ParticipantConfLink>> talking;
  m_ParticipantConfLinks.ForEach([&talking](const FCSharedPtr<ParticipantConfLink>& link) {
    if (link->GetStatus() > 1) talking.push_back(link);
    return true;
  });
  for (const auto& link : talking) {
    FCSharedPtr<Conference> conference = link->GetConference();
    if (!conference) continue;
    conference->SetAudioDetection(m_key, detected);
    // A link that left meanwhile may have cleared the conference before we
    // set it; RemoveConference clears after its removal, we after our set,
    // so one of the two sees the other.
    if (detected && m_ParticipantConfLinks.Find(link->GetKey()) != link) conference->SetAudioDetection(m_key, false);
  }
  OnAudioDetectionChange(detected);
}

// Sets or, with null, clears the server. Clearing is accepted at any time and calls no hook; a new
// server is refused once tear-down has begun.
bool Participant::SetServer(const FCSharedPtr<Server>& server) {
  FCSharedPtr<Server> previous;  // released after the lock
  {
    WriteLock lock(DataLock());
    if (m_tornDown && server) return false;
    // Moved out rather than overwritten, because dropping the last reference here would destroy
    // the old server while the data lock is held.
    previous = std::move(m_server);
    m_server = server;
  }
  if (server) {
    OnServerSet();
    OnStatusChanged();
  }
  return true;
}

// The hook runs only once the link is stored; false means that the collection did not take it.
bool Participant::AddConference(const FCSharedPtr<ParticipantConfLink>& link) {
  FC_TRACE(FC_TRACE_VERBOSE, "Collections", "AddConference" << link->GetKey().GetConferenceKey() << " to " << m_key);
  if (!m_ParticipantConfLinks.AddOrUpdate(link)) {
    FC_TRACE(FC_TRACE_LIFE, "Collections", "m_ParticipantConfLinks.Add() failed, collection closed");
    return false;
  }
  OnConferenceLinkAdded(link);
  return true;
}

void Participant::RemoveConference(const FCSharedPtr<ParticipantConfLink>& link) {
  FC_TRACE(FC_TRACE_LIFE, "Collections", "RemoveConference" << link->GetKey().GetConferenceKey() << " to " << m_key);
  // Clears the audio entry while the link is still in the collection; a link that has already lost
  // its conference has nothing to clear.
  if (IsAudioDetected()) {
    if (FCSharedPtr<Conference> conference = link->GetConference()) {
      conference->SetAudioDetection(m_key, false);
    } else {
      FC_TRACE(FC_TRACE_LIFE, "Collections",
               "RemoveConference"
                   << " no conference to update");
    }
  }
  // Called before the removal, so the hook still finds the link among the participant's links.
  OnConferenceLinkRemoval(link);
  m_ParticipantConfLinks.Remove(link);
  // Detection may have been switched on since the test above, while the link
  // was still ours: the conference must not keep us in its audio set.
  if (IsAudioDetected()) {
    if (FCSharedPtr<Conference> conference = link->GetConference()) conference->SetAudioDetection(m_key, false);
  }
}

// Detaches the participant from links first and server last. The result covers only the links
// visited here, not the incomplete ones or the server.
bool Participant::TearDownRelationships(ModelOwner& owner) {
  {
    WriteLock lock(DataLock());
    // Set before anything is detached. SetServer() tests it under the same lock, so a server is
    // either set early enough to be found below or refused.
    m_tornDown = true;
  }
  struct ParticipantConfLinkCleanUpDelegate : CollectionIteratorDelegate<ParticipantConfLink> {
    explicit ParticipantConfLinkCleanUpDelegate(ModelOwner& o) : owner(o) {}
    bool Visit(FCSharedPtr<ParticipantConfLink>& link) override {
      // A failure is remembered but the visit goes on, so one stubborn link does not keep the
      // others in the model.
      if (!owner.DeleteParticipantConfLink(link)) failed = true;
      return true;
    }
    ModelOwner& owner;
    bool failed = false;
  } cleanUp(owner);
  m_ParticipantConfLinks.RemoveAll(cleanUp, true);
  owner.DeleteIncompleteParticipantConfLink(m_key);
  // The local pointer keeps the server alive through both steps. shared_from_this() requires that
  // the participant is itself owned by a shared pointer.
  if (FCSharedPtr<Server> server = GetServer()) {
    FC_TRACE(FC_TRACE_DETAIL, "Collections", "TearDownRelationships() removing server pointer" << m_key);
    server->RemoveParticipant(shared_from_this());
    SetServer(nullptr);
  } else {
    FC_TRACE(FC_TRACE_DETAIL, "Collections", "TearDownRelationships() NO server set" << m_key);
  }
  return !cleanUp.failed;
}

const char* Participant::StatusToString() const { return StatusToString(GetStatus()); }

// A separate table from PresenceStatusToString(), with other spellings. Codes 6 and 8 both give
// "Away", so the text does not identify the code.
const char* Participant::StatusToString(uint32_t status) {
  static const char* const kTexts[] = {"Unknown", "OffLine",      "Initializing", "Connecting",
                                       "Online",  "Invisible",    "Away",         "BeRightBack",
                                       "Away",    "NotAvailable", "DoNotDisturb", "OnAir"};
  return status < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[status] : "Undefined";
}

// Maps "client_oxr.bp.17" to 11. A missing dot, another first part or an unlisted word gives 0;
// the comparison is case-sensitive.
uint32_t Participant::TypeFromClientName(const std::string& name) {
  // Only the first two dot-separated parts matter.
  size_t firstDot = name.find('.');
  if (firstDot == std::string::npos || name.compare(0, firstDot, "client_oxr") != 0) return 0;
  size_t secondDot = name.find('.', firstDot + 1);
  // Without a second dot the word runs to the end of the name, so "client_oxr.bp" also gives 11.
  std::string word =
      name.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
  for (const TypeWord& entry : kTypeWords) {
    if (word == entry.word) return entry.type;
  }
  return 0;
}

// Bits 0 and 1 are printed as one number, bits 2 to 5 as GPI 1 to 4 and bits 6 to 9 as GPO 1 to 4:
// 0x46 gives "{ V:2 1-GPI:1 1-GPO:1 }".
std::string Participant::EventsToString(uint32_t events) {
  std::ostringstream out;
  out << "{";
  if (events & 3u) out << " V:" << (events & 3u);
  for (unsigned i = 0; i < 4; ++i) {
    if (events & (1u << (2 + i))) out << " " << (i + 1) << "-GPI:" << 1;
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (events & (1u << (6 + i))) out << " " << (i + 1) << "-GPO:" << 1;
  }
  out << " }";
  return out.str();
}

// Each getter takes the lock for itself, so the line may mix values from before and after a
// concurrent change. Do not call it with the data lock held for writing.
void Participant::PrintOn(std::ostream& out) const {
  out << "[" << m_key << " name=" << GetName() << " dname=" << GetDisplayName() << " oxp=" << GetOXPAddress()
      << " status=" << PresenceStatusToString(GetStatus()) << " type=" << ParticipantTypeToString(m_type)
      << " vox=" << AudioDetectionToString(GetVox());
  const std::string events = EventsToString(GetEvents());
  // Must match exactly what EventsToString() returns for 0, including the blank, or empty events
  // would be printed.
  if (events != "{ }") out << " events=" << events;
  if (ShowsRole(m_type)) out << " role=" << std::dec << GetRole();
  if (IsPotentiallyOffline()) out << " potentiallyOffline=true";
  const int32_t ecs = GetExternalConnectionStatus();
  if (ecs != 0) out << " estatus=" << ExternalConnectionStatusToString(static_cast<uint32_t>(ecs));
  const std::string kvp = GetKeyValueText();
  if (kvp != "{}") out << " kvp=" << kvp;
  // Marks a participant that has no server at this moment.
  if (!GetServer()) out << " ORPHAN";
  out << " ]";
}

std::ostream& operator<<(std::ostream& out, const Participant& participant) {
  participant.PrintOn(out);
  return out;
}

// Reads each address through the participant's own lock. If several share the address, the first
// one visited is returned.
FCSharedPtr<Participant> FindParticipantByOXPAddress(const ItemCollection<Participant>& collection,
                                                     const OXPAddress& address) {
  return collection.FindFirst([&address](const Participant& p) { return p.GetOXPAddress() == address; });
}

}  // namespace Presence
