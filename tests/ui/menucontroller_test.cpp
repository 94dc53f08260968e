/*
 * Drives a MenuController over stub pages and checks which refresh events reach the UI dispatcher,
 * how scroll steps and keys move or apply entries, and when timed refresh passes run. A test
 * builds a small tree through the fixture, acts on it by level or entry id, then reads the nodes
 * or the calls the stub page recorded. Cursor and selection are read under the menu lock, which
 * one thread may not take twice, so a guard's block ends before the next controller call. The
 * refresh flags belong to the whole process, so they are reset around the tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "menu_fixture.h"
#include "runtime/threadrole.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menuview.h"

namespace {

using namespace menu_test;

// Records the ids of every "uiMenuRefreshOnChange" the UI dispatcher sees.
class RefreshSink {
 public:
  RefreshSink() : m_self(std::make_shared<Target>()) {
    fcEventManager::SubscribeUIEvent(fcEventUI::uiMenuRefreshOnChange, &fcMemberInvoker<Target, &Target::On>, m_self);
  }
  ~RefreshSink() {
    fcEventManager::UnsubscribeUIEvent(fcEventUI::uiMenuRefreshOnChange, &fcMemberInvoker<Target, &Target::On>,
                                       m_self.get());
  }
  // Waits until the UI dispatcher has handled what was posted before.
  std::vector<std::vector<unsigned>> Events() {
    std::string ignored;
    // The empty callable takes its turn in the UI queue behind the events posted before it, so its
    // return means that On has run for them. A false result fails the test without stopping it,
    // and the list below may then be short.
    EXPECT_TRUE(CallOnUIThread([] { return std::string(); }, 10000, ignored));
    std::lock_guard<std::mutex> guard(m_self->mutex);
    return m_self->events;
  }

 private:
  struct Target {
    void On(const fcEvent& event) {
      const auto* refresh = dynamic_cast<const fcMenuRefreshUIEvent*>(&event);
      std::lock_guard<std::mutex> guard(mutex);
      // An event of another class is recorded as an empty id list, so it shows up as a mismatch
      // and not as a missing event.
      events.push_back(refresh ? refresh->GetIds() : std::vector<unsigned>{});
    }
    std::mutex mutex;
    std::vector<std::vector<unsigned>> events;
  };
  CUIExecutableEvents m_executables;
  std::shared_ptr<Target> m_self;
};

using Ids = std::vector<std::vector<unsigned>>;

// Id 0 asks for a full refresh and raises a pending flag, so the second 0 adds nothing while both
// posts of 7 go through. The sink just records and leaves the flag up; ClearFullRefreshPending
// plays the part of the UI that has handled the refresh. After it a 0 passes again, and {4, 5}
// travels as one event.
TEST(MenuRefreshRequests, FullRefreshesCoalesceUntilTheUIHandledOne) {
  MenuController::ResetRefreshFlagsForTests();
  RefreshSink sink;
  MenuController::postMenuRefreshEvent(0);
  MenuController::postMenuRefreshEvent(0);
  MenuController::postMenuRefreshEvent(7);
  MenuController::postMenuRefreshEvent(7);
  EXPECT_EQ(sink.Events(), (Ids{{0}, {7}, {7}}));
  MenuController::ClearFullRefreshPending();
  MenuController::postMenuRefreshEvent(0);
  MenuController::postMenuRefreshEvents({4, 5});
  EXPECT_EQ(sink.Events(), (Ids{{0}, {7}, {7}, {0}, {4, 5}}));
  MenuController::ResetRefreshFlagsForTests();
}

// Requests inside the block are swallowed and remembered as a plain yes or no, whether they come
// through the interface or the static call. Release posts nothing itself, so a caller that still
// wants the refresh has to act on the returned true.
TEST(MenuRefreshRequests, ThePostponeBlockPostsNothingAndReportsWhetherAsked) {
  MenuController::ResetRefreshFlagsForTests();
  RefreshSink sink;
  MenuController controller;
  IMenuRefreshControl& control = controller;
  control.PostponeMenuRefreshEvent();
  EXPECT_FALSE(control.ReleaseMenuRefreshEvent());
  control.PostponeMenuRefreshEvent();
  control.PostMenuRefreshEvent(3);
  MenuController::postMenuRefreshEvents({1, 2});
  EXPECT_TRUE(control.ReleaseMenuRefreshEvent());
  EXPECT_FALSE(control.ReleaseMenuRefreshEvent());  // a release without a block only clears
  EXPECT_TRUE(sink.Events().empty());
  // Blocks do not nest: a second postpone without a release in between trips the assertion. The
  // death test runs its statement in a child process, so the trace mask and the open block do not
  // leak into this one.
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        MenuController::postponeMenuRefreshEvent();
        MenuController::postponeMenuRefreshEvent();
      },
      "isInPostPoneBlock == false");
  MenuController::ResetRefreshFlagsForTests();
}

class MenuControllerTest : public MenuFixture {
 protected:
  // ROOT > List (level 1) > children.
  ModelMenuEntry* List(MenuController& controller, std::vector<TMenuEntries> kids, int mode = 1) {
    TMenuEntries list("List", nullptr);
    list.children = std::move(kids);
    list.selectionMode = mode;
    return Tree(controller, TMenuEntries("ROOT", {list}))->Children()[0];
  }
  static std::vector<TMenuEntries> Five() { return {Leaf("a"), Leaf("b"), Leaf("c"), Leaf("d"), Leaf("e")}; }
};

// The expected column is an index into Children(), hidden entries included: from "a" with "b"
// hidden, one step down lands on "c", index 2. A clamped move still returns true, as when -5 steps
// from index 2 stop at 0. Without a cursor the direction alone picks the end, so +1 gives the last
// entry and -2 the first.
TEST_F(MenuControllerTest, ScrollingMovesOverVisibleChildrenAndClamps) {
  struct Case {
    const char* name;
    int cursor;  // index, -1 none
    int steps;
    int expected;
  };
  const Case cases[] = {
      {"down by 3 from the fourth clamps at the fifth", 3, 3, 4},
      {"down by one", 1, 1, 2},
      {"up by one", 1, -1, 0},
      {"up past the start clamps at the first", 2, -5, 0},
      {"down over the hidden child", 0, 1, 2},
      {"no cursor, down: the last", -1, 1, 4},
      {"no cursor, up: the first", -1, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuController controller;
    std::vector<TMenuEntries> kids = Five();
    // The case's name switches the hidden child on, so a renamed case has to keep the word.
    if (std::string(c.name).find("hidden") != std::string::npos) kids[1].SetHidden();
    ModelMenuEntry* list = List(controller, kids);
    {
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      list->cursorId = c.cursor < 0 ? 0 : list->Children()[c.cursor]->GetId();
    }
    EXPECT_TRUE(controller.DispatchScroll(1, c.steps));
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    EXPECT_EQ(list->cursorId, list->Children()[c.expected]->GetId());
  }
}

TEST_F(MenuControllerTest, ScrollingWithoutStepsOrLevelDoesNothing) {
  MenuController controller;
  List(controller, Five());
  EXPECT_FALSE(controller.DispatchScroll(1, 0));
  TraceCapture trace;
  EXPECT_FALSE(controller.DispatchScroll(4, 1));
  EXPECT_FALSE(controller.DispatchKey(3, 1));
  EXPECT_TRUE(trace.Contains("DispatchScroll invalid level."));
  EXPECT_TRUE(trace.Contains("DispatchKey invalid level."));
}

TEST_F(MenuControllerTest, CursorMovesTellTheOldAndTheNewPath) {
  MenuController controller;
  ModelMenuEntry* list = List(controller, Five());
  page->calls.clear();
  controller.DispatchScroll(1, 2);
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  const std::vector<Call> cursor = page->CallsOf(MenuHandler::kCursor);
  // Two steps make one move, told in two calls: argument 0 carries the entry left and argument 1
  // the entry reached, with nothing about "b" in between. The page hears them because the fixture
  // adds kCursor to its mask.
  ASSERT_EQ(cursor.size(), 2u);
  EXPECT_EQ(cursor[0].argument, 0);
  EXPECT_EQ(cursor[0].label, "a");
  EXPECT_EQ(cursor[1].argument, 1);
  EXPECT_EQ(cursor[1].label, "c");
  EXPECT_EQ(list->cursorId, list->Children()[2]->GetId());
}

// Selection (currentId) and cursor (cursorId) are separate: "d" is selected while the cursor is
// parked on "b". Entering pulls the cursor back to "d", and leaving does not move it again.
TEST_F(MenuControllerTest, EnteringTheMenuReopensListsOnTheirCurrentValue) {
  MenuController controller;
  ModelMenuEntry* list = List(controller, Five());
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    list->Children()[3]->Select();
    list->cursorId = list->Children()[1]->GetId();
  }
  controller.OnMenuEntered();
  controller.OnMenuLeft();
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_EQ(list->cursorId, list->Children()[3]->GetId());
}

TEST_F(MenuControllerTest, TheSelectKeyAppliesTheCursorChild) {
  // The answer edits the params it is handed. For a kApply answered with true, text and state are
  // written back to the node, which is how the label and the state checked below get there.
  page->answer = [](MenuHandler::TCallbackParams& p) {
    if (p.op != MenuHandler::kApply) return false;
    p.text = "applied";
    p.state = 2;
    return true;
  };
  MenuController controller;
  ModelMenuEntry* list = List(controller, Five());
  controller.DispatchScroll(1, 1);
  page->calls.clear();
  EXPECT_TRUE(controller.DispatchKey(1, 1));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  ASSERT_EQ(page->calls.size(), 1u);
  EXPECT_EQ(page->calls[0].op, MenuHandler::kApply);
  EXPECT_EQ(page->calls[0].argument, 1);
  EXPECT_EQ(list->currentId, list->Children()[1]->GetId());
  EXPECT_EQ(list->Children()[1]->GetLabel(), "applied");
  EXPECT_EQ(list->Children()[1]->state, 2);
}

// Mode 0 on either the list or the child under the cursor blocks the change; the cursor starts on
// the first child, hence kids[0]. The key still counts as handled, but no kApply reaches the page.
TEST_F(MenuControllerTest, TheSelectKeyOnAReadOnlyListChangesNothing) {
  for (bool childReadOnly : {false, true}) {
    SCOPED_TRACE(childReadOnly ? "the child is read-only" : "the list is read-only");
    MenuController controller;
    std::vector<TMenuEntries> kids = Five();
    if (childReadOnly) kids[0].SetSelectionMode(0);
    ModelMenuEntry* list = List(controller, kids, childReadOnly ? 1 : 0);
    unsigned current;
    {
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      current = list->currentId;
    }
    page->calls.clear();
    EXPECT_TRUE(controller.DispatchKey(1, 1));
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    EXPECT_TRUE(page->calls.empty());
    EXPECT_EQ(list->currentId, current);
  }
}

TEST_F(MenuControllerTest, AnEntryWidgetConsumesScrollSteps) {
  static const MenuCallback kWidgetCb{"Test::WidgetCb"};
  // The other template number gives this stub its own type, as the factory keeps one page per
  // type. Its mask asks for kScroll on top of the default.
  auto* widget = new StubPage<2>({&kWidgetCb}, MenuHandler::kDefaultOpcodeMask | MenuHandler::kScroll);
  factory.Add(widget);
  widget->answer = [](MenuHandler::TCallbackParams& p) { return p.op == MenuHandler::kScroll; };
  MenuController controller;
  ModelMenuEntry* list = List(controller, {TMenuEntries("IP Edit", &kWidgetCb), TMenuEntries("hidden", &kWidgetCb)});
  {
    // Only a list of exactly one child hands the steps over.
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    list->RemoveChild(list->Children()[1]->GetId());
  }
  widget->calls.clear();
  EXPECT_TRUE(controller.DispatchScroll(1, -3));
  ASSERT_EQ(widget->CallsOf(MenuHandler::kScroll).size(), 1u);
  EXPECT_EQ(widget->CallsOf(MenuHandler::kScroll)[0].argument, -3);
}

// What the UI asks before it redraws for a changed entry.
TEST_F(MenuControllerTest, AnEntryIsOnScreenWhenOnTheCursorPathOrListedThere) {
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, TMenuEntries("ROOT", {TMenuEntries("A", {TMenuEntries("A1", {Leaf("deep")})}),
                                                                TMenuEntries("B", {Leaf("b1")})}));
  ModelMenuEntry* a = tree->Children()[0];
  ModelMenuEntry* b = tree->Children()[1];
  // The cursor starts on the first entry of each list, so the path runs ROOT, A, A1, deep. B is
  // off that path but listed beside A, while b1 would need the cursor on B. An unknown id gives
  // false.
  EXPECT_TRUE(controller.IsOnCursorPath(tree->GetId()));
  EXPECT_TRUE(controller.IsOnCursorPath(a->GetId()));
  EXPECT_TRUE(controller.IsOnCursorPath(b->GetId()));  // a row of the top list
  EXPECT_TRUE(controller.IsOnCursorPath(a->Children()[0]->Children()[0]->GetId()));
  EXPECT_FALSE(controller.IsOnCursorPath(b->Children()[0]->GetId()));
  EXPECT_FALSE(controller.IsOnCursorPath(987654321));
}

// SetRefresh takes a period and, optionally, a count. Over four passes the record with period 1
// and count 2 fires twice and is dropped, while the one with period 2 also fires twice (4 / 2) but
// stays, having no count.
TEST_F(MenuControllerTest, ATimedRecordWithACountOfTwoRefreshesTwiceThenGoes) {
  MenuController controller;
  std::vector<TMenuEntries> kids = {Leaf("twice").SetRefresh(1, 2), Leaf("every 2 s").SetRefresh(2)};
  List(controller, kids);
  auto refreshesOf = [&](const std::string& label) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    size_t n = 0;
    for (const Call& c : page->CallsOf(MenuHandler::kRefresh)) n += c.label == label;
    return n;
  };
  EXPECT_EQ(controller.GetRefreshRecordCount(), 2u);
  // The timed refresh is the MenuRefresh thread's work.
  ScopedThreadRole refreshThread(ThreadRole::kMenuRefresh);
  for (int pass = 0; pass < 4; ++pass) controller.RunTimedRefreshPass();
  EXPECT_EQ(refreshesOf("twice"), 2u);
  EXPECT_EQ(refreshesOf("every 2 s"), 2u);
  EXPECT_EQ(controller.GetRefreshRecordCount(), 1u);
}

TEST_F(MenuControllerTest, TimedRefreshesOnlyInTheCurrentTreeAndChangesPostAFullRefresh) {
  MenuController::ResetRefreshFlagsForTests();
  RefreshSink sink;
  int n = 0;
  page->answer = [&](MenuHandler::TCallbackParams& p) {
    // The counter rises on kRefresh alone, so the label tells how many refreshes came first: had
    // "x" in OTHER been refreshed ahead of "live", "live" would read "value 2".
    if (p.op == MenuHandler::kRefresh) p.text = "value " + std::to_string(++n);
    return true;
  };
  MenuController controller;
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, TMenuEntries("OTHER", {Leaf("x").SetRefresh(1)})));
  ModelMenuEntry* list = List(controller, {Leaf("live").SetRefresh(1)});
  // The timed refresh is the MenuRefresh thread's work.
  ScopedThreadRole refreshThread(ThreadRole::kMenuRefresh);
  EXPECT_TRUE(controller.RunTimedRefreshPass());
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    EXPECT_EQ(list->Children()[0]->GetLabel(), "value 1");  // the other tree's node stayed
  }
  EXPECT_EQ(sink.Events(), (Ids{{0}}));
  // A record whose node has gone is dropped.
  controller.RemoveEntry(list->Children()[0]->GetId());
  // Nothing is left to refresh in the current tree, so the pass reports no change. The record
  // still counted is that of "x", which is kept although its tree is not current.
  EXPECT_FALSE(controller.RunTimedRefreshPass());
  EXPECT_EQ(controller.GetRefreshRecordCount(), 1u);
  MenuController::ResetRefreshFlagsForTests();
}

// The refresh thread meets the one-second tick only while a menu is shown.
TEST_F(MenuControllerTest, TimedPassesRunOnTicksOnlyWhileAMenuIsShown) {
  CUIExecutableEvents executables;
  // Waits until the ticks posted so far have been handed out, so the check for zero passes does
  // not come too early. The passes themselves run on the refresh thread, which is why the count of
  // 3 is polled for.
  auto drain = [] {
    std::string ignored;
    EXPECT_TRUE(CallOnUIThread([] { return std::string(); }, 10000, ignored));
  };
  auto tick = [] { fcEventManager::PostEvent(new fcEventUI(fcEventUI::ui1000msTick), false); };
  MenuController controller;
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, TMenuEntries("ROOT", {Leaf("live").SetRefresh(1)})));
  controller.SetCurrentMenuTree("ROOT");  // starts the thread
  for (int i = 0; i < 3; ++i) tick();
  drain();
  EXPECT_EQ(controller.GetPassCount(), 0u);

  controller.OnMenuEntered();
  for (int i = 0; i < 3; ++i) tick();
  drain();
  EXPECT_TRUE(WaitFor([&] { return controller.GetPassCount() == 3; }));

  controller.OnMenuLeft();
  for (int i = 0; i < 3; ++i) tick();
  drain();
  EXPECT_EQ(controller.GetPassCount(), 3u);
  // Entering again resumes, and the controller stops while the thread
  // waits at the barrier.
  controller.OnMenuEntered();
  tick();
  drain();
}

// Page actions on the UI thread (role settings), entries added and removed
// from another thread, scrolling, drawing and timed refresh passes all at
// once: everything meets under the menu lock.
TEST_F(MenuControllerTest, StressOfPageActionsDuringRefreshPasses) {
  class NullDisplay : public MDisplay {
   public:
    int GetId() const override { return 0; }
    void Clear(bool) override {}
    void SetFlipped(bool) override {}
    void Update() const override {}
    void SetPixel(int, int, bool) override {}
    void Blit(const uint8_t*, int, int, const MRect&, bool) override {}
    void CopyPattern(uint8_t, const MRect&) override {}
    void DrawText(const FCString&, const MRect&, const MFont&, TextAlign, bool) override {}
    int SetBrightness(int) override { return 0; }
    int GetBrightness() override { return 255; }
  };
  MenuController::ResetRefreshFlagsForTests();
  CUIExecutableEvents executables;
  MenuViewController controller(3, 1);
  auto* dynamic = new StubDynamicPage(controller, {&kDynamicCb});
  factory.Add(dynamic);
  std::atomic<int> refreshes{0};
  page->answer = [&](MenuHandler::TCallbackParams& p) {
    // With ten entries and a cycle of seven, a pass that asks all ten shifts an entry's number by
    // 3 (10 % 7), so labels keep changing from one pass to the next.
    if (p.op == MenuHandler::kRefresh) p.text = "n" + std::to_string(refreshes.fetch_add(1) % 7);
    return p.op != MenuHandler::kDraw;
  };
  std::vector<TMenuEntries> values;
  for (int i = 0; i < 10; ++i) values.push_back(Leaf("v" + std::to_string(i), i).SetRefresh(1));
  TMenuEntries list("Values", nullptr);
  list.children = values;
  ASSERT_TRUE(controller.AddMenuTree(factory, 3,
                                     TMenuEntries("ROOT", {list, TMenuEntries("Found", &kDynamicCb).SetDynamic()})));
  controller.SetCurrentMenuTree("ROOT");
  controller.OnMenuEntered();

  constexpr int kRounds = 300;
  fcEventManager& manager = fcEventManager::Instance();
  // Both this thread and the posting loop below yield while more than 100 UI events are queued,
  // which bounds the queue and keeps the work overlapping.
  std::thread ticks([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (manager.GetQueuedCount(fcEvent::CLASS_UI) > 100) std::this_thread::yield();
      fcEventManager::PostEvent(new fcEventUI(fcEventUI::ui1000msTick), false);
    }
  });
  std::thread discovery([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Thirteen names repeat over the 300 rounds, and 100 rounds (i = 0, 3, ... 297) remove their
      // entries again, so nodes come and go while the menu is drawn and scrolled.
      LabelDelegate d("Station " + std::to_string(i % 13));
      const std::vector<unsigned> added = dynamic->AddEntry(d);
      if (i % 3 == 0) {
        for (unsigned id : added) controller.RemoveEntry(id);
      }
    }
  });
  NullDisplay display;
  for (int i = 0; i < kRounds; ++i) {
    while (manager.GetQueuedCount(fcEvent::CLASS_UI) > 100) std::this_thread::yield();
    // The callable runs later on the UI thread, so i is copied. The controller, page and display
    // are used by reference and must outlive it, which the blocking call after the joins ensures.
    PostExecutableToUIThread([&, i] {
      page->ActionOn(&kLeafCb, i % 10);
      controller.DispatchScroll(i % 2, i % 5 - 2);
      controller.DispatchKey(1, 1);
      controller.Draw(1, display);
    });
  }
  // Joined ahead of the ASSERT below, which returns from the test on failure: destroying a
  // std::thread that is still joinable ends the process.
  ticks.join();
  discovery.join();
  std::string ignored;
  ASSERT_TRUE(CallOnUIThread([] { return std::string(); }, 20000, ignored));
  controller.OnMenuLeft();
  EXPECT_GT(controller.GetPassCount(), 0u);
  EXPECT_GT(refreshes.load(), 0);
  // Stopping comes before the reset, since a pass still running could raise the process-wide flags
  // again.
  controller.Stop();
  MenuController::ResetRefreshFlagsForTests();
}

}  // namespace
