/*
 * Checks how a MenuFactory registers and finds pages, how a page's answers shape the nodes built
 * from its records, and how a dynamic page adds entries under its parents at run time. Pages go
 * into the factory first, since building a tree needs the page that claims a record's callback.
 * That page gets a kQuery call while a node is built, and later actions reach it as kApply. The
 * factory owns the pages, so the raw pointers held by the tests are good while it lives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/trace_capture.h"

namespace {

using namespace menu_test;

// A page that counts its own destruction.
class CountedPage : public MenuHandler {
 public:
  explicit CountedPage(int* destroyed) : m_destroyed(destroyed) {}
  ~CountedPage() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

// Pages are keyed by their C++ type, so another object of the same type is refused. Add takes
// ownership either way: the refused page is deleted at once (count 1) and the kept one with the
// factory (count 2), which is why the counter lives outside the block.
TEST(MenuFactoryTest, ASecondPageOfARegisteredTypeIsLoggedAndDeleted) {
  int destroyed = 0;
  {
    MenuFactory factory;
    auto* first = new CountedPage(&destroyed);
    factory.Add(first);
    TraceCapture trace;
    factory.Add(new CountedPage(&destroyed));
    EXPECT_TRUE(trace.Contains("ERROR: MenuFactory::Add [pMenuHandler was already present]."));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(factory.Size(), 1u);
    EXPECT_EQ(factory.Find(typeid(CountedPage)), first);
    EXPECT_TRUE(factory.IsRegistered(typeid(CountedPage)));
    EXPECT_FALSE(factory.IsRegistered(typeid(StubPage<9>)));
  }
  EXPECT_EQ(destroyed, 2);  // the factory owned the first
}

TEST(MenuFactoryTest, FindHandlerByCallback) {
  MenuFactory factory;
  auto* leaf = new StubPage<1>({&kLeafCb});
  auto* other = new StubPage<2>({&kOtherCb, &kLeafCb});
  factory.Add(leaf);
  factory.Add(other);
  // An empty record has no page, one with children but no callback falls to the shared default
  // page, and a callback that neither page bound gives null. Both pages bind kLeafCb, so the order
  // of Add decides there.
  EXPECT_EQ(factory.FindHandler(TMenuEntries()), nullptr);
  EXPECT_EQ(factory.FindHandler(TMenuEntries("box", {Leaf("a")})), &MenuFactory::Default());
  EXPECT_EQ(factory.FindHandler(Leaf("a")), leaf);  // the first that claims it
  EXPECT_EQ(factory.FindHandler(TMenuEntries("o", &kOtherCb)), other);
  EXPECT_EQ(factory.FindHandler(TMenuEntries("d", &kDynamicCb)), nullptr);
  EXPECT_FALSE(MenuFactory::Default().HandlesCallback(&kLeafCb));
}

using MenuHandlerTest = MenuFixture;

// One node per keyset uses each callback, told apart by value.
TEST_F(MenuHandlerTest, ActionOnFansOutByValue) {
  const TMenuEntries root("ROOT", {TMenuEntries("Keyset 1", {Leaf("Latching", 0), TMenuEntries("Off", &kOtherCb, 0)}),
                                   TMenuEntries("Keyset 2", {Leaf("Latching", 1), TMenuEntries("Off", &kOtherCb, 1)})});
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, root);
  ModelMenuEntry* k1 = tree->Children()[0];
  ModelMenuEntry* k2 = tree->Children()[1];
  page->answer = [](MenuHandler::TCallbackParams& p) {
    p.state = 2;
    return p.op == MenuHandler::kApply;
  };
  page->calls.clear();

  // Value 1 matches just the Off entry of keyset 2. That entry becomes both current and cursor of
  // its list, and the state set by the answer is stored in the node.
  page->ActionOn(&kOtherCb, 1);
  ASSERT_EQ(page->calls.size(), 1u);
  EXPECT_EQ(page->calls[0].value, 1);
  EXPECT_EQ(page->calls[0].argument, 1);
  EXPECT_EQ(k2->currentId, k2->Children()[1]->GetId());
  EXPECT_EQ(k2->cursorId, k2->Children()[1]->GetId());
  EXPECT_EQ(k2->Children()[1]->state, 2);
  EXPECT_EQ(k1->currentId, k1->Children()[0]->GetId());  // untouched

  page->calls.clear();
  page->ActionOn(&kOtherCb);
  ASSERT_EQ(page->calls.size(), 2u);
  EXPECT_EQ(page->calls[0].value, 0);  // ascending ids: keyset 1 first
  EXPECT_EQ(page->calls[1].value, 1);
  EXPECT_EQ(k1->currentId, k1->Children()[1]->GetId());

  page->calls.clear();
  page->ActionOn(&kDynamicCb);  // no node uses it
  EXPECT_TRUE(page->calls.empty());

  // Clearing a selection leaves the callback alone.
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  // Clearing needs a match too: Off in keyset 1 has kOtherCb, so its list drops current and cursor
  // to 0, while asking for kLeafCb on the Off of keyset 2 gives false and changes nothing.
  EXPECT_TRUE(page->ClearMenuSelectionOnMatch_nolock(k1->Children()[1]->GetId(), MenuHandler::Matcher(&kOtherCb)));
  EXPECT_FALSE(page->ClearMenuSelectionOnMatch_nolock(k2->Children()[1]->GetId(), MenuHandler::Matcher(&kLeafCb)));
  EXPECT_TRUE(page->calls.empty());
  EXPECT_EQ(k1->currentId, 0u);
  EXPECT_EQ(k1->cursorId, 0u);
  EXPECT_EQ(k2->currentId, k2->Children()[1]->GetId());
}

// The _nolock form asserts that the caller holds the menu lock, and the plain form takes it
// itself, so calling the plain one under a guard dies as well. Each statement runs in a child
// process, which leaves the lock and the trace mask here unchanged.
TEST_F(MenuHandlerTest, TheNoLockFormsRequireTheMenuLock) {
  MenuController controller;
  Tree(controller, TMenuEntries("ROOT", {Leaf("a")}));
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        page->ActionOn_nolock(&kLeafCb);
      },
      "ActionOn_nolock without the menu lock");
  // And the lock is never taken twice by one thread.
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        std::lock_guard<MenuLock> guard(controller.GetMenuLock());
        page->ActionOn(&kLeafCb);
      },
      "menu lock taken twice");
}

TEST_F(MenuHandlerTest, GetValueOfParentDuringTheQuery) {
  std::vector<std::vector<int>> seen;
  page->answer = [&](MenuHandler::TCallbackParams& p) {
    if (p.op == MenuHandler::kQuery) {
      // ROOT is at index 3, so index 9 runs past it and yields ROOT's value, which happens to be 9
      // as well.
      seen.push_back({p.GetValueOfParent(0), p.GetValueOfParent(1), p.GetValueOfParent(2), p.GetValueOfParent(9)});
      // Text counts differently from values: index 0 is the parent's text here, where
      // GetValueOfParent(0) is the record's own value.
      EXPECT_EQ(p.GetTextOfParent(0), "Keyset 2");
    }
    return true;
  };
  const TMenuEntries root("ROOT", {TMenuEntries("Keysets", {TMenuEntries("Keyset 2", {Leaf("Name", 5)}, 2)}, 7)}, 9);
  MenuController controller;
  Tree(controller, root);
  // The record's own value, its future parent's, the grandparent's, and at
  // the root the walk stops there.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<int>{5, 2, 7, 9}));

  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  ModelMenuEntry* name = controller.GetManager_nolock().GetCurrentMenu()->Children()[0]->Children()[0]->Children()[0];
  MenuHandler::TCallbackParams p = name->MakeParams(MenuHandler::kRefresh, 0);
  EXPECT_EQ(p.GetValueOfParent(0), 5);
  EXPECT_EQ(p.GetValueOfParent(1), 2);
}

TEST_F(MenuHandlerTest, TheQueryDecidesTextChildrenAndApplicability) {
  page->answer = [](MenuHandler::TCallbackParams& p) {
    if (p.op != MenuHandler::kQuery) return false;
    // Names are compared before the "!" is added, but the log and the labels show the edited text.
    // Clearing applicable drops the entry, while clearing buildChildren keeps it and leaves out x
    // and y.
    if (p.text == "skip") p.applicable = false;
    if (p.text == "flat") p.buildChildren = false;
    p.text += "!";
    return true;
  };
  const TMenuEntries root("ROOT", {Leaf("skip"), TMenuEntries("flat", &kLeafCb, {Leaf("x"), Leaf("y")}), Leaf("z")});
  TraceCapture trace;
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, root);
  EXPECT_TRUE(trace.Contains("ModelMenuEntry::menu skip! is not applicable, skipping"));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_EQ(Labels(*tree), (std::vector<std::string>{"flat!", "z!"}));
  EXPECT_TRUE(tree->Children()[0]->Children().empty());
}

// ---- Dynamic pages --------------------------------------------------------------

class DynamicPageTest : public MenuFixture {
 protected:
  void Build(const TMenuEntries& root) {
    dynamic = new StubDynamicPage(controller, {&kDynamicCb});
    // The page has to be in the factory before the tree is built, or the kDynamicCb records would
    // find no page to register them as parents.
    factory.Add(dynamic);
    tree = Tree(controller, root);
  }
  ModelMenuEntry* Node(unsigned id) {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    return ModelMenuEntry::GetById(id);
  }

  MenuController controller;
  StubDynamicPage* dynamic = nullptr;
  ModelMenuEntry* tree = nullptr;
};

TEST_F(DynamicPageTest, ARemovedParentIsDroppedAtTheNextAddEntry) {
  Build(TMenuEntries(
      "ROOT", {TMenuEntries("Left", &kDynamicCb).SetDynamic(), TMenuEntries("Right", &kDynamicCb).SetDynamic()}));
  const unsigned left = tree->Children()[0]->GetId();
  const unsigned right = tree->Children()[1]->GetId();
  EXPECT_EQ(dynamic->GetParentIds(), (std::vector<unsigned>{left, right}));
  // The page keeps the id of the removed node until the next AddEntry finds no node for it and
  // drops it. "Conf 1" then lands under Right alone, so one id comes back.
  controller.RemoveEntry(left);
  EXPECT_EQ(dynamic->GetParentIds().size(), 2u);  // not before the next AddEntry

  TraceCapture trace;
  LabelDelegate conf("Conf 1");
  const std::vector<unsigned> added = dynamic->AddEntry(conf);
  EXPECT_TRUE(
      trace.Contains("DynamicMenuHandler::AddEntry: Removing reference to removed parent " + std::to_string(left)));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(dynamic->GetParentIds(), (std::vector<unsigned>{right}));
  EXPECT_EQ(Labels(*Node(right)), (std::vector<std::string>{"Conf 1"}));
}

TEST_F(DynamicPageTest, EntriesGetCopiesOfTheTemplatesAndTheirDynamicChildrenAreQueued) {
  // The parent's static children become the template of every entry; one
  // of them is a dynamic parent itself.
  Build(TMenuEntries(
      "ROOT", {TMenuEntries("Stations", &kDynamicCb, {Leaf("Info"), TMenuEntries("Channels", &kDynamicCb).SetDynamic()})
                   .SetDynamic()}));
  const unsigned stations = tree->Children()[0]->GetId();
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    EXPECT_TRUE(tree->Children()[0]->Children().empty());  // moved out as templates
  }
  LabelDelegate a("Station A");
  const std::vector<unsigned> added = dynamic->AddEntry(a);
  ASSERT_EQ(added.size(), 1u);
  ModelMenuEntry* entry = Node(added[0]);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(Labels(*entry), (std::vector<std::string>{"Info", "Channels"}));
  const unsigned channels = entry->Children()[1]->GetId();
  EXPECT_EQ(dynamic->GetParentIds(), (std::vector<unsigned>{stations, channels}));

  // The next item reaches both: the station list and the new channel list.
  LabelDelegate b("B");
  // The two ids are B as a station and B as a channel of Station A. The new station has a Channels
  // list of its own, but that one is not offered the item in the same call.
  EXPECT_EQ(dynamic->AddEntry(b).size(), 2u);
  EXPECT_EQ(Labels(*Node(channels)), (std::vector<std::string>{"B"}));

  dynamic->ClearEntries();
  EXPECT_TRUE(Node(stations)->Children().empty());
  EXPECT_EQ(Node(channels), nullptr);
}

TEST_F(DynamicPageTest, IndexedEntriesSortByIndex) {
  Build(TMenuEntries("ROOT", {TMenuEntries("Roles", &kDynamicCb).SetDynamic()}));
  const unsigned roles = tree->Children()[0]->GetId();
  for (unsigned index : {3u, 1u, 2u}) {
    // Labels fall as the index rises: 3 gives "Role 7" and 1 gives "Role 9". Neither the order of
    // adding (7, 9, 8) nor the order of labels (7, 8, 9) can therefore pass for the order of
    // index.
    LabelDelegate role("Role " + std::to_string(10 - index));
    dynamic->AddEntry(role, index);
  }
  EXPECT_EQ(Labels(*Node(roles)), (std::vector<std::string>{"Role 9", "Role 8", "Role 7"}));
  // Added now, unsorted, to one parent.
  TMenuEntries record("Last", &kDynamicCb);
  // The result is the new entry's id, or 0 when the parent id matches no node, as with 999999
  // below.
  EXPECT_NE(dynamic->AddEntryNow(roles, record, {}), 0u);
  EXPECT_EQ(Labels(*Node(roles)).back(), "Last");
  EXPECT_EQ(dynamic->AddEntryNow(999999, record, {}), 0u);
}

}  // namespace
