// Stub menu pages that claim callback slots and record what they are asked,
// and a fixture with a menu controller over them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

namespace menu_test {

// One call a stub page received.
struct Call {
  int op;
  std::string label;
  int value;
  int argument;
};

// A page of its own type (N) that binds the given slots to one function,
// which records the call and hands it to `answer` (false when unset).
template <int N>
class StubPage : public MenuHandler {
 public:
  explicit StubPage(std::vector<const MenuCallback*> slots, int mask = kDefaultOpcodeMask) : MenuHandler(mask) {
    for (const MenuCallback* slot : slots) BindCallback(*slot, &StubPage::Dispatch);
  }
  std::function<bool(TCallbackParams&)> answer;
  std::vector<Call> calls;

  std::vector<Call> CallsOf(int op) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }

 private:
  static bool Dispatch(MenuHandler& handler, TCallbackParams& params) {
    auto& self = static_cast<StubPage&>(handler);
    self.calls.push_back({params.op, params.text, params.extra, params.argument});
    return self.answer ? self.answer(params) : false;
  }
};

// A dynamic page: binds its slots and adds entries through the controller.
class StubDynamicPage : public DynamicMenuHandler {
 public:
  StubDynamicPage(MenuController& controller, std::vector<const MenuCallback*> slots) : DynamicMenuHandler(controller) {
    for (const MenuCallback* slot : slots) BindCallback(*slot, &StubDynamicPage::Dispatch);
  }
  std::function<bool(TCallbackParams&)> answer;

 private:
  static bool Dispatch(MenuHandler& handler, TCallbackParams& params) {
    auto& self = static_cast<StubDynamicPage&>(handler);
    return self.answer ? self.answer(params) : false;
  }
};

// Adds one labelled entry to every parent it is offered.
class LabelDelegate : public DynamicMenuHandler::Delegate {
 public:
  explicit LabelDelegate(std::string label, bool defaultSelected = false, unsigned sortStart = 0)
      : m_label(std::move(label)), m_default(defaultSelected), m_sortStart(sortStart) {}
  bool IsValidParent(TMenuEntries& record) override {
    record.label = m_label;
    record.defaultSelected = m_default;
    return true;
  }
  unsigned GetSortStart(const TMenuEntries&) override { return m_sortStart; }

 private:
  std::string m_label;
  bool m_default;
  unsigned m_sortStart;
};

// Test slots of their own, outside the station's trees.
inline const MenuCallback kLeafCb{"Test::LeafCb"};
inline const MenuCallback kOtherCb{"Test::OtherCb"};
inline const MenuCallback kDynamicCb{"Test::DynamicCb"};

// Labels of a node's children.
inline std::vector<std::string> Labels(const ModelMenuEntry& node) {
  std::vector<std::string> out;
  for (const ModelMenuEntry* child : node.Children()) out.push_back(child->GetLabel());
  return out;
}

// A leaf record with the test callback.
inline TMenuEntries Leaf(const std::string& label, int value = 0) { return TMenuEntries(label, &kLeafCb, value); }

// A factory with a stub page that owns the test slots (and hears cursor
// moves); the process-wide refresh flags start clear.
class MenuFixture : public testing::Test {
 protected:
  void SetUp() override {
    MenuController::ResetRefreshFlagsForTests();
    page = new StubPage<1>({&kLeafCb, &kOtherCb}, MenuHandler::kDefaultOpcodeMask | MenuHandler::kCursor);
    factory.Add(page);
  }
  void TearDown() override { MenuController::ResetRefreshFlagsForTests(); }

  // Adds a tree and makes it current, without starting the refresh thread.
  ModelMenuEntry* Tree(MenuController& controller, const TMenuEntries& root) {
    EXPECT_TRUE(controller.AddMenuTree(factory, 3, root));
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    controller.GetManager_nolock().SetCurrentMenuTree(root.label);
    return controller.GetManager_nolock().GetCurrentMenu();
  }

  MenuFactory factory;
  StubPage<1>* page = nullptr;
};

}  // namespace menu_test
