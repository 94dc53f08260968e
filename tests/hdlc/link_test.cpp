#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link_harness.h"
#include "support/trace_capture.h"

using namespace hdlc;
using namespace hdlc_test;

namespace {

bool IsU(const Bytes& packet, uint8_t code) {
  const Bytes raw = Unstuffed(packet);
  const FrameView view = View(raw);
  return view.IsComplete() && view.GetType() == kTypeU && view.GetControlCode() == code;
}

// Sends numbered messages from both ends, at most `inFlight` waiting in each
// ring, until `count` were queued per direction; then runs until all
// arrived or the fake-time limit passed. `during` runs after every step.
struct Burst {
  int count = 10000;
  int inFlight = 200;
  int64_t limitMs = 4000000;
  std::function<void(LinkPair&, int sentByA)> during;

  void Run(LinkPair& pair) {
    int nextA = 0, nextB = 0;
    auto queue = [&](CHdlcChannel& ch, int& next, char tag) {
      while (next < count && ch.GetFramer()->GetQueuedCount() < inFlight) {
        const std::string m = std::string(1, tag) + std::to_string(next);
        if (ch.Send(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size())) < 0) break;
        ++next;
      }
    };
    ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 20000));
    const bool done = pair.RunUntil(
        [&] {
          queue(pair.a, nextA, 'a');
          queue(pair.b, nextB, 'b');
          if (during) during(pair, nextA);
          return static_cast<int>(pair.rb.messages.size()) >= count &&
                 static_cast<int>(pair.ra.messages.size()) >= count;
        },
        limitMs);
    EXPECT_TRUE(done) << "a got " << pair.ra.messages.size() << ", b got " << pair.rb.messages.size();
    // A few more seconds: nothing late may arrive twice.
    pair.RunMs(3000);
  }
};

// Every message arrived once and in order.
void ExpectExactlyOnceInOrder(const std::vector<Bytes>& got, char tag, int count) {
  ASSERT_EQ(static_cast<int>(got.size()), count);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(Text(got[i]), std::string(1, tag) + std::to_string(i)) << "at " << i;
  }
}

}  // namespace

TEST(HdlcChannelTest, LifecycleAndTimerSettings) {
  platform::ScopedFakeClock clock;
  Recorder events;
  {
    CHdlcChannel bare(&events);
    EXPECT_EQ(bare.Send(reinterpret_cast<const uint8_t*>("x"), 1), -1);
    EXPECT_FALSE(bare.Open());
    EXPECT_FALSE(bare.IsConnected());
    EXPECT_FALSE(bare.Initialise(nullptr));
  }
  LinkPair pair;
  pair.a.SetKeepAliveTime(5);
  EXPECT_EQ(pair.a.GetFramer()->GetIdleMs(), 5000);
  EXPECT_EQ(pair.a.GetProcessor()->GetKeepAliveTimeoutMs(), 6000);
  pair.a.SetNetworkTimeout(20);
  EXPECT_EQ(pair.a.GetProcessor()->GetInactiveTimeoutMs(), 20000);

  pair.a.Open();
  pair.RunMs(100);
  EXPECT_FALSE(pair.a.IsConnected());  // nobody answers yet
  EXPECT_TRUE(pair.ra.events.empty());
  pair.b.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  EXPECT_TRUE(pair.a.IsConnected());
  EXPECT_TRUE(pair.b.IsConnected());
  EXPECT_EQ(pair.ra.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(pair.rb.events, std::vector<std::string>{"connected"});

  pair.a.Close();
  EXPECT_EQ(pair.ra.events, (std::vector<std::string>{"connected", "disconnected"}));
  EXPECT_FALSE(pair.a.GetFramer()->IsStarted());
}

TEST(HdlcFramerTest, SendRingHoldsAtMost1024Frames) {
  platform::ScopedFakeClock clock;
  Recorder events;
  Wire out(1);
  CHdlcChannel channel(&events);
  ASSERT_TRUE(channel.Initialise(&out));
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(channel.Send(reinterpret_cast<const uint8_t*>("m"), 1), 1) << i;
  TraceCapture trace;
  EXPECT_EQ(channel.Send(reinterpret_cast<const uint8_t*>("m"), 1), -1);
  EXPECT_TRUE(trace.Contains("CHdlcFramer::Send - queue full, deleting COMMAND I-frame !!!"));
  EXPECT_EQ(channel.GetFramer()->GetQueuedCount(), 1024);
  channel.Destroy();
  for (int i = 0; i < 8; ++i) FCScheduler::Instance().RunCycle();
}

TEST(HdlcFramerTest, MessagesThatCouldNotCrossTheCarrierAreRefusedBeforeTheRing) {
  LinkPair pair;
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  struct Case {
    size_t length;
    uint8_t fill;
    bool accepted;
  } cases[] = {{4087, 'x', true}, {4088, 'x', false}, {2043, 0x7E, true}, {2044, 0x7D, false}};
  for (const Case& c : cases) {
    const Bytes message(c.length, c.fill);
    TraceCapture trace;
    const int result = pair.a.Send(message.data(), static_cast<int>(message.size()));
    EXPECT_EQ(result, c.accepted ? static_cast<int>(c.length) : -1) << c.length;
    EXPECT_EQ(trace.Contains("exceeds the link's packet limit, refused"), !c.accepted) << c.length;
  }
  // What was accepted crosses, and nothing blocks the link behind it.
  pair.a.Send(reinterpret_cast<const uint8_t*>("after"), 5);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.rb.messages.size() == 3; }, 3000));
  EXPECT_EQ(pair.rb.messages[0].size(), 4087u);
  EXPECT_EQ(pair.rb.messages[1], Bytes(2043, 0x7E));
  EXPECT_EQ(Text(pair.rb.messages[2]), "after");
}

