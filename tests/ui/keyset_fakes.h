// Recording fakes of what the keysets talk to, and a front-panel keyset and
// talk key that behave as the station's do where the list and the delegate
// rely on it. Every request that leaves the keysets (voice-client joins,
// client-manager actions, control events) and every look a keyset is told to
// show lands in one ordered log. Used by the tests and the benchmarks.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "ui/keysets/buttons.h"
#include "ui/keysets/interlockgroups.h"
#include "ui/keysets/keysetdelegatedefault.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/uikeyset.h"

namespace keyset_test {

using Presence::ConferenceKey;
using Presence::ParticipantKey;

// Any thread may add (the delegate's IP-thread handlers reach the client
// manager fake); `lines` is read directly only while no other thread adds.
struct Log {
  // One entry for each recorded call, in the order in which the callers got the mutex.
  std::vector<std::string> lines;
  // Returns true, so a fake's answer can be the line it logs.
  template <class... Args>
  bool Add(const Args&... args) {
    // The text is built in a local stream before the lock is taken, so the lock covers only the
    // push.
    std::ostringstream s;
    // A braced list is evaluated left to right, so the arguments are written in order, and the
    // leading 0 keeps the array from being empty. Bools print as 1 or 0: Add("audioDetection ",
    // true) stores "audioDetection 1".
    int unused[] = {0, ((s << args), 0)...};
    (void)unused;
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(s.str());
    return true;
  }
  // The lines that start with the prefix, in order.
  std::vector<std::string> With(const std::string& prefix) {
    // The result is a copy, so it stays valid after a later Add or Clear.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      // A plain prefix match: "group 1" also finds "group 12 call 1", so end the prefix with a
      // space when the number matters. An empty prefix returns the whole log.
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  // Guards `lines` in Add, With and Clear. It is not recursive, so none of the three may call
  // another while holding it.
  std::mutex mutex;
};

// Answers the keysets' questions from public fields that a test sets, and logs what it is told to
// do. It keeps a reference to the log, which must outlive it.
class FakeConference : public IKeysetConference {
 public:
  FakeConference(uint32_t key, Log& log) : m_key(key), m_log(log) {}
  ConferenceKey GetKey() const override { return m_key; }
  bool IsMember(const ConferenceKey& key) const override { return members.count(key.GetId()) != 0; }
  void CallMembers(bool on) override { m_log.Add("group ", m_key.GetId(), " call ", on); }
  void OnControlEventChanged(int control, bool on) override {
    m_log.Add("group ", m_key.GetId(), " control ", control, " ", on);
  }
  bool IsProgramAssigned() const override { return program; }
  bool IsIFB() const override { return ifb; }
  bool HasCallFromOtherParticipant(const ParticipantKey& self) const override {
    // The station's own call does not count: with caller 5, the answer is false for participant 5
    // and true for participant 6. Caller 0 gives false for everyone.
    return caller != 0 && caller != self.GetId();
  }
  void SetKeyset(int index) override { m_log.Add("group ", m_key.GetId(), " keyset ", index); }
  // Ids for which IsMember answers true; empty until a test fills it.
  std::set<uint32_t> members;
  bool program = false, ifb = false;
  uint32_t caller = 0;  // the participant that calls, 0 none

