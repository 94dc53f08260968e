/*
 * Drives a real beltpack controller with key calls, events and fake time, and checks the resulting
 * mode, menu position, settings and board writes. The fixture builds the controller over fakes and
 * a simulated board; its helpers run work on the UI dispatcher and wait, so the test thread reads
 * settled state. Time moves through Advance, which fires the due timers and lets their events be
 * handled. Build must come before any helper that uses the controller, and TearDown stops the
 * controller on the UI thread before it destroys it.
 */
#include "ui/uicontroller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display_fakes.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "iolib/cgpo.h"
#include "menu_fixture.h"
#include "platform/boardio.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/sim_root.h"
#include "test_clock.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"
#include "ui/beltpackcontroller.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/pages/stationpages.h"
#include "uicontroller_fakes.h"

namespace {

using namespace uicontroller_test;
using menu_test::Call;
using menu_test::kLeafCb;
using menu_test::Leaf;
using menu_test::StubPage;

constexpr auto B = ZEL::USB_FLASHER_BLINKING;
constexpr auto S = ZEL::USB_FLASHER_SOLID;

// Runs work on the UI dispatcher and waits for it.
void OnUI(const std::function<void()>& work) {
  // ASSERT_TRUE leaves only this function, so after a time-out the calling test carries on with
  // its next line.
  std::string ignored;
  ASSERT_TRUE(CallOnUIThread(
      [&work] {
        work();
        return std::string();
      },
      10000, ignored));
}

// A real beltpack controller over the simulated board (OLED, LEDs, USB power
// file), a factory with a stub page on the test trees, on the shared fake
// clock. Every operation runs on the UI dispatcher as in the station.
class BeltpackControllerTest : public testsupport::SimRootTest {
 public:
  void SetUp() override {
    testsupport::InstallDisplayFonts(root());
    // The flasher and the menu key LED write to these paths under the simulated root, so the files
    // are created before a controller exists.
    Write("/sys/class/twios/usb_flash/value", "");
    for (const char* colour : {"red", "green", "blue"}) {
      Write(std::string("/sys/class/twios/led_menu_") + colour + "/value", "");
    }
    // The simulated panel, the fonts and the refresh flags are process-wide state. They are reset
    // here and again in part in TearDown, so that one test's drawing does not reach the next.
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    MenuController::ResetRefreshFlagsForTests();
    ThreadedDisplayWriter::Create(1);
    // The raw pointer is kept next to the factory's so that Drawn and Applied can read the calls
    // the page recorded.
    page = new StubPage<1>({&kLeafCb});
    factory.Add(page);
  }
  void TearDown() override {
    // Stop runs on the UI thread, where the controller does its work, and the controller is gone
    // before the display writer is destroyed. The check covers a test that ended before Build made
    // a controller.
    if (controller) OnUI([this] { controller->Stop(); });
    controller.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    MenuController::ResetRefreshFlagsForTests();
    ::SetKeyBrightnessChoice(0);
  }

  // MENU-TREE: "Group" (a list of a1, a2) and the leaf "Leaf"; the hidden
  // tree one leaf.
  void Build(bool master = false) {
    CAppBeltpackController::Services services{host, factory, settings, displaySettings, names, conferences};
    // No tick service runs: a test that needs the one-second tick posts ui1000msTick itself, which
    // keeps the number of flasher writes predictable.
    services.startTickService = false;
    controller = std::make_unique<CAppBeltpackController>(services, nullptr, master);
    MenuViewController& menu = controller->GetMenuViewController();
    ASSERT_TRUE(menu.AddMenuTree(factory, 3, TMenuEntries("MENU-TREE", {Group(), Leaf("Leaf")})));
    ASSERT_TRUE(menu.AddMenuTree(factory, 3, TMenuEntries("HIDDEN-MENU-TREE", {Leaf("Service")})));
    {
      // The block ends the guard before Init is sent to the UI thread. Holding the menu lock while
      // waiting for that thread could block both sides, since work there takes the same lock.
      std::lock_guard<MenuLock> guard(menu.GetMenuLock());
      menu.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
    }
    OnUI([this] { controller->Init(); });
    // Forgets what construction and Init wrote to the board, so a test counts its own writes
    // alone.
    platform::ClearSimBoardWritesForTests();
  }
  static TMenuEntries Group() {
    TMenuEntries group("Group", {Leaf("a1", 1), Leaf("a2", 2)});
    // Makes "Group" the entry the top list starts on and returns to when the menu is left.
    group.defaultSelected = true;
    return group;
  }
  // Fake time passes; the timers due fire and their events are handled.
  void Advance(int ms) {
    // The order matters: the clock jumps by the whole step, ProcessDue then sees which timers are
    // due, and the empty call waits until the UI thread has handled what they posted. A timer due
    // after 2000 ms therefore fires with the clock already at 2500 after Advance(2500).
    TestClock().AdvanceMs(ms);
    FCTimerList::Instance().ProcessDue();
    OnUI([] {});
  }

