/*
 * Turns audio detection changes and a periodic tick into on and off reports per conference.
 * AddConference creates a tally from the current audio state, audio events switch it on or start
 * its hold, and ticks run the hold down until off is reported. Delegate reports can re-enter the
 * collection, so the code settles the map before a removal or tick report goes out.
 */
#include "ui/keysets/inusetallies.h"

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {
const char* const kInusetalliesCategory = "Collections";
}

void InUseTally::OnAudio(bool detected) {
  if (detected == m_active) return;
  if (!detected) {
    // The tally stays on while the hold runs.
    m_hold = kHoldMs;
  } else if (m_hold == 0) {
    m_delegate.UpdateTally(m_key, true);
  }
  m_active = detected;
}

// With a hold of 2000 ms and ticks of 500 ms the hold goes 1500, 1000, 500, and the fourth tick
// reports off.
void InUseTally::OnTick(uint32_t elapsedMs) {
  if (m_active || m_hold == 0) return;
  // The strict comparison keeps the unsigned subtraction above zero. A hold that reached zero here
  // would return without its off report.
  if (m_hold > elapsedMs) {
    m_hold -= elapsedMs;
    return;
  }
  m_hold = 0;
  m_delegate.UpdateTally(m_key, false);
}

void InUseTally::Clear() {
  if (!m_active && m_hold == 0) return;
  // The state is off before the report, so a nested Clear finds nothing to do and does not report
  // twice.
  m_active = false;
  m_hold = 0;
  m_delegate.UpdateTally(m_key, false);
}

InUseTallies::InUseTallies(InUseTallyDelegate& delegate, const IKeysetPresenceModel& presence)
    : m_delegate(delegate), m_presence(presence) {}

InUseTallies::~InUseTallies() = default;

void InUseTallies::Subscribe() {
  // The flag keeps a repeated call from registering the handlers twice.
  if (m_subscribed) return;
  fcEventManager::SubscribeUIEvent(fcEventUI::uiConferenceAudio, &InUseTallies::OnConferenceAudioEvent,
                                   shared_from_this());
  fcEventManager::SubscribeUIEvent(fcEventUI::ui500msTick, &InUseTallies::OnTickEvent, shared_from_this());
  m_subscribed = true;
}

void InUseTallies::Unsubscribe() {
  if (!m_subscribed) return;
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiConferenceAudio, &InUseTallies::OnConferenceAudioEvent, this);
  fcEventManager::UnsubscribeUIEvent(fcEventUI::ui500msTick, &InUseTallies::OnTickEvent, this);
  m_subscribed = false;
}

// Adds are not counted, so a single RemoveConference drops the tally however many keysets added
// it.
void InUseTallies::AddConference(const Presence::ConferenceKey& key) {
  auto it = m_tallies.find(key);
  if (it != m_tallies.end()) {
    // A second keyset on the conference: it learns the current state too.
    if (it->second->IsActive()) m_delegate.UpdateTally(key, true);
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kInusetalliesCategory,
           "AddConference"
               << " key=" << key.GetId());
  std::unique_ptr<InUseTally>& tally = m_tallies[key];
  tally.reset(new InUseTally(m_delegate, key));
  // Audio that began before the tally existed brings no change event, so the state is read once
  // here. It is stored before the report, so IsOn already answers true during it.
  if (m_presence.IsConferenceAudioDetected(key)) {
    tally->SetAudio(true);
    m_delegate.UpdateTally(key, true);
  }
}

void InUseTallies::RemoveConference(const Presence::ConferenceKey& key) {
  FC_TRACE(FC_TRACE_LIFE, kInusetalliesCategory,
           "RemoveConference"
               << " key=" << key.GetId());
  auto it = m_tallies.find(key);
  if (it == m_tallies.end()) {
    FC_TRACE(FC_TRACE_ERROR, kInusetalliesCategory,
             "RemoveConference"
                 << " no tally for " << key.GetId());
    return;
  }
  // Out of the map first: the delegate's report may add or remove tallies.
  std::unique_ptr<InUseTally> tally = std::move(it->second);
  m_tallies.erase(it);
  tally->Clear();
}

void InUseTallies::OnConferenceAudio(const Presence::ConferenceKey& key, bool detected) {
  FC_TRACE(FC_TRACE_PROTOCOL, kInusetalliesCategory,
           "OnConferenceAudioEvent"
               << " key=" << key.GetId() << " audio=" << (detected ? 1 : 0));
  auto it = m_tallies.find(key);
  if (it != m_tallies.end()) it->second->OnAudio(detected);
}

void InUseTallies::OnTick() {
  // Collected first: a report may change the map under the walk.
  std::vector<Presence::ConferenceKey> keys;
  keys.reserve(m_tallies.size());
  for (const auto& entry : m_tallies) keys.push_back(entry.first);
  for (const Presence::ConferenceKey& key : keys) {
    // Looked up again because an earlier report may have removed this tally. One added under a new
    // key during the walk waits for the next tick.
    auto it = m_tallies.find(key);
    if (it != m_tallies.end()) it->second->OnTick(kTickMs);
  }
}

// True during the hold as well, after the audio has stopped.
bool InUseTallies::IsOn(const Presence::ConferenceKey& key) const {
  auto it = m_tallies.find(key);
  return it != m_tallies.end() && it->second->IsActive();
}

void InUseTallies::OnConferenceAudioEvent(void* self, const fcEvent& event) {
  // The class is checked first because the static_cast below does no check of its own.
  if (event.GetEventClass() != fcEvent::CLASS_UI) return;
  const fcEventUI& ui = static_cast<const fcEventUI&>(event);
  static_cast<InUseTallies*>(self)->OnConferenceAudio(Presence::ConferenceKey(static_cast<uint32_t>(ui.GetData2())),
                                                      ui.GetData() != 0);
}

void InUseTallies::OnTickEvent(void* self, const fcEvent&) { static_cast<InUseTallies*>(self)->OnTick(); }