 private:
  ConferenceKey m_key;
  Log& m_log;
};

// Remembers the last request per conference besides logging it, so code that asks for the current
// request gets what the keysets last joined with.
class FakeVoiceClient : public IKeysetVoiceClient {
 public:
  FakeVoiceClient(int32_t connection, uint32_t participant, Log& log)
      : m_connection(connection), m_participant(participant), m_log(log) {}
  int32_t GetConnectionId() const override { return m_connection; }
  ParticipantKey GetParticipantKey() const override { return ParticipantKey(m_participant); }
  void JoinConference(const KeysetConferencePtr& conference, Presence::confrequest_t request, bool autoJoin) override {
    // A second join of the same conference overwrites the request instead of adding one. Request 2
    // on conference 5 logs "join 5 2", with " auto" at the end for an automatic join.
    requests[conference->GetKey().GetId()] = request;
    m_log.Add("join ", conference->GetKey().GetId(), " ", static_cast<uint32_t>(request), autoJoin ? " auto" : "");
  }
  void LeaveConference(const KeysetConferencePtr& conference) override {
    // Leaving a conference that was not joined changes nothing in the map but is still logged.
    requests.erase(conference->GetKey().GetId());
    m_log.Add("leave ", conference->GetKey().GetId());
  }
  void EnableRouterAudioDetection(bool on) override { m_log.Add("audioDetection ", on); }
  uint32_t GetConferenceRequest(const ConferenceKey& key) const override {
    auto it = requests.find(key.GetId());
    // No record and a recorded request of 0 read the same here; look at `requests` to tell them
    // apart.
    return it == requests.end() ? 0 : it->second;
  }
  std::map<uint32_t, uint32_t> requests;

 private:
  int32_t m_connection;
  uint32_t m_participant;
  Log& m_log;
};

// Knows just the conferences a test has added. Another key gives null, which TestKeyset::Update
// turns into a failed assignment.
class FakeStationPresence : public IKeysetStationPresence {
 public:
  explicit FakeStationPresence(Log& log) : m_log(log) {}
  KeysetConferencePtr GetConference(const ConferenceKey& key) override {
    auto it = conferences.find(key.GetId());
    return it == conferences.end() ? nullptr : it->second;
  }
  void SetUpStackedGroup(int index, const std::string& label, const std::vector<ConferenceKey>& members) override {
    // The members are gathered first so that the whole group is one log entry: index 1, label
    // STACK1 and members 5 and 6 give "stacked 1 STACK1 5 6".
    std::ostringstream s;
    for (const ConferenceKey& k : members) s << " " << k.GetId();
    m_log.Add("stacked ", index, " ", label, s.str());
  }
  std::shared_ptr<FakeConference> Add(uint32_t key) {
    auto c = std::make_shared<FakeConference>(key, m_log);
    // Adding a key again replaces the entry, while a keyset already bound to the earlier object
    // keeps that one through its shared pointer. The returned pointer lets the test change the
    // conference's fields after it is bound.
    conferences[key] = c;
    return c;
  }
  std::map<uint32_t, std::shared_ptr<FakeConference>> conferences;

 private:
  Log& m_log;
};

// One map serves the lookup and both listings: a key that is present is a known conference, and
// its value says whether the station is linked to it. The participant passed in plays no part in
// the answers.
class FakePresenceModel : public IKeysetPresenceModel {
 public:
  explicit FakePresenceModel(Log& log) : m_log(log) {}
  bool HasParticipantConfLink(const ParticipantKey&, const ConferenceKey& key) const override {
    auto it = conferences.find(key.GetId());
    return it != conferences.end() && it->second;
  }
  void ListConferences(std::vector<ConferenceKey>& out) const override {
    // The caller's vector is emptied first, so old entries do not survive, and the map's order
    // makes the result ascend by id.
    out.clear();
    for (const auto& c : conferences) out.push_back(ConferenceKey(c.first));
  }
  void ListLinkedConferences(const ParticipantKey&, std::vector<ConferenceKey>& out) const override {
    out.clear();
    for (const auto& c : conferences) {
      if (c.second) out.push_back(ConferenceKey(c.first));
    }
  }
  void SendControlEvent(int control, const ParticipantKey& p, const ConferenceKey& key, bool on) override {
    // Control 0 has its own word in the log. Other control numbers share "controlEvent" and the
    // number is not written, so those lines do not tell them apart.
    m_log.Add(control == 0 ? "talkEvent " : "controlEvent ", p.ToString(), " ", key.GetId(), " ", on);
  }
  bool SetLinkControlEvent(int control, const ParticipantKey&, const ConferenceKey& key, bool on) override {
    // Without a link nothing is logged and the caller gets false. The default participant key is
    // enough, because the lookup ignores it.
    if (!HasParticipantConfLink(ParticipantKey(), key)) return false;
    m_log.Add("linkBit ", control, " ", key.GetId(), " ", on);
    return true;
  }
  bool IsConferenceAudioDetected(const ConferenceKey& key) const override { return audio.count(key.GetId()) != 0; }
  // key -> the station has a link to it
  std::map<uint32_t, bool> conferences;
  // conferences with detected audio
  std::set<uint32_t> audio;

