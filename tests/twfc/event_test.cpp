#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "twfc/fclogger.h"
#include "twfc/zelwarningevent.h"

namespace {

// Records the events a handler saw (id, data word), in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;
  std::function<void(const fcEvent&)> onEvent;

  void Handle(const fcEvent& event) {
    if (onEvent) onEvent(event);
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(event.getKey(), event.GetData());
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  std::vector<std::pair<int, int>> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

constexpr fcEventInvoker kRecord = &fcMemberInvoker<Recorder, &Recorder::Handle>;

class EventManagerTest : public ::testing::Test {
 protected:
  // Registers the recorder for a UI id on the test's own manager.
  void Listen(int id, int eventClass = fcEvent::CLASS_UI) {
    ASSERT_TRUE(m_manager->RegisterEvent(id, fcEventName(eventClass, id), eventClass, kRecord, m_recorder));
  }
  void PostUI(int id, int data, bool urgent = false) { m_manager->Post(new fcEventUI(id, data), urgent); }
  // Waits until the UI dispatcher has finished with n events (handlers, log
  // lines and figures all done).
  bool Dispatched(uint64_t n) {
    return WaitFor([&] { return m_manager->GetDispatchedCount(fcEvent::CLASS_UI) == n; });
  }

  // Far from 0, so the first drop counts as after a quiet period.
  platform::ScopedFakeClock m_clock{100 * 1000000LL};
  LocalSingleton<fcEventManager> m_manager;
  std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
};

TEST_F(EventManagerTest, UrgentEventsOvertakeNormalOnesWhichKeepTheirOrder) {
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::ui250msTick);
  Listen(fcEventUI::uiWarning);
  for (int i = 1; i <= 10; ++i) PostUI(fcEventUI::uiWarning, i);
  PostUI(fcEventUI::ui250msTick, 99, true);
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 11; }));
  std::vector<std::pair<int, int>> expected{{fcEventUI::ui250msTick, 99}};
  for (int i = 1; i <= 10; ++i) expected.emplace_back(fcEventUI::uiWarning, i);
  EXPECT_EQ(m_recorder->Seen(), expected);
}

TEST_F(EventManagerTest, DelayedClassKeeps1023EventsDropsThe1024thAndDispatchesAllOnStart) {
  TraceCapture trace;
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::uiWarning);
  for (int i = 0; i < 1024; ++i) PostUI(fcEventUI::uiWarning, i);
  EXPECT_EQ(m_manager->GetQueuedCount(fcEvent::CLASS_UI), 1023u);
  // The urgent ring is separate and still takes events.
  PostUI(fcEventUI::uiWarning, 5000, true);
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 1024; }));
  auto seen = m_recorder->Seen();
  EXPECT_EQ(seen.front().second, 5000);
  EXPECT_EQ(seen[1].second, 0);
  EXPECT_EQ(seen.back().second, 1022);
  EXPECT_TRUE(trace.Contains("Dropping event CLASS_UI, 36, 0"));
  EXPECT_TRUE(trace.Contains("Event (0 ) Queue is full!!!!! Urgent: 0"));
  EXPECT_TRUE(trace.Contains("FCEvent Manager: Delayed start with at least one event queued"));
  EXPECT_TRUE(trace.Contains("Excessive backup detected in m_qEvents(0), now at 320 of 1278"));
}

TEST_F(EventManagerTest, DropsWithinFourSecondsAreCountedAndSummarisedAtTheNextPost) {
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::uiWarning);
  for (int i = 0; i < 1023; ++i) PostUI(fcEventUI::uiWarning, i);
  TraceCapture trace;
  PostUI(fcEventUI::uiReboot, 1);  // the first drop after a quiet period: logged alone
  m_clock.AdvanceMs(1000);
  PostUI(fcEventUI::uiMenuLock, 2);  // within 4 s: counted
  m_clock.AdvanceMs(1000);
  PostUI(fcEventUI::uiMenuLock, 3);  // counted again
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 1023; }));
  PostUI(fcEventUI::uiWarning, 4);  // queued: reports the summary
  PostUI(fcEventUI::uiWarning, 5);  // nothing pending any more
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 1025; }));
  EXPECT_EQ(trace.Count("Dropping event CLASS_UI, 22, 0"), 1);
  EXPECT_EQ(trace.Count("Dropping event "), 1);
  EXPECT_EQ(trace.Count("\nDropping events CLASS_UI:  (37:2)"), 1);
}

