// Voice clients over a recording client manager (the commands a client sends
// are recorded; connection creation and authentication results go to the
// real manager), a station configuration on a fresh board root, a client
// presence model with a server, and a delegate that records its calls.
// Posted events are kept; executable UI events are run on request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/client_fixture.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "core/voice/voiceclient.h"
#include "core/voice/zelconferenceevents.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"

namespace voicetest {

using Presence::ConferenceConfLinkKey;
using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

// Keeps a list of strings under a mutex.
class Recorder {
 public:
  // Locked because entries can come from more than one thread: an authentication check runs apart
  // from the test body, which reads the list meanwhile.
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(what);
  }
  // Swaps the list into a local under the lock and so empties it: a second Take right after
  // returns nothing. Tests call it once to discard what their setup recorded and again to read
  // what the step under test added.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_items);
    return out;
  }
  // Matches whole entries and leaves the list as it is; looking for "update 5" does not count
  // "update 5:5:2".
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_items.begin(), m_items.end(), what));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_items;
};

// The overridden commands note their arguments and return a preset answer without reaching the
// base class. DestroyConnection is the exception, as it also runs the real one. CreateConnection
// is not overridden, so the ids it hands out belong to real tasks of the manager.
class RecordingClientManager : public IClientManager {
 public:
  explicit RecordingClientManager(IClientConfig* config) : IClientManager(config) {}
  bool UpdateConference(int32_t id, uint32_t conference, uint32_t request) override {
    // The fields are connection id, conference and request: "update 5:5:2" is connection 5 asking
    // for request 2 on conference 5.
    calls.Add("update " + std::to_string(id) + ":" + std::to_string(conference) + ":" + std::to_string(request));
    return updateResult;
  }
  // The second argument stays unnamed and out of the record, so a test cannot check it through
  // this list.
  bool PauseMedia(int32_t id, int32_t) override {
    calls.Add("pause " + std::to_string(id));
    return true;
  }
  bool ResumeMedia(int32_t id, int32_t) override {
    calls.Add("resume " + std::to_string(id));
    return resumeResult;
  }
  bool SetRouterAudioDetectionEnabled(int32_t id, bool enable) override {
    calls.Add("detection " + std::to_string(id) + (enable ? " on" : " off"));
    return true;
  }
  bool RequestPublicConfList(int32_t id, int32_t value) override {
    calls.Add("conflist " + std::to_string(id) + ":" + std::to_string(value));
    return true;
  }
  bool DestroyConnection(int32_t id) override {
    // Added before the base runs, so the entry is there whatever the base answers for the id.
    calls.Add("destroy " + std::to_string(id));
    return IClientManager::DestroyConnection(id);
  }
  Recorder calls;
  std::atomic<bool> updateResult{true};
  // Set to false to send a client down its failure path; see the media flag test.
  std::atomic<bool> resumeResult{true};
};

