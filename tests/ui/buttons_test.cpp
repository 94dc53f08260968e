/*
 * Drives CAppButton with key and opto events and checks when it activates, latches and
 * deactivates. Most tests call OnKeyEvent directly on a recording subclass and move a fake clock
 * between the edges, so hold times are exact. The last fixture sends raw input records through a
 * FIFO, the input thread and the UI dispatcher instead, so it waits for the button's event counter
 * before looking at results.
 */
#include "ui/keysets/buttons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"
#include "keyset_fixture.h"
#include "platform/boardio.h"
#include "support/input_records.h"
#include "support/sim_root.h"
#include "support/wait.h"
#include "test_clock.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"

namespace {

using keyset_test::FakeActivity;

// Records what the state machine asks of its subclass. Thread-safe: the
// end-to-end test reads it while the UI dispatcher writes.
class RecordingButton : public CAppButton {
 public:
  RecordingButton(IKeyActivity& ui, int eventId) : CAppButton(ui, eventId) {}
  void OnButtonActive() override { Add("active"); }
  void OnButtonInactive() override { Add("inactive"); }
  // The argument tells the two questions apart: true when a short press is about to latch, false
  // when the key is about to go inactive. Returning true agrees to both, so the tests see the
  // state machine's own choice.
  bool ShouldDeactivate(bool latched) override {
    Add(latched ? "latch" : "deactivate?");
    return true;
  }
  bool IsBlocked() override { return blocked; }
  // The lock covers only the push, because the base class calls back into Add, which takes the
  // same non-recursive mutex and would deadlock. The counter goes up last, so a thread that sees
  // seen == n knows that n events are fully handled, callbacks included.
  void OnKeyEvent(const fcEventUI& event) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_kinds.push_back(event.GetData2());
    }
    CAppButton::OnKeyEvent(event);
    seen.fetch_add(1);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<int> Kinds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kinds;
  }
  bool blocked = false;
  std::atomic<int> seen{0};

 private:
  void Add(const char* call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<int> m_kinds;
};

fcEventUI Press(int id = fcEventUI::dplTalk1) { return fcEventUI(id, 0, 1); }
fcEventUI Release(int id = fcEventUI::dplTalk1) { return fcEventUI(id, 1, 2); }
// An opto event packs the input above the level's 8 bits, and level 0 means active: input 2 gives
// 0x200 when active and 0x201 when released.
fcEventUI Opto(int input, int level, int id = fcEventUI::dplTalk1) { return fcEventUI(id, input << 8 | level, 4); }

struct Step {
  char edge;   // 'P' press, 'R' release
  int thenMs;  // time that passes after the edge
};

struct GestureCase {
  const char* name;
  int latchTimeMs;  // -1: latching off
  std::vector<Step> steps;
  std::vector<std::string> calls;
  bool active;
  bool latched;
};

// Lets a failing case print its name. The names hold spaces and colons, which test names may not,
// so the suite numbers its rows instead.
std::ostream& operator<<(std::ostream& out, const GestureCase& c) { return out << c.name; }

class Gestures : public testing::TestWithParam<GestureCase> {};

TEST_P(Gestures, FollowTheLatchingTable) {
  const GestureCase& c = GetParam();
  platform::FakeClock& clock = TestClock();
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  // A negative time leaves the button as constructed, which is expected to be momentary.
  if (c.latchTimeMs >= 0) button->SetLatchTime(c.latchTimeMs);
  for (const Step& s : c.steps) {
    button->OnKeyEvent(s.edge == 'P' ? Press() : Release());
    clock.AdvanceMs(s.thenMs);
  }
  EXPECT_EQ(button->Calls(), c.calls);
  EXPECT_EQ(button->IsActive(), c.active);
  EXPECT_EQ(button->IsLatched(), c.latched);
}

const std::vector<std::string> kMomentary = {"active", "deactivate?", "inactive"};

