// A client presence manager with the station's factories installed, a fake
// main voice client, a recording event sink whose UI-thread work waits until
// DrainUi, and a fake keyset.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/client_fixture.h"
#include "clientpresence/zelclientpresence.h"
#include "clientpresence/zelconfgroup.h"
#include "core/roles/rolemenus.h"
#include "core/voice/istationkeyset.h"

namespace station_test {

using client_test::Addr;
using client_test::RecordingConnection;
using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

constexpr uint32_t kStation = 100;

// Lines recorded from any thread, taken in order.
class Recorder {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap empties the recorder under the lock, so each line is handed out once and a second
    // Take with nothing new returns an empty vector.
    std::vector<std::string> out;
    out.swap(m_lines);
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Records "join <conf> <request>", "leave <conf>", "volume <conf> <v>",
// "mute <conf> <0|1>" and "call <conf> <0|1>".
class FakeVoiceClient : public IMainVoiceClient {
 public:
  // Same id as the fixture's station, so the voice client and the logged-in participant share one
  // key.
  ParticipantKey GetParticipantKey() const override { return ParticipantKey(kStation); }
  int32_t GetConnectionId() const override { return 1; }
  void JoinConference(const FCSharedPtr<Presence::Conference>& conference, int32_t request, bool autoJoin) override {
    EXPECT_FALSE(autoJoin);
    Add("join " + conference->GetKey().ToString() + " " + std::to_string(request));
  }
  void LeaveConference(const FCSharedPtr<Presence::Conference>& conference) override {
    Add("leave " + conference->GetKey().ToString());
  }
  void SetConferenceVolume(const ConferenceKey& key, uint16_t volume) override {
    Add("volume " + key.ToString() + " " + std::to_string(volume));
  }
  void MuteConference(const ConferenceKey& key, bool mute) override {
    // std::to_string has no bool overload; the flag is promoted to int and recorded as 1 or 0.
    Add("mute " + key.ToString() + " " + std::to_string(mute));
  }
  void CallConferenceParticipants(const ConferenceKey& key, bool on) override {
    Add("call " + key.ToString() + " " + std::to_string(on));
  }
  std::vector<std::string> Take() { return m_calls.Take(); }

 private:
  void Add(const std::string& call) { m_calls.Add(call); }
  Recorder m_calls;
};

// Records "audio <conf> <0|1>", "presence <type> <server ip>",
// "config <add|remove> <conf>" and "addupdate <conf>".
class FakeEvents : public IStationEvents {
 public:
  void PostConferenceAudio(const ConferenceKey& key, bool audio) override {
    Add("audio " + key.ToString() + " " + std::to_string(audio));
  }
  void PostStationPresence(int32_t type, const FCSharedPtr<Presence::Server>& server) override {
    Add("presence " + std::to_string(type) + " " + server->GetIP());
  }
  void PostConferenceConfig(ConferenceConfigType type, const FCSharedPtr<Presence::Conference>& conference,
                            const ConferenceKey& key) override {
    EXPECT_EQ(conference->GetKey(), key);
    // Every type other than kRemove is recorded as "add".
    Add(std::string("config ") + (type == ConferenceConfigType::kRemove ? "remove " : "add ") + key.ToString());
    // Add has already released the recorder's own mutex here, so the two locks are never held
    // together. The conference is kept so that a test can still compare it after the manager has
    // dropped it.
    std::lock_guard<std::mutex> lock(m_mutex);
    configured.push_back(conference);
  }
  void PostConferenceAddUpdate(const ConferenceKey& key, bool) override { Add("addupdate " + key.ToString()); }
  // Work is only queued, never run on the calling thread, so a test decides when the UI thread
  // catches up.
  void RunOnUiThread(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ui.push_back(std::move(work));
  }
  void SubscribeGroup(const FCSharedPtr<CZELConfGroup>& group) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A group subscribed twice is listed once, so the list shows who is subscribed and not how
    // often it was asked.
    if (std::find(groups.begin(), groups.end(), group.get()) == groups.end()) groups.push_back(group.get());
  }
  void UnsubscribeGroup(const CZELConfGroup* group) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
  }
  // Runs the queued UI-thread work; returns how many ran.
  size_t DrainUi() {
    // The queue is swapped out and run without the lock, so work may call RunOnUiThread again
    // without deadlocking. Work queued that way waits for the next DrainUi and is not in the
    // returned count.
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      work.swap(m_ui);
    }
    for (auto& w : work) w();
    return work.size();
  }
  std::vector<std::string> Take() { return m_events.Take(); }

  // Bare pointers used for identity only; they do not keep a group alive.
  std::vector<const CZELConfGroup*> groups;
  std::vector<FCSharedPtr<Presence::Conference>> configured;

 private:
  void Add(const std::string& event) { m_events.Add(event); }
  std::mutex m_mutex;
  Recorder m_events;
  std::vector<std::function<void()>> m_ui;
};