// Records the calls and gives Authenticate a gate that a test can close to keep a check pending.
// The gate's state is guarded by m_gateMutex. The verdict is atomic and read after the gate opens,
// so a test may still choose the answer while a check waits.
class RecordingDelegate : public CVoiceClient::Delegate {
 public:
  bool Authenticate() override {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Raised before the notify, so that WaitAuthenticating, which waits on the same condition,
    // finds a count above 0. The wait below gives up the mutex, which lets ReleaseOne and Unhold
    // get in.
    ++m_authenticating;
    calls.Add("authenticate");
    m_gateChanged.notify_all();
    m_gateChanged.wait(lock, [this] { return m_released > 0 || !m_holdAuthenticate; });
    // Uses up one release even when nothing is held, so a release left over from earlier is taken
    // by the next check.
    if (m_released > 0) --m_released;
    --m_authenticating;
    return verdict.load();
  }
  void AbortAuthentication() override { calls.Add("abort"); }
  void OnAuthenticated(int32_t id) override { calls.Add("authenticated " + std::to_string(id)); }
  void OnConnected() override { calls.Add("connected"); }
  void OnDisconnected() override { calls.Add("disconnected"); }
  void OnKeepAliveMissed() override { calls.Add("keepalive missed"); }
  void OnKeepAliveRecovered() override { calls.Add("keepalive recovered"); }
  void OnStatusUpdate(const CParticipantEvent& e) override {
    calls.Add("status " + std::to_string(e.GetParticipantKey()));
  }
  void OnProgramConferenceUpdated(const Presence::ProgramKey& p) override {
    calls.Add("full " + std::to_string(p.GetId()));
  }
  void OnDimProgram(uint32_t ifbDim, const ConferenceKey& p) override {
    calls.Add("dim " + std::to_string(ifbDim) + ":" + std::to_string(p.GetId()));
  }
  void OnUnDimProgram(const ConferenceKey& p) override { calls.Add("undim " + std::to_string(p.GetId())); }
  void JoinConference(const FCSharedPtr<Presence::Conference>& c, int32_t request, bool autoJoin) override {
    calls.Add("join " + std::to_string(c->GetKey().GetId()) + ":" + std::to_string(request) +
              (autoJoin ? " auto" : ""));
    // With client left null the join is recorded and goes no further, so no update command follows
    // from it.
    if (client) client->JoinConference(c, request, autoJoin);
  }
  void LeaveConference(const FCSharedPtr<Presence::Conference>& c) override {
    calls.Add("leave " + std::to_string(c->GetKey().GetId()));
    if (client) client->LeaveConference(c);
  }

  // Authenticate waits until released (one release per run).
  void HoldAuthenticate() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_holdAuthenticate = true;
  }
  // Lets every check run through from now on.
  void Unhold() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // The count of releases is left alone; later checks still use it up one by one.
    m_holdAuthenticate = false;
    m_gateChanged.notify_all();
  }
  void ReleaseOne() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // A count and not a flag: a release given before Authenticate starts is kept, and two releases
    // let two checks through.
    ++m_released;
    m_gateChanged.notify_all();
  }
  bool WaitAuthenticating() {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Gives up with false after 10 seconds, so a check that does not start fails the test instead
    // of hanging it.
    return m_gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return m_authenticating > 0; });
  }
  ~RecordingDelegate() override {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_holdAuthenticate = false;
    m_gateChanged.notify_all();
  }

  Recorder calls;
  std::atomic<bool> verdict{true};
  // Joins and leaves are carried out on this client, as the application's
  // delegate does.
  CVoiceClient* client = nullptr;

 private:
  std::mutex m_gateMutex;
  std::condition_variable m_gateChanged;
  bool m_holdAuthenticate = false;
  int m_released = 0;
  int m_authenticating = 0;
};

// Both interfaces write to one recorder, which keeps the order between a name change and a
// presence reset.
class RecordingHooks : public CVoiceClient::StationNameSetter, public CVoiceClient::PresenceReset {
 public:
  void SetStationName(const std::string& name) override { calls.Add("station name " + name); }
  void ResetPresenceModel() override { calls.Add("presence reset"); }
  Recorder calls;
};