 private:
  Log& m_log;
};

// Each action is logged with the connection id first and reports success, since Add returns true.
// Muting conference 5 on connection 7 gives "mute 7 5".
class FakeClientManager : public IKeysetClientManager {
 public:
  explicit FakeClientManager(Log& log) : m_log(log) {}
  bool UpdateConference(int32_t c, const ConferenceKey& key, uint32_t request) override {
    return m_log.Add("update ", c, " ", key.GetId(), " ", request);
  }
  bool MuteConference(int32_t c, const ConferenceKey& key) override { return m_log.Add("mute ", c, " ", key.GetId()); }
  bool UnMuteConference(int32_t c, const ConferenceKey& key) override {
    return m_log.Add("unmute ", c, " ", key.GetId());
  }
  bool SetConferenceVolume(int32_t c, const ConferenceKey& key, uint16_t volume, bool absolute) override {
    return m_log.Add("volume ", c, " ", key.GetId(), " ", volume, " ", absolute);
  }
  bool CallConferenceParticipants(int32_t c, const ConferenceKey& key, bool on) override {
    return m_log.Add("call ", c, " ", key.GetId(), " ", on);
  }
  bool RMKConferenceParticipants(int32_t c, const ConferenceKey& key) override {
    return m_log.Add("rmk ", c, " ", key.GetId());
  }

 private:
  Log& m_log;
};

// Role settings held in memory, with one vector entry per keyset. A test that replaces a whole
// vector must give it an entry for each keyset, because the accessors use at(), which throws
// beyond the end.
class FakeSettings : public IKeysetRoleSettings {
 public:
  explicit FakeSettings(unsigned n) : channels(n), modes(n, ZEL::LATCHING), groups(n, 0), levels(n, 15) {}
  ConferenceKey GetKeysetChannelId(int i) const override {
    // `stacked` may be shorter than the other vectors; a keyset past its end is not stacked. A
    // stacked keyset 1 reports 252 + 1 = 253, whatever its channel list holds.
    if (static_cast<unsigned>(i) < stacked.size() && stacked[i]) return ConferenceKey(252 + i);
    // Just the first channel counts here. An empty list gives a default key, which the fixture's
    // Build skips when it binds.
    return channels.at(i).empty() ? ConferenceKey() : ConferenceKey(channels.at(i).front());
  }
  std::vector<ConferenceKey> GetKeysetChannels(int i) const override {
    std::vector<ConferenceKey> out;
    // Returns the full channel list even for a stacked keyset, whose own id from
    // GetKeysetChannelId is not in it unless the test puts it there.
    for (uint32_t k : channels.at(i)) out.push_back(ConferenceKey(k));
    return out;
  }
  std::string GetStackedKeyLabel(int i) const override { return "STACK" + std::to_string(i); }
  void AssignChannelToKeyset(int i, const ConferenceKey& key) override {
    // Replaces the whole list, so a keyset that had several channels keeps only the new one; an
    // invalid key empties it.
    channels.at(i) = key.IsValid() ? std::vector<uint32_t>{key.GetId()} : std::vector<uint32_t>{};
    writes.push_back("channel " + std::to_string(i) + " " + std::to_string(key.GetId()));
  }
  ZEL::latching_state GetKeysetTalkBtnMode(int i) const override { return modes.at(i); }
  void SetKeysetTalkBtnMode(int i, ZEL::latching_state mode) override {
    modes.at(i) = mode;
    // The mode is written as its numeric enum value.
    writes.push_back("mode " + std::to_string(i) + " " + std::to_string(mode));
  }
  int GetKeysetInterlockGroup(int i) const override { return groups.at(i); }
  void SetKeysetInterlockGroup(int i, int group) override { groups.at(i) = group; }
  void SetKeysetSecondaryTalkAction(int i, ZEL::secondary_talk_action a) override {
    writes.push_back("action " + std::to_string(i) + " " + std::to_string(a));
  }
  int32_t GetKeysetLevel(int i) const override { return levels.at(i); }
  int32_t GetRmkBtnMode() const override { return rmkMode; }
  bool IsAllTalkBtnModeAll() const override { return allTalkAll; }
  void SetAllTalkBtnModeAll(bool all) override { allTalkAll = all; }
  // The same id the fixture gives its voice client as participant, so role and participant agree.
  uint32_t GetUserId() const override { return 0x1a2b; }
  // SetKeysetSecondaryTalkAction only adds to `writes`, so this stays unassigned after a write.
  ZEL::secondary_talk_action GetKeysetSecondaryTalkAction(int) const override { return ZEL::SECONDARY_UNASSIGNED; }
  void SetKeysetLevel(int i, int32_t level) override { levels.at(i) = level; }
  bool GetKeysetMute(int i) const override { return mutes.count(i) != 0; }
  void SetKeysetMute(int i, bool mute) override {
    if (mute) {
      mutes.insert(i);
    } else {
      mutes.erase(i);
    }
  }
  // A keyset without an entry has the range 0 to 29. The count check comes first because at()
  // would throw for a missing index.
  int32_t GetKeysetMinimumVolume(int i) const override { return minimums.count(i) ? minimums.at(i) : 0; }
  void SetKeysetMinimumVolume(int i, int32_t v) override { minimums[i] = v; }
  int32_t GetKeysetMaximumVolume(int i) const override { return maximums.count(i) ? maximums.at(i) : 29; }
  void SetKeysetMaximumVolume(int i, int32_t v) override { maximums[i] = v; }
  bool GetKeysetInUseTally(int i) const override { return tallies.count(i) != 0; }
  bool IsVibrateOnCallEnabled() const override { return vibrateOnCall; }

