// The front-panel keyset as the keyset list, the keyset delegate and the
// interlock groups drive it: a keyset model that also carries the keyset's
// role settings, its talk key, call key and encoder, and its views. The
// keyset control implements it; these are the operations its callers here
// rely on.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "core/roles/roleenums.h"
#include "ui/keysets/keyset.h"

class CUIKeyset : public CKeyset {
 public:
  explicit CUIKeyset(unsigned index) : m_index(index) {}
  unsigned GetIndex() const { return m_index; }

  // The model's members, then "talkBtnState", "listenLevel", "callBtnState",
  // "callIndicatorState" and "tallyOn".
  void ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const override;

  // ---- Role settings held by the keyset ----
  virtual ZEL::latching_state GetLatchingState() const = 0;
  // Applies a latching state 1 to 4 to the talk key.
  virtual void OnSetTalkLatchingState(ZEL::latching_state state) = 0;
  virtual int GetInterlockGroup() const = 0;
  // Stores the group read from the role (no join, no leave).
  virtual void SetInterlockGroup(int group) = 0;
  // Leaves the old group and joins the new one with the keyset's
  // conference; true when a leave or join took place.
  virtual bool OnInterlockGroupChanged(int group) = 0;
  virtual ZEL::secondary_talk_action GetSecondaryTalkAction() const = 0;
  virtual void SetSecondaryTalkAction(ZEL::secondary_talk_action action) = 0;
  // Another keyset on this keyset's conference has the action.
  virtual bool HasOtherKeysetWithSecondaryAction(ZEL::secondary_talk_action action) const = 0;
  virtual bool IsInUseTallyEnabled() const = 0;
  virtual void SetInUseTallyEnabled(bool enabled) = 0;
  virtual void TallyOn() = 0;
  virtual void TallyOff() = 0;

  // ---- Conference binding ----
  // Binds the keyset to the key (0: none), leaving the previous conference
  // when asked and no other keyset holds it; false when the station does not
  // know the conference.
  virtual bool AssignConference(const Presence::ConferenceKey& key, bool leavePrevious) = 0;
  // Unbinds: the conference is not available.
  virtual void RemoveConference() = 0;
  // Unbinds: back to not assigned or loading.
  virtual void ResetConference() = 0;
  virtual void OnConnectionDestroyed() = 0;
  virtual void RefreshAssignmentState() = 0;
  virtual void RefreshConferenceView() = 0;
  virtual void OnProgramAssignedUpdated() = 0;
  virtual void UpdateCallIndicator() = 0;
  virtual void SetCallIndicatorOn() = 0;
  virtual void SetCallIndicatorOff() = 0;
  virtual void SetCallHold(bool hold) = 0;
  virtual void OnRemoteMicKill() = 0;
  // Swaps key and encoder event ids with the other keyset.
  virtual void FlipWith(bool flipped, CUIKeyset& other) = 0;

  // ---- Keys and encoder ----
  // The talk key shows (latched, talking) without acting.
  virtual void SetTalkState(bool latched, bool talking) = 0;
  // The talk key acts as on a press (true) or release (false).
  virtual void DriveTalkKey(bool active) = 0;
  virtual void ForceTalkActive(bool on) = 0;
  // The talk key holds talk.
  virtual bool IsTalking() const = 0;
  // The talk key is latched.
  virtual bool IsTalkLatched() const = 0;
  // The talk key is active (pressed, latched or forced).
  virtual bool IsTalkKeyActive() const = 0;
  // The call key is down or the keyset holds its call.
  virtual bool IsCallKeyHeld() const = 0;
  // The call key is active.
  virtual bool IsCallKeyActive() const = 0;
  virtual bool IsCallIndicatorOn() const = 0;
  // The talk key is in use by another station and its tally is enabled.
  virtual bool IsTallyOn() const = 0;
  // The percent value (hundredths of a percent) of the normal volume table
  // at the keyset's stored listen level.
  virtual int GetListenLevelPercentValue() const = 0;
  // The call key and then the talk key re-apply their LED.
  virtual void UpdateLEDs() = 0;
  virtual void SetEncoderLevel(int level) = 0;
  virtual void SetEncoderMute(bool mute) = 0;
  virtual void ResendEncoderState() = 0;
  // The keyset's keys may act (a conference is bound).
  virtual bool IsAssigned() const = 0;
  // The keyset's volume limiter reports a new limit.
  virtual void OnVolumeMinimumChanged(int minimum) = 0;
  virtual void OnVolumeMaximumChanged(int maximum) = 0;

 private:
  unsigned m_index;
};
