/*
 * Tests the program level control: key presses, limit changes and dimming go in, and the tests
 * read back the stored setting, the levels shown and the commands sent for connections 3 and 4.
 * Time is a plain counter that the fixture moves, so the repeat of a held key is checked to the
 * millisecond without waiting. Each test starts at level 15 within 0 to 29, with both clients and
 * a program conference set and the records emptied, so it sees its own calls only.
 */
#include "ui/audio/programlevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyset_fakes.h"

namespace {

using keyset_test::FakeActivity;
using keyset_test::FakeVoiceClient;
using keyset_test::Log;
using Presence::ConferenceKey;

const ConferenceKey kProgram(65536);

struct Settings : IProgramLevelSettings {
  int32_t GetProgramLevel() const override { return level; }
  void SetProgramLevel(int32_t l) override { level = l; }
  int32_t GetProgramMinimumVolume() const override { return minimum; }
  void SetProgramMinimumVolume(int32_t v) override { minimum = v; }
  int32_t GetProgramMaximumVolume() const override { return maximum; }
  void SetProgramMaximumVolume(int32_t v) override { maximum = v; }
  int32_t level = 15, minimum = 0, maximum = 29;
};

struct Display : IProgramLevelDisplay {
  void ShowProgramLevel(int l) override { shown.push_back(l); }
  std::vector<int> shown;
};

struct Clients : IProgramClientManager {
  explicit Clients(Log& l) : log(l) {}
  bool SetConferenceVolume(int32_t c, const ConferenceKey& k, uint16_t v, bool abs) override {
    // An absolute volume gives a line such as "volume 3 65536 10000". A relative one gets a
    // suffix, so it fails every exact comparison.
    return log.Add("volume ", c, " ", k.GetId(), " ", v, abs ? "" : " relative");
  }
  bool SetDimLevel(int32_t c, const ConferenceKey& k, uint16_t v) override {
    return log.Add("dim ", c, " ", k.GetId(), " ", v);
  }
  Log& log;
};

// A one-shot timer on the test's own millisecond clock.
struct Timer : IProgramScrollTimer {
  // The due time is absolute: arming 50 ms at time 400 gives 450, and arming again replaces it. -1
  // stands for not armed.
  void Arm(int ms) override { due = now + ms; }
  void Stop() override { due = -1; }
  bool IsArmed() const override { return due >= 0; }
  int64_t now = 0, due = -1;
};

class ProgramLevelTest : public testing::Test {
 protected:
  ProgramLevelTest() {
    auto t = std::make_unique<Timer>();
    // The control takes over the timer below; this plain pointer stays valid only as long as the
    // control lives.
    timer = t.get();
    control = std::make_unique<CAppProgramLevelControl>(keys, display, settings, clients, std::move(t));
    // The clients have to come before the level, because without a primary client a new level is
    // ignored.
    control->SetVoiceClients(primary, secondary);
    control->ProgramLevelSetValue(settings.level);
    control->SetProgramConference(kProgram);
    log.Clear();
    display.shown.clear();
  }
  // Runs the fake clock forward in 1 ms steps, firing the timer when due.
  void Advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      ++timer->now;
      if (timer->due >= 0 && timer->now >= timer->due) {
        // Cleared before the call because the handler may arm the timer again; clearing afterwards
        // would wipe the new due time. With 1 ms steps a timer armed this way still fires at its
        // exact time within the same Advance.
        timer->due = -1;
        control->OnScrollTimer();
      }
    }
  }
  std::vector<std::string> Volumes(int32_t connection) { return log.With("volume " + std::to_string(connection)); }

  Log log;
  FakeActivity keys;
  Display display;
  Settings settings;
  Clients clients{log};
  std::shared_ptr<FakeVoiceClient> primary = std::make_shared<FakeVoiceClient>(3, 100, log);
  std::shared_ptr<FakeVoiceClient> secondary = std::make_shared<FakeVoiceClient>(4, 100, log);
  Timer* timer = nullptr;
  // Declared last, so it is destroyed before the fakes it refers to.
  std::unique_ptr<CAppProgramLevelControl> control;
};

TEST_F(ProgramLevelTest, AShortPressStepsOnceAndALateTimerEventChangesNothing) {
  control->Up();
  // Well short of the first repeat at 450 ms, so the press itself gives the only step, from 15 to
  // 16.
  Advance(399);
  control->OnKeyReleased();
  EXPECT_EQ(control->GetLevel(), 16);
  EXPECT_EQ(settings.level, 16);
  EXPECT_FALSE(timer->IsArmed());
  const auto percent = std::to_string(CVolumeTables::GetPercentValue(16));
  EXPECT_EQ(log.With("volume"), (std::vector<std::string>{"volume 3 65536 " + percent, "volume 4 65536 " + percent}));
  // A firing queued before the release arrives afterwards: no new round of
  // the level view, no re-arming.
  const size_t shown = display.shown.size();
  control->OnScrollTimer();
  EXPECT_EQ(display.shown.size(), shown);
  EXPECT_FALSE(timer->IsArmed());
}