TEST_F(EventManagerTest, ADropAfterFourSecondsReportsTheCountsInsteadOfItself) {
  m_manager->DelayedStart(fcEvent::CLASS_IP);
  for (int i = 0; i < 1023; ++i) m_manager->Post(new fcEventIP(fcEventIP::oxpCommand), false);
  TraceCapture trace;
  m_manager->Post(new fcEventIP(fcEventIP::oxpCommand), false);  // logged alone
  m_manager->Post(new fcEventIP(fcEventIP::rfpDataMsg), false);  // counted
  m_manager->Post(new fcEventIP(fcEventIP::rfpDataMsg), false);  // counted
  m_clock.AdvanceMs(4001);
  m_manager->Post(new fcEventIP(fcEventIP::icApiCommand), false);  // summary of earlier drops; this one counted
  m_clock.AdvanceMs(4001);
  m_manager->Post(new fcEventIP(fcEventIP::appConferenceEvent), false);  // summary again
  EXPECT_EQ(trace.Count("Dropping event CLASS_IP, 1, 0"), 1);
  EXPECT_EQ(trace.Count("Dropping events CLASS_IP:  (6:2)"), 1);
  EXPECT_EQ(trace.Count("Dropping events CLASS_IP:  (0:1)"), 1);
}

TEST_F(EventManagerTest, OutOfRangeIdsAreRefusedOnPostAndRegistration) {
  TraceCapture trace;
  Listen(fcEventUI::uiWarning);
  for (int bad : {-1, 148, 1000}) {
    m_manager->Post(new fcEventUI(bad), false);  // deleted at once (ASan checks it)
    EXPECT_FALSE(m_manager->RegisterEvent(bad, "bad", fcEvent::CLASS_UI, kRecord, m_recorder));
  }
  EXPECT_FALSE(m_manager->RegisterEvent(1, "x", 3, kRecord, m_recorder));
  EXPECT_EQ(m_manager->GetQueuedCount(fcEvent::CLASS_UI), 0u);
  PostUI(fcEventUI::uiWarning, 7);
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 1; }));
  EXPECT_TRUE(trace.Contains("fcEventManager::Post() refused event -1 of class 0"));
  EXPECT_TRUE(trace.Contains("fcEventManager::Post() refused event 148 of class 0"));
}

TEST_F(EventManagerTest, EventWithoutHandlerIsDeletedSilentlyAndSlowWorkIsReported) {
  Listen(fcEventUI::uiWarning);
  m_recorder->onEvent = [&](const fcEvent& e) {
    if (e.GetData() == 1) m_clock.AdvanceMs(1200);  // a handler that takes 1.2 s
  };
  TraceCapture trace;
  PostUI(fcEventUI::uiReboot, 0);  // nobody listens
  PostUI(fcEventUI::uiWarning, 1);
  ASSERT_TRUE(Dispatched(2));
  EXPECT_TRUE(trace.Contains("Event 36:uiWarning takes CPU in excess --> 1200000 us"));
  EXPECT_EQ(trace.Count("uiReboot"), 0);
  EXPECT_EQ(trace.Count("Dropping"), 0);
}

TEST_F(EventManagerTest, LongQueueingIsReported) {
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::uiWarning);
  PostUI(fcEventUI::uiWarning, 1);
  m_clock.AdvanceMs(5001);
  TraceCapture trace;
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(WaitFor([&] { return m_recorder->Count() == 1; }));
  EXPECT_TRUE(trace.Contains("Event 36:uiWarning was queued in excess --> 5001000 us"));
}

TEST_F(EventManagerTest, DelayedStartAfterTheThreadRunsIsRefused) {
  Listen(fcEventUI::uiWarning);  // starts the UI dispatcher
  TraceCapture trace;
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  EXPECT_TRUE(trace.Contains("DelayedStart called on already started thread"));
}

