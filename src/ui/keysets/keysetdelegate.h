// The keyset policy: every key action, volume, mute and conference binding
// of the keyset list goes through it; the list decides nothing about the
// network itself.
// Thread rules: UI dispatcher thread, unless an implementation says
// otherwise for an operation.
#pragma once

#include <cstdint>

#include "core/roles/roleenums.h"
#include "ui/keysets/keysetservices.h"

class CKeysetList;
class CUIKeyset;

class CUIKeysetDelegate {
 public:
  CUIKeysetDelegate() = default;
  virtual ~CUIKeysetDelegate() = default;
  CUIKeysetDelegate(const CUIKeysetDelegate&) = delete;
  CUIKeysetDelegate& operator=(const CUIKeysetDelegate&) = delete;

  // excluded: a keyset index, or -1 for none.
  virtual int CountKeysetsOnConference(CKeysetList& list, const Presence::ConferenceKey& key, int excluded) = 0;
  virtual int CountPermanentOnConference(CKeysetList& list, const Presence::ConferenceKey& key) = 0;
  virtual void OnRMKButton(CKeysetList& list) = 0;
  virtual void OnAllTalk(CKeysetList& list, bool on) = 0;
  virtual bool OnAssignLocal(CUIKeyset& keyset, const Presence::ConferenceKey& key) = 0;
  virtual void OnInterlockGroupChanged(CUIKeyset& keyset, int group) = 0;
  virtual void OnSecondaryTalkAction(CUIKeyset& keyset, ZEL::secondary_talk_action action) = 0;
  virtual void SetVolume(const KeysetVoiceClientPtr& client, const Presence::ConferenceKey& key, uint16_t volume) = 0;
  virtual void SetMute(const KeysetVoiceClientPtr& client, const Presence::ConferenceKey& key, bool mute) = 0;
  virtual void OnTalk(CKeysetList& list, CUIKeyset& keyset, bool talkSet, bool wasActive, bool isAnncActive) = 0;
  virtual void OnTalkLatch(CKeysetList& list, CUIKeyset& keyset, bool latched) = 0;
  virtual void OnCall(CUIKeyset& keyset, bool on) = 0;
  virtual void OnControlEvent(CUIKeyset& keyset, int control, bool on) = 0;
  virtual void SetTalk(CKeysetList& list, const Presence::ConferenceKey& key, bool on) = 0;
  virtual void SetLatch(CKeysetList& list, const Presence::ConferenceKey& key, bool latched, bool permanent) = 0;
  // The application's hooks: after a talk press, after the release of an
  // active talk, after an announcement's talk, after a conference update.
  virtual void OnTalkStarted() = 0;
  virtual void OnTalkEnded() = 0;
  virtual void OnAnnouncementTalkEnded() { OnTalkEnded(); }
  virtual void OnKeysetConferenceUpdated() = 0;
};