TEST(HdlcFramerTest, WindowOf32HoldsFurtherFramesUntilAcknowledged) {
  LinkPair pair;
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  pair.ba.blocked = true;  // no acknowledgement reaches a
  for (int i = 0; i < 40; ++i) pair.a.Send(reinterpret_cast<const uint8_t*>("w"), 1);
  pair.RunMs(300);
  EXPECT_EQ(pair.a.GetFramer()->GetUnacknowledgedCount(), 32);
  EXPECT_EQ(pair.a.GetFramer()->GetQueuedCount(), 8);
  EXPECT_EQ(pair.rb.messages.size(), 32u);
  pair.ba.blocked = false;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.rb.messages.size() == 40; }, 5000));
  pair.RunMs(100);
  EXPECT_EQ(pair.a.GetFramer()->GetUnacknowledgedCount(), 0);
}

// A queue of messages leaves at one I-frame per scheduler cycle (the audio
// cycle of 128 samples at 48 kHz, 2.667 ms), as long as the window of 32
// unacknowledged frames allows; then nothing until an acknowledgement.
TEST(HdlcFramerTest, OneIFramePerCycleWhileTheWindowAllows) {
  LinkPair pair;
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  auto iFramesSent = [&] {
    int n = 0;
    for (const Bytes& p : pair.ab.sent) {
      const Bytes raw = Unstuffed(p);
      n += View(raw).IsComplete() && View(raw).GetType() == kTypeI;
    }
    return n;
  };
  auto cycle = [&] {
    pair.Clock().Advance(2667);
    FCScheduler::Instance().RunCycle();
    pair.ab.Deliver(pair.b);
    pair.ba.Deliver(pair.a);
  };
  for (int i = 0; i < 100; ++i) pair.a.Send(reinterpret_cast<const uint8_t*>("m"), 1);
  // Acknowledged as they go: one frame in every cycle, none skipped.
  for (int c = 1; c <= 60; ++c) {
    cycle();
    ASSERT_EQ(iFramesSent(), c) << "cycle " << c;
  }
  EXPECT_EQ(pair.rb.messages.size(), 60u);
  // No acknowledgement comes back: the window fills at one per cycle, then waits.
  pair.ba.blocked = true;
  for (int c = 1; c <= 40; ++c) {
    cycle();
    ASSERT_EQ(iFramesSent(), 60 + std::min(c, 32)) << "cycle " << c;
  }
  EXPECT_EQ(pair.a.GetFramer()->GetUnacknowledgedCount(), 32);
  EXPECT_EQ(pair.a.GetFramer()->GetQueuedCount(), 8);
}

TEST(HdlcFramerTest, CarrierShortWritesKeepFramesForLater) {
  LinkPair pair;
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  pair.ab.refuse = true;
  {
    TraceCapture trace;
    pair.a.Send(reinterpret_cast<const uint8_t*>("one"), 3);
    pair.RunMs(30);
    EXPECT_TRUE(trace.Contains("CHdlcFramer: Failed to transmit I-Frame"));
  }
  pair.ab.refuse = false;
  pair.a.Send(reinterpret_cast<const uint8_t*>("two"), 3);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.rb.messages.size() == 1; }, 3000));
  EXPECT_EQ(Text(pair.rb.messages[0]), "two");
  EXPECT_EQ(pair.a.GetFramer()->GetLastSent(), 0);  // the failed frame took no number
}