// A press's thenMs is how long the key is held, a release's is the gap before the next press. With
// 400 ms, a 100 ms hold latches and a 1000 ms hold does not. A press on a latched key calls
// nothing; the release after it deactivates. Time 0 is no ordinary limit, since even a 5000 ms
// hold latches.
INSTANTIATE_TEST_SUITE_P(
    CAppButton, Gestures,
    testing::Values(
        GestureCase{"latching off: momentary", -1, {{'P', 100}, {'R', 0}}, kMomentary, false, false},
        GestureCase{"400 ms: a 100 ms tap latches", 400, {{'P', 100}, {'R', 0}}, {"active", "latch"}, true, true},
        GestureCase{"400 ms: a 1 s press is momentary", 400, {{'P', 1000}, {'R', 0}}, kMomentary, false, false},
        GestureCase{"400 ms: a latched key ignores the next press",
                    400,
                    {{'P', 100}, {'R', 500}, {'P', 0}},
                    {"active", "latch"},
                    true,
                    true},
        GestureCase{"400 ms: the release after that press unlatches",
                    400,
                    {{'P', 100}, {'R', 500}, {'P', 50}, {'R', 0}},
                    {"active", "latch", "deactivate?", "inactive"},
                    false,
                    false},
        GestureCase{"time 0: toggle",
                    0,
                    {{'P', 5000}, {'R', 5000}, {'P', 5000}, {'R', 0}},
                    {"active", "latch", "deactivate?", "inactive"},
                    false,
                    false}),
    [](const testing::TestParamInfo<GestureCase>& info) { return "row" + std::to_string(info.index); });

TEST(CAppButton, ToggleLatchesOnTheFirstReleaseWhateverItsTiming) {
  platform::FakeClock& clock = TestClock();
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->SetLatchTime(0);
  button->OnKeyEvent(Press());
  clock.AdvanceMs(60000);
  button->OnKeyEvent(Release());
  EXPECT_TRUE(button->IsActive());
  EXPECT_TRUE(button->IsLatched());
}

// The key owns bit 0 of the source mask and opto input n owns bit n + 1. The mask goes 8, 9, 8, 0
// here, and the button deactivates only when the last source lets go.
TEST(CAppButton, KeyAndOptoInputsMergeIntoOneLevel) {
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->OnKeyEvent(Opto(2, 0));  // opto input 2 active (low)
  EXPECT_EQ(button->GetSources(), 1u << 3);
  button->OnKeyEvent(Press());
  EXPECT_EQ(button->GetSources(), 1u << 3 | 1u);
  button->OnKeyEvent(Release());  // the opto still holds it
  EXPECT_TRUE(button->IsActive());
  EXPECT_EQ(button->Calls(), std::vector<std::string>{"active"});
  button->OnKeyEvent(Opto(2, 1));
  EXPECT_FALSE(button->IsActive());
  EXPECT_EQ(button->Calls(), kMomentary);
  EXPECT_EQ(button->GetSources(), 0u);
}

// Input 30 lands on bit 31, the top of the 32-bit mask. Input 31 would need bit 32, a shift the
// type cannot hold, so higher inputs must leave the mask alone.
TEST(CAppButton, AnOptoIndexBeyondTheMaskIsIgnored) {
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->OnKeyEvent(Opto(30, 0));
  EXPECT_EQ(button->GetSources(), 1u << 31);
  button->OnKeyEvent(Opto(31, 0));
  button->OnKeyEvent(Opto(255, 0));
  EXPECT_EQ(button->GetSources(), 1u << 31);
}

// Wake-ups count the events that were processed: the repeated press adds none, while the one after
// ForceRefresh does.
TEST(CAppButton, ADuplicatePressIsDroppedUnlessRefreshIsForced) {
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->OnKeyEvent(Press());
  button->OnKeyEvent(Press());
  EXPECT_EQ(button->Calls(), std::vector<std::string>{"active"});
  EXPECT_EQ(ui.wakeUps.size(), 1u);
  button->ForceRefresh();
  button->OnKeyEvent(Press());  // processed, but an active key stays as it is
  EXPECT_EQ(ui.wakeUps.size(), 2u);
  EXPECT_EQ(button->Calls(), std::vector<std::string>{"active"});
}

// A blocked edge must not be remembered as the last level. Otherwise the press lost at the end of
// the block would leave the key looking held, and the state would be wrong once the block ends.
TEST(CAppButton, ABlockedKeyIgnoresBothEdges) {
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->blocked = true;
  button->OnKeyEvent(Press());
  button->OnKeyEvent(Release());
  EXPECT_TRUE(button->Calls().empty());
  EXPECT_EQ(button->GetSources(), 0u);
  EXPECT_EQ(button->GetLastLevel(), CAppButton::kLevelNone);
  EXPECT_TRUE(ui.wakeUps.empty());
  button->OnKeyEvent(Press());  // still blocked: the press is lost
  button->blocked = false;
  button->OnKeyEvent(Release());  // the release after the block: processed, nothing to deactivate
  EXPECT_TRUE(button->Calls().empty());
  button->OnKeyEvent(Press());
  EXPECT_EQ(button->Calls(), std::vector<std::string>{"active"});
}

