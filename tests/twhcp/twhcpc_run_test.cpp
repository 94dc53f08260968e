// One twhcp exchange against a scripted server in virtual time: the lease
// and the interface set-up, the waits and tries of both phases, the
// messages that must be ignored, and the ways a run ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/trace_capture.h"
#include "twhcp/twhcpc.h"
#include "twhcp_fakes.h"

namespace {

using namespace twhcp_test;

// Times in this file are in microseconds, so this is the factor for limits given in seconds.
constexpr int64_t kSecond = 1000000;

class TwhcpRunTest : public testing::Test {
 protected:
  int Run() {
    // Hands the client the fake's stop flag, through which the tests that set stopWhen end a run
    // that would otherwise go on retrying.
    config.stop = &system.stop;
    return twhcpc_run(&record, system, config);
  }
  // Stops the run once the client has sent that many messages.
  void StopAfterSends(size_t count) {
    // Compares with >= so that the condition stays true if more messages go out before it is
    // looked at.
    system.stopWhen = [this, count] { return sent.load() >= count; };
    // A handler the test has already installed is kept and called after the counting. Call
    // StopAfterSends after setting system.onSend: a later assignment would replace the counter,
    // sent would stay at 0 and the run would not be stopped.
    auto previous = system.onSend;
    system.onSend = [this, previous](const Sent& s) {
      ++sent;
      if (previous) previous(s);
    };
  }
  // Gaps between consecutive sends, in milliseconds.
  static std::vector<int64_t> GapsMs(const std::vector<Sent>& sends, size_t from, size_t to) {
    // Covers the sends from index from up to, but not including, index to, so n sends give n - 1
    // gaps: (0, 50) yields 49. A range beyond the recorded sends is cut short, and the division
    // drops fractions of a millisecond.
    std::vector<int64_t> gaps;
    for (size_t i = from + 1; i < to && i < sends.size(); ++i) {
      gaps.push_back((sends[i].atMicros - sends[i - 1].atMicros) / 1000);
    }
    return gaps;
  }

  // Declared before system, which is built on this clock: members are constructed in this order
  // and destroyed in reverse, so the clock outlives the fake that uses it.
  platform::ScopedFakeClock clock;
  FakeTwhcpSystem system{clock.clock()};
  twhcpc_config config;
  twhcp_options_ record;
  std::atomic<size_t> sent{0};
};

TEST_F(TwhcpRunTest, AnOfferConfiguresTheInterfaceAndTheAkEndsTheRun) {
  AnswerEverything(system);
  TraceCapture trace;
  ASSERT_EQ(Run(), kTwhcpLeased);
  const Options o;
  EXPECT_EQ(record.ip.load(), o.ip);
  EXPECT_EQ(record.router.load(), o.router);
  EXPECT_EQ(record.server.load(), o.server);
  EXPECT_EQ(system.Changes(), (std::vector<std::string>{"eth1 address 10.0.0.5", "eth1 netmask 255.255.255.0",
                                                        "eth1 broadcast 10.0.0.255", "default via 10.0.0.1"}));
  const std::vector<Sent> sends = system.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].type, kTwhcpDiscover);
  EXPECT_EQ(sends[0].packetLength, 44u);
  EXPECT_TRUE(sends[0].options.empty());
  EXPECT_EQ(sends[1].type, kTwhcpSelect);
  // Each option adds 6 bytes to the bare 44 of the DISCOVER: 44 + 2 * 6 = 56.
  EXPECT_EQ(sends[1].packetLength, 56u);
  EXPECT_EQ(sends[1].Option(1), o.ip);
  EXPECT_EQ(sends[1].Option(4), o.server);
  // The SELECT goes out as soon as the OFFER is in.
  EXPECT_EQ(sends[1].atMicros - sends[0].atMicros, 100000);
  EXPECT_EQ(system.OpenSockets(), 0);
  for (const char* line :
       {"Reading network interface info for 'eth1' ...", "eth1 (our ip) = 0.0.0.0", "adapter index 7",
        "adapter hardware address 02:5a:45:00:00:03", "Opening raw socket on ifindex 7", "Sending TWHCP discover...",
        "Waiting up to 1.500000 seconds for an answer ...", "Received TWHCP OFFER", "Sending TWHCP select...",
        "Received TWHCP AK", "Lease of '10.0.0.5' obtained"}) {
    EXPECT_TRUE(trace.Contains(line)) << line;
  }
}

