/*
 * Exercises the menu model: label order, node ids, the current and cursor child of a list,
 * sorting, refresh, reset and deletion. The fixture's Tree turns a TMenuEntries record tree into
 * ModelMenuEntry nodes inside a controller, and stub pages answer the callbacks those nodes raise,
 * which steers the outcome. The tests read the nodes under the controller's menu lock. Calls that
 * build, refresh, clear or reset are made with no guard held, so a guard sits in a block that ends
 * before such a call or comes after the last one. In currentId, cursorId and topId, 0 stands for
 * no child.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/trace_capture.h"

namespace {

using namespace menu_test;

// Digit runs compare as numbers and other characters by their code, so "Conf 2" precedes "Conf 10"
// although '2' is above '1', "007" equals "7", and "B" precedes "a". The numbers in the last row
// do not fit in 64 bits, so digit runs cannot be parsed into an integer of that size.
TEST(MenuLabelOrder, NaturalCompare) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"Conf 2", "Conf 10", -1},
      {"Conf 10", "Conf 2", 1},
      {"Conf 10", "Conf 10", 0},
      {"Conf 007", "Conf 7", 0},
      {"a1", "ab", -1},
      {"ab", "a1", 1},
      {"Conf", "Conf 1", -1},
      {"", "a", -1},
      {"B", "a", -1},
      {"x99y", "x100", -1},
      {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NaturalCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  // The label order lowers first: Conf 2 < Conf 10 < conf 11 < Conference.
  EXPECT_TRUE(MenuLabelLess("Conf 2", "Conf 10"));
  EXPECT_TRUE(MenuLabelLess("Conf 10", "conf 11"));
  // This pair shows the lowering: by raw codes 'c' follows 'C' and the result would be false. Once
  // lowered, the labels first differ at ' ' against 'e'.
  EXPECT_TRUE(MenuLabelLess("conf 11", "Conference"));
  EXPECT_FALSE(MenuLabelLess("b", "A"));
}

class MenuNodes : public MenuFixture {
 protected:
  // For the tests whose StubDynamicPage needs a controller at construction; the others create a
  // local one.
  MenuController controller_;
};

TEST_F(MenuNodes, IdsAreNeverReused) {
  MenuController controller;
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  // Starting at 0 makes the first pass also prove that a real id is above the "no child" value.
  unsigned previous = 0;
  for (int i = 0; i < 3; ++i) {
    auto* node = new ModelMenuEntry(nullptr, "n", nullptr, page, nullptr);
    const unsigned id = node->GetId();
    EXPECT_GT(id, previous);
    EXPECT_EQ(ModelMenuEntry::GetById(id), node);
    EXPECT_EQ(page->GetIds().count(id), 1u);
    // Deletion has to remove the id from the global lookup and from the page's set, or a later
    // lookup would return a dangling pointer.
    delete node;
    EXPECT_EQ(ModelMenuEntry::GetById(id), nullptr);
    EXPECT_EQ(page->GetIds().count(id), 0u);
    previous = id;
  }
  EXPECT_NE(previous, ModelMenuEntry::kCurrentRootId);
}

TEST_F(MenuNodes, TheFirstNodeOfTheProcessIsOne) {
  // Ids come from a counter shared by the whole process. No live nodes is not proof of a fresh
  // counter, since deleted nodes used up ids too, hence the second condition.
  if (ModelMenuEntry::LiveCount() != 0 || testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
    GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  }
  ModelMenuEntry node(nullptr, "first", nullptr, page, nullptr);
  EXPECT_EQ(node.GetId(), 1u);
}

// Which child of a choice list is current, and where the cursor is.
TEST_F(MenuNodes, CurrentChildRules) {
  std::vector<std::string> reportCurrent;
  // The lambda holds reportCurrent by reference, so each case must fill it before Tree builds the
  // nodes and the page is queried.
  page->answer = [&](MenuHandler::TCallbackParams& p) {
    for (const std::string& label : reportCurrent) {
      if (p.op == MenuHandler::kQuery && p.text == label) p.current = true;
    }
    return true;
  };
  struct Case {
    const char* name;
    std::vector<std::string> reported;
    int defaultIndex;  // -1 none
    int expected;
  };
  const Case cases[] = {
      {"neither: the first child", {}, -1, 0},
      {"the default-selected record", {}, 2, 2},
      {"the query wins over the default", {"b"}, 2, 1},
      {"the first one reported wins", {"b", "c"}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reportCurrent = c.reported;
    std::vector<TMenuEntries> kids = {Leaf("a"), Leaf("b"), Leaf("c")};
    if (c.defaultIndex >= 0) kids[c.defaultIndex].SetDefaultSelected();
    TMenuEntries list("List", nullptr);
    list.children = kids;
    MenuController controller;
    ModelMenuEntry* tree = Tree(controller, TMenuEntries("ROOT", {list}));
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    const ModelMenuEntry* node = tree->Children()[0];
    EXPECT_EQ(node->currentId, node->Children()[c.expected]->GetId());
    EXPECT_EQ(node->cursorId, node->currentId);
    // A list of containers gets only a cursor.
    EXPECT_EQ(tree->currentId, 0u);
    EXPECT_EQ(tree->cursorId, node->GetId());
  }
}

TEST_F(MenuNodes, SortedRunTimeEntriesFollowTheStaticOnes) {
  auto* dynamic = new StubDynamicPage(controller_, {&kDynamicCb});
  factory.Add(dynamic);
  ModelMenuEntry* tree = Tree(controller_, TMenuEntries("ROOT", {TMenuEntries("Channels", &kDynamicCb).SetDynamic()}));
  // A sort start of 1 keeps the first entry in place, as a channel list
  // keeps its "None".
  {
    // Added first and without a sort request. Sorted with the rest it would land last, because 'n'
    // follows 'c'.
    TMenuEntries none("None", &kLeafCb);
    ASSERT_NE(dynamic->AddEntryNow(tree->Children()[0]->GetId(), none, {}), 0u);
  }
  // The labels arrive in descending order, so the expected result can only come from sorting, and
  // from numeric sorting at that: plain text order would put "Conf 10" before "Conf 2".
  for (const char* label : {"Conf 10", "Conf 2", "Conf 1"}) {
    LabelDelegate d(label, false, 1);
    dynamic->AddEntry(d);
  }
  std::lock_guard<MenuLock> guard(controller_.GetMenuLock());
  const ModelMenuEntry* channels = tree->Children()[0];
  EXPECT_EQ(Labels(*channels), (std::vector<std::string>{"None", "Conf 1", "Conf 2", "Conf 10"}));
  EXPECT_TRUE(channels->sortedChildren);
  EXPECT_EQ(channels->sortStart, 1u);
}

TEST_F(MenuNodes, HidingTheCursorNodeLeavesTheParentWithoutCursor) {
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, TMenuEntries("ROOT", {TMenuEntries("L", {Leaf("a"), Leaf("b")})}));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  ModelMenuEntry* list = tree->Children()[0];
  ModelMenuEntry* a = list->Children()[0];
  // "a" already has the cursor as the first child. Setting topId and clearing dirty by hand makes
  // sure the checks below see changes caused by the hiding.
  list->topId = a->GetId();
  list->dirty = false;
  a->SetVisible(false);
  EXPECT_EQ(list->cursorId, 0u);
  EXPECT_EQ(list->topId, 0u);
  EXPECT_EQ(list->currentId, 0u);
  EXPECT_TRUE(list->dirty);
  // Hiding another child leaves the cursor.
  list->Children()[1]->Select();
  // "a" is shown again first so that the next call is a real change from visible to hidden.
  a->SetVisible(true);
  a->SetVisible(false);
  EXPECT_EQ(list->cursorId, list->Children()[1]->GetId());
}

TEST_F(MenuNodes, ARenameReSortsTheSiblingsOnlyWithAMask) {
  auto* dynamic = new StubDynamicPage(controller_, {&kDynamicCb});
  factory.Add(dynamic);
  std::map<unsigned, std::string> renames;
  dynamic->answer = [&](MenuHandler::TCallbackParams& p) {
    if (p.op == MenuHandler::kRefresh && renames.count(p.pEntry->GetId())) p.text = renames[p.pEntry->GetId()];
    return true;
  };
  ModelMenuEntry* tree = Tree(controller_, TMenuEntries("ROOT", {TMenuEntries("List", &kDynamicCb).SetDynamic()}));
  std::vector<unsigned> ids;
  for (const char* label : {"b", "c", "d"}) {
    LabelDelegate d(label);
    ids.push_back(dynamic->AddEntry(d)[0]);
  }
  const ModelMenuEntry* list = tree->Children()[0];
  // With mask 0 the third entry takes its new label but keeps its place: b, c, a.
  renames[ids[2]] = "a";
  EXPECT_TRUE(controller_.RefreshEntry(ids[2], 0));
  {
    std::lock_guard<MenuLock> guard(controller_.GetMenuLock());
    EXPECT_EQ(Labels(*list), (std::vector<std::string>{"b", "c", "a"}));
  }
  // With mask 1 the whole list is sorted, so the earlier rename moves into place as well: b, 0, a
  // becomes 0, a, b.
  renames[ids[1]] = "0";
  EXPECT_TRUE(controller_.RefreshEntry(ids[1], 1));
  std::lock_guard<MenuLock> guard(controller_.GetMenuLock());
  EXPECT_EQ(Labels(*list), (std::vector<std::string>{"0", "a", "b"}));
}

TEST_F(MenuNodes, RefreshCopiesBackWhatThePageReports) {
  page->answer = [](MenuHandler::TCallbackParams& p) {
    if (p.op != MenuHandler::kRefresh) return false;
    if (p.text == "b") {
      p.text = "B";
      p.current = true;
      p.state = 2;
      p.fontType = 1;
    }
    if (p.text == "c") p.applicable = false;
    return true;
  };
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, TMenuEntries("ROOT", {TMenuEntries("L", {Leaf("a"), Leaf("b"), Leaf("c")})}));
  // Refreshing the root id reaches nodes two levels down. The second call finds nothing to change:
  // "B" no longer matches "b", and "c" is already hidden. It also leaves b current although the
  // page no longer reports it.
  EXPECT_TRUE(controller.RefreshEntry(ModelMenuEntry::kCurrentRootId, 0));
  EXPECT_FALSE(controller.RefreshEntry(ModelMenuEntry::kCurrentRootId, 0));  // nothing changes the second time
  EXPECT_FALSE(controller.RefreshEntry(123456789, 0));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  const ModelMenuEntry* list = tree->Children()[0];
  const ModelMenuEntry* b = list->Children()[1];
  EXPECT_EQ(b->GetLabel(), "B");
  EXPECT_EQ(b->state, 2);
  EXPECT_EQ(b->fontType, 1);
  EXPECT_EQ(list->currentId, b->GetId());
  EXPECT_EQ(list->cursorId, b->GetId());
  EXPECT_FALSE(list->Children()[2]->IsVisible());
}

TEST_F(MenuNodes, ResetToDefaultMovesListCursorsAndLeavesChoiceValues) {
  const TMenuEntries root(
      "ROOT", {TMenuEntries("Settings", {TMenuEntries("Gain", {Leaf("high"), Leaf("low").SetDefaultSelected()})})
                   .SetDefaultSelected(),
               TMenuEntries("Info", {Leaf("x")})});
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, root);
  ModelMenuEntry* settings = tree->Children()[0];
  ModelMenuEntry* gain = settings->Children()[0];
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    // Both selections move off the defaults, so the reset has something to undo in the root and
    // something to leave alone in the choice list.
    gain->Children()[0]->Select();  // the user chose "high"
    tree->Children()[1]->Select();
    tree->topId = tree->Children()[1]->GetId();
  }
  TraceCapture trace;
  controller.ResetToDefault();
  EXPECT_TRUE(trace.Contains("MenuManager::ResetToDefault() Setting default for Menu 'Settings' for parent 'ROOT'"));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_EQ(tree->cursorId, settings->GetId());
  EXPECT_EQ(tree->currentId, settings->GetId());
  EXPECT_EQ(tree->topId, 0u);
  EXPECT_EQ(gain->currentId, gain->Children()[0]->GetId());  // still "high"
}

TEST_F(MenuNodes, TheCreatedNotificationDecidesTheDefaultMark) {
  // Returning true for kCreated lets p.current replace the record's default mark, in both
  // directions: Settings loses its mark and Info gains one. The two containers carry kLeafCb so
  // that this page is asked about them.
  page->answer = [](MenuHandler::TCallbackParams& p) {
    if (p.op != MenuHandler::kCreated) return false;
    p.current = p.text == "Info";  // the page moves the default
    return true;
  };
  const TMenuEntries root("ROOT", {TMenuEntries("Settings", &kLeafCb, {Leaf("a")}).SetDefaultSelected(),
                                   TMenuEntries("Info", &kLeafCb, {Leaf("x")})});
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, root);
  controller.ResetToDefault();
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_FALSE(tree->Children()[0]->defaultMark);
  EXPECT_TRUE(tree->Children()[1]->defaultMark);
  EXPECT_EQ(tree->cursorId, tree->Children()[1]->GetId());
}

TEST_F(MenuNodes, DeletingChildrenTellsThePageAndEmptiesTheMap) {
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, TMenuEntries("ROOT", {TMenuEntries("L", {Leaf("a"), Leaf("b")})}));
  // Drops the calls made while building, so the count below covers the deletion alone. ClearEntry
  // removes the two children and keeps "L" itself, hence live - 2.
  page->calls.clear();
  const size_t live = ModelMenuEntry::LiveCount();
  controller.ClearEntry(tree->Children()[0]->GetId());
  EXPECT_EQ(page->CallsOf(MenuHandler::kDestroyed).size(), 2u);
  EXPECT_EQ(ModelMenuEntry::LiveCount(), live - 2);
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_TRUE(tree->Children()[0]->Children().empty());
  EXPECT_EQ(page->GetIds().size(), 0u);
}

}  // namespace
