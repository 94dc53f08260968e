/*
 * Sends hand-made press and release events to talk and call keys and checks two records: the
 * requests in the fixture's log and the bytes written to the simulated board's LED and haptic
 * files. The fixture prepares those files and the shared conference first; each key is then built
 * over the same list, enabled and kept so that tear-down can disable it. Tests call Clear() after
 * their setup, so an expectation holds just what the later events caused. Hold times come from a
 * fake clock that moves when a test advances it.
 */
#include "ui/keysets/keysetbuttons.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iolib/cgpo.h"
#include "keyset_fixture.h"
#include "platform/boardio.h"
#include "support/sim_root.h"
#include "test_clock.h"
#include "twfc/fcevent.h"

namespace {

using keyset_test::KeysetFixture;
using Lines = std::vector<std::string>;

// The second value tells the two events apart: 0 for a press, 1 for a release.
fcEventUI Press(int id) { return fcEventUI(id, 0, 1); }
fcEventUI Release(int id) { return fcEventUI(id, 1, 2); }

// Keysets 0 and 1 on conference 5 over the real list and delegate, with the
// LED and haptic files of the simulated board.
class KeysTest : public KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    for (const char* led : {"led_talk_a", "led_talk_b", "led_call_a", "led_call_b"}) {
      for (const char* colour : {"red", "green", "blue"}) {
        root.Write(std::string("/sys/class/twios/") + led + "_" + colour + "/value", "");
      }
    }
    root.Write("/sys/class/twios/haptic/value", "");
    // Fixed before a key is built, because the tests compare literal LED values.
    SetKeyBrightnessChoice(0);
    settings.channels[0] = {5};
    settings.channels[1] = {5};
    station.Add(5);
    Build();
  }
  std::shared_ptr<CFlippableAppTalkButton> TalkKey(int id) {
    // The id goes in twice, so a new key starts unflipped; SetEventId later changes the event it
    // answers to, while its index must stay.
    auto key = std::make_shared<CFlippableAppTalkButton>(activity, *list, id, id);
    key->Enable();
    key->SetAssigned(true);
    keys.push_back(key);
    return key;
  }
  std::shared_ptr<CFlippableAppCallButton> CallKey(int id) {
    auto key = std::make_shared<CFlippableAppCallButton>(activity, *list, id, id);
    key->Enable();
    key->SetCallEnabled(true);
    keys.push_back(key);
    return key;
  }
  void TearDown() override {
    // The keys were built on *list and activity, so they are disabled and dropped before the base
    // fixture goes.
    for (auto& key : keys) key->Disable();
    keys.clear();
    KeysetFixture::TearDown();
  }
  // The red channel values written to an LED ("10" active talk, "1" idle
  // talk; "14" active call, "5" idle call), oldest first.
  static Lines Red(const std::string& led) {
    Lines out;
    const std::string path = "/sys/class/twios/" + led + "_red/value";
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == path) out.push_back(w.bytes);
    }
    return out;
  }
  static Lines Haptic() {
    Lines out;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == "/sys/class/twios/haptic/value") out.push_back(w.bytes);
    }
    return out;
  }
  // Red() and Haptic() filter the entire write history, so the log and the board writes have to be
  // emptied together.
  void Clear() {
    log.Clear();
    platform::ClearSimBoardWritesForTests();
  }

  // Declared before keys and therefore destroyed after them.
  testsupport::SimRoot root;
  std::vector<std::shared_ptr<CAppButton>> keys;
};

