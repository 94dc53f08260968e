/*
 * Holds a keyset's conference, linked conference, voice client and mute flag, and renders them as
 * JSON. The join state is not stored but asked from the voice client for the bound conference at
 * each call.
 */
#include "ui/keysets/keyset.h"

#include <boost/assert.hpp>

#include "core/config/zelconfig.h"

CKeyset::~CKeyset() = default;

const char* CKeyset::JoinStateName(uint32_t request) {
  switch (request) {
    case Presence::CONF_REQUEST_LISTEN:
      return "Listen";
    case Presence::CONF_REQUEST_TALK_LISTEN:
      return "Talk-Listen";
    case Presence::CONF_REQUEST_TALK:
      return "Talk";
    default:
      return "Off";
  }
}

// A keyset with a conference but no voice client still writes "res", with "joinState" as "Off".
void CKeyset::ToJson(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) const {
  const Presence::ConferenceKey key = GetConferenceKey();
  if (key.IsValid()) {
    const std::string res = ZELConfig::MakeConnectionURI(key.GetId());
    // The text is copied into the allocator because res ends with this block. The join state below
    // is referenced without a copy, which needs JoinStateName to keep returning string literals.
    object.AddMember("res", JSONValue(res.c_str(), static_cast<rapidjson::SizeType>(res.size()), allocator), allocator);
  }
  object.AddMember("joinState", JSONValue(rapidjson::StringRef(JoinStateName(GetJoinState()))), allocator);
  object.AddMember("muted", JSONValue(muted), allocator);
}

void CKeyset::SetConference(const KeysetConferencePtr& conference) {
  // The conference the keyset held goes after the lock: its destructor may
  // do more than free memory.
  KeysetConferencePtr previous = conference;
  // The guard must stay declared after previous: locals are destroyed in reverse order, so the
  // mutex is released before the old conference goes.
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  m_conference.swap(previous);
}

KeysetConferencePtr CKeyset::ConferenceSnapshot() const {
  std::lock_guard<std::mutex> lock(m_conferenceMutex);
  return m_conference;
}

void CKeyset::SetConferenceLink(const KeysetConferencePtr& conference) { m_linkedConference = conference; }

void CKeyset::SetVoiceClient(const KeysetVoiceClientPtr& client) { myClient = client; }

void CKeyset::OnMuteChanged(bool) {}

Presence::ConferenceKey CKeyset::GetConferenceKey() const {
  return m_conference ? m_conference->GetKey() : Presence::ConferenceKey();
}

Presence::ConferenceKey CKeyset::GetConferenceLinkKey() const {
  return m_linkedConference ? m_linkedConference->GetKey() : Presence::ConferenceKey();
}

uint32_t CKeyset::GetJoinState() const {
  if (!m_conference || !myClient) return 0;
  return myClient->GetConferenceRequest(m_conference->GetKey());
}

const KeysetVoiceClientPtr& CKeyset::GetVoiceClient() const {
  BOOST_ASSERT_MSG(myClient, "myClient");
  return myClient;
}

// The value is stored before the hook runs, so an override of OnMuteChanged already sees it
// through IsMuted.
void CKeyset::SetMuted(bool value) {
  if (value == muted) return;
  muted = value;
  OnMuteChanged(value);
}
