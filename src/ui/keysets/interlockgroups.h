// Talk interlock groups: the conferences of keysets in one group are
// mutually exclusive for talk. Talk on one member releases the group's other
// talker and takes away a latch held on another member; when the last talker
// releases, the latch taken away comes back (permanent if it was). The
// station has one group object, for group number 1; any other number joins
// nothing. The group acts through the keyset delegate, whose talk and latch
// calls report back into the group while a handler runs: the handlers keep
// the state those nested reports expect.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <list>
#include <map>
#include <string>

#include "presence/keys.h"

class CKeysetList;
class CUIKeysetDelegate;

class InterlockGroup {
 public:
  bool Join(const Presence::ParticipantKey& participant, const Presence::ConferenceKey& key);
  bool Leave(const Presence::ParticipantKey& participant, const Presence::ConferenceKey& key);
  void OnTalk(const Presence::ConferenceKey& key);
  void OnTalkRelease(const Presence::ConferenceKey& key);
  void OnTalkLatched(const Presence::ConferenceKey& key, bool permanent);
  void OnTalkUnlatched(const Presence::ConferenceKey& key, bool permanent);
  bool IsMember(const Presence::ConferenceKey& key) const { return members.count(key) != 0; }
  // "Group 1 membership:\n" and a line per member conference.
  std::string MembershipText() const;
  void Reset();

  CKeysetList* m_pKeysetList = nullptr;
  CUIKeysetDelegate* m_pDelegate = nullptr;
  std::map<Presence::ConferenceKey, std::list<Presence::ParticipantKey>> members;
  Presence::ConferenceKey t;   // current talker
  Presence::ConferenceKey l;   // latched conference
  bool lp = false;             // the latch on l is permanent
  Presence::ConferenceKey ll;  // last latched: comes back when talk ends
  bool llp = false;
  bool allTalk = false;

 private:
  void Trace(const char* handler, const Presence::ConferenceKey& key) const;
  void CheckBound() const;
};

class InterlockGroups {
 public:
  static constexpr int kGroupNumber = 1;

  static void Bind(CKeysetList* list, CUIKeysetDelegate* delegate);
  // Forgets the list when it is the bound one (the list is going away).
  static void Unbind(CKeysetList* list);
  // Group 1 only, with the station's user id as participant.
  static bool JoinGroup(int group, const Presence::ConferenceKey& key);
  static bool LeaveGroup(int group, const Presence::ConferenceKey& key);
  static void OnTalk(const Presence::ConferenceKey& key);
  static void OnTalkRelease(const Presence::ConferenceKey& key);
  static void OnTalkLatched(const Presence::ConferenceKey& key, bool permanent);
  static void OnTalkUnlatched(const Presence::ConferenceKey& key, bool permanent);
  static void BeginAllTalk();
  static void EndAllTalk();
  // The one group object.
  static InterlockGroup& Group();
  // Empties the group and its binding (tests).
  static void ResetForTests();
};
