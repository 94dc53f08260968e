// The station events the presence classes raise, as the event manager's
// subscribers receive them.
#include "application/stationevents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "core/voice/zelconferenceevents.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/uithreadcall.h"

namespace {

using namespace std::chrono_literals;

// A copy of the fields the tests compare; data2 and key stay 0 when the event's class does not
// carry them.
struct Seen {
  int eventClass;
  int id;
  int data;
  int data2;
  uint32_t key;
};

// Records every event of the ids it is subscribed to.
class Recorder {
 public:
  // The cast is valid only because the pointer given at subscription is a Recorder.
  static void On(void* self, const fcEvent& event) { static_cast<Recorder*>(self)->Add(event); }

  void Add(const fcEvent& event) {
    Seen seen{event.GetEventClass(), event.getKey(), event.GetData(), 0, 0};
    // A pointer dynamic_cast gives null for another class, so each test takes only the fields its
    // event really has.
    if (const auto* ui = dynamic_cast<const fcEventUI*>(&event)) seen.data2 = ui->GetData2();
    if (const auto* update = dynamic_cast<const ZELConferenceAddUpdateEvent*>(&event)) {
      seen.key = update->GetConferenceKey();
    }
    if (const auto* config = dynamic_cast<const ZELConferenceConfigEvent*>(&event))
      seen.key = config->GetConferenceKey();
    // The copy is complete by now, so the lock is held only to store it and wake a waiter.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(seen);
    m_changed.notify_all();
  }
  // Returns a copy of what has arrived, which after the five-second limit can be fewer than count;
  // the caller has to check the size.
  std::vector<Seen> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 5s, [&] { return m_seen.size() >= count; });
    return m_seen;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
};

TEST(StationEventsTest, EventsCarryWhatTheirSubscribersRead) {
  auto recorder = std::make_shared<Recorder>();
  // Subscribing comes before the first post, so that none of the five events is missed.
  fcEventManager::SubscribeUIEvent(fcEventUI::uiConferenceAudio, &Recorder::On, recorder);
  fcEventManager::SubscribeUIEvent(fcEventUI::uiZELStationPresenceEvent, &Recorder::On, recorder);
  fcEventManager::SubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT, &Recorder::On, recorder);
  fcEventManager::SubscribeIPEvent(fcEventIP::appConferenceEvent, &Recorder::On, recorder);
  StationEvents events;

  events.PostConferenceAudio(Presence::ConferenceKey(253), true);
  events.PostConferenceAudio(Presence::ConferenceKey(7), false);
  events.PostStationPresence(1, nullptr);
  // The conference pointer is null, so the key 9 found in the event can only come from the key
  // argument.
  events.PostConferenceConfig(ConferenceConfigType::kRemove, nullptr, Presence::ConferenceKey(9));
  events.PostConferenceAddUpdate(Presence::ConferenceKey(5), false);

  const std::vector<Seen> seen = recorder->WaitFor(5);
  ASSERT_EQ(seen.size(), 5u);
  std::vector<Seen> ui;
  std::vector<Seen> ip;
  // Splitting by class keeps the order within each class but lets the IP event arrive anywhere
  // among the UI events. Four UI events and one IP event make up the five.
  for (const Seen& s : seen) (s.eventClass == fcEvent::CLASS_UI ? ui : ip).push_back(s);
  ASSERT_EQ(ui.size(), 4u);
  // UI 39: the audio flag in the value word, the conference key in the second.
  EXPECT_EQ(ui[0].id, fcEventUI::uiConferenceAudio);
  EXPECT_EQ(ui[0].data, 1);
  EXPECT_EQ(ui[0].data2, 253);
  EXPECT_EQ(ui[1].data, 0);
  EXPECT_EQ(ui[1].data2, 7);
  EXPECT_EQ(ui[2].id, fcEventUI::uiZELStationPresenceEvent);
  EXPECT_EQ(ui[2].data, 1);
  EXPECT_EQ(ui[3].id, fcEventUI::MENU_CONFERENCE_CONFIG_EVENT);
  EXPECT_EQ(ui[3].key, 9u);
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_EQ(ip[0].id, fcEventIP::appConferenceEvent);
  EXPECT_EQ(ip[0].key, 5u);

  // Unsubscribing names the same id, function and recorder pointer as the subscription.
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiConferenceAudio, &Recorder::On, recorder.get());
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiZELStationPresenceEvent, &Recorder::On, recorder.get());
  fcEventManager::UnsubscribeUIEvent(fcEventUI::MENU_CONFERENCE_CONFIG_EVENT, &Recorder::On, recorder.get());
  fcEventManager::UnsubscribeIPEvent(fcEventIP::appConferenceEvent, &Recorder::On, recorder.get());
}

