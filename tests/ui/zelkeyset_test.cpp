/*
 * Runs the real keyset list and flippable keysets over a fake voice client, station, settings and
 * display, and checks what the fakes record. A test fills the settings and the station first, then
 * calls BuildStation, which creates the keysets and binds their conferences. Requests such as join
 * and leave appear in log, display updates in activity.views. Part of the work finishes on the UI
 * dispatcher, so tests wait for it where they depend on it. One test enters from the far end, with
 * key records in the input FIFO.
 */
#include "ui/keysets/zelkeyset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"
#include "keyset_fixture.h"
#include "platform/boardio.h"
#include "support/input_records.h"
#include "support/sim_root.h"
#include "support/wait.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/keysetbuttons.h"
#include "ui/keysets/keysetencoder.h"
#include "ui/keysets/uithreadcall.h"

namespace {

using keyset_test::KeysetFixture;
using Lines = std::vector<std::string>;

class StationKeysetList : public CKeysetList {
 public:
  StationKeysetList(CUIKeysetDelegate* delegate, unsigned n, Services services, IKeysetUI& ui,
                    KeysetVoiceClientPtr client)
      : CKeysetList(delegate, n, std::move(services)), m_ui(ui), m_client(std::move(client)) {}
  // The cast holds because CreateKeyset below puts a CUIFlippableKeyset into the slot; another
  // type there would make this undefined behaviour.
  CUIFlippableKeyset& At(unsigned i) { return static_cast<CUIFlippableKeyset&>(Keyset(i)); }

 protected:
  // Controls and voice client are set up before the keyset moves into its slot, so the list does
  // not get a half-built one. The keysets share one voice client.
  void CreateKeyset(std::unique_ptr<CUIKeyset>& slot, unsigned index) override {
    auto keyset = std::make_unique<CUIFlippableKeyset>(m_ui, *this, index);
    keyset->CreateControls(nullptr);
    keyset->AssignVoiceClient(m_client);
    slot = std::move(keyset);
  }

 private:
  IKeysetUI& m_ui;
  KeysetVoiceClientPtr m_client;
};

// The station's keysets over the fakes, the real list, delegate and
// interlock groups, with the LED files of the simulated board.
class StationKeysetTest : public KeysetFixture {
 protected:
  void SetUp() override {
    KeysetFixture::SetUp();
    // Four LEDs with three colours give twelve files, such as led_talk_a_red/value.
    for (const char* led : {"led_talk_a", "led_talk_b", "led_call_a", "led_call_b"}) {
      for (const char* colour : {"red", "green", "blue"}) {
        sim.Write(std::string("/sys/class/twios/") + led + "_" + colour + "/value", "");
      }
    }
    sim.Write("/sys/class/twios/haptic/value", "");
    SetKeyBrightnessChoice(0);
  }
  void TearDown() override {
    // The list's buttons take key events on the UI dispatcher: what it still
    // handles ends before the list goes, as the station drains it before the
    // application goes.
    std::string ignored;
    EXPECT_TRUE(CallOnUIThread([] { return std::string(); }, 10000, ignored));
    // The list and its keysets refer to activity, so they go before the base fixture is torn down.
    slist.reset();
    KeysetFixture::TearDown();
  }
  void BuildStation() {
    client = std::make_shared<keyset_test::FakeVoiceClient>(7, 0x1a2b, log);
    primary = client;
    auto* delegatePtr = new keyset_test::TestDelegate(primary, {station, presence, manager, settings}, log);
    // Work the list hands over is stored in posted; this callback does not run it.
    CKeysetList::Services services{settings, station, [this](std::function<void()> w) { posted.push_back(w); }};
    slist = std::make_unique<StationKeysetList>(delegatePtr, m_n, services, activity, client);
    slist->Init();
    for (unsigned i = 0; i < m_n; ++i) {
      const Presence::ConferenceKey channel = settings.GetKeysetChannelId(static_cast<int>(i));
      // A keyset without a configured channel stays unbound.
      if (channel.IsValid()) slist->UpdateKeysetChannel(i, channel);
    }
    // Has to follow the binding loop, which causes joins and display updates of its own. Tests
    // compare whole lists, such as a single "conference 0 5", and would fail on those leftovers.
    log.Clear();
    activity.views.clear();
  }
  CUIFlippableKeyset& S(unsigned i) { return slist->At(i); }

