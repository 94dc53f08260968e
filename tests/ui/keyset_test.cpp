/*
 * Checks the state a keyset keeps and the JSON it and its list report, first on a bare keyset and
 * then on a full list built by the fixture. The JSON is mostly examined with jq, and those tests
 * are skipped where jq is not installed. Other tests cross threads: one reads the conference while
 * it is being rebound, and the last two fetch results through the UI thread, once in time and once
 * past the time limit.
 */
#include "ui/keysets/keyset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "keyset_fixture.h"
#include "support/jq.h"
#include "support/wait.h"
#include "test_clock.h"
#include "twfc/fceventmanager.h"
#include "twfc/jsonutils.h"
#include "ui/keysets/uithreadcall.h"

namespace {

using namespace keyset_test;

// The bare model without keys or display; it records mute notifications so that they can be
// counted.
class ModelKeyset : public CKeyset {
 public:
  void OnMuteChanged(bool muted) override { changes.push_back(muted); }
  std::vector<bool> changes;
};

std::string KeysetJson(const CKeyset& keyset) {
  // The document has to be an object before ToJson can add members to it.
  JSONDocument document;
  document.SetObject();
  keyset.ToJson(document, document.GetAllocator());
  return JSONUtils::ToString(document);
}

TEST(CKeyset, ReportsItsJoinStateByTheClientsRecordedRequest) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  Log log;
  auto client = std::make_shared<FakeVoiceClient>(7, 0x1a2b, log);
  ModelKeyset keyset;
  keyset.SetVoiceClient(client);
  keyset.SetConference(std::make_shared<FakeConference>(5, log));
  struct Case {
    int request;  // -1: no record
    const char* joinState;
  } cases[] = {{1, "Listen"}, {2, "Talk-Listen"}, {3, "Talk"}, {10, "Off"}, {11, "Off"}, {0, "Off"}, {-1, "Off"}};
  for (const Case& c : cases) {
    // Clearing first makes the -1 case a true missing record and not a leftover of the case
    // before.
    client->requests.clear();
    if (c.request >= 0) client->requests[5] = static_cast<uint32_t>(c.request);
    const std::string json = KeysetJson(keyset);
    // jq prints strings with their quotes, so the expected text carries them too.
    EXPECT_EQ(test_support::Jq(".joinState", json), std::string("\"") + c.joinState + "\"") << json;
    EXPECT_EQ(test_support::Jq(".res", json), "\"/api/1/connections/5\"");
    // jq's `keys` sorts, so this checks which members exist and not their order.
    EXPECT_EQ(test_support::Jq("keys", json), "[\"joinState\",\"muted\",\"res\"]");
  }
}

TEST(CKeyset, WithoutAConferenceItReportsNoResourceAndOff) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  Log log;
  ModelKeyset keyset;
  keyset.SetVoiceClient(std::make_shared<FakeVoiceClient>(7, 0x1a2b, log));
  // The mute state belongs to the keyset and is reported even with no conference bound.
  keyset.SetMuted(true);
  EXPECT_EQ(test_support::Jq("[.res, .joinState, .muted]", KeysetJson(keyset)), "[null,\"Off\",true]");
  EXPECT_EQ(keyset.GetConferenceKey().GetId(), 0u);
  EXPECT_EQ(keyset.GetJoinState(), 0u);
}

TEST(CKeyset, SetMutedReportsOnlyChanges) {
  ModelKeyset keyset;
  keyset.SetMuted(true);
  keyset.SetMuted(true);
  keyset.SetMuted(false);
  keyset.SetMuted(false);
  // Four calls, two changes: the repeated true and the repeated false are dropped.
  EXPECT_EQ(keyset.changes, (std::vector<bool>{true, false}));
}

// The menus' timed refresh reads a keyset's conference on its own thread
// while the UI thread binds and unbinds it (a reconnection resets every
// keyset). The reader sees a whole conference or none (the thread sanitizer
// run reports the old unguarded copy).
TEST(CKeyset, TheConferenceSnapshotIsSafeWhileTheUiThreadRebindsIt) {
  Log log;
  ModelKeyset keyset;
  const KeysetConferencePtr first = std::make_shared<FakeConference>(5, log);
  const KeysetConferencePtr second = std::make_shared<FakeConference>(6, log);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> reads{0};
  std::thread refresh([&] {
    // Keeps going until at least one read is done, in case the writer finishes before this thread
    // starts.
    while (!done.load() || reads.load() == 0) {
      const KeysetConferencePtr seen = keyset.ConferenceSnapshot();
      const uint32_t id = seen ? seen->GetKey().GetId() : 0;
      if (id != 0 && id != 5 && id != 6) ++wrong;
      ++reads;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    // Cycles through first, second and none. The last round, 19999, leaves `second` bound, so the
    // unbinding after the join is what frees it.
    keyset.SetConference(i % 3 == 0 ? first : i % 3 == 1 ? second : nullptr);
  }
  done.store(true);
  refresh.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(reads.load(), 0);
  // Held again by the test alone: the keyset keeps no stale reference.
  keyset.SetConference(nullptr);
  EXPECT_EQ(1, first.use_count());
  EXPECT_EQ(1, second.use_count());
}

TEST(CKeysetDeathTest, AVoiceClientMustBeSetBeforeUse) {
  ModelKeyset keyset;
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        keyset.GetVoiceClient();
      },
      "myClient");
}

class KeysetJsonTest : public KeysetFixture {};

