/*
 * Enforces one talker at a time among the member conferences by steering the keyset delegate and
 * remembering the latch it took away. The static calls forward to one function-local group, whose
 * handlers compare the reported conference with t, l and ll. Delegate calls can report back into
 * these handlers before they return, so the order in which fields are cleared and set around them
 * matters. Bind has to come before talk reports for a member conference. With A latched
 * permanently, talk on B moves A from l to ll, and releasing B latches A again.
 */
#include "ui/keysets/interlockgroups.h"

#include <boost/assert.hpp>
#include <sstream>

#include "twfc/fctrace.h"
#include "ui/keysets/keysetdelegate.h"
#include "ui/keysets/keysetlist.h"

using Presence::ConferenceKey;
using Presence::ParticipantKey;

namespace {

const char* const kInterlockgroupsCategory = "Collections";

InterlockGroup& TheGroup() {
  static InterlockGroup group;
  return group;
}

// Leave finds a participant by this key, so the user id behind it must be the same for a join and
// its leave. With no list bound the result is a default key.
ParticipantKey StationParticipant() {
  CKeysetList* list = TheGroup().m_pKeysetList;
  return list != nullptr ? ParticipantKey(list->Settings().GetUserId()) : ParticipantKey();
}

}  // namespace

// Logs the state as it stood on entry, because the handlers call this before they change a field.
void InterlockGroup::Trace(const char* handler, const ConferenceKey& key) const {
  FC_TRACE(FC_TRACE_PROTOCOL, kInterlockgroupsCategory,
           handler << " conf=" << key.GetId() << " t=" << t.GetId() << " ll=" << ll.GetId() << " llp=" << llp
                   << " l=" << l.GetId() << " lp=" << lp);
}

// OnTalk and OnTalkRelease check this for every member conference they handle, even when no
// delegate call follows; OnTalkLatched checks it when it has to take another latch away.
void InterlockGroup::CheckBound() const {
  BOOST_ASSERT_MSG(m_pDelegate != nullptr, "m_pDelegate != NULL");
  BOOST_ASSERT_MSG(m_pKeysetList != nullptr, "m_pKeysetList != NULL");
}

void InterlockGroup::Reset() {
  members.clear();
  t = l = ll = ConferenceKey();
  lp = llp = allTalk = false;
}

std::string InterlockGroup::MembershipText() const {
  std::ostringstream text;
  text << "Group " << InterlockGroups::kGroupNumber << " membership:\n";
  for (const auto& member : members) {
    text << member.first.GetId() << ": ";
    bool first = true;
    for (const ParticipantKey& p : member.second) {
      text << (first ? "" : ", ") << p.ToString();
      first = false;
    }
    text << "\n";
  }
  return text.str();
}

// The first participant makes the conference a member, because members[key] creates the list. A
// participant already in it gives false and is not added twice.
bool InterlockGroup::Join(const ParticipantKey& participant, const ConferenceKey& key) {
  std::list<ParticipantKey>& participants = members[key];
  for (const ParticipantKey& p : participants) {
    if (p == participant) return false;
  }
  participants.push_back(participant);
  return true;
}

bool InterlockGroup::Leave(const ParticipantKey& participant, const ConferenceKey& key) {
  auto member = members.find(key);
  if (member == members.end()) return false;
  std::list<ParticipantKey>& participants = member->second;
  bool removed = false;
  for (auto it = participants.begin(); it != participants.end(); ++it) {
    if (*it == participant) {
      participants.erase(it);
      removed = true;
      break;
    }
  }
  if (!removed) return false;
  if (!participants.empty()) return true;
  // The last participant is gone, so latch and talk on this conference end as if they had been
  // reported. This must run while the map entry exists, because the handlers ignore conferences
  // that are not members.
  if (l == key) {
    OnTalkUnlatched(key, lp);
    OnTalkRelease(key);
  } else if (t == key) {
    OnTalkRelease(key);
  }
  // A conference that leaves the group must not be latched again when a later talk ends.
  if (ll == key) {
    ll = ConferenceKey();
    llp = false;
  }
  // The nested reports may have changed the map; look the entry up again.
  members.erase(key);
  return true;
}

void InterlockGroup::OnTalk(const ConferenceKey& key) {
  if (allTalk || !IsMember(key)) return;
  Trace("OnTalk", key);
  CheckBound();
  if (!l.IsValid() && t.IsValid() && t != key) {
    FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
             "OnTalk"
                 << " Releasing talk on " << t.GetId() << " because of talk on " << key.GetId());
    // The old talker's release must not bring the last latch back.
    const ConferenceKey savedLl = ll;
    const bool savedLlp = llp;
    ll = ConferenceKey();
    llp = false;
    m_pDelegate->SetTalk(*m_pKeysetList, t, false);
    ll = savedLl;
    llp = savedLlp;
  }
  // Set before the delatch below, so the nested release of the old latch finds a valid talker and
  // returns without latching anything.
  t = key;
  if (ll == key) {
    FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
             "OnTalk"
                 << " Talking on last latched conf " << key.GetId() << ". Clearing last latched.");
    ll = ConferenceKey();
    llp = false;
  }
  if (!l.IsValid() || l == key) return;
  FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
           "OnTalk"
               << " Delatching " << l.GetId() << " because of talk on " << key.GetId());
  ConferenceKey remember = l;
  bool rememberPermanent = lp;
  // An older permanent latch wins over the current one. If A was latched permanently, B was
  // latched after it and C now talks, l is B and ll is A with llp true, so A is what returns after
  // C.
  if (ll.IsValid() && llp) {
    remember = ll;
    rememberPermanent = true;
  }
  ll = ConferenceKey();
  llp = false;
  const ConferenceKey latched = l;
  const bool latchedPermanent = lp;
  m_pDelegate->SetLatch(*m_pKeysetList, latched, false, latchedPermanent);
  m_pDelegate->SetTalk(*m_pKeysetList, latched, false);
  // Written after the delegate calls, since the nested OnTalkUnlatched clears ll whenever llp is
  // false.
  ll = remember;
  llp = rememberPermanent;
  l = ConferenceKey();
  lp = false;
}