// The supervision of one end while its peer falls silent: keep-alive
// timeout 4 s and inactive timeout 10 s.
TEST(HdlcProcessorTest, KeepAliveTimelineOnTheFakeClock) {
  LinkPair pair;
  pair.a.GetProcessor()->SetKeepAliveTimeout(4);
  pair.a.GetProcessor()->SetInactiveTimeout(10);
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  pair.RunMs(30);  // the last answers arrive

  auto nowMs = [&] { return pair.Clock().NowMicros() / 1000; };
  pair.ba.blocked = true;
  const int64_t silentFrom = nowMs();
  TraceCapture trace;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.Count("keepalive-missed") == 1; }, 6000));
  const int64_t missedAt = nowMs();
  EXPECT_GE(missedAt - silentFrom, 3900);  // from the last packet before the silence
  EXPECT_LE(missedAt - silentFrom, 4010);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.Count("disconnected") == 1; }, 8000));
  EXPECT_NEAR(static_cast<double>(nowMs() - missedAt), 6000.0, 10.0);
  EXPECT_FALSE(pair.a.IsConnected());
  const std::string text = trace.Text();
  EXPECT_NE(text.find("CHdlcProcessor::Main() Keep alive missed Ch:0"), std::string::npos);
  EXPECT_NE(text.find("CHdlcProcessor::Main() TIMEOUT, inactive for too long, resetting framer Ch:0"),
            std::string::npos);
  EXPECT_NE(text.find("CHdlcFramer: OnKeepAliveMissed"), std::string::npos);

  // The peer answers again: a sets the link up anew and the connection hears
  // of it.
  pair.ba.blocked = false;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.Count("connected") == 2; }, 3000));
  EXPECT_TRUE(pair.a.IsConnected());

  // Data within the second stretch recovers the keep-alive instead.
  pair.ba.blocked = true;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.Count("keepalive-missed") == 2; }, 6000));
  pair.RunMs(3000);
  pair.ba.blocked = false;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.Count("keepalive-recovered") == 1; }, 6000));
  pair.RunMs(12000);
  EXPECT_EQ(pair.ra.Count("disconnected"), 1);
  EXPECT_TRUE(pair.a.IsConnected());
}

TEST(HdlcProcessorTest, LinkThatNeverComesUpReportsTheConnectionTimeout) {
  LinkPair pair;
  pair.a.Open();  // b never answers
  pair.RunMs(5100);
  EXPECT_EQ(pair.ra.Count("connection-timeout"), 1);
  EXPECT_FALSE(pair.a.IsConnected());
}

// An idle but healthy link, with the defaults and with the timing the
// connection sets, never misses a keep-alive.
TEST(HdlcProcessorTest, DefaultTimersAgreeWithTheKeepAliveTimeline) {
  for (bool configured : {false, true}) {
    LinkPair pair;
    if (configured) {
      for (CHdlcChannel* ch : {&pair.a, &pair.b}) {
        ch->SetNetworkTimeout(20);
        ch->SetKeepAliveTime(4);
      }
    }
    pair.Open();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
    pair.RunMs(60000);
    for (Recorder* r : {&pair.ra, &pair.rb}) {
      EXPECT_EQ(r->events, std::vector<std::string>{"connected"}) << configured;
    }
    EXPECT_EQ(pair.a.GetFramer()->GetIdleMs(), 4000);
    EXPECT_EQ(pair.a.GetProcessor()->GetKeepAliveTimeoutMs(), 5000);
    EXPECT_EQ(pair.a.GetProcessor()->GetInactiveTimeoutMs(), 20000);
  }
}

TEST(HdlcLinkTest, TenThousandMessagesEachWayOverALossyCarrier) {
  for (int cycleMs : {3, 10}) {
    LinkPair pair(cycleMs, 42);
    for (Wire* w : {&pair.ab, &pair.ba}) {
      w->loss = 0.05;
      w->duplication = 0.05;
      w->reordering = 0.05;
    }
    pair.Open();
    Burst burst;
    burst.Run(pair);
    ExpectExactlyOnceInOrder(pair.rb.messages, 'a', burst.count);
    ExpectExactlyOnceInOrder(pair.ra.messages, 'b', burst.count);
    // The carrier did lose frames: the link resent them.
    EXPECT_GT(pair.ab.sent.size(), 2u * burst.count) << cycleMs;
    std::printf("cycle %d ms: %zu packets a->b, %lld ms of link time\n", cycleMs, pair.ab.sent.size(),
                static_cast<long long>(pair.Clock().NowMicros() / 1000));
  }
}

namespace {

// Walks a delivered stream: every message must come as the next new one or
// as a repeat of one already delivered; a repeat is counted. Returns false at
// the first gap or reordering.
bool NoLossNoReorder(const std::vector<Bytes>& got, char tag, int count, int& repeats) {
  int next = 0;
  repeats = 0;
  for (const Bytes& m : got) {
    const std::string text = Text(m);
    const int i = std::stoi(text.substr(1));
    if (text[0] != tag || i > next) {
      ADD_FAILURE() << "expected " << tag << next << ", got " << text;
      return false;
    }
    if (i == next) {
      ++next;
    } else {
      ++repeats;
    }
  }
  EXPECT_EQ(next, count);
  return next == count;
}

}  // namespace

