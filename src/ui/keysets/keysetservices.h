// What the keysets need of the layers around them, each as the narrowest
// interface the keyset model, the keyset list and the keyset delegate call:
// the station's conference objects and voice clients (station application),
// the presence model and its client layer, the client manager's conference
// requests (host connection manager), the role's keyset settings
// (configuration), the UI controller's key-activity calls and the in-use
// tallies. The station installs adapters over the real objects; tests install
// recording fakes.
// Thread rules: the keyset side calls these on the UI dispatcher thread only,
// except where an operation says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/roles/roleenums.h"
#include "presence/itemdata.h"
#include "presence/keys.h"

// The station's conference object that a keyset is bound to: a conference,
// or a stacked conference group (keys 252 to 255).
class IKeysetConference {
 public:
  virtual ~IKeysetConference() = default;
  virtual Presence::ConferenceKey GetKey() const = 0;
  // Groups only: whether the key is one of the group's member conferences
  // (false for a plain conference).
  virtual bool IsMember(const Presence::ConferenceKey& key) const = 0;
  // Groups only: call on or off to every member.
  virtual void CallMembers(bool on) = 0;
  // Groups only: control 0 (talk) or 1 (control) event on every joined member.
  virtual void OnControlEventChanged(int control, bool on) = 0;
  // The program-assigned and IFB flags (a group: any member has them).
  virtual bool IsProgramAssigned() const = 0;
  virtual bool IsIFB() const = 0;
  // A participant other than the given one calls on the conference.
  virtual bool HasCallFromOtherParticipant(const Presence::ParticipantKey& self) const = 0;
  // Groups only: the keyset that shows the group (posts its update event).
  virtual void SetKeyset(int index) = 0;
};
using KeysetConferencePtr = std::shared_ptr<IKeysetConference>;

// One logical voice connection of the station.
class IKeysetVoiceClient {
 public:
  virtual ~IKeysetVoiceClient() = default;
  // -1 while not connected.
  virtual int32_t GetConnectionId() const = 0;
  // The station's participant on that connection.
  virtual Presence::ParticipantKey GetParticipantKey() const = 0;
  // Records the request for the conference and sends it to the host.
  virtual void JoinConference(const KeysetConferencePtr& conference, Presence::confrequest_t request,
                              bool autoJoin) = 0;
  virtual void LeaveConference(const KeysetConferencePtr& conference) = 0;
  // The request recorded for the conference, 0 when none.
  virtual uint32_t GetConferenceRequest(const Presence::ConferenceKey& key) const = 0;
  // Switches the router's audio detection for the client's connection on
  // (once per client) or off.
  virtual void EnableRouterAudioDetection(bool on) = 0;
};
using KeysetVoiceClientPtr = std::shared_ptr<IKeysetVoiceClient>;

// The station's presence classes: its conference objects and groups.
class IKeysetStationPresence {
 public:
  virtual ~IKeysetStationPresence() = default;
  // The station's conference object (the group for 252 to 255), or empty.
  virtual KeysetConferencePtr GetConference(const Presence::ConferenceKey& key) = 0;
  // Creates or updates the group 252 + keyset index with its members.
  virtual void SetUpStackedGroup(int keysetIndex, const std::string& label,
                                 const std::vector<Presence::ConferenceKey>& members) = 0;
};

// The presence model and its client layer. Any thread.
class IKeysetPresenceModel {
 public:
  virtual ~IKeysetPresenceModel() = default;
  virtual bool HasParticipantConfLink(const Presence::ParticipantKey& participant,
                                      const Presence::ConferenceKey& key) const = 0;
  // The keys of every conference of the model, in key order.
  virtual void ListConferences(std::vector<Presence::ConferenceKey>& out) const = 0;
  // The keys of the conferences the participant has a link to, in key order
  // (none when the participant is not in the model).
  virtual void ListLinkedConferences(const Presence::ParticipantKey& participant,
                                     std::vector<Presence::ConferenceKey>& out) const = 0;
  // Sends the talk event (control 0) or control event (control 1) of the
  // participant on the conference to the host.
  virtual void SendControlEvent(int control, const Presence::ParticipantKey& participant,
                                const Presence::ConferenceKey& key, bool on) = 0;
  // Sets the link's talk event (control 0) or control event (control 1) bit;
  // false when the link is not in the model.
  virtual bool SetLinkControlEvent(int control, const Presence::ParticipantKey& participant,
                                   const Presence::ConferenceKey& key, bool on) = 0;
  // Whether audio is detected on the conference; false when it is not in
  // the model.
  virtual bool IsConferenceAudioDetected(const Presence::ConferenceKey& key) const = 0;
};