TEST_F(ProgramLevelTest, HoldingRepeatsAfter400MsEvery50MsAndStopsAtTheMaximum) {
  settings.level = 18;
  control->ProgramLevelSetValue(18);
  control->Limiter().SetMaximum(20);
  EXPECT_EQ(settings.maximum, 20);
  control->Up();
  EXPECT_EQ(control->GetLevel(), 19);
  // The timer ticks every 50 ms. The ticks at 50 to 400 only wait; the ninth, at 450, makes the
  // first repeated step, from 19 to 20. The ticks of the next 500 ms find the maximum of 20 and
  // leave the level there.
  Advance(449);
  EXPECT_EQ(control->GetLevel(), 19);  // eight ticks of waiting
  Advance(1);
  EXPECT_EQ(control->GetLevel(), 20);
  Advance(500);
  EXPECT_EQ(control->GetLevel(), 20);
  control->OnKeyReleased();
  EXPECT_EQ(settings.level, 20);
  EXPECT_EQ(display.shown.back(), 20);
}

TEST_F(ProgramLevelTest, WithBothKeysHeldDownWins) {
  control->Up();
  control->Down();
  // The two presses cancel out, 15 to 16 and back to 15. The repeats at 450, 500, 550 and 600 ms
  // then all go down, which leaves 11.
  Advance(450 + 50 * 3);
  EXPECT_EQ(control->GetLevel(), 15 - 4);
}

TEST_F(ProgramLevelTest, LimitChangesMoveTheLevelAndSendIt) {
  control->Limiter().SetMaximum(10);
  EXPECT_EQ(control->GetLevel(), 10);
  EXPECT_EQ(settings.level, 10);
  EXPECT_EQ(settings.maximum, 10);
  EXPECT_EQ(Volumes(3).back(), "volume 3 65536 " + std::to_string(CVolumeTables::GetPercentValue(10)));
  log.Clear();
  control->Limiter().SetMaximum(29);  // raising the maximum leaves the level
  control->Limiter().SetMinimum(12);
  EXPECT_EQ(control->GetLevel(), 12);
  EXPECT_EQ(settings.minimum, 12);
  // A single line shows that raising the maximum sent nothing; only the minimum, which pushed the
  // level from 10 to 12, did.
  EXPECT_EQ(Volumes(3).size(), 1u);
}

TEST_F(ProgramLevelTest, UpAtTheTopStillStoresShowsAndSends) {
  control->ProgramLevelSetValue(29);
  log.Clear();
  // The level is already at the maximum of 29, so the step is cut off, yet the full round of
  // showing and sending runs once.
  control->Up();
  EXPECT_EQ(control->GetLevel(), 29);
  EXPECT_EQ(display.shown.back(), 29);
  EXPECT_EQ(Volumes(3), (std::vector<std::string>{"volume 3 65536 10000"}));
}

TEST_F(ProgramLevelTest, DimmingSendsTheLoweredTableAndUndimmingTheNormalOne) {
  control->ProgramLevelSetValue(29);
  log.Clear();
  // Dimming leaves the level itself alone: 12 lowers what is sent for level 29 from 10000 to 2512,
  // and undimming can send the 10000 of the unchanged level again. Both clients are served, the
  // primary first.
  control->SetDimLevel(12, kProgram);
  control->UnSetDimLevel(kProgram);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dim 3 65536 2512", "dim 4 65536 2512", "volume 3 65536 10000",
                                                 "volume 4 65536 10000"}));
}

TEST_F(ProgramLevelTest, WithoutAPrimaryClientNothingChanges) {
  // A secondary client alone is not enough: keys and direct setting are both ignored, and no
  // repeat timer starts.
  control->SetVoiceClients(nullptr, secondary);
  control->Up();
  control->Down();
  control->ProgramLevelSetValue(3);
  EXPECT_EQ(control->GetLevel(), 15);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(display.shown.empty());
  EXPECT_FALSE(timer->IsArmed());
}

TEST_F(ProgramLevelTest, WithoutASecondaryClientOnlyThePrimaryHearsTheLevel) {
  control->SetVoiceClients(primary, nullptr);
  control->Down();
  // The total equals the count for connection 3, so connection 4 received nothing.
  EXPECT_EQ(log.With("volume").size(), 1u);
  EXPECT_EQ(Volumes(3).size(), 1u);
}

}  // namespace
