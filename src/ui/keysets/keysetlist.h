// The station's keysets, and the one place through which the front-panel
// keys, the menus and the station's conference events act on them. Key
// actions become calls of the keyset delegate; keysets that share one role
// channel follow each other's talk latch; the role's per-keyset settings
// (channel, latching mode, interlock group, secondary talk action, in-use
// tally) are applied here; conference events reach the keysets that hold the
// conference. The application supplies the keysets (CreateKeyset).
//
// "Role channel" is the conference key the role assigns to a keyset (0 none,
// 252 to 255 a stacked group); the keyset's conference is the one it is bound
// to now. They differ while an assignment is set up or a conference missing.
// Thread rules: the keysets, the slots and the delegate belong to the UI
// dispatcher thread. The conference-event entry points marked "any thread"
// only read their arguments and post the work to the UI thread as
// executable events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/roles/roleenums.h"
#include "presence/json.h"
#include "ui/keysets/keysetservices.h"
#include "ui/keysets/volumetables.h"

class CUIKeyset;
class CUIKeysetDelegate;

class CKeysetList : public InUseTallyDelegate {
 public:
  // What the list needs besides its delegate (not owned; they outlive it).
  struct Services {
    IKeysetRoleSettings& settings;
    IKeysetStationPresence& stationPresence;
    // Hands work to the UI thread; null posts an executable UI event.
    std::function<void(std::function<void()>)> postToUIThread;
  };

  // Takes the delegate (REQUIRES: not null) and binds the interlock groups
  // to this list and the delegate.
  CKeysetList(CUIKeysetDelegate* delegate, unsigned keysetCount, Services services);
  ~CKeysetList() override;
  CKeysetList(const CKeysetList&) = delete;
  CKeysetList& operator=(const CKeysetList&) = delete;

  // ---- Life cycle ----
  // Sets up the stacked groups, creates the keysets with their interlock
  // groups, subscribes the events handler.
  virtual void Init();
  // The stacked-group part of Init alone (when the primary client connects).
  void SetupConferenceGroups();
  virtual void Stop();

  // ---- Key actions ----
  void OnTalkActive(unsigned index);
  // False (nothing done) while the keyset's conference is permanently
  // latched.
  bool OnTalkInactive(bool wasActive, bool isAnncActive, unsigned index);
  bool OnTalkLatch(unsigned index, bool latched);
  virtual void OnCallKey(unsigned index, bool on);
  virtual void OnMuteKey(unsigned index, bool mute);
  virtual void OnConferenceVolumeUpdate(unsigned index, uint16_t volume);
  virtual bool IsKeySetTalkBusy(unsigned index);
  virtual bool IsTalkAllowed(unsigned index);
  bool IsPermanentlyLatched(unsigned index);
  bool IsGroupPermanentlyLatched(int group, unsigned excluded);
  // 3 (disabled) for an index out of range.
  ZEL::latching_state GetLatchingState(unsigned index) const;
  virtual bool AdjustAllKeySetLatch(unsigned index, bool latched);

  // ---- Role settings ----
  void SetLatching(unsigned index, ZEL::latching_state state);
  void AssignChannelToKeyset(unsigned index, const Presence::ConferenceKey& key);
  bool UpdateKeysetChannel(unsigned index, const Presence::ConferenceKey& key);
  bool UpdateKeysetInterlockGroup(unsigned index, int group);
  void UpdateKeysetSecondaryTalkAction(unsigned index, ZEL::secondary_talk_action action);
  void SetInUseTallyEnabled(unsigned index, bool enabled);
  void SetKeySetVolume(unsigned index, int level);
  void SetKeySetMute(unsigned index, bool mute);
  void SyncKeysetVolume(unsigned index, int level);
  void SyncKeysetMute(unsigned index, bool mute);
  void ReleaseTalkKeyset(unsigned index);
  void UnlatchTalkKeyset(unsigned index);

  // ---- Conference events ----
  // Any thread: keys outside 1 to 0x8FFF are ignored, the rest posted.
  void OnConferenceAddUpdateEvent(const Presence::ConferenceKey& key, bool volumeAdjustment);
  void OnConferenceAddUpdateEvent_UIThread(const Presence::ConferenceKey& key, bool volumeAdjustment);
  // Any thread: posts the call indicator change of the keysets on the key.
  void HandleConferenceCallEvent(const Presence::ConferenceKey& key, bool callState);
  virtual void OnConferenceCallEvent(const Presence::ConferenceKey& key, bool callState);
  // Any thread: posts the remote mic kill of the keysets on the key.
  void OnConferenceRMKEvent(const Presence::ConferenceKey& key);
  void OnConferenceRemoveEvent(const Presence::ConferenceKey& key);
  void OnConferenceConfigRemoveEvent(const Presence::ConferenceKey& key);
  void OnConferenceConfigAddUpdateEvent(const Presence::ConferenceKey& key);
  bool IsNewAssignment(const Presence::ConferenceKey& key);
  void RefreshProgramAssignment(const Presence::ConferenceKey& key);
  void OnConnectionDestroyed();
  void ResetKeysetConferences();
  void RefreshAssignmentStates();

