/*
 * Checks how opto inputs become key events and how relay changes are announced. Recorders take the
 * place of the event posters: one for the keys, handed to Init, and one for the relays, set on
 * CRelays by the fixture. An opto event goes through the handler, which caches its value, asks the
 * role for the actions and posts one event for each action that has a key. The postpone tests
 * share static state in CRelays, so every block they open must be closed again.
 */
#include "ui/keysets/optosrelays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twfc/fcevent.h"
#include "twfc/fctrace.h"

namespace {

using Posted = std::vector<std::vector<int>>;

struct Recorder {
  // The poster keeps a pointer to this recorder, so the recorder has to outlive every post made
  // through it.
  OptosRelaysIO::EventPoster Poster() {
    return [this](int id, int value, int kind) { posted.push_back({id, value, kind}); };
  }
  Posted posted;
};

// Stands in for the role's assignment. The index counts from 0, so fcEventUI::dplOpto2 asks for
// index 1.
std::vector<ZEL::gpio_state> Actions(int opto) {
  if (opto == 1) return {ZEL::GPIO_TALK1, ZEL::GPIO_SA_KEY};
  if (opto == 0) return {ZEL::GPIO_CALL2, ZEL::GPIO_MIC, ZEL::GPIO_HSET};
  return {};
}

class RelaysTest : public testing::Test {
 protected:
  void SetUp() override { CRelays::SetPosterForTests(relays.Poster()); }
  // The poster is static and points into this fixture, so it is removed before the fixture goes
  // away.
  void TearDown() override { CRelays::SetPosterForTests(nullptr); }
  Recorder relays;
};

TEST_F(RelaysTest, TwoOptosSubscribeTheirEventsOnlyAndInitAnnouncesTheRelays) {
  OptosRelaysIO io(2);
  Recorder keys;
  io.Init(Actions, keys.Poster());
  EXPECT_EQ(io.SubscribedEvents(), (std::vector<int>{fcEventUI::dplOpto1, fcEventUI::dplOpto2}));
  // Both inputs start at 1, the idle level; an active opto reports 0.
  EXPECT_EQ(io.Handler()->CacheRead(), (std::vector<int>{1, 1}));
  EXPECT_EQ(relays.posted, (Posted{{fcEventUI::gpioConfigEvent, 0, 0}}));
}

TEST_F(RelaysTest, ABeltpackWithoutOptosSubscribesNothingAndCachesNothing) {
  OptosRelaysIO io(0);
  io.Init(Actions, Recorder().Poster());
  EXPECT_TRUE(io.SubscribedEvents().empty());
  EXPECT_TRUE(io.Handler()->CacheRead().empty());
}

TEST_F(RelaysTest, AnOptoPressesTheKeysItsRoleAssigns) {
  OptosRelaysIO io(2);
  Recorder keys;
  io.Init(Actions, keys.Poster());
  // Opto 2 active: talk 1 with the opto index in the second byte; the
  // stand-alone key code presses nothing.
  io.Handler()->OnOptoEvent(fcEventUI(fcEventUI::dplOpto2, 0, 4));
  // The value is the opto index shifted by 8 bits plus the level: (1 << 8) + 0 = 256. For the
  // first opto at level 1 below it is (0 << 8) + 1 = 1.
  EXPECT_EQ(keys.posted, (Posted{{fcEventUI::dplTalk1, 256, 4}}));
  EXPECT_EQ(io.Handler()->CacheRead(), (std::vector<int>{1, 0}));
  keys.posted.clear();
  io.Handler()->OnOptoEvent(fcEventUI(fcEventUI::dplOpto1, 1, 4));
  EXPECT_EQ(keys.posted,
            (Posted{{fcEventUI::dplCall2, 1, 4}, {fcEventUI::dplMicOn, 1, 4}, {fcEventUI::dplHSSelectInput, 1, 4}}));
}

TEST(OptoActions, CodesMapToTheirKeyEvents) {
  // Codes outside the known range, such as 0, 14 and -1, fall back to 60, the result that 9, 11
  // and 12 also give.
  const std::vector<std::pair<int, int>> table = {{1, 68},  {2, 69}, {3, 71},  {4, 72},  {5, 74},  {6, 75},
                                                  {7, 77},  {8, 78}, {9, 60},  {10, 61}, {11, 60}, {12, 60},
                                                  {13, 62}, {0, 60}, {14, 60}, {-1, 60}};
  for (const auto& row : table) EXPECT_EQ(OptoActionEventId(row.first), row.second) << "code " << row.first;
}

TEST_F(RelaysTest, APostponeBlockAnnouncesOnce) {
  CRelays::postponeGPO_UpdateEvent();
  CRelays::SendGPO_UpdateEvent();
  CRelays::SendGPO_UpdateEvent();
  EXPECT_TRUE(relays.posted.empty());
  // The static call only reports whether an announcement was held back and closes the block; it
  // posts nothing, so its caller has to. The second block had no request and reports false.
  EXPECT_TRUE(CRelays::didPostponeGPO_UpdateEvent());
  CRelays::postponeGPO_UpdateEvent();
  EXPECT_FALSE(CRelays::didPostponeGPO_UpdateEvent());
  EXPECT_TRUE(relays.posted.empty());

  // The role update's bracket sends the postponed announcement itself.
  CRelays control;
  IRelayUpdateControl& bracket = control;
  bracket.PostponeGpoUpdateEvent();
  CRelays::SendGPO_UpdateEvent();
  bracket.DidPostponeGpoUpdateEvent();
  // An empty bracket must stay silent, so the two brackets together leave a single post.
  bracket.PostponeGpoUpdateEvent();
  bracket.DidPostponeGpoUpdateEvent();
  EXPECT_EQ(relays.posted, (Posted{{fcEventUI::gpioConfigEvent, 0, 0}}));
}

using RelaysDeathTest = RelaysTest;

TEST_F(RelaysDeathTest, BrokenBlocksAndForeignOptosAreFatal) {
  // The statement runs in a child process, so neither the full trace mask nor the broken block
  // state reaches the other tests. The text is matched against what the child writes to its error
  // output.
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        CRelays::didPostponeGPO_UpdateEvent();
      },
      "isInPostPoneBlock == true");
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        CRelays::postponeGPO_UpdateEvent();
        CRelays::postponeGPO_UpdateEvent();
      },
      "isInPostPoneBlock == false");
  // With one opto the only valid index is 0, so index 1 is the first that must fail.
  OptosRelaysIO::OptoHandler handler(1, Actions, Recorder().Poster());
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        handler.CacheWrite(1, 0);
      },
      "optoIndex < N");
}

}  // namespace
