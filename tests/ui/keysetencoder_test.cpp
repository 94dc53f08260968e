/*
 * Turns and pushes keyset encoders and checks the level, the mute state, the stored settings and
 * the requests that result. A test fills in the levels and minimums, then calls Build(), then
 * creates and enables an encoder, which takes its stored level at that point. Both keysets share
 * channel 5, so a change on keyset 0 should also show up as a "k1" line in the log.
 */
#include "ui/keysets/keysetencoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keyset_fixture.h"
#include "support/trace_capture.h"
#include "twfc/fcevent.h"

namespace {

using keyset_test::KeysetFixture;
using Lines = std::vector<std::string>;

// Keysets 0 and 1 share role channel 5; each gets a keyset encoder.
class EncoderTest : public KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    settings.channels[0] = {5};
    settings.channels[1] = {5};
    station.Add(5);
  }
  void TearDown() override {
    // Encoders keep a keyset and a list pointer from the fixture, so they go before it does.
    for (auto& e : encoders) e->Disable();
    encoders.clear();
    KeysetFixture::TearDown();
  }
  std::shared_ptr<CAppKeysetEncoder> Encoder(unsigned index) {
    // Button ids lie three apart and rotation ids one apart: index 1 gets dplEnc1Button + 3 and
    // dplEnc1 + 1.
    auto e = std::make_shared<CAppKeysetEncoder>(nullptr, activity, &K(index), list.get(),
                                                 fcEventUI::dplEnc1Button + 3 * static_cast<int>(index),
                                                 fcEventUI::dplEnc1 + static_cast<int>(index));
    encoders.push_back(e);
    return e;
  }
  void Push(CAppKeysetEncoder& e) {
    e.OnKeyEvent(fcEventUI(e.GetEventId(), 0, 1));
    e.OnKeyEvent(fcEventUI(e.GetEventId(), 1, 2));
  }
  std::vector<std::shared_ptr<CAppKeysetEncoder>> encoders;
};

TEST_F(EncoderTest, RoleMinimumBlocksMute) {
  settings.minimums[0] = 5;
  Build();
  auto e = Encoder(0);
  e->Enable();
  log.Clear();
  Push(*e);
  // With a minimum of 5 the push may not silence the keyset; it sends an unmute instead.
  EXPECT_FALSE(K(0).IsMuted());
  EXPECT_EQ(log.With("mute"), Lines{});
  EXPECT_EQ(log.With("unmute"), Lines{"unmute 7 5"});
}

TEST_F(EncoderTest, PushTogglesMuteAndTurnWhileMutedResendsIt) {
  Build();
  auto e = Encoder(0);
  e->Enable();
  log.Clear();
  Push(*e);
  EXPECT_TRUE(K(0).IsMuted());
  EXPECT_EQ(log.With("mute "), Lines{"mute 7 5"});
  EXPECT_TRUE(settings.GetKeysetMute(0));
  EXPECT_EQ(log.With("k1 encoderMute"), Lines{"k1 encoderMute 1"});  // the channel follows
  log.Clear();
  const int level = e->GetLevel();
  // While muted, a turn of 2 repeats the mute request and leaves the level alone.
  e->OnEncoderEvent(2);
  EXPECT_EQ(log.With("mute "), Lines{"mute 7 5"});
  EXPECT_EQ(e->GetLevel(), level);
  EXPECT_TRUE(log.With("volume").empty());
}

TEST_F(EncoderTest, RaisingTheMinimumAboveTheLevelUnmutesAndSetsIt) {
  settings.levels[0] = 8;
  Build();
  auto e = Encoder(0);
  e->Enable();
  e->SetMute(true);
  log.Clear();
  activity.views.clear();
  // The limiter reports to the keyset; the station's keyset hands it to the
  // encoder.
  e->OnMinimumChanged(12);
  // Level 8 lies below the new minimum of 12, so the keyset is unmuted and raised to exactly 12.
  EXPECT_FALSE(K(0).IsMuted());
  EXPECT_EQ(e->GetLevel(), 12);
  EXPECT_EQ(settings.GetKeysetMinimumVolume(0), 12);
  EXPECT_EQ(log.With("unmute"), Lines{"unmute 7 5"});
  EXPECT_EQ(activity.views.back(), "scroll 0 12 1");
}

TEST_F(EncoderTest, TurnUpToTheMaximumSyncsTheChannel) {
  settings.levels[0] = 28;
  Build();
  auto e = Encoder(0);
  e->Enable();
  log.Clear();
  // 28 + 3 would be 31; the maximum of 29 cuts it, and 29 is sent as volume 10000.
  e->OnEncoderEvent(3);
  EXPECT_EQ(e->GetLevel(), 29);
  EXPECT_EQ(settings.levels[0], 29);
  EXPECT_EQ(log.With("volume"), Lines{"volume 7 5 10000 1"});
  EXPECT_EQ(log.With("k1 level"), Lines{"k1 level 29"});
  log.Clear();
  TraceCapture trace;
  e->OnEncoderEvent(1);
  // The trace shows the requested 29 + 1 = 30, while the level stays at 29 and nothing is sent.
  EXPECT_TRUE(trace.Contains(" No volume change detected30"));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(EncoderTest, StoredLevelIsLimitedAtEnable) {
  settings.levels[0] = 40;
  Build();
  auto e = Encoder(0);
  e->Enable();
  EXPECT_EQ(e->GetLevel(), 29);
  // The limited value is also written back, replacing the stored 40.
  EXPECT_EQ(settings.levels[0], 29);
  EXPECT_EQ(e->GetListenLevelPercent(), 10000);
}

TEST_F(EncoderTest, MenuAndBinauralTakeTheTurns) {
  Build();
  auto e = Encoder(0);
  e->Enable();
  log.Clear();
  activity.views.clear();
  activity.inMenu = true;
  e->OnEncoderEvent(-1);
  activity.inMenu = false;
  activity.mode = CAppKeysetEncoder::kModeBinaural;
  e->OnEncoderEvent(2);
  // The menu turn and the binaural turn reach the activity as view calls; no volume request is
  // logged.
  EXPECT_EQ(activity.views, (Lines{"scroll 0 -1 0", "menuTimeout", "binaural 0 2"}));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(EncoderTest, FlippedEncoderKeepsItsIndex) {
  Build();
  auto e0 = Encoder(0);
  auto e1 = Encoder(1);
  e0->SetFlipped(true);
  e0->SetEventIds(fcEventUI::dplEnc2Button, fcEventUI::dplEnc2);
  e1->SetFlipped(true);
  e1->SetEventIds(fcEventUI::dplEnc1Button, fcEventUI::dplEnc1);
  // Swapping the event ids must not swap the keysets the encoders act on.
  EXPECT_EQ(e0->GetIndex(), 0u);
  EXPECT_EQ(e1->GetIndex(), 1u);
  EXPECT_EQ(e0->GetRotationEventId(), fcEventUI::dplEnc2);
}

}  // namespace