// In a join line the last number is the request: 2 asks for talk, 1 for listen. The log is kept
// across both taps, so the pair "join 5 2", "join 5 1" also shows that the first release sent
// nothing.
TEST_F(KeysTest, LatchingTapAndHold) {
  platform::FakeClock& clock = TestClock();
  auto talk = TalkKey(fcEventUI::dplTalk1);
  Clear();
  // A 100 ms tap latches: talk stays on.
  talk->OnKeyEvent(Press(fcEventUI::dplTalk1));
  clock.AdvanceMs(100);
  talk->OnKeyEvent(Release(fcEventUI::dplTalk1));
  EXPECT_EQ(log.With("join"), Lines{"join 5 2"});
  EXPECT_TRUE(talk->IsTalking());
  EXPECT_TRUE(talk->IsLatched());
  EXPECT_EQ(Red("led_talk_a"), Lines{"10"});
  // The next tap releases.
  talk->OnKeyEvent(Press(fcEventUI::dplTalk1));
  talk->OnKeyEvent(Release(fcEventUI::dplTalk1));
  EXPECT_EQ(log.With("join"), (Lines{"join 5 2", "join 5 1"}));
  EXPECT_FALSE(talk->IsTalking());
  EXPECT_EQ(Red("led_talk_a"), (Lines{"10", "1"}));

  // A 1 s hold is momentary.
  Clear();
  talk->OnKeyEvent(Press(fcEventUI::dplTalk1));
  clock.AdvanceMs(1000);
  // Checked while the key is still down: the listen request that follows can come from the release
  // alone.
  EXPECT_EQ(log.With("join"), Lines{"join 5 2"});
  talk->OnKeyEvent(Release(fcEventUI::dplTalk1));
  EXPECT_EQ(log.With("join"), (Lines{"join 5 2", "join 5 1"}));
  EXPECT_FALSE(talk->IsActive());
}

TEST_F(KeysTest, PermanentlyLatchedReleaseKeepsTalking) {
  // The mode is set on keyset 1 but the key belongs to keyset 0; sharing conference 5 must make
  // both permanent.
  list->SetLatching(1, ZEL::PERMANENT);
  ASSERT_TRUE(list->IsPermanentlyLatched(0));
  auto talk = TalkKey(fcEventUI::dplTalk1);
  Clear();
  talk->OnKeyEvent(Press(fcEventUI::dplTalk1));
  TestClock().AdvanceMs(1000);
  talk->OnKeyEvent(Release(fcEventUI::dplTalk1));
  EXPECT_TRUE(talk->IsTalking());
  EXPECT_TRUE(log.With("join 5 1").empty());
  EXPECT_EQ(Red("led_talk_a"), Lines{"10"});
}

TEST_F(KeysTest, SetAssignedReleasesOnlyTheKeyThatTalks) {
  auto a = TalkKey(fcEventUI::dplTalk1);
  auto b = TalkKey(fcEventUI::dplTalk2);
  b->OnKeyEvent(Press(fcEventUI::dplTalk2));
  ASSERT_TRUE(b->IsTalking());
  Clear();
  // Keyset A's latching mode changes while B talks on the same conference.
  a->SetAssigned(false);
  a->SetAssigned(true);
  EXPECT_TRUE(log.With("join").empty());
  EXPECT_TRUE(b->IsTalking());
  EXPECT_TRUE(Red("led_talk_b").empty());
  // The client still records request 2 for the conference, so B's talk survives there too and not
  // just in the key.
  EXPECT_EQ(client->GetConferenceRequest(Presence::ConferenceKey(5)), 2u);

  // The key that talks does release.
  b->SetAssigned(false);
  EXPECT_EQ(log.With("join"), Lines{"join 5 1"});
  EXPECT_FALSE(b->IsTalking());
}

TEST_F(KeysTest, CallKeyInMenuSendsNoCall) {
  auto call = CallKey(fcEventUI::dplCall1);
  activity.inMenu = true;
  Clear();
  call->OnKeyEvent(Press(fcEventUI::dplCall1));
  EXPECT_TRUE(log.With("call").empty());
  EXPECT_EQ(Red("led_call_a"), Lines{"14"});
  // The press in the menu went to the activity and the LED. The release still sends its call-off,
  // which is why a lone "call 7 5 0" is expected.
  call->OnKeyEvent(Release(fcEventUI::dplCall1));
  EXPECT_EQ(activity.calls, (Lines{"0 on", "0 off"}));
  EXPECT_EQ(log.With("call"), Lines{"call 7 5 0"});

  // Outside the menu the press calls.
  activity.inMenu = false;
  Clear();
  call->OnKeyEvent(Press(fcEventUI::dplCall1));
  call->OnKeyEvent(Release(fcEventUI::dplCall1));
  EXPECT_EQ(log.With("call"), (Lines{"call 7 5 1", "call 7 5 0"}));
}