  std::vector<std::vector<uint32_t>> channels;
  std::vector<bool> stacked;
  std::vector<ZEL::latching_state> modes;
  std::vector<int> groups;
  std::vector<int32_t> levels;
  // Being in the set means on, so these start off for all keysets.
  std::set<int> tallies, mutes;
  std::map<int, int32_t> minimums, maximums;
  bool vibrateOnCall = true;
  int32_t rmkMode = ZEL::RMK_VISIBLE;
  bool allTalkAll = true;
  // Log of the channel, talk mode and secondary action setters only. Changes to group, level, mute
  // and volume limits show in their own fields.
  std::vector<std::string> writes;
};

// Stands in for both the display and the key activity that the talk keys report to. It records
// into its own vectors, not the shared Log, so the order between a view and a log line cannot be
// checked. Nothing here is locked, so it must not be called from two threads at once.
class FakeActivity : public IKeysetUI {
 public:
  void WakeUp(bool delayed) override { wakeUps.push_back(delayed); }
  // Gives the same flag as IsInMenu, so one field switches both answers.
  bool OnUserActivity() override { return inMenu; }
  void OnCallKey(unsigned index, bool on) override { calls.push_back(std::to_string(index) + (on ? " on" : " off")); }
  int GetKeyBrightnessChoice() const override { return brightnessChoice; }
  void OnMute(unsigned i, bool muted) override { View("mute ", i, " ", muted); }
  void ShowConferenceNotAvailable(unsigned i) override { View("notAvailable ", i); }
  void ClearConference(unsigned i) override { View("clear ", i); }
  void ShowConferenceLoading(unsigned i) override { View("loading ", i); }
  void OnConferenceUpdated(unsigned i, const KeysetConferencePtr& c) override {
    // A null conference is recorded as id 0, for example "conference 1 0".
    View("conference ", i, " ", c ? c->GetKey().GetId() : 0);
  }
  void OnUpdateProgramAssigned(unsigned i, bool on) override { View("program ", i, " ", on); }
  void OnDisplayIFBForConf(unsigned i, bool on) override { View("ifb ", i, " ", on); }
  void OnCallSignalSet(unsigned i, const ParticipantKey&, bool on) override { View("callSignal ", i, " ", on); }
  // Writes the same text as OnCallSignalSet with `on` false, so a test looks for one form
  // whichever way the signal ended.
  void OnCallSignalCleared(unsigned i, const ParticipantKey&) override { View("callSignal ", i, " 0"); }
  void OnInUseTallySignalSet(unsigned i) override { View("tally ", i, " 1"); }
  void OnInUseTallySignalCleared(unsigned i) override { View("tally ", i, " 0"); }
  // The menu flag wins over `mode`, which counts only outside the menu.
  int GetUIMode() const override { return inMenu ? 2 : mode; }
  bool IsInMenu() const override { return inMenu; }
  void RestartMenuTimeout() override { View("menuTimeout"); }
  void DispatchScroll(unsigned i, int value, bool direct) override { View("scroll ", i, " ", value, " ", direct); }
  void DispatchKey(int id, bool released, bool) override { View("key ", id, " ", released); }
  void OnBinauralScroll(unsigned i, int steps) override { View("binaural ", i, " ", steps); }
  template <class... Args>
  void View(const Args&... args) {
    std::ostringstream s;
    int unused[] = {0, ((s << args), 0)...};
    (void)unused;
    views.push_back(s.str());
  }
  std::vector<bool> wakeUps;
  std::vector<std::string> views;
  int mode = 1;
  std::vector<std::string> calls;
  bool inMenu = false;
  int brightnessChoice = 0;
};

// A talk key as the station's: it holds talk in the list while active and
// asks the list before it deactivates or latches.
class TestTalkKey : public CAppButton {
 public:
  // Talk events of neighbouring keysets lie three ids apart: index 2 uses dplTalk1 + 6. Press and
  // Release read the id back from the key.
  TestTalkKey(IKeyActivity& ui, CKeysetList& list, unsigned index)
      : CAppButton(ui, fcEventUI::dplTalk1 + 3 * static_cast<int>(index)), m_list(list), m_index(index) {}
  bool IsBlocked() override { return m_list.IsKeySetTalkBusy(m_index); }
  // For an unassigned key the list is not asked at all and the answer is false.
  bool ShouldDeactivate(bool latched) override { return assigned && m_list.OnTalkLatch(m_index, latched); }
  void OnButtonActive() override {
    if (!assigned) return;
    // Set before the list is told, so that a look at IsTalking during the call already sees talk.
    talking = true;
    m_list.OnTalkActive(m_index);
  }
  void OnButtonInactive() override { ReleaseTalk(); }
  void ReleaseTalk() {
    if (!assigned) return;
    // The list decides whether talk ends: true from OnTalkInactive clears `talking`, false leaves
    // it set although the key is up.
    talking = !m_list.OnTalkInactive(talking, false, m_index);
  }
  // Writes the key's state directly and does not call the list, so showing another keyset's talk
  // here starts no further talk. m_notLatched is inverted: a latched talk stores 0.
  void SetTalkState(bool latched, bool nowTalking) {
    talking = nowTalking;
    m_state = nowTalking ? kActive : kInactive;
    m_notLatched = latched ? 0 : 1;
  }
  void ForceRelease() {
    if (!assigned) return;
    m_state = kInactive;
    // The saved state is cleared too. Otherwise a ForceActive(false) after the release would find
    // a difference and bring the talk back.
    m_saved = kInactive;
    // The list hears that the latch is gone before the release. Its answer is ignored, as the
    // release is not up for refusal here.
    m_list.OnTalkLatch(m_index, false);
    ReleaseTalk();
  }
  // On saves the state and activates the key; off goes back to what was saved. An idle key becomes
  // active and then inactive again, with one call to the list each way. A key that was already
  // active and stays so causes no call at all. Calls must come in pairs, since a second "on"
  // overwrites the saved state.
  void ForceActive(bool on) {
    if (on) {
      m_saved = m_state;
      if (m_state == kInactive) {
        m_state = kActive;
        OnButtonActive();
      }
    } else if (m_state != m_saved) {
      m_state = m_saved;
      if (m_state == kInactive) {
        OnButtonInactive();
      } else {
        // Reached when the key was active at the "on" call and has gone inactive since: its talk
        // is taken up again.
        OnButtonActive();
      }
    }
  }
  // While false, pressing and releasing do not reach the list; SetTalkState still changes the key.
  bool assigned = true;
  // Whether talk is running by the list's answers. It can differ from the key's own m_state, which
  // is why IsTalking and IsTalkKeyActive are separate questions.
  bool talking = false;