class FakeKeyset : public IStationKeyset {
 public:
  void OnGroupCallSignal(bool on, const ConferenceKey& member) override {
    calls.push_back("callsignal " + member.ToString() + " " + std::to_string(on));
  }
  void OnRemoteMicKill(const ConferenceKey& member) override { calls.push_back("rmk " + member.ToString()); }
  uint32_t CountOtherKeysetsOnConference(const ConferenceKey& key) const override {
    // With the default of 0, only a conference whose id is 0 would count as shared.
    return key.GetId() == sharedConference ? 1 : 0;
  }
  void OnProgramAssignedUpdated() override { calls.push_back("pgmupdate"); }

  uint32_t sharedConference = 0;  // the conference another keyset is bound to
  std::vector<std::string> calls;
};

class StationTest : public ::testing::Test {
 protected:
  // The board type is a constructor argument because the settings are handed to Init here, before
  // a test body can change them.
  explicit StationTest(uint32_t boardType = 3) {
    StationPresenceSettings settings;
    settings.userId = kStation;
    settings.boardType = boardType;
    settings.pgmMute = [] { return true; };
    // Captures this and reads saDisabled on each call, so a test may flip the flag after
    // construction.
    settings.saPgmOutputDisabled = [this] { return saDisabled; };
    // Init runs before AddServer so that the station's factories are in place when server 1 is
    // made; FactoriesMakeStationItems relies on this. The holder, events and menus are passed by
    // address and so have to stay in place while the manager can use them.
    CZELClientPresence::Init(*manager, &holder, &events, settings, &menus);
    manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", client_test::kServerAddress, "1.0");
  }
  ~StationTest() override {
    // The manager goes first, then the conferences that the events recorded, all before any member
    // is destroyed.
    manager.Reset();
    // Groups still held by recorded events go while the fakes they use live.
    events.configured.clear();
  }

  FCSharedPtr<Presence::Conference> AddConference(uint32_t id) {
    // The name follows from the id: 5 gives "C5".
    return manager->AddConference(ConferenceKey(id), "C" + std::to_string(id));
  }
  std::shared_ptr<RecordingConnection> LoginStation(const std::string& user = "bp") {
    // The connection is also stored in the fixture, so it outlives a logout or reset of the
    // manager and its recordings stay readable.
    auto connection = std::make_shared<RecordingConnection>(1);
    connections.push_back(connection);
    EXPECT_TRUE(manager->LoginParticipant(Addr(static_cast<uint16_t>(kStation)), connection,
                                          client_test::Task(kStation, 1, user)));
    return connection;
  }
  FCSharedPtr<CZELConfGroup> Group(uint32_t id) {
    // Null both when the id is unknown and when the conference exists but is not a group.
    return std::dynamic_pointer_cast<CZELConfGroup>(manager->GetConference(ConferenceKey(id)));
  }
  static std::string Describe(const CZELConfGroup& group) {
    std::ostringstream out;
    group.Describe(out);
    return out.str();
  }

  client_test::ProcessingThreadRole threadRole;
  platform::ScopedFakeClock clock{1000000};
  bool saDisabled = false;
  RoleMenuRegistry menus;
  FakeKeyset keyset;
  FakeEvents events;
  std::shared_ptr<FakeVoiceClient> voice = std::make_shared<FakeVoiceClient>();
  // Initialised from voice, so it has to be declared after it.
  CZELClientPresence::VoiceClientHolder holder = voice;
  std::vector<std::shared_ptr<RecordingConnection>> connections;
  // Declared last and therefore destroyed first, while the events, menus and holder given to Init
  // still exist.
  LocalSingleton<IClient::Manager> manager;
};

}  // namespace station_test