TEST(StationEventsTest, WorkHandedToTheUiThreadRunsThere) {
  StationEvents events;
  CUIExecutableEvents executable;
  std::mutex mutex;
  std::condition_variable changed;
  // Three states: -1 until the work has run, 0 if it ran on another thread, 1 if it ran on the UI
  // thread. The wait can thus tell work that never ran from work that ran in the wrong place.
  int ranOnUi = -1;
  events.RunOnUiThread([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ranOnUi = IsUIDispatcherThread() ? 1 : 0;
    // Notifying with the mutex held keeps the test from returning, and destroying the condition
    // variable, while notify_all is still running.
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return ranOnUi >= 0; }));
  EXPECT_EQ(ranOnUi, 1);
}

TEST(MainVoiceClientTest, AClientThatIsGoneHasNoConnectionAndTakesNoRequests) {
  CVoiceClient::Services services;
  services.subscribe = false;
  // Declared outside the block so that it outlives the client. The block drops the test's own
  // reference, and the -1 afterwards shows that the adapter does not keep the client alive.
  std::unique_ptr<MainVoiceClient> adapter;
  {
    auto client = CVoiceClient::Create(nullptr, nullptr, Presence::ParticipantKey(0x2A), CVoiceClient::kMain, services);
    client->myConnectionId.store(7);
    adapter = std::make_unique<MainVoiceClient>(client);
    EXPECT_EQ(adapter->GetConnectionId(), 7);
  }
  // The participant key is still answered once the client is gone, unlike the connection id, which
  // falls from 7 to -1.
  EXPECT_EQ(adapter->GetParticipantKey().GetId(), 0x2Au);
  EXPECT_EQ(adapter->GetConnectionId(), -1);
  adapter->LeaveConference(nullptr);  // the client is gone: nothing happens
}

// What a stacked key asks of its member conferences.
class MemberCommands : public IClientManager {
 public:
  // Writes the call down instead of carrying it out, for example "volume 7:5:7000 notified" for
  // connection 7, conference 5 and volume 7000.
  bool SetConferenceVolume(int32_t connectionId, uint32_t conferenceKey, uint16_t volume, bool notify) override {
    calls.push_back("volume " + std::to_string(connectionId) + ":" + std::to_string(conferenceKey) + ":" +
                    std::to_string(volume) + (notify ? " notified" : " stored"));
    return true;
  }
  std::vector<std::string> calls;
};

TEST(MainVoiceClientTest, AMembersVolumeIsANotifiedChangeOnTheClientsConnection) {
  // Only a notified change reaches the host and the talkers heard through
  // the member; a stored one left them silent.
  CVoiceClient::Services services;
  services.subscribe = false;
  auto client = CVoiceClient::Create(nullptr, nullptr, Presence::ParticipantKey(0x2A), CVoiceClient::kMain, services);
  // The adapter's SetConferenceVolume takes no connection, so the 7 in the expected call has to
  // come from the client.
  client->myConnectionId.store(7);
  // The flag is static and outlives this test. It is saved before the fake manager is made and put
  // back after the block has destroyed it, so later tests find it unchanged.
  const bool managerGone = Singleton<IClientManager>::is_destructed;
  {
    MemberCommands commands;
    MainVoiceClient adapter(client, &commands);
    adapter.SetConferenceVolume(Presence::ConferenceKey(5), 7000);
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"volume 7:5:7000 notified"}));
  }
  Singleton<IClientManager>::is_destructed = managerGone;
}

}  // namespace