 private:
  CKeysetList& m_list;
  unsigned m_index;
  int m_saved = kInactive;
};

// A front-panel keyset that binds conferences as the station's does.
class TestKeyset : public CUIKeyset {
 public:
  TestKeyset(unsigned index, CKeysetList& list, IKeysetStationPresence& station, FakeActivity& ui, Log& log)
      : CUIKeyset(index), m_list(list), m_station(station), m_log(log) {
    talkKey = std::make_shared<TestTalkKey>(ui, list, index);
    // The mode is read once, here, so a test must fill the settings before the list creates its
    // keysets.
    latching = list.Settings().GetKeysetTalkBtnMode(static_cast<int>(index));
    if (latching == ZEL::LATCHING) talkKey->SetLatchTime(400);
  }
  // Goes through the button's own event handling, so blocking and latch timing take part, unlike
  // in DriveTalkKey.
  void Press() { talkKey->OnKeyEvent(fcEventUI(talkKey->GetEventId(), 0, 1)); }
  void Release() { talkKey->OnKeyEvent(fcEventUI(talkKey->GetEventId(), 1, 2)); }

  ZEL::latching_state GetLatchingState() const override { return latching; }
  void OnSetTalkLatchingState(ZEL::latching_state state) override {
    latching = state;
    m_log.Add("k", GetIndex(), " latching ", static_cast<int>(state));
    // Only LATCHING has a latch time; permanent and other modes remove it, as the constructor does
    // by never setting it.
    if (state == ZEL::LATCHING) {
      talkKey->SetLatchTime(400);
    } else {
      talkKey->ClearLatching();
    }
  }
  int GetInterlockGroup() const override { return group; }
  void SetInterlockGroup(int g) override { group = g; }
  // Returns whether a group membership really changed, not whether the number did. A keyset
  // without a conference takes the new number and returns false.
  bool OnInterlockGroupChanged(int g) override {
    if (g == group) return false;
    bool changed = false;
    const ConferenceKey key = GetConferenceKey();
    if (key.IsValid()) {
      // `group` still has the old value, so this keyset is part of the count. A count of 1 means
      // it is the last one and the conference leaves the group; with 2, another keyset still needs
      // it there.
      if (group != 0 && m_list.CountKeysetsInGroupOnConference(key, group) < 2) {
        // The call stands left of the || so that it runs whatever `changed` holds.
        changed = InterlockGroups::LeaveGroup(group, key) || changed;
      }
      if (g != 0 && InterlockGroups::JoinGroup(g, key)) {
        changed = true;
        ReplayTalk(key);
      }
    }
    // Stored last, because the count above needs the old group. Without a conference this is all
    // that happens, and Update joins the group at the next assignment.
    group = g;
    return changed;
  }
  ZEL::secondary_talk_action GetSecondaryTalkAction() const override { return action; }
  void SetSecondaryTalkAction(ZEL::secondary_talk_action a) override { action = a; }
  bool HasOtherKeysetWithSecondaryAction(ZEL::secondary_talk_action a) const override {
    return m_list.HasOtherKeysetWithSecondaryAction(GetConferenceKey(), a, static_cast<int>(GetIndex()));
  }
  bool IsInUseTallyEnabled() const override { return tallyEnabled; }
  void SetInUseTallyEnabled(bool e) override { tallyEnabled = e; }
  // Just logged: the `tallyOn` field that IsTallyOn reads is set by the test.
  void TallyOn() override { m_log.Add("k", GetIndex(), " tallyOn"); }
  void TallyOff() override { m_log.Add("k", GetIndex(), " tallyOff"); }

