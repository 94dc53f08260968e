/*
 * Drives the menu key, the virtual mic-on button and the all-talk facade against recording fakes.
 * The menu key tests feed key events in directly and move a fake clock by hand; the reactions
 * arrive on the dispatcher's thread, so those tests wait on atomic counters before they compare.
 * The mic tests read their results right after the call: the fake clients write to one shared log,
 * and the expected value is the exact list of pause and resume calls in order. A mic button has to
 * be enabled before flag changes reach the clients.
 */
#include "ui/keysets/panelbuttons.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "keyset_fakes.h"
#include "support/wait.h"
#include "test_clock.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctimer.h"

namespace {

using Lines = std::vector<std::string>;

// Read by the test while the UI dispatcher writes: atomics only.
class FakeMenuUI : public IMenuKeyUI {
 public:
  void WakeUp(bool) override {}
  bool OnUserActivity() override { return false; }
  bool MenuButtonToggle() override {
    toggles.fetch_add(1);
    return true;
  }
  void ReturnToNormalMode() override { returns.fetch_add(1); }
  void OnHiddenMenuDelay() override { hidden.fetch_add(1); }
  std::atomic<int> toggles{0}, returns{0}, hidden{0};
};

class MenuKeyTest : public testing::Test {
 protected:
  void Press() { facade.Key().OnKeyEvent(fcEventUI(fcEventUI::dplMenu, 0, 1)); }
  void Release() { facade.Key().OnKeyEvent(fcEventUI(fcEventUI::dplMenu, 1, 2)); }
  // Everything posted before has been handled once the inactivity event
  // posted now is.
  bool Drain() {
    // The count is read before posting because the dispatcher may handle the event before
    // PostEvent returns. With 2 returns so far, the wait ends at exactly 3, so nothing else may
    // cause a return to normal mode meanwhile.
    const int before = ui.returns.load();
    fcEventManager::PostEvent(new fcEventUI(fcEventUI::timMenuInactivity), false);
    return WaitFor([&] { return ui.returns.load() == before + 1; });
  }
  FakeMenuUI ui;
  // Declared after ui, which it refers to, so it is destroyed first.
  CAppMenuButton::Facade facade{ui};
};

TEST_F(MenuKeyTest, HoldingFiveSecondsOpensTheHiddenMenuOnce) {
  Press();
  EXPECT_EQ(ui.toggles.load(), 1);
  EXPECT_TRUE(facade.Key().IsHiddenMenuTimerRunning());
  TestClock().AdvanceMs(CAppMenuButton::kHiddenMenuDelayMs);
  FCTimerList::Instance().ProcessDue();
  ASSERT_TRUE(WaitFor([&] { return ui.hidden.load() == 1; }));
  // A second full delay with the key still down shows that the timer does not start again after
  // firing. Drain then makes sure that a second hidden-menu event would have been counted before
  // the last check.
  TestClock().AdvanceMs(CAppMenuButton::kHiddenMenuDelayMs);
  FCTimerList::Instance().ProcessDue();
  Release();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(ui.hidden.load(), 1);
}

TEST_F(MenuKeyTest, AnEarlierReleasePostsNothing) {
  Press();
  TestClock().AdvanceMs(3000);
  Release();
  EXPECT_FALSE(facade.Key().IsHiddenMenuTimerRunning());
  TestClock().AdvanceMs(CAppMenuButton::kHiddenMenuDelayMs);
  FCTimerList::Instance().ProcessDue();
  // An event that must not come cannot be waited for. Once the later inactivity event is handled,
  // a hidden-menu event posted earlier would have been counted too.
  ASSERT_TRUE(Drain());
  EXPECT_EQ(ui.hidden.load(), 0);
}

class FakeMicClient : public IMicOnVoiceClient {
 public:
  FakeMicClient(const char* name, Lines& log) : m_name(name), m_log(log) {}
  bool IsTalkingInAnyConference() const override { return talking; }
  void PauseOutgoingMedia() override { m_log.push_back(std::string("pause ") + m_name); }
  void ResumeOutgoingMedia() override { m_log.push_back(std::string("resume ") + m_name); }
  // Changing this informs nobody; the test has to call UpdateMedia or OnTalkStateChanged
  // afterwards.
  bool talking = false;