// A handler that unregisters itself is still called for the event at hand,
// not for the next one; other handlers of the id stay.
struct SelfRemover {
  fcEventManager* manager = nullptr;
  std::atomic<int> calls{0};
  void Handle(const fcEvent&) {
    ++calls;
    manager->UnregisterEvent(fcEventUI::uiWarning, fcEvent::CLASS_UI,
                             &fcMemberInvoker<SelfRemover, &SelfRemover::Handle>, this);
  }
};

TEST_F(EventManagerTest, HandlerThatUnregistersItselfSeesOnlyTheCurrentEvent) {
  auto remover = std::make_shared<SelfRemover>();
  remover->manager = m_manager.get();
  ASSERT_TRUE(m_manager->RegisterEvent(fcEventUI::uiWarning, "uiWarning", fcEvent::CLASS_UI,
                                       &fcMemberInvoker<SelfRemover, &SelfRemover::Handle>, remover));
  Listen(fcEventUI::uiWarning);
  PostUI(fcEventUI::uiWarning, 1);
  PostUI(fcEventUI::uiWarning, 2);
  ASSERT_TRUE(Dispatched(2));
  EXPECT_EQ(m_recorder->Count(), 2u);
  EXPECT_EQ(remover->calls.load(), 1);
  // The manager no longer holds the subscriber.
  EXPECT_EQ(remover.use_count(), 1);
}

// Holds a handler inside its call until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cond;
  bool open = false;
  std::atomic<bool> entered{false};
  void Pass() {
    entered = true;
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    cond.notify_all();
  }
};

// A subscriber like the station's objects: registered through a pointer the
// manager does not own, unregistered and destroyed by its owner's thread.
struct Mortal {
  Gate* gate = nullptr;  // held in the call when set
  std::atomic<int>* calls = nullptr;
  std::atomic<bool>* unregistered = nullptr;
  std::atomic<bool>* finishedFirst = nullptr;
  void Handle(const fcEvent&) {
    ++*calls;
    if (gate != nullptr) gate->Pass();
    if (finishedFirst != nullptr) *finishedFirst = !*unregistered;
  }
};
constexpr fcEventInvoker kMortal = &fcMemberInvoker<Mortal, &Mortal::Handle>;

std::shared_ptr<void> NotOwned(Mortal* mortal) { return std::shared_ptr<void>(std::shared_ptr<void>(), mortal); }

