/*
 * Drives the network pages through their callback slots, without a display, and checks the state
 * they leave behind. For the address editor, Op sends kDraw to load a value, kApply to enter or
 * finish a step and kScroll to change it; the fake settings supply the values and record what is
 * saved. An edit lives in the page until it is saved, left or dropped by a settings update. The
 * last test checks which menu branches apply for each interface status, both in a built tree and
 * when the branches are not built at all.
 */
#include "ui/pages/networkpages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menutrees.h"

namespace {

using namespace menu_test;

// The static values are plain fields and the live ones are fixed addresses in another range, so a
// test can tell from the text alone which source the editor used. Each setter logs its call with a
// prefix before storing the value, so applied shows which setters ran and in what order.
class FakeNetworkSettings : public INetworkAddressSettings {
 public:
  bool IsDHCPEnabled() override { return dhcp; }
  std::string GetStaticIPAddress() override { return staticIp; }
  std::string GetStaticNetmask() override { return staticMask; }
  std::string GetStaticGateway() override { return staticGw; }
  void SetStaticIPAddress(const std::string& a) override { applied.push_back("ip " + a), staticIp = a; }
  void SetStaticNetmask(const std::string& m) override { applied.push_back("mask " + m), staticMask = m; }
  void SetStaticGateway(const std::string& g) override { applied.push_back("gw " + g), staticGw = g; }
  std::string GetIPAddress() override { return "192.168.7.33"; }
  std::string GetNetmask() override { return "255.255.0.0"; }
  std::string GetGateway() override { return "192.168.7.1"; }

  bool dhcp = false;
  std::string staticIp = "192.168.1.20";
  std::string staticMask = "255.255.255.0";
  std::string staticGw = "192.168.1.1";
  std::vector<std::string> applied;
};

class NetworkConfigMenuTest : public testing::Test {
 protected:
  // Passes the address of the slot, because the page tells its callbacks apart by slot. A kDraw
  // without a display still loads the editor, so tests send it first, as a real repaint would.
  bool Op(const MenuCallback& slot, int op, int argument = 0) {
    MenuHandler::TCallbackParams params;
    params.op = op;
    params.argument = argument;
    return page.Invoke(&slot, params);  // no display: the editor state is what counts
  }
  FakeNetworkSettings settings;
  NetworkConfigMenu page{settings};
};

TEST_F(NetworkConfigMenuTest, WithDhcpTheEditorShowsTheLiveValueReadOnly) {
  settings.dhcp = true;
  Op(menucb::NetworkConfigMenu::EditIPCb, MenuHandler::kDraw);
  EXPECT_EQ(page.GetEditor().GetValue(), "192.168.7.33");
  EXPECT_EQ(page.GetEditor().GetTitle(), "[DHCP Enabled]");
  // Neither entering the editor nor scrolling may lead out of the read-only state while DHCP is
  // on, and no setter may be called.
  Op(menucb::NetworkConfigMenu::EditIPCb, MenuHandler::kApply, 1);
  Op(menucb::NetworkConfigMenu::EditIPCb, MenuHandler::kScroll, 1);
  EXPECT_EQ(page.GetEditor().GetState(), CIPEntryComponent::kReadOnly);
  EXPECT_TRUE(settings.applied.empty());
}

TEST_F(NetworkConfigMenuTest, AnEditSurvivesRepaintsUntilASettingsUpdate) {
  const MenuCallback& mask = menucb::NetworkConfigMenu::EditMaskCb;
  Op(mask, MenuHandler::kDraw);
  EXPECT_TRUE(page.GetEditor().IsMaskMode());
  Op(mask, MenuHandler::kApply, 1);  // changing the mask
  Op(mask, MenuHandler::kScroll, -1);
  EXPECT_EQ(page.GetEditor().GetText(), "255.255.254.0");
  Op(mask, MenuHandler::kDraw);
  EXPECT_EQ(page.GetEditor().GetText(), "255.255.254.0");
  // The update alone does not show in the editor; the next kDraw reloads the stored mask. The edit
  // was never saved, so that is still 255.255.255.0.
  page.OnNetworkSettingsUpdate();
  Op(mask, MenuHandler::kDraw);
  EXPECT_EQ(page.GetEditor().GetText(), "255.255.255.0");

  // Leaving drops the edit too.
  Op(mask, MenuHandler::kApply, 1), Op(mask, MenuHandler::kScroll, -1);
  // No kDraw follows here: leaving must restore the stored text by itself.
  EXPECT_TRUE(Op(mask, MenuHandler::kCursor, 0));
  EXPECT_EQ(page.GetEditor().GetText(), "255.255.255.0");
}

TEST_F(NetworkConfigMenuTest, TheSubscribedPageHearsTheSettingsUpdate) {
  CUIExecutableEvents executables;
  const MenuCallback& mask = menucb::NetworkConfigMenu::EditMaskCb;
  // The test above calls the update method directly; here it has to arrive as a posted event,
  // which the page hears only after subscribing.
  page.Subscribe();
  Op(mask, MenuHandler::kDraw);
  Op(mask, MenuHandler::kApply, 1);
  Op(mask, MenuHandler::kScroll, -1);
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiNetworkSettingsUpdate), false);
  // The UI thread's queue runs in order: once this has run, so has the update.
  std::string done;
  // Without this wait the draw below could run before the event was handled and would still find
  // 255.255.254.0.
  ASSERT_TRUE(CallOnUIThread([] { return std::string("done"); }, 5000, done));
  Op(mask, MenuHandler::kDraw);
  EXPECT_EQ(page.GetEditor().GetText(), "255.255.255.0");
}

