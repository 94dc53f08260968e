// The station's front-panel keyset: the keyset model with its talk key,
// call key and encoder, bound to a conference through its voice client. It
// carries the keyset's role settings (latching, interlock group, secondary
// talk action, in-use tally) and tells the UI controller what its views show.
// Its keys are the display-flip aware ones.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <memory>

#include "ui/keysets/uikeyset.h"

class CAppKeysetEncoder;
class CFlippableAppCallButton;
class CFlippableAppTalkButton;
class CKeysetList;
class IKeysetSidetone;
class IKeysetUI;

class CUIFlippableKeyset : public CUIKeyset {
 public:
  enum AssignmentState { kLoading = 1, kNotAvailable = 2, kNotAssigned = 3, kAssignedLocally = 4 };

  // The UI event ids of keyset index i's keys.
  static int GetCallKeyEventId(unsigned index);
  static int GetTalkKeyEventId(unsigned index);
  static int GetEncoderPushEventId(unsigned index);
  static int GetEncoderEventId(unsigned index);

  CUIFlippableKeyset(IKeysetUI& ui, CKeysetList& keysetList, unsigned index);
  ~CUIFlippableKeyset() override;

  // Creates and enables the call key, talk key and encoder (sidetone may be
  // null).
  void CreateControls(IKeysetSidetone* sidetone);
  void AssignVoiceClient(const KeysetVoiceClientPtr& client) { SetVoiceClient(client); }

  // ---- CKeyset ----
  void SetConference(const KeysetConferencePtr& conference) override;
  void OnMuteChanged(bool muted) override;

  // ---- CUIKeyset ----
  ZEL::latching_state GetLatchingState() const override { return m_latching; }
  void OnSetTalkLatchingState(ZEL::latching_state state) override;
  int GetInterlockGroup() const override { return m_interlockGroup; }
  void SetInterlockGroup(int group) override { m_interlockGroup = group; }
  bool OnInterlockGroupChanged(int group) override;
  ZEL::secondary_talk_action GetSecondaryTalkAction() const override { return m_secondaryAction; }
  void SetSecondaryTalkAction(ZEL::secondary_talk_action action) override { m_secondaryAction = action; }
  bool HasOtherKeysetWithSecondaryAction(ZEL::secondary_talk_action action) const override;
  bool IsInUseTallyEnabled() const override { return m_inUseTallyEnabled; }
  void SetInUseTallyEnabled(bool enabled) override;
  void TallyOn() override;
  void TallyOff() override;

  bool AssignConference(const Presence::ConferenceKey& key, bool leavePrevious) override;
  void RemoveConference() override;
  void ResetConference() override;
  void OnConnectionDestroyed() override;
  void RefreshAssignmentState() override;
  void RefreshConferenceView() override;
  void OnProgramAssignedUpdated() override;
  void UpdateCallIndicator() override;
  void SetCallIndicatorOn() override;
  void SetCallIndicatorOff() override;
  void SetCallHold(bool hold) override;
  void OnRemoteMicKill() override;
  void FlipWith(bool flipped, CUIKeyset& other) override;

  void SetTalkState(bool latched, bool talking) override;
  void DriveTalkKey(bool active) override;
  void ForceTalkActive(bool on) override;
  bool IsTalking() const override;
  bool IsTalkLatched() const override;
  bool IsTalkKeyActive() const override;
  bool IsCallKeyHeld() const override;
  bool IsCallKeyActive() const override;
  bool IsCallIndicatorOn() const override { return m_callIndicator; }
  bool IsTallyOn() const override;
  int GetListenLevelPercentValue() const override;
  void UpdateLEDs() override;
  void SetEncoderLevel(int level) override;
  void SetEncoderMute(bool mute) override;
  void ResendEncoderState() override;
  bool IsAssigned() const override { return m_assigned; }
  void OnVolumeMinimumChanged(int minimum) override;
  void OnVolumeMaximumChanged(int maximum) override;

  // ---- Own ----
  bool UpdateConference(const Presence::ConferenceKey& key, int state, bool leavePrevious);
  void SetCallIndication(bool on);
  // A member conference of the keyset's group calls (on) or stops.
  void OnGroupCallSignal(bool on, const Presence::ConferenceKey& key);
  void SetControlsEnabled(bool on);
  int GetAssignmentState() const { return m_assignmentState; }
  CFlippableAppTalkButton& TalkKey() const { return *m_talkKey; }
  CFlippableAppCallButton& CallKey() const { return *m_callKey; }
  CAppKeysetEncoder& Encoder() const { return *m_encoder; }

 private:
  void OnConferenceUpdatedNull();
  void RefreshControls();
  void ReplayTalkToInterlock(const Presence::ConferenceKey& key);
  bool LeaveInterlockGroup(int group, const Presence::ConferenceKey& key);
  bool JoinInterlockGroup(int group, const Presence::ConferenceKey& key);
  int CountPermanentOnConference(const Presence::ConferenceKey& key) const;

  int m_interlockGroup = 0;
  IKeysetUI& m_ui;
  CKeysetList& m_list;
  std::shared_ptr<CFlippableAppCallButton> m_callKey;
  std::shared_ptr<CFlippableAppTalkButton> m_talkKey;
  std::shared_ptr<CAppKeysetEncoder> m_encoder;
  bool m_assigned = false;
  int m_assignmentState = kLoading;
  ZEL::latching_state m_latching;
  ZEL::secondary_talk_action m_secondaryAction;
  bool m_inUseTallyEnabled;
  bool m_callIndicator = false;
};