void InterlockGroup::OnTalkRelease(const ConferenceKey& key) {
  if (allTalk || !IsMember(key)) return;
  Trace("OnTalkRelease", key);
  CheckBound();
  if (key == t) t = ConferenceKey();
  if (t.IsValid() || !ll.IsValid()) return;
  FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
           "OnTalkRelease"
               << " Last talker released. Will latch " << ll.GetId());
  const ConferenceKey x = ll;
  const bool xp = llp;
  // Cleared before the calls below, so a nested release cannot latch the same conference a second
  // time; x and xp carry the values.
  ll = ConferenceKey();
  llp = false;
  m_pDelegate->SetTalk(*m_pKeysetList, x, true);
  m_pDelegate->SetLatch(*m_pKeysetList, x, true, xp);
  l = x;
}

void InterlockGroup::OnTalkLatched(const ConferenceKey& key, bool permanent) {
  if (allTalk || !IsMember(key)) return;
  Trace("OnTalkLatched", key);
  if (l.IsValid() && l != key) {
    CheckBound();
    FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
             "OnTalkLatched"
                 << " Will overwrite latched from " << l.GetId() << " to " << key.GetId());
    const ConferenceKey x = l;
    const bool xp = lp;
    m_pDelegate->SetLatch(*m_pKeysetList, x, false, xp);
    m_pDelegate->SetTalk(*m_pKeysetList, x, false);
    // A permanent latch is remembered and a plain one is dropped. With l = A and lp true, latching
    // B leaves ll = A, llp = true and l = B.
    if (xp) {
      ll = x;
      llp = true;
    }
  }
  lp = permanent;
  l = key;
}

void InterlockGroup::OnTalkUnlatched(const ConferenceKey& key, bool) {
  if (allTalk || !IsMember(key)) return;
  Trace("OnTalkUnlatched", key);
  if (key != l) {
    FC_TRACE(FC_TRACE_LIFE, kInterlockgroupsCategory,
             "OnTalkUnlatched"
                 << " ignoring unlatch of " << key.GetId());
    return;
  }
  // A permanent ll outlives the unlatch and can come back at the next release; a plain one is
  // forgotten.
  if (!llp) ll = ConferenceKey();
  l = ConferenceKey();
}

// ---- The static entry point -------------------------------------------------

void InterlockGroups::Bind(CKeysetList* list, CUIKeysetDelegate* delegate) {
  TheGroup().m_pKeysetList = list;
  TheGroup().m_pDelegate = delegate;
}

// A list that has already been replaced cannot remove its successor's binding. Members and talk
// state stay as they are.
void InterlockGroups::Unbind(CKeysetList* list) {
  if (TheGroup().m_pKeysetList != list) return;
  TheGroup().m_pKeysetList = nullptr;
  TheGroup().m_pDelegate = nullptr;
}

static void TraceMembership(const char* operation) {
  // Returns before MembershipText walks the whole map when verbose tracing is off.
  if (!FCTraceEnabled(FC_TRACE_VERBOSE)) return;
  FC_TRACE(FC_TRACE_VERBOSE, kInterlockgroupsCategory, operation << " " << TheGroup().MembershipText());
}

// False covers both a foreign group number and a participant who had already joined.
bool InterlockGroups::JoinGroup(int group, const ConferenceKey& key) {
  if (group != kGroupNumber) return false;
  const bool joined = TheGroup().Join(StationParticipant(), key);
  TraceMembership("JoinGroup");
  return joined;
}

bool InterlockGroups::LeaveGroup(int group, const ConferenceKey& key) {
  if (group != kGroupNumber) return false;
  const bool left = TheGroup().Leave(StationParticipant(), key);
  TraceMembership("LeaveGroup");
  return left;
}

void InterlockGroups::OnTalk(const ConferenceKey& key) { TheGroup().OnTalk(key); }
void InterlockGroups::OnTalkRelease(const ConferenceKey& key) { TheGroup().OnTalkRelease(key); }
void InterlockGroups::OnTalkLatched(const ConferenceKey& key, bool permanent) {
  TheGroup().OnTalkLatched(key, permanent);
}
void InterlockGroups::OnTalkUnlatched(const ConferenceKey& key, bool permanent) {
  TheGroup().OnTalkUnlatched(key, permanent);
}
// While allTalk is set the four talk and latch handlers return at once, so t, l and ll keep their
// earlier values. EndAllTalk does not replay what was reported meanwhile.
void InterlockGroups::BeginAllTalk() { TheGroup().allTalk = true; }
void InterlockGroups::EndAllTalk() { TheGroup().allTalk = false; }
InterlockGroup& InterlockGroups::Group() { return TheGroup(); }

void InterlockGroups::ResetForTests() {
  // Reset leaves the binding alone, so the two pointers are cleared separately.
  TheGroup().Reset();
  TheGroup().m_pKeysetList = nullptr;
  TheGroup().m_pDelegate = nullptr;
}
