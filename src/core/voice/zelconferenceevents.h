// The station events that the voice clients post about conferences: IP
// event 3 "appConferenceEvent" in its three kinds (add or update, call,
// remote mic kill), UI event 7 (a conference configured or removed, for the
// menus) and UI event 8 (a watched conference-conference link appeared,
// changed or went away). Posted with normal priority; the event manager
// owns them after posting.
// Thread rules: built on any thread, immutable once posted.
#pragma once

#include <cstdint>

#include "presence/conference.h"
#include "presence/keys.h"
#include "twfc/fcevent.h"
#include "twfc/fcsharedptr.h"

class ZELConferenceEvent : public fcEventIP {
 public:
  enum Type : uint32_t { kAddOrUpdate = 0, kCall = 1, kRemoteMicKill = 2 };
  uint32_t GetType() const { return m_type; }

 protected:
  explicit ZELConferenceEvent(uint32_t type) : fcEventIP(appConferenceEvent), m_type(type) {}
  ZELConferenceEvent(const ZELConferenceEvent&) = default;

 private:
  uint32_t m_type;
};

class ZELConferenceAddUpdateEvent : public ZELConferenceEvent {
 public:
  // own: the change concerned the posting client's own participant.
  ZELConferenceAddUpdateEvent(uint32_t conferenceKey, bool own)
      : ZELConferenceEvent(kAddOrUpdate), m_conferenceKey(conferenceKey), m_own(own) {}
  fcEvent* Clone() const override { return new ZELConferenceAddUpdateEvent(*this); }
  uint32_t GetConferenceKey() const { return m_conferenceKey; }
  bool IsOwn() const { return m_own; }

 private:
  ZELConferenceAddUpdateEvent(const ZELConferenceAddUpdateEvent&) = default;
  uint32_t m_conferenceKey;
  bool m_own;
};

class ZELConferenceCallEvent : public ZELConferenceEvent {
 public:
  ZELConferenceCallEvent(const Presence::ParticipantConfLinkKey& key, bool set)
      : ZELConferenceEvent(kCall), m_key(key), m_set(set) {}
  fcEvent* Clone() const override { return new ZELConferenceCallEvent(*this); }
  const Presence::ParticipantConfLinkKey& GetLinkKey() const { return m_key; }
  bool IsSet() const { return m_set; }

 private:
  ZELConferenceCallEvent(const ZELConferenceCallEvent&) = default;
  Presence::ParticipantConfLinkKey m_key;
  bool m_set;
};

class ZELConferenceRMKEvent : public ZELConferenceEvent {
 public:
  explicit ZELConferenceRMKEvent(const Presence::ParticipantConfLinkKey& key)
      : ZELConferenceEvent(kRemoteMicKill), m_key(key) {}
  fcEvent* Clone() const override { return new ZELConferenceRMKEvent(*this); }
  const Presence::ParticipantConfLinkKey& GetLinkKey() const { return m_key; }

 private:
  ZELConferenceRMKEvent(const ZELConferenceRMKEvent&) = default;
  Presence::ParticipantConfLinkKey m_key;
};

// The event carries no ifbDim: the UI reads the link from the presence model.
class ZELConferenceLinkEvent : public fcEventUI {
 public:
  ZELConferenceLinkEvent(bool removed, const Presence::ConferenceConfLinkKey& key)
      : fcEventUI(uiConferenceLinkEvent), m_removed(removed ? 1u : 0u), m_key(key) {}
  fcEvent* Clone() const override { return new ZELConferenceLinkEvent(*this); }
  bool IsRemoved() const { return m_removed != 0; }
  const Presence::ConferenceConfLinkKey& GetLinkKey() const { return m_key; }

 private:
  ZELConferenceLinkEvent(const ZELConferenceLinkEvent&) = default;
  uint32_t m_removed;
  Presence::ConferenceConfLinkKey m_key;
};

class ZELConferenceConfigEvent : public fcEventUI {
 public:
  enum Type : int32_t { confAddOrUpdate = 0, confRemove = 1 };
  ZELConferenceConfigEvent(int32_t type, const FCSharedPtr<Presence::Conference>& conference, uint32_t conferenceKey)
      : fcEventUI(MENU_CONFERENCE_CONFIG_EVENT),
        m_type(type),
        m_conference(conference),
        m_conferenceKey(conferenceKey) {}
  fcEvent* Clone() const override { return new ZELConferenceConfigEvent(*this); }
  int32_t GetType() const { return m_type; }
  // May be empty (always for confRemove).
  const FCSharedPtr<Presence::Conference>& GetConference() const { return m_conference; }
  uint32_t GetConferenceKey() const { return m_conferenceKey; }

 private:
  ZELConferenceConfigEvent(const ZELConferenceConfigEvent&) = default;
  int32_t m_type;
  FCSharedPtr<Presence::Conference> m_conference;
  uint32_t m_conferenceKey;
};
