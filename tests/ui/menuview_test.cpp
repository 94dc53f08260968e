/*
 * Builds small menu trees in a MenuViewController, draws one level at a time and checks what comes
 * out. A test calls Build to add a tree and make it current, moves the highlight with
 * DispatchScroll, then calls Draw again, since the checks look at the picture and not only at the
 * model. Level 1 shows the children of the entry highlighted at level 0, so scrolling level 0 also
 * changes what level 1 draws. Most checks read pixels back from the simulated display; others
 * count calls on a fake display or query the JSON dump with jq.
 */
#include "ui/menu/menuview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "menu_fixture.h"
#include "oled_screen.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/jq.h"
#include "support/sim_root.h"

namespace {

using namespace menu_test;

// The simulated OLED with the station's fonts; screens are read back from
// the simulated device after the display writer ran, and compared with the
// 64-line dumps in tests/ui/golden/ (ZEL_UPDATE_GOLDEN=1 rewrites them, only
// on purpose).
class MenuViewTest : public testsupport::SimRootTest {
 protected:
  // The refresh flags, the font cache, the simulated device and the display writer are shared by
  // the whole process, so each test starts them afresh. Fonts are installed under this test's root
  // before MFont is reset, and the writer exists before the ZELDisplay that draws through it.
  void SetUp() override {
    MenuController::ResetRefreshFlagsForTests();
    testsupport::InstallDisplayFonts(root());
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
    display = std::make_unique<ZELDisplay>(0);
    page = new StubPage<1>({&kLeafCb, &kOtherCb});
    factory.Add(page);
  }
  // Goes down in the reverse order of use: the controller first, then the display, and only then
  // the writer behind it. The statics are reset again so that the next suite in this process finds
  // no state from here.
  void TearDown() override {
    controller.reset();
    display.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    MenuController::ResetRefreshFlagsForTests();
  }

  // A view controller of that board type over the tree.
  void Build(const TMenuEntries& root, int32_t boardType = 3) {
    // A new controller per call, with one display. The tree is added before the lock is taken; the
    // _nolock manager call then needs the guard. The tree is selected by its root label, so the
    // label must be the one just added. A failed ASSERT leaves Build only, not the calling test.
    controller = std::make_unique<MenuViewController>(boardType, 1);
    ASSERT_TRUE(controller->AddMenuTree(factory, 3, root));
    std::lock_guard<MenuLock> guard(controller->GetMenuLock());
    controller->GetManager_nolock().SetCurrentMenuTree(root.label);
  }
  // Takes the menu lock itself and releases it on return. The pointer stays usable only while the
  // controller keeps that entry, so tests use it at once.
  ModelMenuEntry* Node(unsigned level) {
    std::lock_guard<MenuLock> guard(controller->GetMenuLock());
    return controller->GetCurrentModelEntry_nolock(level);
  }

  std::string Screen() { return oled_test::ReadScreen(); }
  // Pixels lit in a rectangle of the screen read back.
  int Lit(const std::string& screen, int left, int top, int right, int bottom) {
    std::istringstream in(screen);
    int n = 0, y = 0;
    for (std::string line; std::getline(in, line); ++y) {
      // Right and bottom are exclusive: (123, 57, 128, 60) covers columns 123 to 127 of rows 57 to
      // 59, 15 pixels in all.
      if (y < top || y >= bottom) continue;
      // Each dump line has four characters before its first pixel, so pixel x is at index 4 + x. A
      // line must reach index 3 + right, which the callers ensure by staying within 128 columns.
      for (int x = left; x < right; ++x) n += line[4 + x] == '#';
    }
    return n;
  }
  void ExpectGolden(const std::string& name) { oled_test::ExpectGoldenScreen(Screen(), name); }

  // An entry with a child of its own, so it opens a further level; a Leaf does not. The right
  // arrow depends on this.
  static TMenuEntries Box(const std::string& label) { return TMenuEntries(label, {Leaf("x")}); }