  int Mode() {
    // The mode is read on the UI thread, so the value reflects work that was queued there earlier.
    int mode = 0;
    OnUI([&] { mode = controller->GetUIMode(); });
    return mode;
  }
  void Post(int id, int value = 0) {
    // The empty call is queued behind the event, so the event has been handled when Post returns.
    fcEventManager::PostEvent(new fcEventUI(id, value), false);
    OnUI([] {});
  }
  // The label of the cursor entry of a level.
  std::string Cursor(unsigned level) {
    // Stays empty when the level has no node or its node has no selected child, so a wrong level
    // shows up as a failed comparison and not as a crash.
    std::string label;
    OnUI([&] {
      MenuViewController& menu = controller->GetMenuViewController();
      std::lock_guard<MenuLock> guard(menu.GetMenuLock());
      ModelMenuEntry* node = menu.GetCurrentModelEntry_nolock(level);
      ModelMenuEntry* child = node != nullptr ? node->GetSelectedChild() : nullptr;
      if (child != nullptr) label = child->GetLabel();
    });
    return label;
  }
  // The entries the stub page drew since the last call (the level shown).
  std::vector<std::string> Drawn() {
    // Takes the draw calls out of the page's record and puts the others back. Applied can
    // therefore still find its entries after a call to Drawn, while a second Drawn reports new
    // drawing only.
    std::vector<std::string> out;
    OnUI([&] {
      std::vector<Call> others;
      for (const Call& c : page->calls) {
        if (c.op == MenuHandler::kDraw) {
          out.push_back(c.label);
        } else {
          others.push_back(c);
        }
      }
      page->calls = others;
    });
    return out;
  }
  // Leaves the record untouched, so the result grows over a test: after two applied leaves it
  // holds both, in order.
  std::vector<Call> Applied() {
    std::vector<Call> out;
    OnUI([&] {
      for (const Call& c : page->calls) {
        if (c.op == MenuHandler::kApply) out.push_back(c);
      }
    });
    return out;
  }
  int Offset() {
    // The start value differs from the top offset 0, so a read that never ran cannot pass for the
    // top of the menu.
    int offset = -1;
    OnUI([&] { offset = controller->GetMapper().GetOffset(); });
    return offset;
  }
  // Picks the call light's writes out of everything written to the board, in the order they were
  // made.
  static std::vector<std::string> UsbFlashWrites() {
    std::vector<std::string> out;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == "/sys/class/twios/usb_flash/value") out.push_back(w.bytes);
    }
    return out;
  }

  CUIExecutableEvents executables;
  FakeHost host;
  MenuFactory factory;
  StubPage<1>* page = nullptr;
  FakeSettings settings;
  display_test::FakeDisplaySettings displaySettings;
  display_test::FakeConferenceNames names;
  NoConferences conferences;
  // Declared after the fakes and the factory, so it would be destroyed before the objects it was
  // built from even without the reset in TearDown.
  std::unique_ptr<CAppBeltpackController> controller;
};

// Building one controller must leave three pages in the factory, hand over the address of its own
// menu and ask for the menus exactly once. It starts in the keyset views.
TEST_F(BeltpackControllerTest, ConstructionRegistersThePagesAndHandsTheMenuToTheApplication) {
  Build();
  EXPECT_TRUE(factory.IsRegistered(typeid(KeyBrightnessMenu)));
  EXPECT_TRUE(factory.IsRegistered(typeid(VibrationModeMenu)));
  EXPECT_TRUE(factory.IsRegistered(typeid(ResetToDefaultsMenu)));
  EXPECT_EQ(host.menu, &controller->GetMenuViewController());
  EXPECT_EQ(host.initMenus, 1);
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
}

