// The model half of a keyset (one column of the front panel: talk key, call
// key, encoder): the conference it is bound to, the voice client through
// which it reaches that conference, and whether its listen path is muted.
// The front-panel keyset derives from it and adds keys and encoder; the
// keyset list owns the keysets.
// Thread rules: UI dispatcher thread only, ToJson included (callers on other
// threads go through the UI thread, see ui/keysets/uithreadcall.h). The one
// exception is ConferenceSnapshot, for the menus' timed refresh, which reads
// on its own thread and cannot wait for the UI thread while it holds the
// menu lock: the conference is written under m_conferenceMutex, which that
// read takes (the UI thread's own reads need no lock).
#pragma once

#include <cstdint>
#include <mutex>

#include "presence/json.h"
#include "ui/keysets/keysetservices.h"

class CKeyset {
 public:
  CKeyset() = default;
  virtual ~CKeyset();
  CKeyset(const CKeyset&) = delete;
  CKeyset& operator=(const CKeyset&) = delete;

  // Adds "res" (only with a conference), "joinState" and "muted" to the
  // object.
  virtual void ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const;
  virtual void SetConference(const KeysetConferencePtr& conference);
  virtual void SetConferenceLink(const KeysetConferencePtr& conference);
  virtual void SetVoiceClient(const KeysetVoiceClientPtr& client);
  virtual void OnMuteChanged(bool muted);

  // 0 when there is no conference.
  Presence::ConferenceKey GetConferenceKey() const;
  Presence::ConferenceKey GetConferenceLinkKey() const;
  // The request the voice client recorded for the conference; 0 without a
  // conference.
  uint32_t GetJoinState() const;
  const KeysetConferencePtr& GetConference() const { return m_conference; }
  // Any thread: the conference at the time of the call.
  KeysetConferencePtr ConferenceSnapshot() const;
  // REQUIRES: a voice client was set (fatal otherwise).
  const KeysetVoiceClientPtr& GetVoiceClient() const;
  bool HasVoiceClient() const { return static_cast<bool>(myClient); }
  // Stores a changed value and calls OnMuteChanged; an unchanged one does
  // nothing.
  void SetMuted(bool muted);
  bool IsMuted() const { return muted; }

  // The "joinState" text of a request code.
  static const char* JoinStateName(uint32_t request);

 private:
  bool muted = false;
  mutable std::mutex m_conferenceMutex;
  KeysetConferencePtr m_conference;  // written under m_conferenceMutex
  KeysetConferencePtr m_linkedConference;
  KeysetVoiceClientPtr myClient;
};