  bool AssignConference(const ConferenceKey& key, bool leavePrevious) override { return Update(key, leavePrevious); }
  // Removing, resetting and losing the connection all end in the same unbinding, which also leaves
  // the voice conference if no other keyset is on it.
  void RemoveConference() override { Update(ConferenceKey(), true); }
  void ResetConference() override { Update(ConferenceKey(), true); }
  void OnConnectionDestroyed() override { Update(ConferenceKey(), true); }
  void RefreshAssignmentState() override { m_log.Add("k", GetIndex(), " refreshAssignment"); }
  void RefreshConferenceView() override { m_log.Add("k", GetIndex(), " view"); }
  void OnProgramAssignedUpdated() override { m_log.Add("k", GetIndex(), " program"); }
  void UpdateCallIndicator() override { m_log.Add("k", GetIndex(), " callIndicator"); }
  void SetCallIndicatorOn() override { callIndicator = true; }
  void SetCallIndicatorOff() override { callIndicator = false; }
  void SetCallHold(bool hold) override {
    callHeld = hold;
    m_log.Add("k", GetIndex(), " callHold ", hold);
  }
  // Ends talk even when it is latched, as ForceRelease does not ask for permission.
  void OnRemoteMicKill() override { talkKey->ForceRelease(); }
  void FlipWith(bool flipped, CUIKeyset& other) override {
    m_log.Add("k", GetIndex(), " flip ", flipped, " ", other.GetIndex());
  }
  void SetTalkState(bool latched, bool talking) override {
    m_log.Add("k", GetIndex(), " show ", latched, " ", talking);
    talkKey->SetTalkState(latched, talking);
  }
  // Calls the key's handlers directly: the list sees talk start or stop, but the key's own m_state
  // does not change.
  void DriveTalkKey(bool active) override {
    if (active) {
      talkKey->OnButtonActive();
    } else {
      talkKey->OnButtonInactive();
    }
  }
  void ForceTalkActive(bool on) override { talkKey->ForceActive(on); }
  bool IsTalking() const override { return talkKey->talking; }
  bool IsTalkLatched() const override { return talkKey->IsLatched(); }
  bool IsTalkKeyActive() const override { return talkKey->IsActive(); }
  // Held covers both a finger on the key and a hold set by SetCallHold; IsCallKeyActive covers the
  // finger alone.
  bool IsCallKeyHeld() const override { return callPressed || callHeld; }
  bool IsCallKeyActive() const override { return callPressed; }
  bool IsCallIndicatorOn() const override { return callIndicator; }
  bool IsTallyOn() const override { return tallyOn; }
  int GetListenLevelPercentValue() const override { return listenPercent; }
  void UpdateLEDs() override { m_log.Add("k", GetIndex(), " leds"); }
  void SetEncoderLevel(int level) override { m_log.Add("k", GetIndex(), " level ", level); }
  void SetEncoderMute(bool mute) override { m_log.Add("k", GetIndex(), " encoderMute ", mute); }
  void ResendEncoderState() override { m_log.Add("k", GetIndex(), " resend"); }
  bool IsAssigned() const override { return true; }
  void OnVolumeMinimumChanged(int m) override { m_log.Add("k", GetIndex(), " minimum ", m); }
  void OnVolumeMaximumChanged(int m) override { m_log.Add("k", GetIndex(), " maximum ", m); }