TEST_F(KeysetJsonTest, TheListReportsEveryKeysetWithItsKeysAndLevel) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  // Channels, modes and conferences have to be in place before Build, which creates the keysets
  // and binds them.
  settings.channels = {{5}, {6}};
  settings.modes = {ZEL::LATCHING, ZEL::PERMANENT};
  station.Add(5);
  station.Add(6);
  Build();
  struct Level {
    int percent;
    // Whole numbers are expected without decimals: 10000 gives 100, while 4239 gives 42.39.
    const char* expected;
  } levels[] = {{10000, "100"}, {4239, "42.39"}, {0, "0"}};
  for (const Level& l : levels) {
    K(0).listenPercent = l.percent;
    JSONDocument document;
    document.SetObject();
    list->ToJson(document, document.GetAllocator());
    EXPECT_EQ(test_support::Jq(".keysets[0].listenLevel", JSONUtils::ToString(document)), l.expected);
  }

  // Builds a fresh document on each call, so each check sees the state at that moment.
  auto json = [&] {
    JSONDocument document;
    document.SetObject();
    list->ToJson(document, document.GetAllocator());
    return JSONUtils::ToString(document);
  };
  const char* states = ".keysets | map(.talkBtnState)";
  // Keyset 1 is in permanent talk on 6; keyset 0 idle.
  EXPECT_EQ(test_support::Jq(states, json()), "[\"Off\",\"Latched\"]");
  K(0).Press();
  EXPECT_EQ(test_support::Jq(states, json()), "[\"Pressed\",\"Latched\"]");
  K(0).Release();  // within the latch time: latched
  EXPECT_EQ(test_support::Jq(states, json()), "[\"Latched\",\"Latched\"]");
  K(0).callPressed = true;
  K(0).callIndicator = true;
  K(0).tallyOn = true;
  EXPECT_EQ(test_support::Jq(
                ".keysets[0] | [.keysetIndex, .res, .joinState, .callBtnState, .callIndicatorState, .tallyOn]", json()),
            "[0,\"/api/1/connections/5\",\"Talk-Listen\",true,true,true]");
  EXPECT_EQ(test_support::Jq(".keysets | map(.keysetIndex)", json()), "[0,1]");
  // Uses `keys_unsorted`, so unlike the check on the single keyset this one also fixes the order
  // of the members.
  EXPECT_EQ(test_support::Jq(".keysets[0] | keys_unsorted", json()),
            "[\"keysetIndex\",\"res\",\"joinState\",\"muted\",\"talkBtnState\",\"listenLevel\",\"callBtnState\","
            "\"callIndicatorState\",\"tallyOn\"]");
}

// The REST live status reads the keysets from the web server thread through
// the UI thread and gets a consistent snapshot, or a time-out.
TEST_F(KeysetJsonTest, AnotherThreadReadsTheJsonThroughTheUiThread) {
  settings.channels = {{5}, {6}};
  station.Add(5);
  station.Add(6);
  Build();
  CUIExecutableEvents executables;
  std::string text;
  bool onUiThread = false;
  ASSERT_TRUE(CallOnUIThread(
      [&] {
        // Recorded inside the call to prove that the work runs on the UI thread and not on the
        // test's own.
        onUiThread = IsUIDispatcherThread();
        JSONDocument document;
        document.SetObject();
        list->ToJson(document, document.GetAllocator());
        return JSONUtils::ToString(document);
      },
      5000, text));
  EXPECT_TRUE(onUiThread);
  EXPECT_NE(text.find("\"keysetIndex\":1"), std::string::npos) << text;
  EXPECT_FALSE(IsUIDispatcherThread());
  std::string viaList;
  // The list's own text function must give the same JSON as the hand-made call above.
  ASSERT_TRUE(list->ToJsonText(5000, viaList));
  EXPECT_EQ(viaList, text);
}

TEST(CallOnUIThread, GivesUpAfterItsBoundWhileTheUiThreadIsBusy) {
  CUIExecutableEvents executables;
  std::mutex gate;
  // Taken before the blocker starts, so its call is sure to wait on the gate.
  std::unique_lock<std::mutex> hold(gate);
  // The first call blocks the UI thread until the gate opens.
  std::atomic<bool> blocking{false};
  std::thread blocker([&] {
    std::string ignored;
    CallOnUIThread(
        [&] {
          // Set before waiting on the gate, so the test knows that the UI thread is occupied once
          // it sees the flag.
          blocking = true;
          std::lock_guard<std::mutex> wait(gate);
          return std::string();
        },
        10000, ignored);
  });
  // Without this wait the 50 ms call could reach the UI thread first and succeed.
  ASSERT_TRUE(WaitFor([&] { return blocking.load(); }));
  std::string text = "unchanged";
  // Shared and captured by value, because the call may run after CallOnUIThread has given up on
  // it.
  auto late = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(CallOnUIThread(
      [late] {
        late->store(true);
        return std::string("late");
      },
      50, text));
  // A time-out leaves the caller's text as it was.
  EXPECT_EQ(text, "unchanged");
  // The gate must open before the join, or the blocker would sit out its own limit of 10000.
  hold.unlock();
  blocker.join();
  // The dropped call still runs once the UI thread is free, harmlessly.
  std::string ignored;
  // Queued behind the dropped call, so its completion means the dropped one has had its turn.
  ASSERT_TRUE(CallOnUIThread([] { return std::string(); }, 5000, ignored));
  EXPECT_TRUE(late->load());
}

}  // namespace