  // ---- Other ----
  // The in-use tallies' report (a conference's tally on or off).
  void UpdateTally(const Presence::ConferenceKey& key, bool active) override;
  virtual void UpdateLEDs();
  void FlipKeysets(bool flipped, unsigned a, unsigned b);
  // Adds {"keysets": [...]} to the object. UI thread (see ui/keysets/uithreadcall.h).
  virtual void ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const;
  // Any thread: {"keysets": [...]} as compact text, built on the UI thread;
  // false when the UI thread does not answer within the time. The list must
  // live on after a time-out (the station's lives for the process).
  bool ToJsonText(int timeoutMs, std::string& json) const;

  unsigned GetCount() const { return N; }
  // REQUIRES: index below the count and the slot filled.
  CUIKeyset& Keyset(unsigned index) const;
  bool HasKeyset(unsigned index) const;
  // Any thread (the menus' timed refresh reads it): the keyset's conference
  // at the time of the call, null without a keyset.
  KeysetConferencePtr GetConference(unsigned index) const;
  int GetInterlockGroup(unsigned index) const;
  Presence::ConferenceKey GetRoleChannel(unsigned index) const;
  int GetLatchOwner(unsigned index) const;
  void SetLatchOwner(unsigned index, int owner);

  int CountKeysetsOnConference(const Presence::ConferenceKey& key, int excluded) const;
  int CountKeysetsInGroupOnConference(const Presence::ConferenceKey& key, int group) const;
  int CountPermanentOnConference(const Presence::ConferenceKey& key) const;
  bool HasOtherKeysetWithSecondaryAction(const Presence::ConferenceKey& key, ZEL::secondary_talk_action action,
                                         int excluded) const;
  int CountTallyEnabledOnConference(const Presence::ConferenceKey& key) const;
  // The voice clients of the keysets on the key, each once; none for key 0.
  std::vector<KeysetVoiceClientPtr> GetLinkedVoiceClients(const Presence::ConferenceKey& key) const;

  // The keyset's volume limits (from the role at Init); its changes reach
  // the keyset.
  CVolumeLimiter& GetVolumeLimiter(unsigned index);

  CUIKeysetDelegate& Delegate() const { return *m_delegate; }
  IKeysetStationPresence& StationPresence() const { return m_services.stationPresence; }
  IKeysetRoleSettings& Settings() const { return m_services.settings; }
  // The in-use tallies (none until set; then SetInUseTallyEnabled and
  // channel changes add and remove conferences).
  void SetInUseTallies(std::shared_ptr<IKeysetInUseTallies> tallies) { m_tallies = std::move(tallies); }

 protected:
  // Fills the slot with a keyset of this list with the index, its controls
  // created and a voice client set.
  virtual void CreateKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) = 0;

 private:
  // Forwards a slot's limit changes to its keyset.
  class SlotLimiterDelegate : public CVolumeLimiterDelegate {
   public:
    void OnMinimumLimitChanged(int minimum) override;
    void OnMaximumLimitChanged(int maximum) override;
    CKeysetList* list = nullptr;
    unsigned index = 0;
  };
  struct keysetInfo {
    std::unique_ptr<CUIKeyset> m_keyset;
    int latchOwner = -1;
    SlotLimiterDelegate limiterDelegate;
    CVolumeLimiter limiter;
  };
  class KeysetEventsHandler;

  void CheckIndex(unsigned index, const char* operation) const;
  void PropagateLatch(unsigned index, bool latched);
  void PostToUIThread(std::function<void()> work);
  void SetUpConferenceGroup(unsigned index);
  // The keyset is bound to the key, or to a stacked group that has it.
  bool HoldsConference(unsigned index, const Presence::ConferenceKey& key) const;
  // Calls the action for every other keyset with the index's non-zero role
  // channel.
  void ForOthersOnRoleChannel(unsigned index, const std::function<void(unsigned)>& action);

  std::unique_ptr<CUIKeysetDelegate> m_delegate;
  std::shared_ptr<KeysetEventsHandler> m_eventsHandler;
  unsigned N;
  std::shared_ptr<IKeysetInUseTallies> m_tallies;
  std::vector<keysetInfo> m_slots;
  Services m_services;
};