  std::shared_ptr<TestTalkKey> talkKey;
  ZEL::latching_state latching;
  int group = 0;
  ZEL::secondary_talk_action action = ZEL::SECONDARY_UNASSIGNED;
  bool tallyEnabled = false, tallyOn = false, callPressed = false, callHeld = false, callIndicator = false;
  // In hundredths of a percent: 4239 is reported as 42.39.
  int listenPercent = 0;

 private:
  // Tells the interlock groups about talk that began before the conference joined the group, which
  // they would otherwise not hear of. Momentary talk sends only OnTalk, and latched talk adds
  // OnTalkLatched with false. A permanent keyset sends both, with true, even if its key is idle.
  void ReplayTalk(const ConferenceKey& key) {
    const bool permanent = m_list.IsPermanentlyLatched(GetIndex());
    if (!permanent && !talkKey->talking) return;
    InterlockGroups::OnTalk(key);
    if (talkKey->IsLatched() || permanent) InterlockGroups::OnTalkLatched(key, permanent);
  }
  // Leaves the old conference, then binds and joins the new one. An invalid key only unbinds and
  // counts as success; false comes back only when the station does not know the key.
  bool Update(const ConferenceKey& key, bool leavePrevious) {
    const KeysetConferencePtr old = GetConference();
    if (old) {
      const ConferenceKey oldKey = old->GetKey();
      // Reassigning the same conference stops here, so there is no leave and join that would
      // interrupt it.
      if (oldKey == key) return true;
      // Counted while this keyset is still bound, so 1 means it is the last. If two keysets are on
      // conference 5 and one moves away, the client stays joined for the other.
      if (leavePrevious && m_list.CountKeysetsOnConference(oldKey, -1) < 2) GetVoiceClient()->LeaveConference(old);
      // The interlock group is left even when leavePrevious is false, which only keeps the voice
      // join.
      if (group != 0 && m_list.CountKeysetsInGroupOnConference(oldKey, group) < 2) {
        InterlockGroups::LeaveGroup(group, oldKey);
      }
    }
    if (!key.IsValid()) {
      SetConference(nullptr);
      return true;
    }
    KeysetConferencePtr conference = m_station.GetConference(key);
    if (!conference) {
      // The keyset ends up empty rather than back on the old conference, which has already been
      // given up above.
      SetConference(nullptr);
      return false;
    }
    SetConference(conference);
    // Comes after SetConference so that this keyset's own permanent mode is in the count. One
    // permanent keyset on the conference is enough to join with talk; otherwise the join is listen
    // only.
    const bool permanent = m_list.CountPermanentOnConference(key) > 0;
    GetVoiceClient()->JoinConference(
        conference, permanent ? Presence::CONF_REQUEST_TALK_LISTEN : Presence::CONF_REQUEST_LISTEN, false);
    // A talk in progress is replayed only if the join succeeded.
    if (group != 0 && InterlockGroups::JoinGroup(group, key)) ReplayTalk(key);
    return true;
  }