// The client manager's conference requests; each false when the connection
// has no host task. Any thread.
class IKeysetClientManager {
 public:
  virtual ~IKeysetClientManager() = default;
  virtual bool UpdateConference(int32_t connectionId, const Presence::ConferenceKey& key, uint32_t request) = 0;
  virtual bool MuteConference(int32_t connectionId, const Presence::ConferenceKey& key) = 0;
  virtual bool UnMuteConference(int32_t connectionId, const Presence::ConferenceKey& key) = 0;
  virtual bool SetConferenceVolume(int32_t connectionId, const Presence::ConferenceKey& key, uint16_t volume,
                                   bool absolute) = 0;
  virtual bool CallConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key, bool on) = 0;
  virtual bool RMKConferenceParticipants(int32_t connectionId, const Presence::ConferenceKey& key) = 0;
};

// The role's keyset settings and the station settings the keysets read.
class IKeysetRoleSettings {
 public:
  virtual ~IKeysetRoleSettings() = default;
  // The role channel: 252 + index for a stacked group, else the first
  // connection, 0 when none.
  virtual Presence::ConferenceKey GetKeysetChannelId(int index) const = 0;
  virtual std::vector<Presence::ConferenceKey> GetKeysetChannels(int index) const = 0;
  virtual std::string GetStackedKeyLabel(int index) const = 0;
  // Makes the key the keyset's only connection.
  virtual void AssignChannelToKeyset(int index, const Presence::ConferenceKey& key) = 0;
  virtual ZEL::latching_state GetKeysetTalkBtnMode(int index) const = 0;
  virtual void SetKeysetTalkBtnMode(int index, ZEL::latching_state mode) = 0;
  virtual int GetKeysetInterlockGroup(int index) const = 0;
  virtual void SetKeysetInterlockGroup(int index, int group) = 0;
  virtual ZEL::secondary_talk_action GetKeysetSecondaryTalkAction(int index) const = 0;
  virtual void SetKeysetSecondaryTalkAction(int index, ZEL::secondary_talk_action action) = 0;
  // The stored listen level (volume table step).
  virtual int32_t GetKeysetLevel(int index) const = 0;
  // 2: remote mic kill on all conferences.
  virtual int32_t GetRmkBtnMode() const = 0;
  // All-talk on all conferences (true) or only the visible ones.
  virtual bool IsAllTalkBtnModeAll() const = 0;
  virtual void SetAllTalkBtnModeAll(bool all) = 0;
  // The station's user id: its participant in the interlock groups.
  virtual uint32_t GetUserId() const = 0;
  virtual void SetKeysetLevel(int index, int32_t level) = 0;
  virtual bool GetKeysetMute(int index) const = 0;
  virtual void SetKeysetMute(int index, bool mute) = 0;
  // The role's minimumVolume and maximumVolume of the keyset.
  virtual int32_t GetKeysetMinimumVolume(int index) const = 0;
  virtual void SetKeysetMinimumVolume(int index, int32_t level) = 0;
  virtual int32_t GetKeysetMaximumVolume(int index) const = 0;
  virtual void SetKeysetMaximumVolume(int index, int32_t level) = 0;
  // The role's inUseTally of the keyset.
  virtual bool GetKeysetInUseTally(int index) const = 0;
  // The haptic motor pulses with an incoming call.
  virtual bool IsVibrateOnCallEnabled() const = 0;
};

