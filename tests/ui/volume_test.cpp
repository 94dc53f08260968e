/*
 * Pins down the numbers behind the volume controls: the gain tables and their attenuated variants,
 * the limiter that keeps a step between two bounds, and the encoder that turns rotation events
 * into steps. Tables are indexed by step, 0 for silence up to 29 for the loudest. The limiter
 * tells a delegate when a bound moves. Encoder events go through the event manager and arrive
 * later, so that test waits on an atomic count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "keyset_fakes.h"
#include "support/wait.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/encoder.h"
#include "ui/keysets/volumetables.h"

namespace {

TEST(VolumeTables, NormalTableVectors) {
  const VolumeTableRow* normal = CVolumeTables::NormalTable();
  EXPECT_EQ(normal[29].gain, 32767);
  EXPECT_EQ(normal[29].percentValue, 10000);
  EXPECT_EQ(normal[1].gain, 61);
  EXPECT_EQ(normal[1].percentValue, 18);
  // percentValue is in hundredths of a percent of full gain: 13890 of 32767 is 42.39 %, stored as
  // 4239.
  EXPECT_EQ(normal[15].gain, 13890);
  EXPECT_EQ(normal[15].percentValue, 4239);
  EXPECT_EQ(normal[17].barSegment, 2u);
  // A step past the table gives the value of the last row, unlike the dimmed lookup, which gives 0
  // for step 30.
  EXPECT_EQ(CVolumeTables::GetPercentValue(40), 10000);
}

TEST(VolumeTables, StepZeroOfEveryTableIsSilent) {
  for (int attenuation : {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 80}) {
    const VolumeTableRow* table = CVolumeTables::GetTableForAttenuation(attenuation);
    EXPECT_EQ(table[0].gain, 0) << attenuation;
    EXPECT_EQ(table[0].percentValue, 0) << attenuation;
    // The top row carries the attenuation itself: the table for 6 ends at -6 dB.
    EXPECT_FLOAT_EQ(table[29].dB, -static_cast<float>(attenuation)) << attenuation;
  }
}

TEST(VolumeTables, SixDbTable) {
  const VolumeTableRow* table = CVolumeTables::GetTableForAttenuation(6);
  // -6 dB is a factor of 0.5012, and 32767 times that is 16422.
  EXPECT_EQ(table[29].gain, 16422);
  EXPECT_EQ(table[29].percentValue, 5012);
}

TEST(VolumeTables, AttenuationClasses) {
  const auto percentIn = [](int attenuation, int step) {
    return static_cast<int>(CVolumeTables::GetTableForAttenuation(attenuation)[step].percentValue);
  };
  struct Case {
    int step, attenuation, table;
  };
  // The dimmed lookup is coarser than the set of tables: 23 uses the table for 18 although one for
  // 21 exists, and 3 uses the normal one. 100 still gets the table for 80, but 128 counts as no
  // attenuation.
  const Case cases[] = {{15, 7, 6},   {15, 80, 80}, {15, 100, 80}, {15, 128, 0}, {15, 3, 0},
                        {15, 12, 12}, {15, 23, 18}, {15, 79, 24},  {29, 6, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(CVolumeTables::GetDimmedPercentValue(c.step, c.attenuation), percentIn(c.table, c.step))
        << c.step << " at " << c.attenuation;
  }
  EXPECT_EQ(CVolumeTables::GetDimmedPercentValue(30, 0), 0);
  // Guards the rows above: if these two values were equal, a wrong choice between the tables for 6
  // and 0 would go unnoticed at step 15.
  EXPECT_NE(percentIn(6, 15), percentIn(0, 15));
}

TEST(VolumeTables, TableForAttenuation) {
  EXPECT_FLOAT_EQ(CVolumeTables::GetTableForAttenuation(9)[29].dB, -9.0f);
  // No nearest match here: 10 has no table and gives the normal one, whereas the dimmed lookup
  // takes 7 to the table for 6.
  EXPECT_EQ(CVolumeTables::GetTableForAttenuation(10), CVolumeTables::NormalTable());
}

// Both callbacks append to one list, so a test sees the order of minimum and maximum notices too.
class RecordingLimiterDelegate : public CVolumeLimiterDelegate {
 public:
  void OnMinimumLimitChanged(int m) override { calls.push_back("min " + std::to_string(m)); }
  void OnMaximumLimitChanged(int m) override { calls.push_back("max " + std::to_string(m)); }
  std::vector<std::string> calls;
};

TEST(VolumeLimiter, Limits) {
  CVolumeLimiter limiter(nullptr, 5, 20);
  EXPECT_EQ(limiter.Limit(3), 5);
  EXPECT_EQ(limiter.Limit(25), 20);
  EXPECT_EQ(limiter.Limit(12), 12);
  // Bounds outside the table are pulled in to 0 and 29.
  CVolumeLimiter outOfRange(nullptr, -1, 40);
  EXPECT_EQ(outOfRange.Limit(-3), 0);
  EXPECT_EQ(outOfRange.Limit(35), 29);
}

TEST(VolumeLimiter, LimitsFollowEachOther) {
  RecordingLimiterDelegate delegate;
  CVolumeLimiter limiter(&delegate, 10, 29);
  // A maximum below the minimum drags the minimum down with it, and the dragged bound is reported
  // first: "min 4", then "max 4".
  limiter.SetMaximum(4);
  EXPECT_EQ(limiter.GetMinimum(), 4);
  EXPECT_EQ(limiter.GetMaximum(), 4);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"min 4", "max 4"}));
  delegate.calls.clear();
  // The same in the other direction: from 4 and 4, a minimum of 12 lifts the maximum, which is
  // reported first.
  limiter.SetMinimum(12);
  EXPECT_EQ(limiter.GetMaximum(), 12);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"max 12", "min 12"}));
}

class CountingEncoder : public CAppEncoder {
 public:
  using CAppEncoder::CAppEncoder;
  void OnButtonActive() override {}
  void OnButtonInactive() override {}
  // The count goes last: a test that waits for it then reads the step.
  void OnEncoderEvent(int steps) override {
    last.store(steps);
    turns.fetch_add(1);
  }
  std::atomic<int> turns{0};
  std::atomic<int> last{0};
};

TEST(AppEncoder, TurnsFollowTheRotationId) {
  keyset_test::FakeActivity activity;
  auto encoder = std::make_shared<CountingEncoder>(activity, fcEventUI::dplEnc1Button, fcEventUI::dplEnc1);
  EXPECT_EQ(encoder->GetLevel(), 10);
  EXPECT_EQ(encoder->GetIndex(), 0u);
  encoder->Enable();
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::dplEnc1, -2), false);
  ASSERT_TRUE(WaitFor([&] { return encoder->turns.load() == 1; }));
  EXPECT_EQ(encoder->last.load(), -2);

  encoder->SetEventIds(fcEventUI::dplEnc2Button, fcEventUI::dplEnc2);
  EXPECT_EQ(encoder->GetIndex(), 1u);
  EXPECT_EQ(encoder->GetEventId(), fcEventUI::dplEnc2Button);
  // The old id is deaf now: a turn there, then one on the new id; only the
  // second arrives.
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::dplEnc1, 5), false);
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::dplEnc2, 3), false);
  // Waiting for at least 2 also ends if the old id were still heard; a last step of 5 instead of 3
  // would then give it away.
  ASSERT_TRUE(WaitFor([&] { return encoder->turns.load() >= 2; }));
  EXPECT_EQ(encoder->turns.load(), 2);
  EXPECT_EQ(encoder->last.load(), 3);
  encoder->Disable();
}

}  // namespace
