/*
 * Drives the tick service with a fake clock and checks the UI events that reach a subscriber.
 * ProcessDue fires the 250 ms timer on the test's thread, while the events are handled on the UI
 * thread, so the tests wait for counts before they look at results. The counters in the event
 * objects are shared with the service and survive a restart.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctickservice.h"
#include "twfc/fctrace.h"

namespace {

// Collects the data words of each tick id, in the order the UI thread saw them.
struct TickLog {
  std::mutex mutex;
  std::map<int, std::vector<int>> words;
  size_t total = 0;
  // Runs on the UI thread, hence the lock that Total takes too.
  void Handle(const fcEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    words[event.getKey()].push_back(event.GetData());
    ++total;
  }
  size_t Total() {
    std::lock_guard<std::mutex> lock(mutex);
    return total;
  }
};

constexpr fcEventInvoker kTick = &fcMemberInvoker<TickLog, &TickLog::Handle>;

TEST(TickServiceTest, EightTicksGiveEightFourTwoAndOneEventsWithTheirCounters) {
  platform::ScopedFakeClock clock;
  // Static, because the service is a process-wide instance that is given their addresses.
  static fcEventUI tick250(fcEventUI::ui250msTick), tick500(fcEventUI::ui500msTick), tick1000(fcEventUI::ui1000msTick),
      tick2000(fcEventUI::ui2000msTick);
  fcEventManager& events = fcEventManager::Instance();
  // The count covers the whole process, so later checks are relative to this value.
  const uint64_t dispatched = events.GetDispatchedCount(fcEvent::CLASS_UI);
  auto log = std::make_shared<TickLog>();
  for (int id = fcEventUI::ui250msTick; id <= fcEventUI::ui2000msTick; ++id) {
    ASSERT_TRUE(fcEventManager::SubscribeUIEvent(id, kTick, log));
  }
  FCTickService& ticks = FCTickService::Instance();
  ticks.SetTickEvents(&tick250, &tick500, &tick1000, &tick2000);
  ticks.Start();
  for (int i = 0; i < 8; ++i) {
    clock.AdvanceMs(249);
    FCTimerList::Instance().ProcessDue();  // not yet
    clock.AdvanceMs(1);
    FCTimerList::Instance().ProcessDue();
  }
  // 8 + 4 + 2 + 1 events: each slower tick comes at every second one of the next faster.
  ASSERT_TRUE(WaitFor([&] { return log->Total() == 15; }));
  EXPECT_EQ(log->words[0], (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(log->words[1], (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(log->words[2], (std::vector<int>{1, 2}));
  EXPECT_EQ(log->words[3], (std::vector<int>{1}));
  EXPECT_EQ(tick250.GetData(), 8);
  EXPECT_EQ(tick2000.GetData(), 1);

  // Starting again restarts the 250 ms cycle from now, keeping the counters.
  clock.AdvanceMs(100);
  ticks.Start();
  // The old cycle would be due now (100 + 150 ms); the new one needs another 100 ms.
  clock.AdvanceMs(150);
  FCTimerList::Instance().ProcessDue();
  EXPECT_EQ(tick250.GetData(), 8);
  clock.AdvanceMs(100);
  FCTimerList::Instance().ProcessDue();
  EXPECT_EQ(tick250.GetData(), 9);

  ticks.Stop();
  EXPECT_FALSE(ticks.IsTicking());
  clock.AdvanceMs(1000);
  FCTimerList::Instance().ProcessDue();
  EXPECT_EQ(tick250.GetData(), 9);
  // The ninth tick is odd and adds one 250 ms event alone, so 15 + 1 = 16.
  ASSERT_TRUE(WaitFor([&] { return events.GetDispatchedCount(fcEvent::CLASS_UI) == dispatched + 16; }));
  EXPECT_EQ(log->Total(), 16u);
  for (int id = fcEventUI::ui250msTick; id <= fcEventUI::ui2000msTick; ++id) {
    fcEventManager::UnsubscribeUIEvent(id, kTick, log.get());
  }
}

TEST(TickServiceTest, StartingWithoutTheEventsIsFatal) {
  // The threadsafe style runs the test binary afresh for the child, as other threads may already
  // exist here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xff;
        FCTickService service;
        service.Start();
      },
      "my250msEvent != NULL");
}

}  // namespace