// A link reset mid-burst loses nothing and keeps the order. No sequence
// state crosses a SABME, so a frame that had arrived but whose
// acknowledgement had not reaches the receiver once more after the reset:
// at most one window per reset.
TEST(HdlcLinkTest, ResetsInTheMiddleOfABurst) {
  enum Kind { kPeerReset, kLostUa, kLateDuplicateSabme };
  for (Kind kind : {kPeerReset, kLostUa, kLateDuplicateSabme}) {
    for (uint32_t seed : {7u, 8u, 9u}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " seed " << seed);
      LinkPair pair(3, seed);
      for (Wire* w : {&pair.ab, &pair.ba}) {
        w->loss = 0.05;
        w->duplication = 0.05;
        w->reordering = 0.05;
      }
      pair.Open();
      Burst burst;
      burst.count = 3000;
      int resets = 0;
      bool dropUa = false;
      int uasDropped = 0;
      pair.ab.dropIf = [&](const Bytes& p) {
        if (dropUa && IsU(p, kUUa)) {
          dropUa = false;
          ++uasDropped;
          return true;
        }
        return false;
      };
      burst.during = [&](LinkPair& lp, int sentByA) {
        if (resets >= 3 || sentByA < 600 * (resets + 1)) return;
        ++resets;
        if (kind == kLateDuplicateSabme) {
          lp.ab.Inject(Sabme());
        } else {
          dropUa = kind == kLostUa;
          lp.b.Close();
          lp.b.Open();
        }
      };
      burst.Run(pair);
      EXPECT_EQ(resets, 3);
      if (kind == kLostUa) {
        EXPECT_EQ(uasDropped, 3);
      }
      int repeatsAtB = 0, repeatsAtA = 0;
      EXPECT_TRUE(NoLossNoReorder(pair.rb.messages, 'a', burst.count, repeatsAtB));
      EXPECT_TRUE(NoLossNoReorder(pair.ra.messages, 'b', burst.count, repeatsAtA));
      EXPECT_LE(repeatsAtB, 3 * CHdlcFramer::kWindow);
      EXPECT_LE(repeatsAtA, 3 * CHdlcFramer::kWindow);
      // The end that did not restart kept its connection untold.
      EXPECT_EQ(pair.ra.events, std::vector<std::string>{"connected"});
    }
  }
}

// A UA lost while the link is first set up costs a second, not a message:
// the end still waiting for its UA takes nothing, so the peer's frames are
// all resent under the numbering both ends agree on.
TEST(HdlcLinkTest, LostUaAtSetUpDeliversEveryMessageOnce) {
  LinkPair pair(3, 5);
  int uasFromB = 0;
  pair.ba.dropIf = [&](const Bytes& p) { return IsU(p, kUUa) && uasFromB++ == 0; };
  for (int i = 0; i < 100; ++i) {
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    pair.a.Send(reinterpret_cast<const uint8_t*>(a.data()), static_cast<int>(a.size()));
    pair.b.Send(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(b.size()));
  }
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.ra.messages.size() >= 100 && pair.rb.messages.size() >= 100; }, 20000));
  pair.RunMs(3000);
  EXPECT_EQ(uasFromB, 2);  // the lost one and the answer to a's resent SABME
  EXPECT_EQ(pair.ra.events, std::vector<std::string>{"connected"});
  EXPECT_EQ(pair.rb.events, std::vector<std::string>{"connected"});
  ExpectExactlyOnceInOrder(pair.rb.messages, 'a', 100);
  ExpectExactlyOnceInOrder(pair.ra.messages, 'b', 100);
}

// Messages handed in by another thread while the scheduler thread sends,
// receives and acknowledges: the ring's lock is the only meeting point.
TEST(HdlcLinkTest, SendFromAnotherThreadWhileTheLinkRuns) {
  LinkPair pair(3, 11);
  pair.Open();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Settled(); }, 3000));
  constexpr int kCount = 3000;
  std::thread sender([&] {
    for (int i = 0; i < kCount;) {
      const std::string m = "a" + std::to_string(i);
      if (pair.a.Send(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size())) > 0) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  const bool done = pair.RunUntil([&] { return pair.rb.messages.size() >= kCount; }, 600000);
  sender.join();
  ASSERT_TRUE(done);
  pair.RunMs(1000);
  ExpectExactlyOnceInOrder(pair.rb.messages, 'a', kCount);
}