TEST_F(TwhcpRunTest, UnansweredDiscoversGoOutInRoundsOf50WithAMinutesPause) {
  // Two full rounds of 50 and the first two sends of a third, so the pause is logged twice, after
  // the 50th and the 100th send.
  StopAfterSends(102);
  TraceCapture trace;
  ASSERT_EQ(Run(), kTwhcpStopped);
  const std::vector<Sent> sends = system.Sends();
  ASSERT_EQ(sends.size(), 102u);
  for (const Sent& s : sends) ASSERT_EQ(s.type, kTwhcpDiscover);
  std::vector<int64_t> gaps = GapsMs(sends, 0, 50);
  EXPECT_EQ(gaps.front(), 1500);
  // The 50 sends of a round have 49 gaps. The first is the short 1.5 s one, which leaves 48 of 2
  // s.
  EXPECT_EQ(std::count(gaps.begin() + 1, gaps.end(), 2000), 48);
  // The 50th DISCOVER gets its own wait, then the pause.
  EXPECT_EQ((sends[50].atMicros - sends[49].atMicros) / 1000, 2000 + 60000);
  // A new round starts again with the short first wait.
  EXPECT_EQ((sends[51].atMicros - sends[50].atMicros) / 1000, 1500);
  EXPECT_EQ(trace.Count("Waiting to try again in 60.0 seconds ..."), 2);
}

TEST_F(TwhcpRunTest, After50UnansweredSelectsTheClientStartsOverWithADiscover) {
  // The OFFER comes only after 30 DISCOVERs: those tries must not shorten
  // the SELECT phase.
  system.onSend = [this](const Sent& s) {
    ++sent;
    // sent has already been raised for this message, so the test for 30 picks exactly the 30th
    // DISCOVER, at index 29. The OFFER is queued only once, so the SELECTs begin at index 30 and
    // the DISCOVER that follows them gets no answer.
    if (s.type == kTwhcpDiscover && sent == 30) system.Queue(ServerDatagram(kTwhcpOffer), 300000);
  };
  system.stopWhen = [this] { return sent.load() >= 30 + 50 + 2; };
  ASSERT_EQ(Run(), kTwhcpStopped);
  const std::vector<Sent> sends = system.Sends();
  ASSERT_EQ(sends.size(), 82u);
  for (size_t i = 30; i < 80; ++i) ASSERT_EQ(sends[i].type, kTwhcpSelect) << i;
  EXPECT_EQ(sends[80].type, kTwhcpDiscover);
  // Having been offered an address, the client asks for it again.
  EXPECT_EQ(sends[80].Option(1), Options().ip);
  // The bare 44 bytes plus 6 for the one option.
  EXPECT_EQ(sends[80].packetLength, 50u);
  // The first SELECT at once, then waits of 2 s (the rest of the DISCOVER's
  // wait first), one of 10 s after the third, and the DISCOVER once the 50th
  // SELECT's wait has passed.
  EXPECT_EQ((sends[31].atMicros - sends[30].atMicros) / 1000, 2000 - 300);
  std::vector<int64_t> gaps = GapsMs(sends, 31, 81);
  std::vector<int64_t> expected(49, 2000);
  // Gap 0 lies between sends 31 and 32, the second and third SELECT, so gap 1 is the one after the
  // third. Gap 48, the last, leads from the 50th SELECT at index 79 to the DISCOVER at index 80.
  expected[1] = 10000;
  EXPECT_EQ(gaps, expected);
}

TEST_F(TwhcpRunTest, ForeignAndOutOfPlaceMessagesAreIgnored) {
  Options bad;
  bad.ip = Ip(10, 9, 9, 9);
  Options otherServer = bad;
  otherServer.server = Ip(10, 0, 0, 99);
  system.onSend = [&](const Sent& s) {
    if (s.type == kTwhcpDiscover) {
      system.Queue(ServerDatagram(kTwhcpOffer, bad, kOtherMac), 10000);  // another client's offer
      system.Queue(ServerDatagram(kTwhcpAk, bad), 20000);                // an AK before any offer
      system.Queue(ServerDatagram(kTwhcpSelect, bad), 30000);            // a client message
      system.Queue(ServerDatagram(kTwhcpOffer), 40000);
    }
    if (s.type == kTwhcpSelect) {
      system.Queue(ServerDatagram(kTwhcpOffer, bad), 10000);                          // a second offer
      system.Queue(ServerDatagram(kTwhcpAk, bad, kOtherMac), 20000);                  // another client's AK
      system.Queue(ServerDatagram(kTwhcpAk, otherServer), 30000);                     // another server's AK
      system.Queue(ServerDatagram(kTwhcpAk, bad, kOurMac, Ip(10, 0, 0, 99)), 40000);  // from another address
      system.Queue(ServerDatagram(kTwhcpAk), 50000);
    }
  };
  TraceCapture trace;
  ASSERT_EQ(Run(), kTwhcpLeased);
  EXPECT_EQ(record.ip.load(), Options().ip);
  // One SELECT only: the second OFFER does not make the client select again.
  EXPECT_EQ(system.SentTypes(), (std::vector<uint8_t>{kTwhcpDiscover, kTwhcpSelect}));
  EXPECT_EQ(system.Changes().front(), "eth1 address 10.0.0.5");
  // One OFFER and one AK were addressed to the other client.
  EXPECT_EQ(trace.Count("Packet does not have our chaddr - ignoring"), 2);
  // One AK names another server in its options, the other comes from another source address.
  // Either mismatch is enough to drop it.
  EXPECT_EQ(trace.Count("that did not make the offer - ignoring"), 2);
  // Five AKs were queued, but only the accepted one is logged as received.
  EXPECT_EQ(trace.Count("Received TWHCP AK"), 1);
}