// Clients get their ids and keys by hand and their events by direct calls to OnConnectionEvent;
// what they post stays in m_posted until TakePosted names it. Through Services they hold raw
// pointers into the fixture, so they must be gone before it is torn down, as locals of a test body
// are.
class VoiceClientTest : public ::testing::Test {
 protected:
  VoiceClientTest() {
    m_root.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    BoardIdentity::ResetForTests();
    // Made before the client configuration, which is given a raw pointer to it.
    m_store.reset(new FCConfig("", "Settings"));
    m_clientConfig.reset(new LocalSingleton<IClientConfig>());
    (*m_clientConfig)->SetConfig(m_store.get(), nullptr);
    m_commands.reset(new RecordingClientManager(m_clientConfig->get()));
    // Events that the manager itself posts end here and do not reach m_posted, so TakePosted shows
    // what the clients post. The poster owns the event it is given and has to delete it.
    m_commands->SetPoster([](fcEvent* e) { delete e; });
    // Without the variable the path starts at the working directory. A file that cannot be opened
    // gives an empty text, which is still written below; the failure then shows in tests that rely
    // on the default role.
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    std::ifstream roles(std::string(source ? source : ".") + "/src/core/default_roles.json");
    std::stringstream text;
    text << roles.rdbuf();
    m_root.Write("/etc/default_roles.json", text.str());
    m_zel.reset(new LocalSingleton<ZELConfig>());
    (*m_zel)->SetupConfigsJSON();
    presence->CreateCollections();
    presence->SetConnectionEvents(&m_presenceEvents);
    presence->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", client_test::kServerAddress, "1.0");
    // The hook is static, so it serves every client, and it points to a member of this fixture;
    // the destructor therefore sets it back to null.
    CVoiceClient::SetPresenceReset(&hooks);
  }
  ~VoiceClientTest() override {
    CVoiceClient::SetPresenceReset(nullptr);
    // The flag is static and outlives the test. It is saved around the destruction of the manager
    // and put back, so that the next test in the process finds it as it was.
    const bool managerGone = Singleton<IClientManager>::is_destructed;
    // The manager goes before the client configuration, whose pointer it was built with.
    m_commands.reset();
    Singleton<IClientManager>::is_destructed = managerGone;
    presence.Reset();
    m_zel.reset();
    m_clientConfig.reset();
    BoardIdentity::ResetForTests();
  }

  CVoiceClientServices Services(int32_t boardType = 3) {
    CVoiceClientServices s;
    s.clientManager = m_commands.get();
    s.clientConfig = m_clientConfig->get();
    s.config = m_zel->get();
    s.presence = presence.get();
    // Takes ownership of the event. It is locked because an authentication result is posted while
    // the test body polls PostedCount.
    s.post = [this](fcEvent* e) {
      std::lock_guard<std::mutex> lock(m_postedMutex);
      m_posted.emplace_back(e);
    };
    s.boardType = boardType;
    // Without a subscription a client sees just the events a test hands it, which keeps the
    // reactions on the calling thread.
    s.subscribe = false;
    return s;
  }
  // A client of the type on connection id 5 (participant key 0x21).
  std::shared_ptr<CVoiceClient> MakeClient(int32_t type, RecordingDelegate& delegate, int32_t id = 5,
                                           uint32_t key = 0x21) {
    // The delegate is kept by address and must outlive the client, so tests declare it first.
    auto client = CVoiceClient::Create(&hooks, &delegate, ParticipantKey(key), type, Services());
    // Written directly: no task with this id need exist in the manager. Tests that need a real one
    // pass the id from CreateConnection.
    client->myConnectionId = id;
    client->myUsername = "user" + std::to_string(type);
    return client;
  }

  FCSharedPtr<Presence::Conference> Conference(uint32_t id) {
    auto c = presence->GetConference(ConferenceKey(id));
    // The qualified name calls the base class's AddConference without virtual dispatch. Conference
    // 5 gets the name "C5".
    return c ? c : presence->Presence::Manager::AddConference(ConferenceKey(id), "C" + std::to_string(id));
  }
  void Link(uint32_t conference, uint32_t program, int32_t ifbDim = 0x80) {
    // Both ends are created if needed before they are linked. A failed assertion leaves this
    // helper, not the test that called it.
    Conference(conference);
    Conference(program);
    ASSERT_TRUE(
        presence->LinkConferences(ConferenceConfLinkKey(ConferenceKey(conference), ConferenceKey(program)), ifbDim));
  }
  // A remote participant of the id talking (request 2) or listening in a
  // conference.
  void Member(uint32_t participant, uint32_t conference, Presence::confrequest_t request) {
    // Logged in once, so further calls for the same participant just add conferences. The address
    // uses the low 16 bits of the id: 0x44 and 0x10044 would share one.
    if (!presence->GetParticipant(ParticipantKey(participant))) {
      ASSERT_TRUE(presence->LoginParticipantWithServerBypass(client_test::Addr(static_cast<uint16_t>(participant)),
                                                             ParticipantKey(participant), "client_oxr.bp",
                                                             "P" + std::to_string(participant)));
    }
    Conference(conference);
    ASSERT_TRUE(presence->JoinConference(ParticipantConfLinkKey(ParticipantKey(participant), ConferenceKey(conference)),
                                         request));
  }