// The UI controller's calls that keys make.
class IKeyActivity {
 public:
  virtual ~IKeyActivity() = default;
  // A key event was processed: wake the display; in the screen saver return
  // to the keyset views (after a short delay when delayed is set).
  virtual void WakeUp(bool delayed) = 0;
  // Key activity while a menu may be open; true when a menu is open.
  virtual bool OnUserActivity() = 0;
};

// What the front-panel keys tell the UI controller and ask of it, beyond
// key activity. The UI controller implements it.
class IKeysetUI : public IKeyActivity {
 public:
  // A call key of the keyset went down (on) or up.
  virtual void OnCallKey(unsigned index, bool on) = 0;
  // The key-brightness choice 0 to 3 (0: bright active, dim idle).
  virtual int GetKeyBrightnessChoice() const = 0;

  // What a keyset's views show.
  virtual void OnMute(unsigned index, bool muted) = 0;
  virtual void ShowConferenceNotAvailable(unsigned index) = 0;
  virtual void ClearConference(unsigned index) = 0;
  virtual void ShowConferenceLoading(unsigned index) = 0;
  virtual void OnConferenceUpdated(unsigned index, const KeysetConferencePtr& conference) = 0;
  virtual void OnUpdateProgramAssigned(unsigned index, bool assigned) = 0;
  virtual void OnDisplayIFBForConf(unsigned index, bool ifb) = 0;
  virtual void OnCallSignalSet(unsigned index, const Presence::ParticipantKey& from, bool on) = 0;
  virtual void OnCallSignalCleared(unsigned index, const Presence::ParticipantKey& from) = 0;
  virtual void OnInUseTallySignalSet(unsigned index) = 0;
  virtual void OnInUseTallySignalCleared(unsigned index) = 0;

  // What the encoders ask: the UI mode (1 keyset views, 2 menu, 5 program
  // level, 11 binaural levels ...), the menu, and the views' scroll.
  virtual int GetUIMode() const = 0;
  virtual bool IsInMenu() const = 0;
  virtual void RestartMenuTimeout() = 0;
  virtual void DispatchScroll(unsigned index, int value, bool direct) = 0;
  virtual void DispatchKey(int eventId, bool released, bool longPress) = 0;
  virtual void OnBinauralScroll(unsigned index, int steps) = 0;
};

// What the menu key asks of the UI controller.
class IMenuKeyUI : public IKeyActivity {
 public:
  // Opens or closes the menu; true when the menu was entered.
  virtual bool MenuButtonToggle() = 0;
  // Leaves the menu for the keyset views.
  virtual void ReturnToNormalMode() = 0;
  // The menu key was held: an open menu becomes the hidden menu.
  virtual void OnHiddenMenuDelay() = 0;
};

// A voice client as the mic-on control pauses and resumes its outgoing
// audio. The station's voice client implements it.
class IMicOnVoiceClient {
 public:
  virtual ~IMicOnVoiceClient() = default;
  // A joined conference holds request 2 or 3 (under the client's own lock).
  virtual bool IsTalkingInAnyConference() const = 0;
  virtual void PauseOutgoingMedia() = 0;
  virtual void ResumeOutgoingMedia() = 0;
};

class CAppEncoder;
class CAppTalkButton;

// The sidetone control as the keyset encoders tell it of changes, and as the
// keyset controls hand it each keyset's talk key and encoder, in keyset order.
class IKeysetSidetone {
 public:
  virtual ~IKeysetSidetone() = default;
  virtual void OnTalkStateChanged() = 0;
  virtual void AddTalkButton(const std::shared_ptr<CAppTalkButton>&) {}
  virtual void AddEncoder(const std::shared_ptr<CAppEncoder>&) {}
};

// Receives the in-use tallies' reports: a conference's tally went on or off.
class InUseTallyDelegate {
 public:
  virtual ~InUseTallyDelegate() = default;
  virtual void UpdateTally(const Presence::ConferenceKey& key, bool active) = 0;
};

// The in-use tallies of the keysets' conferences.
class IKeysetInUseTallies {
 public:
  virtual ~IKeysetInUseTallies() = default;
  virtual void AddConference(const Presence::ConferenceKey& key) = 0;
  virtual void RemoveConference(const Presence::ConferenceKey& key) = 0;
};
