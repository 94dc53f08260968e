// A client manager over an in-memory client configuration, with fakes of
// the client OXP side and the login client, a manual clock, a seeded random
// source and a record of the events it posts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "oxp/oxp_connection.h"
#include "support/local_singleton.h"
#include "twfc/fcconfig.h"

namespace clienttest {

// Records what the manager asks of the client OXP side.
class FakeOxp : public IClientOxpServices {
 public:
  void Init(IClientManager&) override { Record("init"); }
  bool Start() override {
    Record("start");
    return true;
  }
  void Stop() override { Record("stop"); }
  // Counting before returning makes the first number 1, which the tests rely on, and leaves 0 to
  // mean that no number was given.
  uint16_t NewCallNumber() override { return ++m_callNumber; }
  void QueueCallAction(IClientTask& task) override {
    Record("call" + std::to_string(task.GetTaskId()));
    // The callback runs at once on the thread that processes the task, so a test can read the task
    // exactly as it was queued or drain its queues.
    if (onCallAction) onCallAction(task);
  }
  void QueueConferenceLinkAction(IClientTask& task) override { Record("link" + std::to_string(task.GetTaskId())); }
  bool StopCommunication() override {
    Record("stopcomm");
    return true;
  }
  bool StartCommunication(uint16_t port) override {
    Record("startcomm" + std::to_string(port));
    return true;
  }
  // Reads and clears the flag in one step, so one error is reported once.
  bool CheckTransmitError() override { return transmitError.exchange(false); }
  std::shared_ptr<OXPConnection> GetConnectionByRemoteAddress(uint64_t) override { return nullptr; }
  bool GetStatistics(uint16_t callNumber, IClientConnectionStatistics& s) override {
    // Returning the call number as a packet count lets a test see which number the manager asked
    // about.
    s.packetsSent = callNumber;
    s.packetsReceived = 7;
    return true;
  }
  // Hands over the record and empties it under the lock, so a check sees what happened since the
  // previous Take().
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_calls);
    return out;
  }

  std::function<void(IClientTask&)> onCallAction;
  std::atomic<bool> transmitError{false};

 private:
  void Record(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(what);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  uint16_t m_callNumber = 0;
};

// Imitates the start of a login: the task gets its call number and goes to Authenticating, where
// it stays because no answer follows. With accept off the request is still counted but the task is
// left untouched, as with a busy login client.
class FakeLogin : public IClientLoginService {
 public:
  bool SendAuthenticationRequest(IClientTask& task, uint16_t callNumber) override {
    requests.push_back(task.GetTaskId());
    lastCallNumber = callNumber;
    if (!accept) return false;
    task.SetCallNumber(callNumber);
    task.SetTaskStatus(IClientTask::TaskStatus_Authenticating, IClientTask::kResultAuthenticating);
    return true;
  }
  bool accept = true;
  std::vector<int32_t> requests;
  uint16_t lastCallNumber = 0;
};

// The manager runs on a store without a file and, unless a test starts the loop, moves when the
// test calls Process() or RunPass(). Time stands still until AdvanceMs(), and the fixed seed makes
// the drawn countdowns repeatable.
class ClientManagerTest : public ::testing::Test {
 protected:
  // Configuration comes before manager, since the manager is built on it. The station argument is
  // null, so a media server name has nothing to resolve it. The last Take() drops the "init"
  // entry, so tests start with an empty record.
  void SetUp() override {
    m_store.reset(new FCConfig("", "Settings"));
    m_config.reset(new LocalSingleton<IClientConfig>());
    (*m_config)->SetConfig(m_store.get(), nullptr);
    (*m_config)->SetOxpCallKey("00112233445566778899AABBCCDDEEFF");
    m_manager.reset(new LocalSingleton<IClientManager>(m_config->get()));
    Manager().SetPoster([this](fcEvent* e) {
      // Events can arrive from the loop thread and from several command threads, hence the lock.
      // The poster takes ownership of each one.
      std::lock_guard<std::mutex> lock(m_postedMutex);
      m_posted.emplace_back(e);
    });
    Manager().SetClock([this] { return m_nowUs.load(); });
    Manager().SeedRandom(1234);
    Manager().Init(&m_oxp, 1, 0);
    m_oxp.Take();
  }
  void TearDown() override {
    m_manager.reset();
    m_config.reset();
    m_store.reset();
  }

