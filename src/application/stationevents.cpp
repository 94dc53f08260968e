/*
 * Carries conference changes from the presence classes through the event manager to the conference
 * groups. The Post methods wrap a change in an event; the handlers subscribed by the constructor
 * unpack conference events again and pass them to the groups still alive in the list, which is
 * kept under m_mutex. MainVoiceClient works apart from this: it sends joins and leaves to the
 * voice client itself, and volume, mute and call commands to the client manager under that
 * client's connection id.
 */
#include "application/stationevents.h"

#include <algorithm>

#include "clientpresence/zelconfgroup.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "core/voice/zelconferenceevents.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/uithreadcall.h"

namespace {

constexpr const char* kCollections = "Collections";

// Turns a member function into a plain callback. The handler is a template argument, so each one
// gets a function of its own, which the destructor can name again to unsubscribe. self must be the
// address of a StationEvents, since the cast is not checked.
template <void (StationEvents::*Handler)(const fcEvent&)>
void Route(void* self, const fcEvent& event) {
  (static_cast<StationEvents*>(self)->*Handler)(event);
}

}  // namespace

// The subscriber shares ownership of a dummy int while its get() returns this object's address, so
// dropping the last reference frees only the int.
StationEvents::StationEvents() {
  // The subscriber the manager keeps alive is this object's own, never
  // owning: the destructor unsubscribes before the object goes.
  m_subscriber = std::shared_ptr<int>(std::make_shared<int>(0), reinterpret_cast<int*>(this));
  fcEventManager::SubscribeIPEvent(fcEventIP::appConferenceEvent, &Route<&StationEvents::OnConferenceEvent>,
                                   m_subscriber);
  fcEventManager::SubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT,
                                   &Route<&StationEvents::OnConferenceConfigEvent>, m_subscriber);
  fcEventManager::SubscribeUIEvent(fcEventUI::uiConferenceAudio, &Route<&StationEvents::OnConferenceAudioEvent>,
                                   m_subscriber);
}

// Mirrors the constructor: the same event, the same Route instance and the same pointer for each
// subscription. One added there needs its counterpart here, or the manager would keep a callback
// to a destroyed object.
StationEvents::~StationEvents() {
  fcEventManager::UnsubscribeIPEvent(fcEventIP::appConferenceEvent, &Route<&StationEvents::OnConferenceEvent>,
                                     m_subscriber.get());
  fcEventManager::UnsubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT,
                                     &Route<&StationEvents::OnConferenceConfigEvent>, m_subscriber.get());
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiConferenceAudio, &Route<&StationEvents::OnConferenceAudioEvent>,
                                     m_subscriber.get());
}

// Audio on for key 7 travels as the words 1 and 7. OnConferenceAudioEvent reads them back as "not
// 0" and as an unsigned key, which undoes the cast to int made here.
void StationEvents::PostConferenceAudio(const Presence::ConferenceKey& key, bool audio) {
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiConferenceAudio, audio ? 1 : 0, static_cast<int>(key.GetId())),
                            false);
}

void StationEvents::PostStationPresence(int32_t type, const FCSharedPtr<Presence::Server>& server) {
  fcEventManager::PostEvent(new ZELStationPresenceEvent(type, server), false);
}

// The key travels in the event too, but OnConferenceConfigEvent passes only the type and the
// conference on to the groups.
void StationEvents::PostConferenceConfig(ConferenceConfigType type, const FCSharedPtr<Presence::Conference>& conference,
                                         const Presence::ConferenceKey& key) {
  fcEventManager::PostEvent(new ZELConferenceConfigEvent(static_cast<int32_t>(type), conference, key.GetId()), false);
}

void StationEvents::PostConferenceAddUpdate(const Presence::ConferenceKey& key, bool volumeAdjustment) {
  fcEventManager::PostEvent(new ZELConferenceAddUpdateEvent(key.GetId(), volumeAdjustment), false);
}

void StationEvents::RunOnUiThread(std::function<void()> work) { PostExecutableToUIThread(std::move(work)); }

void StationEvents::SubscribeGroup(const FCSharedPtr<CZELConfGroup>& group) {
  if (!group) return;
  ZelLockGuard lock(m_mutex);
  // A group already listed is not added again; a second entry would make it receive each event
  // twice.
  for (const Entry& entry : m_groups) {
    if (entry.address == group.get()) return;
  }
  m_groups.push_back(Entry{group.get(), group});
}

void StationEvents::UnsubscribeGroup(const CZELConfGroup* group) {
  ZelLockGuard lock(m_mutex);
  // Matching by address needs no lockable weak pointer, so a group can be removed even when its
  // last strong reference is gone. An address not in the list changes nothing.
  m_groups.erase(
      std::remove_if(m_groups.begin(), m_groups.end(), [group](const Entry& entry) { return entry.address == group; }),
      m_groups.end());
}

size_t StationEvents::GetGroupCount() {
  ZelLockGuard lock(m_mutex);
  // Counts entries, including those whose group has died without being unsubscribed.
  return m_groups.size();
}