  MenuFactory factory;
  StubPage<1>* page = nullptr;
  std::unique_ptr<ZELDisplay> display;
  std::unique_ptr<MenuViewController> controller;
};

TEST_F(MenuViewTest, TwoChildrenShowTwoRowsAndNoArrows) {
  Build(TMenuEntries("ROOT", {Leaf("Enabled"), Leaf("Disabled")}));
  controller->Draw(0, *display);
  ExpectGolden("menu_two_rows");
}

TEST_F(MenuViewTest, FiveChildrenShowTheLowerArrowThenAtTheEndTheUpperOne) {
  Build(TMenuEntries("ROOT",
                     {Box("Audio Settings"), Box("Beltpack"), Box("Display"), Box("Networking"), Box("Diagnostics")}));
  controller->Draw(0, *display);
  ExpectGolden("menu_five_top");
  const std::string top = Screen();
  EXPECT_GT(Lit(top, 123, 57, 128, 60), 0);  // more below
  EXPECT_EQ(Lit(top, 123, 0, 128, 3), 0);
  EXPECT_GT(Lit(top, 125, 12, 128, 17), 0);  // the right arrow of the highlighted row

  // Four steps move the highlight from child 0 to child 4, the last. With three rows on the screen
  // the window then starts at child 5 - 3 = 2 and shows 2, 3 and 4, so only the upper arrow is
  // left.
  EXPECT_TRUE(controller->DispatchScroll(0, 4));
  controller->Draw(0, *display);
  ExpectGolden("menu_five_end");
  const std::string end = Screen();
  EXPECT_EQ(Lit(end, 123, 57, 128, 60), 0);
  EXPECT_GT(Lit(end, 123, 0, 128, 3), 0);
  EXPECT_EQ(Node(0)->topId, Node(0)->Children()[2]->GetId());  // the window stays full
}

TEST_F(MenuViewTest, OnlyABeltpackShowsTheRightArrow) {
  // The rows are submenus as in the five-entry test, but the board type is 2 instead of the
  // default 3, which alone must remove the arrow beside the highlighted row.
  Build(TMenuEntries("ROOT", {Box("Audio Settings"), Box("Beltpack")}), 2);
  controller->Draw(0, *display);
  EXPECT_EQ(Lit(Screen(), 125, 7, 128, 22), 0);
}

TEST_F(MenuViewTest, LevelOneShowsTheBackRowWithTheBeltpackIcon) {
  Build(TMenuEntries("ROOT", {TMenuEntries("Sidetone Control", {Leaf("Tracking"), Leaf("Non-Tracking")})}));
  controller->Draw(1, *display);
  ExpectGolden("menu_level1_back");
  // The back text is a setting of the controller and stays on for later draws. It is still on when
  // level 0 is drawn below, which is what makes the empty bottom strip there a real check.
  controller->SetBackText(true);
  controller->Draw(1, *display);
  ExpectGolden("menu_level1_press_call");
  // Level 0 never shows it.
  controller->Draw(0, *display);
  EXPECT_EQ(Lit(Screen(), 0, 58, 100, 64), 0);
}

TEST_F(MenuViewTest, AReadOnlyListPagesByAllRowsButOne) {
  std::vector<TMenuEntries> lines;
  for (const char* label : {"Status: up", "IP Addr: 10.0.0.5", "IP Mask: 255.0.0.0", "MAC: 02:5a:45:00:00:01",
                            "OXP Router: 10.0.0.1", "Line 6", "Line 7", "Line 8"}) {
    lines.push_back(Leaf(label));
  }
  TMenuEntries info("Ethernet", nullptr);
  info.children = lines;
  // Mode 0 makes the list read-only: scrolling moves the page instead of a highlight, and the last
  // row of the old page stays visible as the first of the new one.
  info.selectionMode = 0;
  Build(TMenuEntries("ROOT", {info}));
  controller->Draw(1, *display);
  // One step here moves the top from child 0 to child 2, and the cursor goes to the last visible
  // row, 2 + 2 = child 4.
  EXPECT_TRUE(controller->DispatchScroll(1, 1));
  controller->Draw(1, *display);
  ExpectGolden("menu_readonly_paged");
  // Node locks the menu by itself, so it is called before this test takes its own guard.
  ModelMenuEntry* node = Node(1);
  std::lock_guard<MenuLock> guard(controller->GetMenuLock());
  EXPECT_EQ(node->topId, node->Children()[2]->GetId());  // R - 1 = 2 rows down
  EXPECT_EQ(node->cursorId, node->Children()[4]->GetId());
}

TEST_F(MenuViewTest, MultiStateAndIndexedRows) {
  std::vector<TMenuEntries> groups = {Leaf("Group A"), Leaf("Group B")};
  groups[0].state = 2;
  groups[1].state = 1;
  TMenuEntries interlock("Interlock", nullptr);
  interlock.children = groups;
  interlock.selectionMode = 3;
  Build(TMenuEntries("ROOT", {interlock, TMenuEntries("Roles", nullptr)}));
  controller->Draw(1, *display);
  ExpectGolden("menu_multistate");

  // Indexed rows (a role list) carry their index at the left.
  EmptyNewEntryDelegate none;
  ModelMenuEntry* roles = Node(0)->Children()[1];
  // Index 2 goes in before index 1, so the golden screen also fixes where a lower index added
  // later is placed. A return of 0 means that no entry was added.
  for (unsigned i : {2u, 1u}) {
    TMenuEntries record("Role " + std::to_string(i), &kLeafCb);
    ASSERT_NE(controller->AddIndexedEntry(roles->GetId(), page, none, record, {}, i), 0u);
  }
  // Moves the level 0 highlight from Interlock to Roles; without it the next draw of level 1 would
  // show the Interlock groups again.
  controller->DispatchScroll(0, 1);
  controller->Draw(1, *display);
  ExpectGolden("menu_indexed");
}

// A display that counts what the view asks of it.
class CountingDisplay : public MDisplay {
 public:
  int GetId() const override { return 0; }
  void Clear(bool) override { ++clears; }
  void SetFlipped(bool) override {}
  void Update() const override { ++updates; }
  void SetPixel(int, int, bool) override {}
  void Blit(const uint8_t*, int, int, const MRect&, bool) override {}
  void CopyPattern(uint8_t, const MRect&) override {}
  void DrawText(const FCString&, const MRect&, const MFont&, TextAlign, bool) override { ++texts; }
  int SetBrightness(int) override { return 0; }
  int GetBrightness() override { return 255; }
  int clears = 0;
  mutable int updates = 0;
  int texts = 0;
};

// Clear stands for a full paint of the panel and Update for handing the picture over. When the
// callback answers true to kDraw the view leaves out its own paint but still calls Update, hence
// one clear and two updates after two draws.
TEST_F(MenuViewTest, ACallbackThatDrawsTheLevelItselfGetsOnlyUpdate) {
  bool draws = true;
  page->answer = [&](MenuHandler::TCallbackParams& p) {
    if (p.op == MenuHandler::kDraw) {
      EXPECT_NE(p.display, nullptr);
      return draws;
    }
    return false;
  };
  Build(TMenuEntries("ROOT", {TMenuEntries("IP Address", {Leaf("IP Edit")})}));
  CountingDisplay counting;
  controller->Draw(1, counting);  // the panel was hidden: painted once
  EXPECT_EQ(counting.clears, 1);
  controller->Draw(1, counting);
  EXPECT_EQ(counting.clears, 1);
  EXPECT_EQ(counting.updates, 2);
  // Once the callback declines, the view paints the rows itself again, so the clear count rises
  // from 1 to 2.
  draws = false;
  controller->Draw(1, counting);
  EXPECT_EQ(counting.clears, 2);
  // Hidden again: the first draw paints the panel over the callback.
  controller->HideView();
  draws = true;
  controller->Draw(1, counting);
  EXPECT_EQ(counting.clears, 3);
}

TEST_F(MenuViewTest, TheScreenDumpListsTheRowsOfEachDisplayAsJson) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  // The four entries cover a plain label, quotes that need escaping, a hidden entry that must be
  // left out, and the single byte e9, which must come out as a two-byte UTF-8 character for the
  // JSON to be valid.
  Build(TMenuEntries("ROOT", {Box("Roles"), Box("Say \"hi\""), Box("Gone").SetHidden(), Box("R\xe9gie")}));
  controller->DispatchScroll(0, 1);
  std::ostringstream out;
  controller->DumpScreen(out);
  EXPECT_EQ(out.str().find('\n'), std::string::npos);  // compact
  EXPECT_EQ(test_support::Jq("keys", out.str()), "[\"screen_0\"]");
  EXPECT_EQ(test_support::Jq(".screen_0 | map(.label)", out.str()), "[\"Roles\",\"Say \\\"hi\\\"\",\"R\u00e9gie\"]");
  EXPECT_EQ(test_support::Jq(".screen_0 | map(.selected)", out.str()), "[false,true,false]");

  // A read-only list marks no row; a board of two displays lists level 1 too.
  MenuViewController two(3, 2);
  TMenuEntries info("Info", nullptr);
  info.children = {Leaf("a"), Leaf("b")};
  info.selectionMode = 0;
  ASSERT_TRUE(two.AddMenuTree(factory, 3, TMenuEntries("TWO", {info})));
  {
    std::lock_guard<MenuLock> guard(two.GetMenuLock());
    two.GetManager_nolock().SetCurrentMenuTree("TWO");
  }
  std::ostringstream both;
  two.DumpScreen(both);
  // Display 0 lists the single entry Info, which is highlighted, and display 1 lists its two
  // read-only rows: true, then false twice.
  EXPECT_EQ(test_support::Jq("[.screen_0[].selected, .screen_1[].selected]", both.str()), "[true,false,false]");
}

}  // namespace