TEST_F(NetworkConfigMenuTest, SavedValuesReachTheirSetter) {
  const MenuCallback& gw = menucb::NetworkConfigMenu::EditGatewayCb;
  // Follows one full edit of 192.168.1.1. The positions form a ring of the groups and Save, so one
  // step back from the first group lands on Save and a second on the last group.
  Op(gw, MenuHandler::kDraw);
  EXPECT_FALSE(page.GetEditor().IsMaskMode());
  Op(gw, MenuHandler::kApply, 1);     // choose a group
  Op(gw, MenuHandler::kScroll, -1);   // before the first: Save
  Op(gw, MenuHandler::kScroll, -1);   // back to the last group
  Op(gw, MenuHandler::kApply, 1);     // change it
  // A fast turn counts three times: 253 * 3 = 759, and 1 + 759 = 760, which wraps within 0 to 255
  // to 760 - 512 = 248.
  Op(gw, MenuHandler::kScroll, 253);  // fast: 759 on from 1 is 248
  Op(gw, MenuHandler::kApply, 1);     // done
  Op(gw, MenuHandler::kScroll, 1);    // Save
  Op(gw, MenuHandler::kApply, 1);
  // Comparing the whole log also proves that saving the gateway calls neither the address nor the
  // mask setter.
  EXPECT_EQ(settings.applied, std::vector<std::string>{"gw 192.168.1.248"});
}

// Visibility of the two "Networking" branches and of "Powerline" by link.
TEST_F(MenuFixture, NetworkingBranchesFollowTheLinkType) {
  auto* mode = new NetworkingModeMenu(true);
  factory.Add(mode);
  MenuController controller;
  ModelMenuEntry* root = Tree(
      controller,
      TMenuEntries(
          "ROOT", {TMenuEntries("Networking", &menucb::NetworkingModeMenu::SettingsApplicableCb, {Leaf("Preferences")}),
                   TMenuEntries("Networking", &menucb::NetworkingModeMenu::InfoApplicableCb, {Leaf("IP Address")}),
                   TMenuEntries("Powerline", &menucb::NetworkingModeMenu::PowerlineApplicableCb)}));
  ASSERT_EQ(root->Children().size(), 3u);
  struct Row {
    int status;
    bool settings, info, powerline;
  };
  // In every row exactly one of the two Networking branches applies, so the user sees a single
  // entry of that name. Status 1 is the one that selects the info branch, and status 2 the one
  // that hides Powerline.
  const Row rows[] = {{0, true, false, true}, {1, false, true, true}, {2, true, false, false}, {3, true, false, true}};
  for (const Row& row : rows) {
    mode->OnInterfaceStatus(row.status);
    std::vector<bool> shown;
    for (ModelMenuEntry* node : root->Children()) {
      MenuHandler::TCallbackParams params;
      params.op = MenuHandler::kRefresh;
      params.pEntry = node;
      // Two entries share the label Networking, so the slot is chosen by position among the
      // children. Invoke returns whether the slot was handled; the visibility itself comes back in
      // params.applicable.
      const MenuCallback* slot = node == root->Children()[0]   ? &menucb::NetworkingModeMenu::SettingsApplicableCb
                                 : node == root->Children()[1] ? &menucb::NetworkingModeMenu::InfoApplicableCb
                                                               : &menucb::NetworkingModeMenu::PowerlineApplicableCb;
      EXPECT_TRUE(mode->Invoke(slot, params));
      shown.push_back(params.applicable);
    }
    EXPECT_EQ(shown, (std::vector<bool>{row.settings, row.info, row.powerline})) << "status " << row.status;
  }

  // Without the Ethernet branch neither "Networking" is built.
  MenuFactory other;
  // With false the page leaves both Networking slots without entries. Adding the tree still
  // succeeds, and only Powerline remains under the root.
  other.Add(new NetworkingModeMenu(false));
  MenuController second;
  ASSERT_TRUE(second.AddMenuTree(
      other, 3,
      TMenuEntries("ROOT2", {TMenuEntries("Networking", &menucb::NetworkingModeMenu::SettingsApplicableCb),
                             TMenuEntries("Networking", &menucb::NetworkingModeMenu::InfoApplicableCb),
                             TMenuEntries("Powerline", &menucb::NetworkingModeMenu::PowerlineApplicableCb)})));
  std::lock_guard<MenuLock> guard(second.GetMenuLock());
  second.GetManager_nolock().SetCurrentMenuTree("ROOT2");
  EXPECT_EQ(second.GetManager_nolock().GetCurrentMenu()->Children().size(), 1u);
}

}  // namespace