  CKeysetList& m_list;
  IKeysetStationPresence& m_station;
  Log& m_log;
};

// Keeps the default delegate's behaviour and logs its hooks in the same log as the joins, so their
// order can be checked.
class TestDelegate : public CUIKeysetDefaultDelegate {
 public:
  TestDelegate(const KeysetVoiceClientPtr& client, Services services, Log& log)
      : CUIKeysetDefaultDelegate(client, services), m_log(log) {}
  void OnTalkStarted() override { m_log.Add("hook talkStarted"); }
  void OnTalkEnded() override { m_log.Add("hook talkEnded"); }
  void OnKeysetConferenceUpdated() override { m_log.Add("hook conferenceUpdated"); }

 private:
  Log& m_log;
};

class TestKeysetList : public CKeysetList {
 public:
  TestKeysetList(CUIKeysetDelegate* delegate, unsigned n, Services services, FakeActivity& ui, Log& log,
                 KeysetVoiceClientPtr client)
      : CKeysetList(delegate, n, std::move(services)), m_ui(ui), m_log(log), m_client(std::move(client)) {}
  // The cast holds because CreateKeyset puts nothing but TestKeysets into the slots.
  TestKeyset& At(unsigned i) { return static_cast<TestKeyset&>(Keyset(i)); }

 protected:
  void CreateKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) override {
    auto keyset = std::make_unique<TestKeyset>(index, *this, *station, m_ui, m_log);
    // Set before the list receives the keyset, because binding a conference uses the voice client
    // and GetVoiceClient requires one.
    keyset->SetVoiceClient(m_client);
    slot = std::move(keyset);
  }

 public:
  // Must be set before Init, since CreateKeyset dereferences it.
  IKeysetStationPresence* station = nullptr;

 private:
  FakeActivity& m_ui;
  Log& m_log;
  KeysetVoiceClientPtr m_client;
};

}  // namespace keyset_test