TEST_F(EventManagerTest, AHandlerUnregisteredWhileTheEventIsDeliveredIsNotCalledForIt) {
  Gate gate;
  m_recorder->onEvent = [&](const fcEvent&) { gate.Pass(); };
  Listen(fcEventUI::uiWarning);
  std::atomic<int> calls{0};
  auto* mortal = new Mortal;
  mortal->calls = &calls;
  ASSERT_TRUE(
      m_manager->RegisterEvent(fcEventUI::uiWarning, "uiWarning", fcEvent::CLASS_UI, kMortal, NotOwned(mortal)));
  PostUI(fcEventUI::uiWarning, 1);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  // The dispatcher holds both handlers of the event; the second goes now.
  m_manager->UnregisterEvent(fcEventUI::uiWarning, fcEvent::CLASS_UI, kMortal, mortal);
  delete mortal;
  gate.Open();
  ASSERT_TRUE(Dispatched(1));
  EXPECT_EQ(m_recorder->Count(), 1u);
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(EventManagerTest, UnregisteringWaitsForTheSubscribersCallInProgress) {
  Gate gate;
  std::atomic<int> calls{0};
  std::atomic<bool> unregistered{false};
  std::atomic<bool> finishedFirst{false};
  auto* mortal = new Mortal{&gate, &calls, &unregistered, &finishedFirst};
  ASSERT_TRUE(
      m_manager->RegisterEvent(fcEventUI::uiWarning, "uiWarning", fcEvent::CLASS_UI, kMortal, NotOwned(mortal)));
  PostUI(fcEventUI::uiWarning, 1);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  std::thread owner([&] {
    m_manager->UnregisterEvent(fcEventUI::uiWarning, fcEvent::CLASS_UI, kMortal, mortal);
    unregistered = true;
    delete mortal;
  });
  // A faulty manager lets the owner through at once; a sound one keeps it
  // until the call is over, so this wait runs out and the gate opens.
  WaitFor([&] { return unregistered.load(); }, std::chrono::milliseconds(300));
  gate.Open();
  owner.join();
  ASSERT_TRUE(Dispatched(1));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(finishedFirst.load());
}

TEST_F(EventManagerTest, StatisticsAreValidJsonWithTheSpecifiedMembers) {
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::uiWarning);
  m_recorder->onEvent = [&](const fcEvent&) { m_clock.AdvanceMs(2); };
  PostUI(fcEventUI::uiWarning, 1);
  PostUI(fcEventUI::uiWarning, 2);
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(Dispatched(2));
  std::ostringstream out;
  m_manager->GetStatistics(out);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(out.str().c_str()).HasParseError()) << out.str();
  ASSERT_TRUE(doc.HasMember("CLASS_UI"));
  EXPECT_FALSE(doc.HasMember("CLASS_IP"));
  const auto& ui = doc["CLASS_UI"];
  EXPECT_EQ(ui["max_queued_events"].GetUint(), 2u);
  const auto& warning = ui["uiWarning"];
  EXPECT_EQ(warning["count"].GetUint(), 2u);
  // The fake clock does not move while posting: each post counts as 500 us.
  EXPECT_EQ(warning["queuing_avg_time(us)"].GetUint64(), 500u);
  EXPECT_EQ(warning["queuing_max_time(us)"].GetUint(), 500u);
  EXPECT_EQ(warning["executing_avg_time(us)"].GetUint64(), 2000u);
  EXPECT_EQ(warning["executing_max_time(us)"].GetUint(), 2000u);
  EXPECT_NE(out.str().find("\n    \"CLASS_UI\""), std::string::npos);  // pretty, four spaces
}

// Several threads post at once, beyond what the queue holds: every post is
// counted exactly once and the drop bookkeeping stays consistent.
TEST_F(EventManagerTest, ConcurrentPostersAreCountedExactly) {
  m_manager->DelayedStart(fcEvent::CLASS_UI);
  Listen(fcEventUI::uiWarning);
  constexpr int kThreads = 4, kEach = 400;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) PostUI(fcEventUI::uiWarning, i);
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(m_manager->GetQueuedCount(fcEvent::CLASS_UI), 1023u);
  m_manager->StartEventClass(fcEvent::CLASS_UI);
  ASSERT_TRUE(Dispatched(1023));
  std::ostringstream out;
  m_manager->GetStatistics(out);
  rapidjson::Document doc;
  doc.Parse(out.str().c_str());
  EXPECT_EQ(doc["CLASS_UI"]["uiWarning"]["count"].GetUint(), unsigned{kThreads * kEach});
}

TEST(EventTest, CloneKeepsIdAndWordsWithAFreshCreationTime) {
  platform::ScopedFakeClock clock;
  fcEventUI prototype(fcEventUI::ui500msTick, 7, 3);
  clock.AdvanceMs(5);
  std::unique_ptr<fcEvent> copy(prototype.Clone());
  auto* ui = dynamic_cast<fcEventUI*>(copy.get());
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->getKey(), fcEventUI::ui500msTick);
  EXPECT_EQ(ui->GetEventClass(), fcEvent::CLASS_UI);
  EXPECT_EQ(ui->GetData(), 7);
  EXPECT_EQ(ui->GetData2(), 3);
  EXPECT_EQ(ui->GetCreationTime().GetMicros() - prototype.GetCreationTime().GetMicros(), 5000u);

  // A subclass without a clone of its own clones as a plain UI event.
  ZELWarningEvent warning(ZELWarningEvent::kSchedulerWarning, 1);
  std::unique_ptr<fcEvent> plain(warning.Clone());
  EXPECT_EQ(dynamic_cast<ZELWarningEvent*>(plain.get()), nullptr);
  EXPECT_EQ(plain->getKey(), fcEventUI::uiWarning);

  fcEventIP ip(fcEventIP::connectionCommand, 9);
  std::unique_ptr<fcEvent> ipCopy(ip.Clone());
  EXPECT_EQ(ipCopy->GetEventClass(), fcEvent::CLASS_IP);
  EXPECT_EQ(ipCopy->GetData(), 9);
}