// A factory takes each page type once. The controller from Build has registered KeyBrightnessMenu
// already, so constructing another on the same factory must end the process with a message naming
// that page.
TEST_F(BeltpackControllerTest, ASecondControllerOnTheSameFactoryIsFatal) {
  Build();
  CAppBeltpackController::Services services{host, factory, settings, displaySettings, names, conferences};
  services.startTickService = false;
  // The statement runs in a child process, so the trace mask set there to get the message printed
  // does not change the mask of the test itself.
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        CAppBeltpackController second(services, nullptr);
      },
      "RegisterNewPage.*KeyBrightnessMenu");
}

// Mode x event -> mode, through the real controller, its FCTimers and the
// real event dispatch.
TEST_F(BeltpackControllerTest, MenuKeyAndEventsMoveBetweenTheModes) {
  Build();
  // One row: start in one mode, do one thing, expect another mode. The text is printed with a
  // failure to identify the row.
  struct Case {
    int from;
    std::function<void(BeltpackControllerTest&)> act;
    int to;
    const char* what;
  };
  auto toggle = [](BeltpackControllerTest& t) { OnUI([&] { t.controller->MenuButtonToggle(); }); };
  // Rows where both numbers are equal matter as much as the others: they pin down what must be
  // ignored, such as the menu key on the storm, fault and update screens.
  const std::vector<Case> cases = {
      {1, toggle, 2, "menu key opens the menu"},
      {2, toggle, 1, "menu key closes the menu"},
      {4, toggle, 2, "menu key from the screen saver"},
      {5, toggle, 2, "menu key from the program level"},
      {11, toggle, 2, "menu key from the balance view"},
      {8, toggle, 8, "menu key ignored on the storm screen"},
      {9, toggle, 9, "menu key ignored on the fault screen"},
      {3, toggle, 3, "menu key ignored during an update"},
      {1, [](BeltpackControllerTest& t) { t.Post(fcEventUI::uiMenuEnter); }, 2, "uiMenuEnter"},
      {2, [](BeltpackControllerTest& t) { t.Post(fcEventUI::uiMenuExit); }, 1, "uiMenuExit 0"},
      {6, [](BeltpackControllerTest& t) { t.Post(fcEventUI::uiMenuExit, 3); }, 6, "uiMenuExit in the hidden menu"},
      {1, [](BeltpackControllerTest& t) { t.Post(fcEventUI::uiNetworkStormDetected, 0); }, 8, "storm"},
      {1, [](BeltpackControllerTest& t) { t.Post(fcEventUI::uiNetworkStormDetected, 1); }, 9, "hardware fault"},
      {1, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->SetMode(kUIModeDimmed); }); }, 1,
       "dimmed is never stored"},
      {2, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->OnHiddenMenuDelay(); }); }, 6,
       "menu key held in the menu"},
      {1, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->OnHiddenMenuDelay(); }); }, 1,
       "menu key held outside the menu"},
      {6, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->ReturnToNormalMode(); }); }, 1,
       "menu time-out in the hidden menu"},
      {4, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->WakeUp(false); }); }, 1, "key in the saver"},
      {4, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->OnCallKey(0, true); }); }, 1,
       "call key in the saver"},
      {5, [](BeltpackControllerTest& t) { OnUI([&] { t.controller->DispatchScroll(0, 7, false); }); }, 1,
       "keyset encoder in the program view"},
  };
  for (const Case& c : cases) {
    OnUI([&] {
      // Each row starts from the keyset views, so the mode the previous row ended in has no
      // influence.
      controller->SetMode(kUIModeKeysetViews);
      // The hidden menu is entered by way of the normal menu, the same path a held menu key takes.
      if (c.from == kUIModeHiddenMenu) controller->SetMode(kUIModeMenu);
      controller->SetMode(c.from);
    });
    // Checks the start first, so that a mode that could not be set up is not mistaken for a wrong
    // reaction.
    ASSERT_EQ(Mode(), c.from) << c.what;
    c.act(*this);
    EXPECT_EQ(Mode(), c.to) << c.what;
  }
}