  IClientManager& Manager() { return **m_manager; }
  IClientConfig& Config() { return **m_config; }

  // A station connection (no login).
  int32_t Create(const std::string& user = "client_oxr.1", const std::string& address = "127.0.0.1") {
    int32_t id = -1;
    EXPECT_TRUE(
        Manager().CreateConnection(id, user, "Station", 0x21, address, 6001, "/dev/pcmrnwout", "/dev/pcmpnwin"));
    return id;
  }
  // A connection of any type with its timing.
  int32_t CreateTyped(int32_t type, int32_t maxTries, int32_t intervalMs, const std::string& user = "user",
                      uint16_t loginPort = 0) {
    int32_t id = -1;
    EXPECT_TRUE(Manager().CreateConnection(id, user, "secret", "127.0.0.1", loginPort, 0x21, "127.0.0.1", 6001, type,
                                           maxTries, intervalMs, "", ""));
    return id;
  }
  void With(int32_t id, const std::function<void(IClientTask&)>& fn) { ASSERT_TRUE(Manager().WithTask(id, fn)); }
  int32_t Status(int32_t id) { return Manager().GetConnectionStatus(id); }
  void SetStatus(int32_t id, int32_t status) {
    With(id, [&](IClientTask& t) { t.SetTaskStatus(status, IClientTask::kResultNone); });
  }
  // Runs the task's state machine once, as a pass of the loop would.
  bool Process(int32_t id) {
    bool active = false;
    // If the task is unknown, the assertion in With() leaves only With(), and the result stays
    // false.
    With(id, [&](IClientTask& t) { active = Manager().ProcessTask(t); });
    return active;
  }
  // Codes of the posted events: "cmd<code>" for "oxpCommand", "conn<code>"
  // for "connectionCommand"; taken.
  std::vector<std::string> TakePosted() {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    std::vector<std::string> out;
    for (const auto& e : m_posted) {
      if (const auto* c = dynamic_cast<const fcEventCommandOXP*>(e.get())) {
        out.push_back("cmd" + std::to_string(c->GetCode()) + "/" + std::to_string(c->GetConnectionId()));
      } else if (const auto* c = dynamic_cast<const fcEventConnectionOXP*>(e.get())) {
        out.push_back("conn" + std::to_string(c->GetCode()) + "/" + std::to_string(c->GetConnectionId()));
      }
    }
    // Taken events are moved to a second list rather than deleted, so pointers from
    // LastPostedEvent() stay valid until the fixture is destroyed.
    m_postedEvents.insert(m_postedEvents.end(), std::make_move_iterator(m_posted.begin()),
                          std::make_move_iterator(m_posted.end()));
    m_posted.clear();
    return out;
  }
  const fcEvent* LastPostedEvent() {
    // This also empties the pending list, so a later TakePosted() does not report these events
    // again. If nothing new was posted, the result is the last event taken before.
    TakePosted();
    return m_postedEvents.empty() ? nullptr : m_postedEvents.back().get();
  }
  void AdvanceMs(uint64_t ms) { m_nowUs += ms * 1000; }

  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_config;
  std::unique_ptr<LocalSingleton<IClientManager>> m_manager;
  FakeOxp m_oxp;
  // Microseconds, starting at one second. It is atomic because the loop may read the clock on its
  // own thread.
  std::atomic<uint64_t> m_nowUs{1000000};
  std::mutex m_postedMutex;
  std::vector<std::unique_ptr<fcEvent>> m_posted;
  std::vector<std::unique_ptr<fcEvent>> m_postedEvents;
};

}  // namespace clienttest