TEST(EventTest, ElapsedTimeOfZeroCountsAs500) {
  platform::ScopedFakeClock clock;
  fcEventTimestamp stamp;
  EXPECT_EQ(stamp.ElapsedUs(), 500u);
  clock.clock().Advance(1);
  EXPECT_EQ(stamp.ElapsedUs(), 1u);
}

TEST(EventTest, NamesOfIdsAndClasses) {
  struct Case {
    int eventClass, id;
    const char* name;
  } cases[] = {
      {fcEvent::CLASS_UI, 0, "ui250msTick"},
      {fcEvent::CLASS_UI, 36, "uiWarning"},
      {fcEvent::CLASS_UI, 52, ""},
      {fcEvent::CLASS_UI, 53, "uiTestModeForUS"},
      {fcEvent::CLASS_UI, 103, "dplCall5"},
      {fcEvent::CLASS_UI, 138, "dplCall40"},
      {fcEvent::CLASS_UI, 145, "uiRebootOxr"},
      {fcEvent::CLASS_UI, 146, ""},
      {fcEvent::CLASS_IP, 5, "ipAuthenticateResult"},
      {fcEvent::CLASS_IP, 7, ""},
      {fcEvent::CLASS_OXR, 0, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(fcEventName(c.eventClass, c.id), c.name) << c.eventClass << "/" << c.id;
  EXPECT_STREQ(fcEventClassShortName(2), "OXR");
  EXPECT_STREQ(fcEventClassShortName(7), "???");
  EXPECT_STREQ(fcEventClassName(1), "CLASS_IP");
}

// The singleton's subscription helpers: UIEventHandler calls its owner's
// member with the typed event and stops when destroyed; an executable event
// runs its bound call on the UI dispatcher thread.
struct WarningWatcher {
  std::atomic<int> flags{0};
  std::atomic<int> calls{0};
  void OnWarning(const ZELWarningEvent& e) {
    flags += e.GetFlag();
    ++calls;
  }
};

TEST(EventSingletonTest, UIEventHandlerAndExecutableEvents) {
  WarningWatcher watcher;
  {
    UIEventHandler<WarningWatcher, ZELWarningEvent> handler(&watcher, fcEventUI::uiWarning, &WarningWatcher::OnWarning);
    ASSERT_TRUE(handler.IsSubscribed());
    fcPostEvent(new ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, 1));
    fcPostEvent(new fcEventUI(fcEventUI::uiWarning));  // not a ZELWarningEvent: skipped
    fcPostEvent(new ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, 1));
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 2; }));
  }
  std::atomic<bool> ran{false};
  std::thread::id where;
  auto runner = std::make_shared<int>(0);
  fcEventManager::SubscribeUIEvent(
      fcEventUI::uiExecutableEvent,
      [](void*, const fcEvent& e) { static_cast<const fcExecutableUIEvent&>(e).Execute(); }, runner);
  fcPostEvent(NewExecutableOnUIMethod([&] {
    where = std::this_thread::get_id();
    ran = true;
  }));
  // Posted after the handler was destroyed: nobody calls the watcher.
  fcPostEvent(new ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, 1));
  ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(watcher.flags.load(), 2);
  EXPECT_EQ(watcher.calls.load(), 2);
}

}  // namespace

// The dispatcher threads trace until the event manager joins them at exit,
// so the logger they write to must go after the manager: statics go in the
// reverse order of their construction. In a fresh process the manager comes
// first; an exit handler registered right after it runs before the manager
// goes and finds the logger still there.
static void CheckTheLoggerIsStillThere() {
  if (Singleton<FCLogger>::is_destructed) std::_Exit(3);
}

TEST(EventManagerExit, TheLoggerOutlivesTheEventManager) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fcEventManager::Instance();
        std::atexit(CheckTheLoggerIsStillThere);
        // The process's first traced line, after the manager.
        ThreadSafeSingleton<FCLogger>::Instance();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