TEST_F(BeltpackControllerTest, TheLockShowsLockedForThreeSecondsOnlyWhileTheHostIsConnected) {
  Build();
  // The lock is stored at once, but it has no effect on the menu key until a host is connected.
  Post(fcEventUI::uiMenuLock, 1);
  EXPECT_TRUE(settings.menuLocked);
  // No host: the station stays configurable.
  OnUI([&] { controller->MenuButtonToggle(); });
  EXPECT_EQ(Mode(), kUIModeMenu);
  OnUI([&] {
    // Closes the menu opened above, then connects the host. The same key press now shows the
    // notice in place of the menu.
    controller->SetMode(kUIModeKeysetViews);
    controller->ShowConnectionStatus(true);
    controller->MenuButtonToggle();
  });
  int overlay = 0;
  OnUI([&] { overlay = controller->GetDisplayController().GetOverlayFlags(); });
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
  // The notice is a flag on top of the display, not a mode of its own, which is why the mode stays
  // with the keyset views.
  EXPECT_NE(overlay & DisplayController::kOverlayLocked, 0);
  // The menu timer runs 3000 ms; its event reaches the menu key, which
  // clears the notice.
  Advance(3000);
  OnUI([&] { overlay = controller->GetDisplayController().GetOverlayFlags(); });
  EXPECT_EQ(overlay & DisplayController::kOverlayLocked, 0);
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
  // Unlocked: the menu opens again.
  fcEventManager::PostEvent(new ZELMenuLockEvent(false), false);
  // The event was posted without waiting; the toggle is queued behind it and finds the menu
  // unlocked. The host is still connected, so it is the unlocking that lets the menu open.
  OnUI([&] { controller->MenuButtonToggle(); });
  EXPECT_EQ(Mode(), kUIModeMenu);
  EXPECT_FALSE(settings.menuLocked);
}

TEST_F(BeltpackControllerTest, TheProgramAndBalanceViewsCloseOnTheirTimers) {
  Build();
  // The first timer would end at 2000 ms. The turn at 1000 ms moves that to 3000 ms, so the view
  // is still open at 2500 and closed at 3000.
  OnUI([&] { controller->ShowProgramLevel(12); });
  EXPECT_EQ(Mode(), kUIModeProgramLevel);
  Advance(1000);
  OnUI([&] { controller->ShowProgramLevel(13); });  // a turn restarts the 2000 ms
  Advance(1500);
  EXPECT_EQ(Mode(), kUIModeProgramLevel);
  Advance(500);
  EXPECT_EQ(Mode(), kUIModeKeysetViews);

  OnUI([&] { controller->ShowBinauralLevels(15, 15); });
  EXPECT_EQ(Mode(), kUIModeBinaural);
  OnUI([&] { controller->ShowBinauralLevels(15, 15); });
  EXPECT_EQ(Mode(), kUIModeKeysetViews) << "the balance key toggles";
  OnUI([&] { controller->ShowBinauralLevels(15, 15); });
  Advance(2000);
  // Closes the view 2000 ms after it was opened, and the next line opens it again. A timer left
  // over from the first opening would fire 1000 ms later; the checks at 2999 and 3000 ms show that
  // the time counts from the second opening.
  OnUI([&] { controller->ShowBinauralLevels(15, 15); });
  OnUI([&] { controller->ShowBinauralLevels(15, 15); });
  Advance(2999);
  EXPECT_EQ(Mode(), kUIModeBinaural);
  Advance(1);
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
}

TEST_F(BeltpackControllerTest, TheDelayedMenuExitWaitsOnATimerWhileOtherEventsGoOn) {
  Build();
  OnUI([&] { controller->SetMode(kUIModeMenu); });
  // The event's value is a delay in seconds: 3 keeps the menu open for 3000 ms more. The menu's
  // own time-out is 20000 ms here and cannot be what closes it.
  Post(fcEventUI::uiMenuExit, 3);
  EXPECT_EQ(Mode(), kUIModeMenu);
  // The UI thread is free meanwhile: other events are handled.
  Post(fcEventUI::uiHeadphoneLimiterUpdate, 12);
  // The encoder call must also get through during the wait. Were the delay a sleep on the UI
  // thread, these calls would be stuck behind it, and the fake clock would never end it.
  OnUI([&] { controller->OnBinauralScroll(0, 1); });
  Advance(2999);
  EXPECT_EQ(Mode(), kUIModeMenu);
  Advance(1);
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
}