TEST_F(KeysTest, HeldCallKeySendsNothing) {
  auto call = CallKey(fcEventUI::dplCall1);
  // The hold itself switches the call on, so a press and release on top of it must neither repeat
  // nor end it.
  call->SetCallHold(true);
  EXPECT_EQ(log.With("call"), Lines{"call 7 5 1"});
  Clear();
  call->OnKeyEvent(Press(fcEventUI::dplCall1));
  call->OnKeyEvent(Release(fcEventUI::dplCall1));
  EXPECT_TRUE(log.With("call").empty());
}

TEST_F(KeysTest, CallBlinkAndMotorPulses) {
  auto call = CallKey(fcEventUI::dplCall1);
  Clear();
  call->StartCallIndication();
  for (int tick = 1; tick <= 4; ++tick) call->OnBlinkTick(tick);
  EXPECT_EQ(Red("led_call_a"), (Lines{"14", "5", "14", "5"}));
  EXPECT_EQ(Haptic(), (Lines{"1", "0", "1", "0"}));
  Clear();
  call->StopCallIndication();
  // Ticks 1 to 4 alternated bright and dim. Tick 5 would be bright again, but after the stop just
  // one idle value and one motor-off may appear, and tick 6 adds nothing.
  call->OnBlinkTick(5);
  EXPECT_EQ(Red("led_call_a"), Lines{"5"});
  EXPECT_EQ(Haptic(), Lines{"0"});
  call->OnBlinkTick(6);
  EXPECT_EQ(Red("led_call_a").size(), 1u);

  // Without vibrate-on-call the motor stays still.
  settings.vibrateOnCall = false;
  Clear();
  call->StartCallIndication();
  call->OnBlinkTick(1);
  call->OnBlinkTick(2);
  EXPECT_EQ(Red("led_call_a"), (Lines{"14", "5"}));
  EXPECT_TRUE(Haptic().empty());
}

TEST_F(KeysTest, FlipSwapsEventAndLedButKeepsTheIndex) {
  auto talk = TalkKey(fcEventUI::dplTalk1);
  auto call = CallKey(fcEventUI::dplCall1);
  talk->SetEventId(fcEventUI::dplTalk2);
  call->SetEventId(fcEventUI::dplCall2);
  EXPECT_EQ(talk->GetIndex(), 0u);
  EXPECT_EQ(call->GetIndex(), 0u);
  Clear();
  talk->OnKeyEvent(Press(fcEventUI::dplTalk2));
  EXPECT_EQ(log.With("join"), Lines{"join 5 2"});
  EXPECT_EQ(Red("led_talk_b"), Lines{"10"});
  EXPECT_TRUE(Red("led_talk_a").empty());
  talk->OnKeyEvent(Release(fcEventUI::dplTalk2));

  talk->SetEventId(fcEventUI::dplTalk1);
  EXPECT_EQ(talk->GetIndex(), 0u);
  Clear();
  talk->ShowTalkLED(true);
  EXPECT_EQ(Red("led_talk_a"), Lines{"10"});
}

TEST_F(KeysTest, InUseTallyBlinksAndRestores) {
  settings.tallies.insert(0);
  auto talk = TalkKey(fcEventUI::dplTalk1);
  talk->SetInUse();
  EXPECT_TRUE(talk->IsTallyBlinking());
  Clear();
  talk->OnTallyTick(1);
  talk->OnTallyTick(2);
  talk->ClearInUse();
  talk->OnTallyTick(3);
  // Four ticks give three writes, so this last one must find nothing left to restore.
  talk->OnTallyTick(4);
  // Bright, dim, then the key's own idle look once.
  EXPECT_EQ(Red("led_talk_a").size(), 3u);
  EXPECT_EQ(Red("led_talk_a").back(), "1");
}

}  // namespace
