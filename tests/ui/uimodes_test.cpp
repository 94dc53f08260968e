/*
 * Tests the mode machine and the balance control without a display, threads or real time. Each
 * output call is recorded as a line of text and each timer as a deadline on a clock the test
 * moves, so the tests can compare what was called, in which order and at which millisecond. The
 * balance tests put the option key and the encoders on top of the same machine.
 */
#include "ui/display/uimodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "keyset_fakes.h"
#include "twfc/fcevent.h"
#include "ui/audio/binauralbalance.h"

namespace {

using Lines = std::vector<std::string>;

// Records every command as one line, so a missing, extra or misplaced call fails a plain
// comparison of lists. The host connection is an input that tests set, so asking for it leaves no
// line.
struct Outputs : UIModeOutputs {
  bool IsHostConnected() const override { return hostConnected; }
  void ShowLocked(bool on) override { Add(on ? "locked" : "unlocked"); }
  void WakeDisplay() override { Add("wake"); }
  void ClearDisplays() override { Add("clear"); }
  void ClearLastDisplay() override { Add("clearLast"); }
  void SetKeysetViewsVisible(bool v) override { Add(v ? "views" : "noViews"); }
  void RepaintKeysetViews() override { Add("repaint"); }
  void OnScreenSaverStart() override { Add("saver"); }
  void StopScreenSaver() override { Add("noSaver"); }
  void OnNetworkStorm(bool storm) override { Add(storm ? "storm" : "fault"); }
  void ShowProgramLevelView(int level) override { Add("pgm " + std::to_string(level)); }
  void ShowBinauralView(int l, int r) override { Add("binaural " + std::to_string(l) + " " + std::to_string(r)); }
  void ShowHeadphoneLimiter(bool on) override { Add(on ? "LIM" : "noLIM"); }
  void MenuEntered() override { Add("menuIn"); }
  void MenuLeft(bool redraw) override { Add(redraw ? "menuOut redraw" : "menuOut"); }
  void SetMenuTree(bool hidden) override { Add(hidden ? "tree HIDDEN-MENU-TREE" : "tree MENU-TREE"); }
  void SetMenuOneSecondRefresh(bool on) override { Add(on ? "refresh1s" : "noRefresh1s"); }
  void RefreshAndDrawMenu() override { Add("drawMenu"); }
  void StoreMenuLocked(bool locked) override { Add(locked ? "store locked" : "store unlocked"); }
  void StoreKeyBrightness(int c) override { Add("store brightness " + std::to_string(c)); }
  void SetKeyLedLevels(int a, int i) override { Add("leds " + std::to_string(a) + " " + std::to_string(i)); }
  void ApplyKeyBrightness() override { Add("applyLeds"); }
  void Add(const std::string& line) { lines.push_back(line); }
  Lines lines;
  bool hostConnected = true;
};

// Timers on the test's own clock; Advance fires what falls due, in order.
struct Timers : UIModeTimers {
  void Start(Timer t, int ms) override {
    // Each timer has one deadline. Starting a running timer replaces it, which is how another turn
    // or key press extends a view.
    due[t] = now + ms;
    log.push_back("start " + std::to_string(t) + " " + std::to_string(ms));
  }
  // Stopping a timer that is not running does nothing, so the machine may stop one without asking
  // first.
  void Stop(Timer t) override { due.erase(t); }
  std::map<Timer, int64_t> due;
  Lines log;
  int64_t now = 0;
};

class UIModesTest : public testing::Test {
 protected:
  void Advance(int ms) {
    const int64_t end = timers.now + ms;
    // Each pass fires the earliest timer due by the end of the step and searches afresh, because
    // the handler may start or stop timers. One started by a handler still fires in the same step
    // if it falls due in time.
    while (true) {
      auto next = timers.due.end();
      for (auto it = timers.due.begin(); it != timers.due.end(); ++it) {
        if (it->second <= end && (next == timers.due.end() || it->second < next->second)) next = it;
      }
      if (next == timers.due.end()) break;
      // The handler sees the clock at the deadline and not at the end of the step. In a step from
      // 0 to 5000, a 3000 ms timer started by one that fires at 1000 is due at 4000.
      timers.now = next->second;
      const auto timer = next->first;
      // Erased before the handler runs, so the handler can start the same timer again without the
      // new deadline being lost.
      timers.due.erase(next);
      modes.OnTimer(timer);
    }
    timers.now = end;
  }
  // Puts the machine in a mode by the way a user gets there.
  void Reach(int mode) {
    // The first cases assume the machine is in the keyset views: from an open menu, the menu key
    // would close it instead.
    switch (mode) {
      case 2:
        modes.MenuButtonToggle();
        break;
      case 6:
        modes.MenuButtonToggle();
        modes.OnHiddenMenuDelay();
        break;
      case 5:
        modes.ShowProgramLevel(10);
        break;
      case 11:
        modes.ShowBinauralLevels(15, 15);
        break;
      case 8:
        modes.OnNetworkStormDetected(0);
        break;
      case 9:
        modes.OnNetworkStormDetected(1);
        break;
      default:
        modes.SetMode(mode);
    }
    ASSERT_EQ(modes.GetMode(), mode);
    // Drops the calls made on the way, so a test sees only what follows.
    out.lines.clear();
  }
  Outputs out;
  Timers timers;
  // Declared after the outputs and timers it is given, so these exist before the machine and
  // outlive it.
  UIModeMachine modes{out, timers, 1, false};
};

TEST_F(UIModesTest, TheMenuKeyInEachMode) {
  // Start mode, end mode and the exact calls the menu key must cause in between.
  struct Row {
    int from, to;
    Lines lines;
  };
  // The first call is "wake" in every row, even where the key is otherwise ignored. "noViews"
  // appears only when coming from the keyset views; closing the hidden menu also puts the normal
  // tree back.
  const std::vector<Row> table = {
      {1, 2, {"wake", "noViews", "menuIn", "clear", "drawMenu"}},
      {4, 2, {"wake", "menuIn", "clear", "drawMenu"}},  // the saver's exit wakes
      {5, 2, {"wake", "menuIn", "clear", "drawMenu"}},
      {11, 2, {"wake", "menuIn", "clear", "drawMenu"}},
      {2, 1, {"wake", "menuOut redraw", "views", "clear", "repaint"}},
      {6, 1, {"wake", "menuOut redraw", "tree MENU-TREE", "views", "clear", "repaint"}},
      {3, 3, {"wake"}},
      {7, 7, {"wake"}},
      {8, 8, {"wake"}},
      {9, 9, {"wake"}},
  };
  for (const Row& row : table) {
    UIModesTest::TearDown();
    // Every row gets its own machine, outputs and timers, so no deadline or mode is left over from
    // the row before.
    Outputs o;
    Timers t;
    UIModeMachine m(o, t, 1, false);
    if (row.from == 2 || row.from == 6) m.MenuButtonToggle();
    if (row.from == 6) m.OnHiddenMenuDelay();
    if (row.from == 5) m.ShowProgramLevel(3);
    if (row.from == 11) m.ShowBinauralLevels(1, 2);
    if (row.from == 8 || row.from == 9) m.OnNetworkStormDetected(row.from == 9);
    if (row.from == 3 || row.from == 4 || row.from == 7) m.SetMode(row.from);
    ASSERT_EQ(m.GetMode(), row.from);
    o.lines.clear();
    // In these rows the key returns true exactly when the menu opens. With the lock on it also
    // returns true while the menu stays closed, as the next test shows.
    EXPECT_EQ(m.MenuButtonToggle(), row.to == 2) << "from " << row.from;
    EXPECT_EQ(m.GetMode(), row.to) << "from " << row.from;
    EXPECT_EQ(o.lines, row.lines) << "from " << row.from;
  }
}

TEST_F(UIModesTest, TheMenuLockHoldsOnlyWhileTheHostIsConnected) {
  modes.OnMenuLock(true);
  EXPECT_EQ(out.lines, (Lines{"store locked"}));
  out.lines.clear();
  // The key still arms its hold timer: holding it on takes the notice away.
  EXPECT_TRUE(modes.MenuButtonToggle());
  EXPECT_EQ(modes.GetMode(), 1);
  EXPECT_EQ(out.lines, (Lines{"wake", "locked"}));
  // The press is answered with the notice, and the menu timer is started for 3000 ms to take it
  // away again.
  EXPECT_EQ(timers.log.back(), "start 0 3000");
  out.lines.clear();
  Advance(3000);  // the notice goes with the menu timer
  EXPECT_EQ(out.lines, (Lines{"unlocked"}));
  EXPECT_EQ(modes.GetMode(), 1);

  // The lock is still set. Only the missing host lets the menu open.
  out.hostConnected = false;  // a station without its host stays configurable
  EXPECT_TRUE(modes.MenuButtonToggle());
  EXPECT_EQ(modes.GetMode(), 2);
  // The host has to be back before the next lock, as without it the lock would not be in force and
  // could not close the menu.
  out.hostConnected = true;
  modes.OnMenuLock(true);  // locking while the menu is open closes it
  EXPECT_EQ(modes.GetMode(), 1);
  modes.OnMenuLock(false);
  EXPECT_TRUE(modes.MenuButtonToggle());
}

// The host counts as connected in both rounds, so the difference comes from the master flag: a
// locked station that is not the master still opens its menu.
TEST_F(UIModesTest, OnBoardType2TheLockHoldsOnlyOnAMaster) {
  for (bool master : {false, true}) {
    Outputs o;
    Timers t;
    UIModeMachine m(o, t, 2, master);
    m.OnMenuLock(true);
    m.MenuButtonToggle();
    EXPECT_EQ(m.GetMode(), master ? 1 : 2) << master;
  }
}

TEST_F(UIModesTest, DimmingIsANotificationOnly) {
  modes.SetMode(kUIModeDimmed);
  EXPECT_EQ(modes.GetMode(), 1);
  EXPECT_TRUE(out.lines.empty());
}

TEST_F(UIModesTest, TheProgramViewReturnsAfter2000MsWithoutATurn) {
  modes.ShowProgramLevel(10);
  EXPECT_EQ(modes.GetMode(), 5);
  EXPECT_EQ(out.lines, (Lines{"noViews", "clear", "pgm 10"}));
  Advance(1500);
  modes.ShowProgramLevel(11);  // another turn restarts the time
  // 1999 ms after the second turn is 3499 ms after the first, well past the original deadline. The
  // view closes one millisecond later.
  Advance(1999);
  EXPECT_EQ(modes.GetMode(), 5);
  Advance(1);
  EXPECT_EQ(modes.GetMode(), 1);
}

TEST_F(UIModesTest, TheBalanceViewTogglesAndClosesAfter3000Ms) {
  modes.ShowBinauralLevels(15, 20);
  EXPECT_EQ(modes.GetMode(), 11);
  EXPECT_EQ(out.lines.back(), "binaural 15 20");
  modes.ShowBinauralLevels(15, 20);
  EXPECT_EQ(modes.GetMode(), 1);
  // Closing the view by the key also stops its timer; one left running would cut the next opening
  // short.
  EXPECT_TRUE(timers.due.empty());
  modes.ShowBinauralLevels(15, 20);
  Advance(2999);
  EXPECT_EQ(modes.GetMode(), 11);
  Advance(1);
  EXPECT_EQ(modes.GetMode(), 1);
}

TEST_F(UIModesTest, LeavingTheStormOrFaultScreenRunsNoEnterAction) {
  for (int mode : {8, 9}) {
    Reach(mode);
    modes.SetMode(1);
    EXPECT_EQ(modes.GetMode(), 1);
    // Coming back from the menu gives "views" before "clear" and "repaint". From these two screens
    // that call must be absent.
    EXPECT_EQ(out.lines, (Lines{"clear", "repaint"})) << mode;
  }
  Reach(1);
  modes.OnNetworkStormDetected(0);
  EXPECT_EQ(out.lines, (Lines{"noViews", "noSaver", "storm"}));
}

TEST_F(UIModesTest, ADelayedMenuExitReturnsLaterWhileOtherEventsGoOn) {
  Reach(6);
  modes.OnMenuExit(3);
  EXPECT_EQ(modes.GetMode(), 6);
  // In the hidden menu the exit request is dropped altogether: the mode stays and no delay is
  // started that could close the menu later.
  EXPECT_EQ(timers.due.count(UIModeTimers::kMenuExitDelay), 0u);

  Reach(1);
  Reach(2);
  modes.OnMenuExit(3);
  EXPECT_EQ(modes.GetMode(), 2);
  Advance(1000);
  modes.OnHeadphoneLimiterUpdate(12);  // handled while the exit waits
  // The limiter's line is the only one since the menu was reached, so the pending exit has caused
  // no output so far.
  EXPECT_EQ(out.lines, (Lines{"noLIM"}));
  // 1000 + 1999 is one millisecond short of the three seconds asked for.
  Advance(1999);
  EXPECT_EQ(modes.GetMode(), 2);
  Advance(1);
  EXPECT_EQ(modes.GetMode(), 1);
  EXPECT_EQ(out.lines.back(), "wake");

  modes.OnMenuExit(0);  // outside the menu: nothing
  EXPECT_EQ(modes.GetMode(), 1);
}

TEST_F(UIModesTest, TheBackupScreenKeepsTheMenuWhereItWas) {
  Reach(2);
  modes.SetMode(7);
  // There is no "menuOut" here and no "menuIn" on return: the menu is not left, only its
  // one-second refresh is paused while the backup screen is up.
  EXPECT_EQ(out.lines, (Lines{"noRefresh1s", "clearLast"}));
  out.lines.clear();
  modes.SetMode(2);
  EXPECT_EQ(out.lines, (Lines{"refresh1s", "clear", "drawMenu"}));
}

TEST_F(UIModesTest, TheMenuClosesAfterItsTimeout) {
  Reach(2);
  Advance(19999);
  // Restarted one millisecond before the end, the menu gets its full 20000 ms again and closes
  // 39999 ms after it was opened.
  modes.RestartMenuTimeout();
  Advance(19999);
  EXPECT_EQ(modes.GetMode(), 2);
  Advance(1);
  EXPECT_EQ(modes.GetMode(), 1);
}

TEST_F(UIModesTest, KeyBrightnessChoicesSetTheLedLevels) {
  // The choice and the levels it sets, active first, then idle. Choice 7 stands for a value
  // without levels of its own: none are set, but it is still stored and the LEDs are still
  // refreshed.
  const std::vector<std::pair<int, Lines>> table = {
      {0, {"leds 15 2"}}, {1, {"leds 15 -1"}}, {2, {"leds 2 -1"}}, {3, {"leds -1 -1"}}, {7, {}}};
  for (const auto& row : table) {
    out.lines.clear();
    modes.SetKeyBrightness(row.first);
    // The order is fixed: store, set the levels, then apply, so that the keys are refreshed with
    // the new levels.
    Lines expected{"store brightness " + std::to_string(row.first)};
    expected.insert(expected.end(), row.second.begin(), row.second.end());
    expected.push_back("applyLeds");
    EXPECT_EQ(out.lines, expected) << row.first;
  }
}

TEST_F(UIModesTest, HeadphoneLimiter12HidesLim) {
  modes.OnHeadphoneLimiterUpdate(12);
  modes.OnHeadphoneLimiterUpdate(3);
  EXPECT_EQ(out.lines, (Lines{"noLIM", "LIM"}));
}

struct Headset : IBinauralSettings {
  unsigned GetHeadsetConnector() const override { return connector; }
  int GetBinauralMode(int ear) const override { return level[ear]; }
  void SetBinauralMode(int ear, int l) override { level[ear] = l; }
  // Noted as "ear:position", so one list shows both the order of the changes and the values that
  // reached the mixer.
  void SetMixerBalance(int ear, int p) override { mixer.push_back(std::to_string(ear) + ":" + std::to_string(p)); }
  unsigned connector = 1;
  int level[2] = {15, 15};
  Lines mixer;
};

class BalanceTest : public UIModesTest {
 protected:
  void PressOption() {
    // Sends the two events of one complete key stroke, so each call counts as a single press.
    balance.OptionKey().OnKeyEvent(fcEventUI(fcEventUI::dplShift, 0, 1));
    balance.OptionKey().OnKeyEvent(fcEventUI(fcEventUI::dplShift, 1, 2));
  }
  keyset_test::FakeActivity keys;
  Headset headset;
  // Built last because it takes the key activity, the machine of the base class and the headset as
  // its collaborators.
  CBinauralBalanceControl balance{keys, modes, headset};
};

TEST_F(BalanceTest, TheOptionKeyOpensTheViewOnlyWithABinauralHeadset) {
  balance.Enable();
  headset.connector = 0;
  PressOption();
  EXPECT_EQ(modes.GetMode(), 1);
  headset.connector = 1;
  // 0x114 has the low byte 0x14, which is 20, so the view must show 20 and not 276.
  headset.level[1] = 0x114;  // only the low byte is a level
  PressOption();
  EXPECT_EQ(modes.GetMode(), 11);
  EXPECT_EQ(out.lines.back(), "binaural 15 20");
  // With the view open the same key closes it, and after Disable the key has no effect at all.
  PressOption();
  EXPECT_EQ(modes.GetMode(), 1);
  balance.Disable();
  PressOption();
  EXPECT_EQ(modes.GetMode(), 1);
}

TEST_F(BalanceTest, EncoderStepsStayWithin0To30AndKeepTheViewOpen) {
  // With the view closed a turn must change neither the level nor the mixer.
  balance.OnBinauralScroll(0, 3);  // the view is closed: nothing
  EXPECT_TRUE(headset.mixer.empty());
  balance.OnOptionKey();
  // Lets 2000 of the view's 3000 ms pass, so the closing time below shows that the steps restarted
  // it: it closes at 5000 ms and not at 3000.
  Advance(2000);
  balance.OnBinauralScroll(0, 40);
  balance.OnBinauralScroll(1, -4);
  balance.OnBinauralScroll(1, -100);
  // 15 + 40 is cut to 30, 15 - 4 gives 11, and 11 - 100 is cut to 0. The third step starts from
  // the stored 11, so each result is saved before the next step.
  EXPECT_EQ(headset.mixer, (Lines{"0:30", "1:11", "1:0"}));
  EXPECT_EQ(out.lines.back(), "binaural 30 0");
  Advance(2999);
  EXPECT_EQ(modes.GetMode(), 11);
  Advance(1);
  EXPECT_EQ(modes.GetMode(), 1);
}

}  // namespace