  // Short names of the events posted so far; taken. Executable UI events
  // are run (their delegate call is recorded by the delegate) and named
  // "ui".
  std::vector<std::string> TakePosted() {
    std::vector<std::unique_ptr<fcEvent>> posted;
    {
      // Only the swap is done under the lock. Execute runs after it is released, so an event
      // posted from there can be stored, and is returned by the next call.
      std::lock_guard<std::mutex> lock(m_postedMutex);
      posted.swap(m_posted);
    }
    std::vector<std::string> names;
    for (const auto& e : posted) {
      if (const auto* x = dynamic_cast<const fcExecutableUIEvent*>(e.get())) {
        // Run here and not at posting, so a delegate's record of the call appears only after
        // TakePosted.
        x->Execute();
        names.push_back("ui");
      } else if (const auto* a = dynamic_cast<const ZELConferenceAddUpdateEvent*>(e.get())) {
        names.push_back("add " + std::to_string(a->GetConferenceKey()) + (a->IsOwn() ? " own" : ""));
      } else if (const auto* c = dynamic_cast<const ZELConferenceConfigEvent*>(e.get())) {
        names.push_back(std::string(c->GetType() == ZELConferenceConfigEvent::confRemove ? "confRemove " : "config ") +
                        std::to_string(c->GetConferenceKey()));
      } else if (const auto* l = dynamic_cast<const ZELConferenceLinkEvent*>(e.get())) {
        names.push_back(std::string(l->IsRemoved() ? "unlink " : "link ") + l->GetLinkKey().ToString());
      } else if (const auto* k = dynamic_cast<const ZELConferenceCallEvent*>(e.get())) {
        names.push_back("call " + k->GetLinkKey().ToString() + (k->IsSet() ? " set" : " clear"));
      } else if (const auto* r = dynamic_cast<const ZELConferenceRMKEvent*>(e.get())) {
        names.push_back("rmk " + r->GetLinkKey().ToString());
      } else if (const auto* res = dynamic_cast<const fcEventIpAuthenticateResult*>(e.get())) {
        names.push_back("result " + std::to_string(res->GetConnectionId()) + (res->IsAccepted() ? " good" : " bad"));
      } else {
        // Unknown types still get an entry, so an unexpected event makes a comparison fail instead
        // of vanishing.
        names.push_back("other");
      }
    }
    return names;
  }
  size_t PostedCount() {
    // Takes nothing away, which makes it fit for polling while another thread posts.
    std::lock_guard<std::mutex> lock(m_postedMutex);
    return m_posted.size();
  }

  static CConferenceConnectionEvent PartEvent(uint32_t code, uint32_t participant, uint32_t conference,
                                              int32_t id = 5) {
    return CConferenceConnectionEvent(static_cast<uint32_t>(id), code,
                                      ParticipantConfLinkKey(ParticipantKey(participant), ConferenceKey(conference)),
                                      0);
  }
  static CConferenceConnectionEvent LinkEvent(uint32_t code, uint32_t conference, uint32_t program, int32_t id = 5) {
    return CConferenceConnectionEvent(static_cast<uint32_t>(id), code,
                                      ConferenceConfLinkKey(ConferenceKey(conference), ConferenceKey(program)), 0);
  }

  // Members are destroyed in reverse order, so the thread role and the board root outlive all that
  // follows.
  client_test::ProcessingThreadRole m_threadRole;
  testsupport::SimRoot m_root;
  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_clientConfig;
  std::unique_ptr<RecordingClientManager> m_commands;
  std::unique_ptr<LocalSingleton<ZELConfig>> m_zel;
  // Declared before presence, which is given a pointer to it, and so destroyed after it.
  client_test::RecordingEvents m_presenceEvents;
  LocalSingleton<IClient::Manager> presence;
  RecordingHooks hooks;
  std::mutex m_postedMutex;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
};

}  // namespace voicetest