TEST_F(BeltpackControllerTest, DumpScreenFromAnotherThreadWaitsWithABound) {
  Build();
  std::string onUI;
  // Takes the reference text on the UI thread itself. Nothing changes the screen between this and
  // the dump asked for from the test thread, so the two must be identical.
  OnUI([&] {
    std::ostringstream out;
    controller->GetDisplayController().DumpScreen(out);
    onUI = out.str();
  });
  std::ostringstream fromTest;
  ASSERT_TRUE(controller->DumpScreen(fromTest, false));
  EXPECT_EQ(fromTest.str(), onUI);
  EXPECT_NE(onUI.find("fifo_0"), std::string::npos);

  // The menu as JSON only while a menu is shown.
  std::ostringstream noMenu;
  // With no menu on screen the JSON dump still succeeds and writes nothing; false is kept for a
  // dump that did not get its turn in time.
  ASSERT_TRUE(controller->DumpScreen(noMenu, true));
  EXPECT_EQ(noMenu.str(), "");
  OnUI([&] { controller->SetMode(kUIModeMenu); });
  std::ostringstream menu;
  // Both entries of the top list appear, with "Group" selected because it is the default entry.
  ASSERT_TRUE(controller->DumpScreen(menu, true));
  EXPECT_EQ(menu.str(),
            "{\"screen_0\":[{\"label\":\"Group\",\"selected\":true},{\"label\":\"Leaf\",\"selected\":false}]}");

  // A busy UI thread: the dump gives up after its bound, and the late work
  // does no harm when it finally runs.
  std::promise<void> release;
  // A shared_future can be copied into the posted lambda, while a plain future can only be moved.
  // The lambda then owns what it waits on.
  std::shared_future<void> released = release.get_future().share();
  PostExecutableToUIThread([released] { released.wait(); });
  std::ostringstream late;
  const auto start = std::chrono::steady_clock::now();
  // The UI thread is held by the wait above, so the 50 ms run out and the call reports false. The
  // limit of five seconds below is wide so that a slow machine does not fail the test.
  EXPECT_FALSE(controller->DumpScreen(late, false, 50));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(late.str(), "");
  // Frees the UI thread, which may now run the abandoned dump. The next dump waits behind it and
  // must still match the screen exactly.
  release.set_value();
  std::ostringstream again;
  EXPECT_TRUE(controller->DumpScreen(again, false));
  OnUI([&] {
    std::ostringstream out;
    controller->GetDisplayController().DumpScreen(out);
    onUI = out.str();
  });
  EXPECT_EQ(again.str(), onUI);
}

TEST_F(BeltpackControllerTest, TheCallKeysWalkTheMenuLevels) {
  Build();
  OnUI([&] { controller->SetMode(kUIModeMenu); });
  EXPECT_EQ(Offset(), 0);
  // The stub page is asked to draw leaves. "Group" is a list, so it is on the screen but missing
  // from this result.
  EXPECT_EQ(Drawn(), std::vector<std::string>({"Leaf"})) << "the menu opens on its own list";

  // Left at offset 0 only redraws.
  OnUI([&] { controller->OnCallKey(0, true); });
  EXPECT_EQ(Offset(), 0);
  EXPECT_EQ(Drawn(), std::vector<std::string>({"Leaf"}));
  EXPECT_TRUE(Applied().empty());

  // Right on "Group" goes one level deeper; releases count for nothing.
  OnUI([&] { controller->OnCallKey(1, false); });
  EXPECT_EQ(Offset(), 0);
  OnUI([&] { controller->OnCallKey(1, true); });
  EXPECT_EQ(Offset(), 1);
  EXPECT_EQ(Drawn(), std::vector<std::string>({"a1", "a2"}));

  // The encoder scrolls the level on screen, whichever keyset it belongs to.
  OnUI([&] { controller->DispatchScroll(1, 1, false); });
  EXPECT_EQ(Cursor(1), "a2");
  EXPECT_EQ(Cursor(0), "Group");

  // Right on a leaf applies it and stays.
  OnUI([&] { controller->OnCallKey(1, true); });
  EXPECT_EQ(Offset(), 1);
  ASSERT_EQ(Applied().size(), 1u);
  EXPECT_EQ(Applied()[0].label, "a2");
  EXPECT_EQ(Applied()[0].argument, 1);

  // Left goes back; other keysets do nothing.
  OnUI([&] { controller->OnCallKey(2, true); });
  EXPECT_EQ(Offset(), 1);
  OnUI([&] { controller->OnCallKey(0, true); });
  EXPECT_EQ(Offset(), 0);
  OnUI([&] { controller->DispatchScroll(0, 1, false); });
  EXPECT_EQ(Cursor(0), "Leaf");
  // The result is dropped on purpose: this clears the drawing caused by the scroll, so the check
  // at the end sees just the redraw after applying "Leaf".
  Drawn();
  OnUI([&] { controller->OnCallKey(1, true); });
  EXPECT_EQ(Offset(), 0);
  // Applied keeps its earlier entries, so this is "a2" from before plus the new "Leaf".
  ASSERT_EQ(Applied().size(), 2u);
  EXPECT_EQ(Applied()[1].label, "Leaf");
  EXPECT_EQ(Drawn(), std::vector<std::string>({"Leaf"}));
}