TEST_F(TwhcpRunTest, DamagedPacketsAreDroppedAndTheExchangeGoesOn) {
  system.onSend = [&](const Sent& s) {
    if (s.type == kTwhcpDiscover) {
      std::vector<uint8_t> d = ServerDatagram(kTwhcpOffer);
      // Inverting all bits makes the byte differ from the original whatever it held.
      d[10] ^= 0xff;
      system.Queue(d, 10000);
      // A packet cut off after 20 bytes. The valid OFFER below is built afresh, not from the
      // altered buffer.
      system.Queue(std::vector<uint8_t>(d.begin(), d.begin() + 20), 20000);
      system.Queue(ServerDatagram(kTwhcpOffer), 30000);
    }
    if (s.type == kTwhcpSelect) system.Queue(ServerDatagram(kTwhcpAk), 10000);
  };
  ASSERT_EQ(Run(), kTwhcpLeased);
  EXPECT_EQ(system.SentTypes(), (std::vector<uint8_t>{kTwhcpDiscover, kTwhcpSelect}));
}

// One offer and the interface calls it must lead to. The two results are what the fake returns,
// with 0 for success. The changes list calls as attempted, so a refused call still appears, as the
// last entry.
struct SetupCase {
  const char* name;
  uint32_t gateway;
  int setAddressResult;
  int routeResult;
  std::vector<std::string> changes;
  const char* logLine;
};

TEST_F(TwhcpRunTest, InterfaceSetUpFromTheOffer) {
  const std::vector<SetupCase> cases = {
      {"gateway outside the subnet adds no route",
       Ip(10, 0, 1, 1),
       0,
       0,
       {"eth1 address 10.0.0.5", "eth1 netmask 255.255.255.0", "eth1 broadcast 10.0.0.255"},
       "setup_address: Gateway not on directly connected network."},
      {"no gateway, no route",
       0,
       0,
       0,
       {"eth1 address 10.0.0.5", "eth1 netmask 255.255.255.0", "eth1 broadcast 10.0.0.255"},
       ""},
      {"a refused address ends the set-up",
       Ip(10, 0, 0, 1),
       -1,
       0,
       {"eth1 address 10.0.0.5"},
       "setup_address: Unable to set interface address (-1)."},
      {"a failed route is only logged",
       Ip(10, 0, 0, 1),
       0,
       -17,
       {"eth1 address 10.0.0.5", "eth1 netmask 255.255.255.0", "eth1 broadcast 10.0.0.255", "default via 10.0.0.1"},
       "setup_address: Cannot add default route (-17)."},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own system, record and config, since the recorded changes would otherwise
    // pile up from case to case.
    FakeTwhcpSystem fresh(clock.clock());
    Options o;
    o.gateway = c.gateway;
    AnswerEverything(fresh, o);
    fresh.setAddressResult = c.setAddressResult;
    fresh.addRouteResult = c.routeResult;
    twhcp_options_ r;
    twhcpc_config cfg;
    TraceCapture trace;
    // A set-up that fails does not fail the exchange: the run still reports a lease in all four
    // cases.
    EXPECT_EQ(twhcpc_run(&r, fresh, cfg), kTwhcpLeased);
    EXPECT_EQ(fresh.Changes(), c.changes);
    EXPECT_TRUE(trace.Contains(c.logLine));
  }
}

