// Disconnecting a call by its user name from the owner's thread while the
// scheduler thread runs the endpoints (run these under ThreadSanitizer): the
// disconnect is carried out on the scheduler thread and the caller sees its
// whole effect on return; on the scheduler thread itself, and once the loop
// has ended, it happens at once.
//
// The scheduler of a process runs its loop once: each test here ends it, so
// ctest gives each a process of its own and a second one in the same process
// skips.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../support/wait.h"
#include "manager_harness.h"

namespace {

using namespace oxp_mgr_test;

// One step of a test, run once on the scheduler thread.
class StepAction : public FCAction {
 public:
  explicit StepAction(std::function<void()> step)
      : FCAction("TestStep", kLowPriority, -1, true), m_step(std::move(step)) {}
  bool Run() override {
    m_step();
    return false;
  }

 private:
  std::function<void()> m_step;
};

void OnSchedulerThread(std::function<void()> step) { (new StepAction(std::move(step)))->RegisterToScheduler(true); }

// Mini frames of the near call, sent from the near endpoint's socket so that
// they carry the call's peer key, until it is destroyed.
class MediaSender {
 public:
  MediaSender(int fd, uint16_t port, uint16_t callno)
      : m_thread([this, fd, port, callno] {
          for (uint32_t seq = 0; !m_stop.load(); ++seq) {
            std::vector<uint8_t> d(24, 0);
            d[0] = uint8_t(callno >> 8);
            d[1] = uint8_t(callno);
            d[17] = uint8_t(seq >> 24);  // the payload starts 17 bytes in
            d[18] = uint8_t(seq >> 16);
            d[19] = uint8_t(seq >> 8);
            d[20] = uint8_t(seq);
            SendTo(fd, port, d);
            // Faster than a call: the receiver reads the call's events
            // nearly all the time (its queue drops what it cannot take).
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~MediaSender() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class DisconnectByNameTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    if (!FCScheduler::Instance().IsRunning()) GTEST_SKIP() << "scheduler already stopped in this process";
  }
  void TearDown() override {
    StopSchedulerThread();
    ManagerTest::TearDown();
  }
  // From here on the scheduler belongs to a thread of its own, as in the
  // station; the test thread cycles it no more.
  void StartSchedulerThread() {
    m_oxp = std::thread([this] { a->RunThread(); });
  }
  void StopSchedulerThread() {
    FCScheduler::Instance().Stop();
    if (m_oxp.joinable()) m_oxp.join();
  }

  std::thread m_oxp;
};

TEST_F(DisconnectByNameTest, FromAnotherThreadWhileMediaFlowsTheCallHasEndedOnReturn) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort(), "user.a"));
  ASSERT_TRUE(near);
  std::weak_ptr<OXPConnection> far = b->First();
  auto* path = static_cast<FakeAudioPath*>(b->First()->GetAudioPath());
  ASSERT_NE(path, nullptr);
  Cycles(50);  // the set-up's last acknowledgements are read first

  StartSchedulerThread();
  {
    MediaSender sender(a->GetSocketDescriptor(), b->GetListenPort(), near->GetLocalCallNumber());
    ASSERT_TRUE(WaitFor([&] { return path->mediaReceived.load(std::memory_order_relaxed) >= 100; }));

    EXPECT_TRUE(b->Disconnect(0, "user.a"));
    const int receivedAtReturn = path->mediaReceived.load(std::memory_order_relaxed);
    EXPECT_EQ(b->GetConnectionCount(), 0u);
    EXPECT_EQ(b->FindConnectionByUserName("user.a"), nullptr);
    ASSERT_EQ(b->ended.size(), 1u);
    EXPECT_EQ(path->calls.empty() ? "" : path->calls.back(), "Disconnected");
    // The caller kept no reference: the call was released where it runs.
    EXPECT_TRUE(far.expired());
    EXPECT_TRUE(path->destroyed);

    // Frames keep arriving for a while; none reaches the ended call.
    const uint32_t progress = FCScheduler::GetProgressCounter();
    ASSERT_TRUE(WaitFor([&] { return FCScheduler::GetProgressCounter() - progress > 300; }));
    EXPECT_EQ(path->mediaReceived.load(std::memory_order_relaxed), receivedAtReturn);
  }
  StopSchedulerThread();
  EXPECT_EQ(near->GetState(), OXPConnection::kConnected);  // no HANGUP went to the peer
}

TEST_F(DisconnectByNameTest, OnTheSchedulerThreadAndAfterTheLoopEndedItActsAtOnce) {
  StartBoth();
  ASSERT_TRUE(Connect(Params(b->GetListenPort(), "user.a")));
  ASSERT_TRUE(Connect(Params(b->GetListenPort(), "user.b")));
  ASSERT_EQ(b->GetConnectionCount(), 2u);
  StartSchedulerThread();

  // Waiting for itself would hang the scheduler thread.
  std::atomic<int> fromInside{-1};
  OnSchedulerThread([&] { fromInside = b->Disconnect(0, "user.a") && b->GetConnectionCount() == 1u ? 1 : 0; });
  ASSERT_TRUE(WaitFor([&] { return fromInside.load() >= 0; }));
  EXPECT_EQ(fromInside.load(), 1);

  // A caller waits while the scheduler thread is busy; the loop then ends
  // without coming to the disconnect, and the caller carries it out.
  std::atomic<bool> busy{false}, release{false};
  OnSchedulerThread([&] {
    busy = true;
    while (!release.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(WaitFor([&] { return busy.load(); }));
  std::atomic<int> result{-1};
  std::thread caller([&] { result = b->Disconnect(0, "user.b") ? 1 : 0; });
  EXPECT_FALSE(WaitFor([&] { return result.load() >= 0; }, std::chrono::milliseconds(200)))
      << "the disconnect ran beside the busy scheduler thread";
  FCScheduler::Instance().Stop();
  release = true;
  const bool returned = WaitFor([&] { return result.load() >= 0; });
  EXPECT_TRUE(returned) << "the caller still waits for a scheduler loop that has ended";
  if (!returned) {
    caller.detach();
    FAIL();
  }
  caller.join();
  m_oxp.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
  EXPECT_EQ(b->ended.size(), 2u);
}

}  // namespace