  testsupport::SimRoot sim;
  CUIExecutableEvents executables;
  std::unique_ptr<StationKeysetList> slist;
};

TEST_F(StationKeysetTest, RebindingTheSameConferenceOnlyRefreshes) {
  settings.channels[0] = {5};
  station.Add(5);
  BuildStation();
  // 1 asks for listening, 2 for talking and listening; the same numbers end the "join 5 1" lines
  // in the log.
  EXPECT_EQ(S(0).GetJoinState(), 1u);
  EXPECT_TRUE(S(0).AssignConference(Presence::ConferenceKey(5), true));
  EXPECT_TRUE(log.With("join").empty());
  EXPECT_TRUE(log.With("leave").empty());
  EXPECT_EQ(activity.views, Lines{"conference 0 5"});
}

TEST_F(StationKeysetTest, RebindingKeepsASharedConferenceAndJoinsTheNewOne) {
  settings.channels[0] = {5};
  settings.channels[1] = {5};
  station.Add(5);
  station.Add(6);
  BuildStation();
  // Keyset 1 still holds conference 5, so moving keyset 0 away must not send a leave that would
  // cut off keyset 1.
  EXPECT_TRUE(S(0).AssignConference(Presence::ConferenceKey(6), true));
  EXPECT_TRUE(log.With("leave").empty());
  // Listen only (the talk key's re-announced release also asks for listen).
  const Lines joins = log.With("join");
  ASSERT_FALSE(joins.empty());
  // The number of joins is left open, but none may ask for more than listening.
  for (const std::string& join : joins) EXPECT_EQ(join, "join 6 1");
  EXPECT_EQ(client->GetConferenceRequest(Presence::ConferenceKey(5)), 1u);
  EXPECT_EQ(S(0).GetAssignmentState(), CUIFlippableKeyset::kAssignedLocally);

  // Now keyset 1 leaves 5, the last holder: 5 is left.
  log.Clear();
  EXPECT_TRUE(S(1).AssignConference(Presence::ConferenceKey(6), true));
  EXPECT_EQ(log.With("leave"), Lines{"leave 5"});
  // Unknown conference: not available, controls off.
  EXPECT_FALSE(S(1).AssignConference(Presence::ConferenceKey(9), true));
  // Conference 9 was not added to the station. The failed binding does not fall back to 6: the
  // keyset ends up unassigned.
  EXPECT_EQ(S(1).GetAssignmentState(), CUIFlippableKeyset::kNotAvailable);
  EXPECT_FALSE(S(1).IsAssigned());
  EXPECT_FALSE(S(1).CallKey().IsCallEnabled());
}

TEST_F(StationKeysetTest, RebindingOntoAPermanentTalkJoinsTalkListen) {
  settings.channels[0] = {5};
  settings.channels[1] = {6};
  station.Add(5);
  station.Add(6);
  BuildStation();
  // Permanent talk on keyset 1 means conference 6 is already held with talk. Binding keyset 0 to
  // it must ask for 2 again, since a plain listen request would take the talk away.
  slist->SetLatching(1, ZEL::PERMANENT);
  log.Clear();
  EXPECT_TRUE(S(0).AssignConference(Presence::ConferenceKey(6), true));
  EXPECT_EQ(log.With("join 6"), Lines{"join 6 2"});
}

TEST_F(StationKeysetTest, DisabledLatchingKeepsTheTalkKeyUnassigned) {
  settings.channels[0] = {5};
  // Disabled latching withholds the talk key alone; the keyset stays assigned and its call key
  // keeps working.
  settings.modes[0] = ZEL::LATCHING_DISABLED;
  station.Add(5);
  BuildStation();
  EXPECT_TRUE(S(0).IsAssigned());
  EXPECT_TRUE(S(0).CallKey().IsCallEnabled());
  EXPECT_FALSE(S(0).TalkKey().IsAssigned());
}

TEST_F(StationKeysetTest, CallIndicatorFollowsOtherCallers) {
  settings.channels[0] = {5};
  auto conference = station.Add(5);
  BuildStation();
  // 0x1a2b is the id BuildStation gives the voice client, so the station sees itself as the caller
  // and shows no signal. 0x99 below is someone else and makes the key blink.
  conference->caller = 0x1a2b;  // only this station calls
  S(0).UpdateCallIndicator();
  EXPECT_EQ(activity.views, Lines{"callSignal 0 0"});
  EXPECT_FALSE(S(0).CallKey().IsCallBlinking());
  conference->caller = 0x99;
  S(0).UpdateCallIndicator();
  EXPECT_TRUE(S(0).CallKey().IsCallBlinking());
  EXPECT_EQ(activity.views.back(), "callSignal 0 1");
}

TEST_F(StationKeysetTest, FlipSwapsTheKeysEventIds) {
  settings.channels[0] = {5};
  settings.channels[1] = {5};
  station.Add(5);
  BuildStation();
  fcEventManager& events = fcEventManager::Instance();
  // The count is cumulative and has to be read before the flip; read afterwards, it could already
  // include the two releases, and the wait would time out.
  const uint64_t before = events.GetDispatchedCount(fcEvent::CLASS_UI);
  slist->FlipKeysets(true, 0, 1);
  // The two call releases the flip posts are handled before the test reads
  // the keys.
  ASSERT_TRUE(WaitFor([&] { return events.GetDispatchedCount(fcEvent::CLASS_UI) >= before + 2; }));
  // The flip exchanges which physical keys a keyset answers to, not the keyset's identity: keyset
  // 0 now listens to dplTalk2 but keeps index 0.
  EXPECT_EQ(S(0).TalkKey().GetEventId(), fcEventUI::dplTalk2);
  EXPECT_EQ(S(0).CallKey().GetEventId(), fcEventUI::dplCall2);
  EXPECT_EQ(S(0).Encoder().GetEventId(), fcEventUI::dplEnc2Button);
  EXPECT_EQ(S(0).Encoder().GetRotationEventId(), fcEventUI::dplEnc2);
  EXPECT_EQ(S(1).TalkKey().GetEventId(), fcEventUI::dplTalk1);
  EXPECT_EQ(S(0).TalkKey().GetIndex(), 0u);
  EXPECT_EQ(S(0).CallKey().GetIndex(), 0u);
  // The index stays although the event id changed, unlike a plain CAppEncoder, whose index follows
  // SetEventIds.
  EXPECT_EQ(S(0).Encoder().GetIndex(), 0u);
  EXPECT_EQ(S(1).Encoder().GetIndex(), 1u);
  EXPECT_EQ(S(0).GetIndex(), 0u);
}

TEST_F(StationKeysetTest, ListenLevelAndTally) {
  settings.channels[0] = {5};
  // Step 29 is the top of the volume table, hence 10000, or 100 %.
  settings.levels[0] = 29;
  station.Add(5);
  BuildStation();
  EXPECT_EQ(S(0).GetListenLevelPercentValue(), 10000);
  EXPECT_FALSE(S(0).IsTallyOn());
  // Enabling the tally asks for audio detection; the display changes with TallyOn.
  S(0).SetInUseTallyEnabled(true);
  EXPECT_EQ(log.With("audioDetection"), Lines{"audioDetection 1"});
  S(0).TallyOn();
  EXPECT_TRUE(S(0).IsTallyOn());
  EXPECT_EQ(activity.views.back(), "tally 0 1");
}

// Key records in the simulated input FIFO, through the input thread and the
// UI dispatcher, to the voice-client fake and the talk LED of keyset A.
TEST_F(StationKeysetTest, TalkKeyFromTheInputDevice) {
  BoardIdentity::ResetForTests();
  ASSERT_EQ(::mkfifo(sim.Path("/dev/input/event0").c_str(), 0600), 0);
  // Ties the device name to event0, the FIFO made above, so the reader can find its input there.
  sim.Write("/proc/bus/input/devices", "I: Bus=0019\nN: Name=\"rotaryAndbutton\"\nH: Handlers=kbd event0\n\n");
  // The listener is global; it is put back after the reader thread has ended, so no key event
  // meets the exchange.
  CGPIEventListener* saved = GetCGPIEventListener();
  SetCGPIEventListener(&CGPIHandler::Instance());
  settings.channels[0] = {5};
  settings.modes[0] = ZEL::NON_LATCHING;
  station.Add(5);
  BuildStation();
  platform::ClearSimBoardWritesForTests();

  const auto record = InputRecordBytes;
  CGPIInputReader reader;
  std::thread thread([&] { reader.Run(); });
  const std::string sync = record(0, 0, 0);
  // This key is active low: the record with value 0 is the press and the one with 1 the release. A
  // sync record closes each of them, as in the Linux input protocol.
  const std::string bytes = record(1, 8, 0) + sync + record(1, 8, 1) + sync;
  // Repeated until it succeeds, because the new thread may not have opened the FIFO yet.
  ASSERT_TRUE(WaitFor([&] { return platform::SimWriteInput("/dev/input/event0", bytes.data(), bytes.size()); }));
  // The release's LED write may follow its join request: wait for both.
  auto talkRedWrites = [] {
    size_t n = 0;
    for (const auto& w : platform::GetSimBoardWrites()) n += w.path == "/sys/class/twios/led_talk_a_red/value";
    return n;
  };
  const bool done = WaitFor([&] { return log.With("join").size() >= 2 && talkRedWrites() >= 2; });
  reader.Stop();
  // The reader may be blocked on the FIFO; one more record wakes it so that it can notice the stop
  // and join() returns.
  platform::SimWriteInput("/dev/input/event0", sync.data(), sync.size());
  thread.join();
  SetCGPIEventListener(saved);
  BoardIdentity::ResetForTests();
  // Checked after the clean-up: leaving the test with the thread still joinable would terminate
  // the process, and the listener would stay exchanged.
  ASSERT_TRUE(done);
  EXPECT_EQ(log.With("join"), (Lines{"join 5 2", "join 5 1"}));
  Lines red;
  for (const auto& w : platform::GetSimBoardWrites()) {
    if (w.path == "/sys/class/twios/led_talk_a_red/value") red.push_back(w.bytes);
  }
  // Active on the press, idle from the release on.
  ASSERT_GE(red.size(), 2u);
  EXPECT_EQ(red.front(), "10");
  // The idle value may be written more than once, but the active one exactly once.
  EXPECT_EQ(std::count(red.begin(), red.end(), "10"), 1);
  EXPECT_EQ(red.back(), "1");
}

}  // namespace
