/*
 * Runs a table of front panel key codes through PostFrontPanelButton and checks the event handed
 * to the callback. A posted key must give exactly one urgent UI event with the expected id,
 * subclass and data word. A refused key must return false and never reach the callback.
 */
#include "application/frontpanelbuttons.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "twfc/fcevent.h"

namespace {

// Input triple and expected event; the last three fields are not read when posted is false.
struct ButtonCase {
  int32_t key;
  int32_t keyset;
  int32_t value;
  bool posted;
  int eventId;
  // For buttons, 1 goes with a nonzero value and 2 with zero, so key 66 gives 1 for value 5 and 2
  // for value 0. Key 70 uses 3 instead.
  int32_t subclass;
  // Carries the value only for key 70, sign included: -2 stays -2. The other keys leave it 0.
  int32_t word;
};

// Every key code with its event, the per-keyset keys on each keyset, and the
// combinations that post nothing.
const ButtonCase kCases[] = {
    {60, 0, 1, true, fcEventUI::dplShift, 1, 0},
    {61, 0, 0, true, fcEventUI::dplMenu, 2, 0},
    {62, 0, 1, true, fcEventUI::dplTalkAnnouncer, 1, 0},
    {63, 0, 1, true, fcEventUI::dplTalkAll, 1, 0},
    {64, 0, 1, true, fcEventUI::dplRMK, 1, 0},
    {65, 1, 1, true, fcEventUI::dplCall1, 1, 0},
    {65, 4, 1, true, 77, 1, 0},
    {66, 1, 1, true, fcEventUI::dplTalk1, 1, 0},
    {66, 2, 1, true, 72, 1, 0},
    {66, 2, 0, true, 72, 2, 0},
    {66, 4, 5, true, fcEventUI::dplTalk4, 1, 0},
    {67, 1, 1, true, fcEventUI::dplEnc1Button, 1, 0},
    {67, 3, 0, true, 76, 2, 0},
    {68, 0, 1, true, fcEventUI::dplEncMainButton, 1, 0},
    {69, 0, 1, true, fcEventUI::dplEncAuxButton, 1, 0},
    {70, 1, 4, true, fcEventUI::dplEnc1, 3, 4},
    {70, 3, -2, true, 88, 3, -2},
    {70, 4, 0, true, fcEventUI::dplEnc4, 3, 0},
    {71, 0, 1, true, fcEventUI::dplHSSelectInput, 1, 0},
    {72, 0, 1, true, fcEventUI::dplMicOn, 1, 0},
    {73, 0, -1, true, fcEventUI::dplEncMain, 1, 0},
    {73, 0, 0, true, fcEventUI::dplEncMain, 2, 0},
    {74, 9, 1, true, fcEventUI::dplEncAux, 1, 0},
    // Nothing: a keyset outside 1 to 4 where one is needed, unknown codes.
    {65, 5, 1, false, 0, 0, 0},
    {66, 0, 1, false, 0, 0, 0},
    {67, -1, 1, false, 0, 0, 0},
    {70, 5, 3, false, 0, 0, 0},
    {59, 1, 1, false, 0, 0, 0},
    {75, 1, 1, false, 0, 0, 0},
    {-66, 1, 1, false, 0, 0, 0},
};

TEST(FrontPanelButtons, EachKeyCodePostsItsUrgentInputEventOrNothing) {
  for (const ButtonCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " keyset " << c.keyset << " value " << c.value);
    std::vector<std::unique_ptr<fcEvent>> posted;
    std::vector<bool> urgent;
    const bool result = PostFrontPanelButton(c.key, c.keyset, c.value, [&](fcEvent* event, bool isUrgent) {
      // Takes ownership of the raw event, so it is freed at the end of each case.
      posted.emplace_back(event);
      urgent.push_back(isUrgent);
    });
    EXPECT_EQ(c.posted, result);
    if (!c.posted) {
      EXPECT_TRUE(posted.empty());
      continue;
    }
    ASSERT_EQ(1u, posted.size());
    EXPECT_TRUE(urgent[0]);
    EXPECT_EQ(fcEvent::CLASS_UI, posted[0]->GetEventClass());
    EXPECT_EQ(c.eventId, posted[0]->getKey());
    // GetData2 and GetData are read through fcEventUI, so the event's real type is checked before
    // they are used.
    const auto* ui = dynamic_cast<const fcEventUI*>(posted[0].get());
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(c.subclass, ui->GetData2());
    EXPECT_EQ(c.word, ui->GetData());
  }
}

}  // namespace
