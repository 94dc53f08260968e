/*
 * Checks the lines of the version, hardware and voice client pages by reading them through the
 * beltpack's menu tree instead of from the pages. SetUp registers the pages in a factory, adds the
 * tree to the controller and makes it current, after which Labels returns the lines under a path.
 * Counter events go straight to the voice client page, and a timed refresh pass is run before its
 * lines are read again.
 */
#include "ui/pages/infopages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "menu_paths.h"
#include "runtime/threadrole.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

namespace {

class FakeVersion : public ISoftwareVersionSource {
 public:
  std::array<uint32_t, 4> GetRunningVersion() const override { return version; }
  std::array<uint32_t, 4> version{{3, 1, 0, 42}};
};

// The station's menu tree over the information pages, on a simulated board
// (serial SIM00001, board version 1, boot loader "sim").
class InfoPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The refresh flags are reset through a static call and are not tied to this fixture's
    // controller, so they are cleared both before and after each test.
    MenuController::ResetRefreshFlagsForTests();
    RegisterVersionMenus(factory, version);
    counters = RegisterBeltpackInfoMenus(factory);
    ASSERT_TRUE(menus.AddMenuTree(factory, 3, beltpack_top_ref()));
    // The accessor ending in _nolock takes no lock itself, so the menu lock is held here until
    // SetUp returns.
    std::lock_guard<MenuLock> guard(menus.GetMenuLock());
    menus.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
  }
  void TearDown() override { MenuController::ResetRefreshFlagsForTests(); }

  std::vector<std::string> Labels(const std::vector<std::string>& path) { return menu_paths::ChildLabels(menus, path); }

  audio_test::AudioRoot r;
  FakeVersion version;
  // The factory is declared before the controller and so outlives it when the fixture is
  // destroyed.
  MenuFactory factory;
  MenuController menus;
  VoiceClientsInfoMenu* counters = nullptr;
};

TEST_F(InfoPagesTest, VersionAndMainBoardLines) {
  EXPECT_EQ(
      Labels({"Administration", "Software version"}),
      (std::vector<std::string>{"Kestrova 3.1.0.42", "BP: zel-3.1.0.42", "       " + BoardIdentity::GetBootVersion()}));
  EXPECT_EQ(BoardIdentity::GetBootVersion(), "boot-sim");
  EXPECT_EQ(Labels({"Diagnostics", "Hardware", "Main PCB"}),
            (std::vector<std::string>{"Revision: 1", "Serial: SIM00001"}));
}

TEST_F(InfoPagesTest, TheMainClientsCountersAreShownAndFollowedEveryFiveSeconds) {
  const std::vector<std::string> path{"Diagnostics", "Voice Clients", "Main"};
  EXPECT_EQ(Labels(path), (std::vector<std::string>{"CONNECTS: 0", "DISCNCTS: 0", "K_A_MISSED: 0", "K_A_RCVRD: 0"}));
  counters->OnConnected(0);
  counters->OnConnected(0);
  counters->OnDisconnected(0);
  counters->OnKeepAliveMissed(0);
  // Counts are kept per client and the Main page shows client 0. The misses of client 1 and the
  // recovery of client 2 are therefore found through Get further down, not in the lines.
  counters->OnKeepAliveMissed(1);  // another client: not on the main lines
  counters->OnKeepAliveRecovered(2);
  counters->OnConnected(3);  // no such client: ignored
  // The timed refresh is the MenuRefresh thread's work.
  ScopedThreadRole refreshThread(ThreadRole::kMenuRefresh);
  // One pass stands for one second: the first four report no refresh and the fifth does.
  for (int second = 1; second < 5; ++second) EXPECT_FALSE(menus.RunTimedRefreshPass()) << second;
  EXPECT_TRUE(menus.RunTimedRefreshPass());
  EXPECT_EQ(Labels(path), (std::vector<std::string>{"CONNECTS: 2", "DISCNCTS: 1", "K_A_MISSED: 1", "K_A_RCVRD: 0"}));
  EXPECT_EQ(counters->Get(VoiceClientsInfoMenu::kKeepAlivesMissed, 1), 1u);
  EXPECT_EQ(counters->Get(VoiceClientsInfoMenu::kKeepAlivesRecovered, 2), 1u);
  EXPECT_EQ(counters->Get(VoiceClientsInfoMenu::kConnections, 3), 0u);
}

TEST(VersionText, FourNumbersJoinedByDots) {
  EXPECT_EQ(VersionMenuBase::VersionText({{1, 20, 300, 4000}}), "zel-1.20.300.4000");
  EXPECT_EQ(VersionMenuBase::VersionNumbers({{0, 0, 0, 0}}), "0.0.0.0");
}

}  // namespace