TEST_F(BeltpackControllerTest, LeavingTheMenuResetsItsListsAndTheWindow) {
  Build();
  OnUI([&] {
    controller->SetMode(kUIModeMenu);
    controller->OnCallKey(1, true);
  });
  EXPECT_EQ(Offset(), 1);
  // Goes back to the top list and moves its cursor off the default entry. Without that the reset
  // checked below could not be told from a cursor that never moved.
  OnUI([&] {
    controller->OnCallKey(0, true);
    controller->DispatchScroll(0, 1, false);
  });
  EXPECT_EQ(Cursor(0), "Leaf");
  OnUI([&] { controller->OnCallKey(1, true); });  // applies "Leaf"
  OnUI([&] { controller->MenuButtonToggle(); });
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
  EXPECT_EQ(Cursor(0), "Group") << "back on the default entry";
  OnUI([&] {
    controller->SetMode(kUIModeMenu);
    controller->OnCallKey(1, true);
    // A delay of 0 leaves the menu at once, here from one level deep, so it is the exit that must
    // bring the offset from 1 back to 0.
    controller->Modes().OnMenuExit(0);
  });
  EXPECT_EQ(Offset(), 0) << "the window starts again at the top";
  // The backup screen returns to the menu where it was.
  OnUI([&] {
    // Going to the backup screen does not count as leaving the menu, so the window is still one
    // level deep afterwards.
    controller->SetMode(kUIModeMenu);
    controller->OnCallKey(1, true);
    controller->SetMode(kUIModeUsbBackup);
    controller->SetMode(kUIModeMenu);
  });
  EXPECT_EQ(Offset(), 1);
}

TEST_F(BeltpackControllerTest, TheMenuKeyFollowsTheMenuAndTheKeyBrightnessSetsTheLedLevels) {
  Build();
  OnUI([&] { controller->MenuButtonToggle(); });
  EXPECT_TRUE(controller->MenuKey().Key().IsActive());
  // Choice 2 gives active keys level 2 and idle keys level -1. These levels are global, which is
  // why TearDown sets choice 0 again.
  OnUI([&] { controller->SetKeyBrightness(2); });
  EXPECT_EQ(settings.keyBrightness, 2);
  EXPECT_EQ(::GetActiveKeyBrightness(), 2);
  EXPECT_EQ(::GetIdleKeyBrightness(), -1);
  OnUI([&] { controller->MenuButtonToggle(); });
  EXPECT_FALSE(controller->MenuKey().Key().IsActive());
  // Groups the writes by path. Looking up a path that was never written gives an empty list, so
  // the size check fails cleanly.
  std::map<std::string, std::vector<std::string>> writes;
  for (const auto& w : platform::GetSimBoardWrites()) writes[w.path].push_back(w.bytes);
  // The menu key has no colour of its own: its LED is rewritten (dark) on
  // entering, on the new brightness and on leaving.
  EXPECT_EQ(writes["/sys/class/twios/led_menu_red/value"].size(), 3u);
}