 private:
  const char* m_name;
  // Borrowed and shared by both clients, so the log has to outlive them; the tests declare it
  // first.
  Lines& m_log;
};

struct MicCase {
  const char* name;
  bool on, bit3, bit4, primaryTalks, secondaryTalks;
  Lines calls;
};

TEST(MicOn, UpdateMediaTruthTable) {
  // The rows follow one rule: with bit 4 set and either on or bit 3 set, the talking clients
  // resume and the silent ones are left alone. In all other rows the silent clients pause and the
  // talking ones are left alone. The primary comes before the secondary.
  const MicCase cases[] = {
      {"on with media control: talking clients resume", true, false, true, true, false, {"resume p"}},
      {"on, both talk", true, false, true, true, true, {"resume p", "resume s"}},
      {"off with media control: silent clients pause", false, false, true, false, false, {"pause p", "pause s"}},
      {"off, primary talks: only the silent one pauses", false, false, true, true, false, {"pause s"}},
      {"on without media control: silent ones pause", true, false, false, true, false, {"pause s"}},
      {"bit 3 with media control resumes", false, true, true, true, false, {"resume p"}},
      {"bit 3 alone pauses the silent", false, true, false, false, true, {"pause p"}},
  };
  for (const MicCase& c : cases) {
    Lines log;
    keyset_test::FakeActivity activity;
    auto primary = std::make_shared<FakeMicClient>("p", log);
    auto secondary = std::make_shared<FakeMicClient>("s", log);
    auto mic = std::make_shared<CAppVirtualMicOnButton>(activity);
    mic->Enable();
    mic->SetVoiceClients(primary, secondary);
    if (c.on) mic->SetOn();
    if (c.bit3) mic->SetBit3();
    if (c.bit4) mic->SetBit4();
    primary->talking = c.primaryTalks;
    secondary->talking = c.secondaryTalks;
    // Drops whatever the setup calls sent, so the log holds the result of the single UpdateMedia
    // call below.
    log.clear();
    mic->UpdateMedia();
    EXPECT_EQ(log, c.calls) << c.name;
    mic->Disable();
  }
}

TEST(MicOn, FollowsTheTalkState) {
  Lines log;
  keyset_test::FakeActivity activity;
  auto primary = std::make_shared<FakeMicClient>("p", log);
  auto mic = std::make_shared<CAppVirtualMicOnButton>(activity);
  mic->SetBit4();  // before Enable: no media change yet
  EXPECT_TRUE(log.empty());
  mic->Enable();
  mic->SetVoiceClients(primary, nullptr);
  primary->talking = true;
  log.clear();
  mic->OnTalkStateChanged();
  // The two lowest flag bits rise and fall together with the talk, 3 and then 0. The mask keeps
  // the other flags out of the comparison.
  EXPECT_EQ(mic->GetFlags() & 3u, 3u);
  EXPECT_EQ(log, Lines{"resume p"});
  primary->talking = false;
  log.clear();
  mic->OnTalkStateChanged();
  EXPECT_EQ(mic->GetFlags() & 3u, 0u);
  EXPECT_EQ(log, Lines{"pause p"});
  // Forced on: the talk end keeps the mic on.
  mic->SetOn();
  primary->talking = true;
  mic->OnTalkStateChanged();
  primary->talking = false;
  mic->OnTalkStateChanged();
  // Bit 0 was forced on before this talk began, so the end of the talk leaves it; in the round
  // above the talk itself had raised it, and it fell back to 0.
  EXPECT_EQ(mic->GetFlags() & 1u, 1u);
  mic->SetOff();
  EXPECT_EQ(mic->GetFlags() & 7u, 0u);
  mic->Disable();
}

TEST(AllTalk, FacadeStoresTheSetting) {
  keyset_test::FakeSettings settings(2);
  CAppAllTalkButton::Facade facade(settings);
  facade.SetAllTalkOnAllChannels(false);
  EXPECT_FALSE(facade.GetAllTalkOnAllChannels());
  facade.SetAllTalkOnAllChannels(true);
  // Read from the settings directly, not through the facade, so a value merely kept inside the
  // facade would not pass.
  EXPECT_TRUE(settings.allTalkAll);
}

}  // namespace