std::vector<FCSharedPtr<CZELConfGroup>> StationEvents::LiveGroups() {
  std::vector<FCSharedPtr<CZELConfGroup>> live;
  ZelLockGuard lock(m_mutex);
  live.reserve(m_groups.size());
  for (const Entry& entry : m_groups) {
    // The strong pointer keeps the group alive until the caller has finished with the returned
    // list. Expired entries are skipped but not erased: with three entries and one expired, two
    // groups are returned and GetGroupCount still says 3.
    if (auto group = entry.group.lock()) live.push_back(std::move(group));
  }
  return live;
}

void StationEvents::OnConferenceEvent(const fcEvent& event) {
  const auto* conference = dynamic_cast<const ZELConferenceEvent*>(&event);
  if (conference == nullptr) return;
  // Has no initial value, so each branch below must set it or return before the groups are called.
  ConferenceEventType type;
  Presence::ConferenceKey key;
  bool flag = false;
  if (const auto* update = dynamic_cast<const ZELConferenceAddUpdateEvent*>(conference)) {
    type = ConferenceEventType::kAddUpdate;
    key = Presence::ConferenceKey(update->GetConferenceKey());
    flag = update->IsOwn();
  } else if (const auto* call = dynamic_cast<const ZELConferenceCallEvent*>(conference)) {
    // Call and remote mic kill events name a link, and the conference key is taken from it. What
    // flag means depends on the type; for a remote mic kill it stays false.
    type = ConferenceEventType::kCall;
    key = call->GetLinkKey().GetConferenceKey();
    flag = call->IsSet();
  } else if (const auto* rmk = dynamic_cast<const ZELConferenceRMKEvent*>(conference)) {
    type = ConferenceEventType::kRemoteMicKill;
    key = rmk->GetLinkKey().GetConferenceKey();
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "conference event of unknown type " << conference->GetType() << " ignored");
    return;
  }
  // Works on a snapshot: a group subscribed by one of these handlers first hears the next event,
  // and one unsubscribed meanwhile still gets this one.
  for (const auto& group : LiveGroups()) group->OnConferenceEvent(type, key, flag);
}

void StationEvents::OnConferenceConfigEvent(const fcEvent& event) {
  const auto* config = dynamic_cast<const ZELConferenceConfigEvent*>(&event);
  if (config == nullptr) return;
  const auto type = static_cast<ConferenceConfigType>(config->GetType());
  for (const auto& group : LiveGroups()) group->OnConferenceConfigEvent(type, config->GetConference());
}

void StationEvents::OnConferenceAudioEvent(const fcEvent& event) {
  const auto* ui = dynamic_cast<const fcEventUI*>(&event);
  if (ui == nullptr) return;
  const Presence::ConferenceKey key(static_cast<uint32_t>(ui->GetData2()));
  for (const auto& group : LiveGroups()) group->OnConferenceAudioEvent(key, ui->GetData() != 0);
}

// client must not be null, as its key is read here. That key is copied, so GetParticipantKey still
// answers after the client is gone. A given commands object is not owned and must outlive this
// adapter.
MainVoiceClient::MainVoiceClient(const std::shared_ptr<CVoiceClient>& client, IClientManager* commands)
    : m_key(client->m_participantKey), m_client(client), m_commands(commands) {}

IClientManager& MainVoiceClient::Commands() const {
  return m_commands != nullptr ? *m_commands : IClientManager::Instance();
}

Presence::ParticipantKey MainVoiceClient::GetParticipantKey() const { return m_key; }

int32_t MainVoiceClient::GetConnectionId() const {
  auto client = m_client.lock();
  // -1 stands for a client that no longer exists; the command methods below pass the value on as
  // it is.
  return client ? client->myConnectionId.load() : -1;
}

void MainVoiceClient::JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request,
                                     bool autoJoin) {
  // Locking keeps the client alive for the length of the call. If it is already gone, the join is
  // silently skipped, and LeaveConference does the same.
  if (auto client = m_client.lock()) client->JoinConference(conference, request, autoJoin);
}

void MainVoiceClient::LeaveConference(const FCSharedPtr<Presence::Conference>& conference) {
  if (auto client = m_client.lock()) client->LeaveConference(conference);
}

void MainVoiceClient::SetConferenceVolume(const Presence::ConferenceKey& key, uint16_t volume) {
  // Notified like a keyset's own volume: the station's link on the member
  // then tells the host and sets the volume of every talker heard through
  // that conference. Stored silently, a stacked key's members kept no volume
  // and their talkers mixed at 0.
  Commands().SetConferenceVolume(GetConnectionId(), key.GetId(), volume, true);
}

void MainVoiceClient::MuteConference(const Presence::ConferenceKey& key, bool mute) {
  if (mute) {
    Commands().MuteConference(GetConnectionId(), key.GetId());
  } else {
    Commands().UnMuteConference(GetConnectionId(), key.GetId());
  }
}

void MainVoiceClient::CallConferenceParticipants(const Presence::ConferenceKey& key, bool on) {
  Commands().CallConferenceParticipants(GetConnectionId(), key.GetId(), on);
}