// The recorded flag is the delay: true for the press that starts the latch timer, false for the
// release that ends it.
TEST(CAppButton, WakesTheDisplayDelayedWhileTheLatchTimerRuns) {
  platform::FakeClock& clock = TestClock();
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->SetLatchTime(400);
  button->OnKeyEvent(Press());
  EXPECT_TRUE(button->IsLatchTimerRunning());
  clock.AdvanceMs(100);
  button->OnKeyEvent(Release());  // latches: reported without the delay
  EXPECT_FALSE(button->IsLatchTimerRunning());
  EXPECT_EQ(ui.wakeUps, (std::vector<bool>{true, false}));
}

// OnButtonEvent repeats the callback for the current state. ResetState itself calls nothing back,
// so the single "inactive" comes from the second OnButtonEvent.
TEST(CAppButton, ResetStateAndOnButtonEvent) {
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->OnKeyEvent(Press());
  button->OnButtonEvent();
  button->ResetState();
  EXPECT_FALSE(button->IsActive());
  EXPECT_EQ(button->GetSources(), 0u);
  button->OnButtonEvent();
  EXPECT_EQ(button->Calls(), (std::vector<std::string>{"active", "active", "inactive"}));
  button->OnKeyEvent(Press());  // lastLevel was reset: a press acts again
  EXPECT_EQ(button->Calls().back(), "active");
}

// The talk key of keyset A, from 16-byte records in the simulated input
// FIFO through the input thread and the UI dispatcher to the latched button.
class ButtonFromFifo : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    BoardIdentity::ResetForTests();
    ASSERT_EQ(::mkfifo(Path("/dev/input/event0").c_str(), 0600), 0);
    Write("/proc/bus/input/devices", "I: Bus=0019\nN: Name=\"rotaryAndbutton\"\nH: Handlers=kbd event0\n\n");
    m_saved = GetCGPIEventListener();
    SetCGPIEventListener(&CGPIHandler::Instance());
  }
  void TearDown() override {
    SetCGPIEventListener(m_saved);
    BoardIdentity::ResetForTests();
  }
  static std::string Record(uint16_t type, uint16_t code, int32_t value) { return InputRecordBytes(type, code, value); }
  // Retries until the write is accepted, as the reader thread may not have opened the FIFO yet.
  bool Put(const std::string& bytes) {
    return WaitFor([&] { return platform::SimWriteInput("/dev/input/event0", bytes.data(), bytes.size()); });
  }
  CGPIEventListener* m_saved = nullptr;
};

TEST_F(ButtonFromFifo, ATapLatchesTheTalkKeyAndTheNextTapReleasesIt) {
  // The test clock stands still: every tap is shorter than the latch time.
  FakeActivity ui;
  auto button = std::make_shared<RecordingButton>(ui, fcEventUI::dplTalk1);
  button->SetLatchTime(400);
  button->Enable();
  button->Enable();  // once subscribed, always once
  CGPIInputReader reader;
  std::thread thread([&] { reader.Run(); });
  const std::string sync = Record(0, 0, 0);
  // Key values are active low here: 0 is the press and 1 the release, which arrive as kinds 1 and
  // 2. Type 0 records are the syncs that close each report.
  ASSERT_TRUE(Put(Record(1, 8, 0) + sync + Record(1, 8, 1) + sync));
  ASSERT_TRUE(WaitFor([&] { return button->seen.load() == 2; }));
  EXPECT_TRUE(button->IsActive());
  EXPECT_TRUE(button->IsLatched());
  ASSERT_TRUE(Put(Record(1, 8, 0) + sync + Record(1, 8, 1) + sync));
  ASSERT_TRUE(WaitFor([&] { return button->seen.load() == 4; }));
  // Stop has to come before the extra sync. The record only ends the blocked read, and the loop
  // must then find the stop request instead of reading again.
  reader.Stop();
  ASSERT_TRUE(Put(sync));  // wakes the blocked read
  thread.join();
  button->Disable();
  // Four kinds for four edges also show that the second Enable did not subscribe the button twice.
  EXPECT_EQ(button->Kinds(), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(button->Calls(), (std::vector<std::string>{"active", "latch", "deactivate?", "inactive"}));
  EXPECT_FALSE(button->IsActive());
}

}  // namespace