// The flasher writes asynchronously, so each step takes the write count first, acts, then waits
// until the count has grown by the writes expected. Only then are the recorded writes compared.
TEST_F(BeltpackControllerTest, CallSignalsDriveTheCallLight) {
  // The modes of the two keysets and what the first tick of a call on both must write. With both
  // modes disabled nothing is written at all.
  struct Case {
    ZEL::usb_flasher_mode m0, m1;
    std::vector<std::string> during;
  };
  const std::vector<Case> cases = {
      {B, B, {"13"}},
      {B, S, {"1"}},
      {D, B, {"12"}},
      {D, D, {}},
  };
  Build();
  for (const Case& c : cases) {
    // Disabling and enabling the flasher for the new modes causes one write. It is waited for
    // before the record is cleared, or it could turn up among the writes of the call.
    const unsigned offWritten = controller->Flasher().WrittenCount() + 1;
    OnUI([&] {
      settings.flasher[0] = c.m0;
      settings.flasher[1] = c.m1;
      controller->Flasher().Disable();
      controller->Flasher().Enable(settings);
    });
    controller->Flasher().WaitWritten(offWritten);
    platform::ClearSimBoardWritesForTests();
    const unsigned before = controller->Flasher().WrittenCount();
    OnUI([&] {
      controller->OnCallSignalSet(0, Presence::ParticipantKey(7), true);
      controller->OnCallSignalSet(1, Presence::ConferenceKey(9), true);
    });
    // One tick during the call brings out the single write of the row.
    Post(fcEventUI::ui1000msTick);
    controller->Flasher().WaitWritten(before + c.during.size());
    EXPECT_EQ(UsbFlashWrites(), c.during) << c.m0 << c.m1;
    OnUI([&] {
      controller->OnCallSignalCleared(0, Presence::ParticipantKey(7));
      controller->OnCallSignalCleared(1, Presence::ConferenceKey(9));
    });
    Post(fcEventUI::ui1000msTick);
    // The tick after both signals are cleared adds one "0" if the light was in use. A row without
    // writes stays empty, as there is nothing to switch off.
    std::vector<std::string> expected = c.during;
    if (!c.during.empty()) expected.push_back("0");  // off once after the call
    controller->Flasher().WaitWritten(before + expected.size());
    EXPECT_EQ(UsbFlashWrites(), expected) << c.m0 << c.m1;
  }
  // Switching both modes off during a call: off at once.
  const unsigned blinking = controller->Flasher().WrittenCount() + 1;
  OnUI([&] {
    // The last row left both modes disabled, so keyset 0 alone is switched on here. The tick is
    // called directly in place of the event.
    controller->SetKeysetUsbFlasherMode(0, B);
    controller->OnCallSignalSet(0, Presence::ParticipantKey(7), true);
    controller->OnFlasherTick();
  });
  controller->Flasher().WaitWritten(blinking);
  EXPECT_EQ(UsbFlashWrites().back(), "11");
  platform::ClearSimBoardWritesForTests();
  // That write has been waited for, so its number is the count to go on from.
  const unsigned before = blinking;
  OnUI([&] {
    // Two modes change but a single "0" is expected: the light goes off without waiting for a
    // tick, and it is not written again when it is off already.
    controller->SetKeysetUsbFlasherMode(0, D);
    controller->SetKeysetUsbFlasherMode(1, D);
  });
  controller->Flasher().WaitWritten(before + 1);
  EXPECT_EQ(UsbFlashWrites(), std::vector<std::string>({"0"}));
  EXPECT_EQ(settings.flasher[0], D);
}

TEST_F(BeltpackControllerTest, TheBalanceStaysWithinZeroToThirtyAndOnlyInItsView) {
  Build();
  OnUI([&] { controller->OnBinauralScroll(0, 5); });
  EXPECT_EQ(settings.ears[0], 15) << "outside the balance view the encoders do not move it";
  OnUI([&] {
    controller->ShowBinauralLevels(15, 15);
    // 15 + 40 is cut to 30 and 15 - 40 to 0. The settings must receive the limited values, not the
    // sums.
    controller->OnBinauralScroll(0, 40);
    controller->OnBinauralScroll(1, -40);
  });
  EXPECT_EQ(settings.ears[0], 30);
  EXPECT_EQ(settings.ears[1], 0);
  OnUI([&] {
    controller->OnBinauralScroll(0, -3);
    // There is no ear 2. The call is ignored, so the last balance recorded is still ear 0 at 27,
    // from 30 - 3.
    controller->OnBinauralScroll(2, 5);
  });
  EXPECT_EQ(settings.ears[0], 27);
  EXPECT_EQ(settings.balances.back(), std::make_pair(0, 27));
  EXPECT_EQ(controller->GetKeysetLevel(1), 0);
}