TEST_F(TwhcpRunTest, ANonZeroModeSendsBootInfoAndLeavesTheInterfaceAlone) {
  // A mode other than 0 replaces the DISCOVER with a BOOTINFO that carries the boot address as
  // option 6. OFFER, SELECT and AK then follow as usual, but the address is not applied to the
  // interface.
  record.mode = 1;
  record.boot = Ip(10, 0, 0, 9);
  system.onSend = [&](const Sent& s) {
    if (s.type == kTwhcpBootInfo) system.Queue(ServerDatagram(kTwhcpOffer), 1000);
    if (s.type == kTwhcpSelect) system.Queue(ServerDatagram(kTwhcpAk), 1000);
  };
  ASSERT_EQ(Run(), kTwhcpLeased);
  const std::vector<Sent> sends = system.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].type, kTwhcpBootInfo);
  EXPECT_EQ(sends[0].Option(6), Ip(10, 0, 0, 9));
  EXPECT_TRUE(system.Changes().empty());
}

TEST_F(TwhcpRunTest, AnUnusableInterfaceEndsTheRunAtOnce) {
  const std::vector<std::pair<ITwhcpSystem::InfoResult, const char*>> cases = {
      {ITwhcpSystem::InfoResult::kNoSocket, "socket failed"},
      {ITwhcpSystem::InfoResult::kNoIndex, "SIOCGIFINDEX failed"},
      {ITwhcpSystem::InfoResult::kNoHardwareAddress, "SIOCGIFHWADDR failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    system.infoResult = c.first;
    TraceCapture trace;
    EXPECT_EQ(Run(), kTwhcpNoInterface);
    EXPECT_TRUE(trace.Contains(c.second));
  }
  // The same system served all three cases, so these two checks cover every run: none got as far
  // as opening a socket or sending.
  EXPECT_TRUE(system.Sends().empty());
  EXPECT_EQ(system.Opens(), 0);
}

TEST_F(TwhcpRunTest, WithoutAListeningSocketTheWaitsStillPass) {
  // A refused packet socket must not turn the loop into a busy one: the
  // DISCOVERs keep their pace and the socket is asked for again each time.
  system.openResult = -1;
  StopAfterSends(4);
  ASSERT_EQ(Run(), kTwhcpStopped);
  const std::vector<Sent> sends = system.Sends();
  ASSERT_EQ(sends.size(), 4u);
  // The same pace as in an unanswered round with a working socket.
  EXPECT_EQ(GapsMs(sends, 0, 4), (std::vector<int64_t>{1500, 2000, 2000}));
  EXPECT_GE(system.Opens(), 4);
}

TEST_F(TwhcpRunTest, AReadErrorReopensTheSocket) {
  system.onSend = [&](const Sent& s) {
    if (s.type == kTwhcpDiscover) {
      // The read fails while an OFFER is on its way, so the lease shows that the exchange carries
      // on over the reopened socket.
      system.failNextRead = true;
      system.Queue(ServerDatagram(kTwhcpOffer), 1000);
    }
    if (s.type == kTwhcpSelect) system.Queue(ServerDatagram(kTwhcpAk), 1000);
  };
  TraceCapture trace;
  ASSERT_EQ(Run(), kTwhcpLeased);
  EXPECT_TRUE(trace.Contains("Cannot read on raw listening socket - ignoring"));
  EXPECT_TRUE(trace.Contains("reopening socket"));
  // The first open and the one after the error. A further DISCOVER would arm the failure again.
  EXPECT_EQ(system.Opens(), 2);
  EXPECT_EQ(system.OpenSockets(), 0);
}

TEST_F(TwhcpRunTest, ABoundedRunGivesUpWithALogLine) {
  config.give_up_after_us = 300 * kSecond;
  TraceCapture trace;
  // Only the difference counts, so the test does not depend on where the fake clock starts.
  const int64_t start = clock.clock().NowMicros();
  ASSERT_EQ(Run(), kTwhcpNoAnswer);
  const int64_t took = clock.clock().NowMicros() - start;
  EXPECT_GE(took, 300 * kSecond);
  // By the waits checked above, an unanswered round lasts 1.5 + 49 * 2 + 60 = 159.5 s. The second
  // round's pause therefore runs from 259 s to 319 s, and the 300 s bound falls inside it. The
  // limit of 361 s lets the client finish a pause before it gives up, with 1 s to spare.
  EXPECT_LT(took, 300 * kSecond + 60 * kSecond + kSecond);
  EXPECT_TRUE(trace.Contains("no twhcp lease after"));
  EXPECT_EQ(system.OpenSockets(), 0);
}

}  // namespace