TEST_F(BeltpackControllerTest, ThePageOperationsReachTheSettings) {
  Build();
  OnUI([&] {
    controller->SetVibrateOnCall(true);
    // A level set from a page goes two ways: it is stored for the ear and sent to the mixer, and
    // both are checked.
    controller->SetKeysetLevel(1, 20);
  });
  EXPECT_TRUE(settings.vibrate);
  EXPECT_TRUE(controller->GetVibrateOnCall());
  EXPECT_EQ(settings.ears[1], 20);
  EXPECT_EQ(settings.balances.back(), std::make_pair(1, 20));
  RoleMenuRegistry roles;
  // The pages are also offered by role, so that they can be found by a name as well as by type.
  controller->RegisterRoleMenus(roles);
  EXPECT_TRUE(roles.IsRegistered(kVibrationModeMenu));
  EXPECT_TRUE(roles.IsRegistered(kKeyBrightnessMenu));
  Post(fcEventUI::uiResetToDefault);
  EXPECT_EQ(settings.resets, 1);
}

}  // namespace

namespace {

TEST_F(BeltpackControllerTest, TheEncoderPushSelectsInTheMenuAndLeavesTheProgramView) {
  Build();
  OnUI([&] {
    controller->SetMode(kUIModeMenu);
    // Moves the cursor to "Leaf" first, since a push on "Group" would not apply anything.
    controller->DispatchScroll(1, 1, false);
    controller->DispatchKey(fcEventUI::dplEnc1 + 1, true, false);
  });
  ASSERT_EQ(Applied().size(), 1u);
  EXPECT_EQ(Applied()[0].label, "Leaf");
  OnUI([&] { controller->ShowProgramLevel(3); });
  // In the program view the push just closes the view. The count of applied entries stays at 1, so
  // the same push must not also select in the menu.
  OnUI([&] { controller->DispatchKey(fcEventUI::dplEnc1, true, false); });
  EXPECT_EQ(Mode(), kUIModeKeysetViews);
  EXPECT_EQ(Applied().size(), 1u);
  // Key ids are turned into an encoder number by subtracting dplEnc1, and an id below it must stop
  // the process and not become a negative index.
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        controller->DispatchKey(fcEventUI::dplEnc1 - 1, true, false);
      },
      "dplEnc1\\) >= 0");
}

// Outside the menus every keyset is on the one display; in them the window
// of one level moves with the offset.
TEST_F(BeltpackControllerTest, TheSingleDisplayMapperFollowsTheMode) {
  Build();
  // One lookup: mode and offset, the direction, the index passed in, whether it is on the display
  // and the index that comes back.
  struct Case {
    int mode;
    int offset;
    bool reverse;
    unsigned in;
    bool shown;
    unsigned out;
  };
  // Outside the menus each index maps to display 0 whatever the offset. In a menu with offset 2,
  // level 2 is on display 0 and display 0 maps back to level 2. An index that is not shown comes
  // back unchanged, as level 1 does at offset 0.
  const std::vector<Case> cases = {
      {kUIModeKeysetViews, 0, false, 1, true, 0}, {kUIModeKeysetViews, 3, true, 0, true, 0},
      {kUIModeMenu, 0, false, 0, true, 0},        {kUIModeMenu, 0, false, 1, false, 1},
      {kUIModeMenu, 2, false, 2, true, 0},        {kUIModeMenu, 2, true, 0, true, 2},
      {kUIModeHiddenMenu, 1, true, 1, false, 1},  {kUIModeProgramLevel, 2, false, 5, true, 0},
  };
  for (const Case& c : cases) {
    bool shown = false;
    unsigned index = c.in;
    OnUI([&] {
      controller->SetMode(kUIModeKeysetViews);
      if (c.mode == kUIModeHiddenMenu) controller->SetMode(kUIModeMenu);
      controller->SetMode(c.mode);
      auto& mapper = controller->GetMapper();
      // The offset is set after the mode changes, because leaving a menu puts the window back to
      // the top.
      mapper.SetOffset(c.offset);
      shown = c.reverse ? mapper.ReverseMap(index) : mapper.Map(index);
    });
    EXPECT_EQ(shown, c.shown) << c.mode << " " << c.offset << " " << c.in;
    EXPECT_EQ(index, c.out) << c.mode << " " << c.offset << " " << c.in;
  }
  CAppBeltpackController::ShiftDisplayMapper window(1);
  // Two shifts by 1 end at offset 1 and not at 2.
  window.Shift(1);
  EXPECT_EQ(window.GetOffset(), 1);
  window.Shift(1);
  EXPECT_EQ(window.GetOffset(), 1) << "a second shift changes nothing";
}

}  // namespace
