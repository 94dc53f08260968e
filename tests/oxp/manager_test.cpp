// Two endpoints on loopback ports: calls set up, carry data and end; the
// socket, its port search and its options; retransmission until the call
// times out; the receiver's per-run limits and its bounded media queue.
#include <netinet/ip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../support/trace_capture.h"
#include "../support/wait.h"
#include "manager_harness.h"
#include "oxp/oxp_rxtx.h"
#include "oxp/oxp_wire.h"
#include "oxp_harness.h"

namespace {

using namespace oxp_mgr_test;
using oxp_test::Datagram;
using test_support::TraceCapture;

std::vector<uint8_t> Word(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A data link sends from its own thread (the UI thread, a console reader)
// while the scheduler thread receives and sends for the same call: the
// frames must still leave numbered in order and arrive whole, and the
// call's numbers must only ever be touched on the scheduler thread (this
// test is the one ThreadSanitizer watches for it).
TEST_F(ManagerTest, DataSentFromAnotherThreadArrivesInOrderWhileTheCallIsBusy) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  auto far = b->First();
  FakeDataLink linkA, linkB;
  near->SetDataProcessor(&linkA);
  far->SetDataProcessor(&linkB);
  constexpr uint32_t kFrames = 3000;
  constexpr uint32_t kWindow = 8;  // data frames are sent once: the sender must not outrun the socket
  std::atomic<uint32_t> arrivedAtFar{0};
  std::atomic<bool> senderDone{false};
  std::atomic<bool> giveUp{false};
  // The frames handed over so far. The cycles below are counted against a
  // bound, so they run only while a frame is on its way: with nothing in
  // flight the scheduler thread waits for the sender, however long the
  // machine keeps it off the core.
  std::mutex postedMutex;
  std::condition_variable postedChanged;
  uint32_t posted = 0;  // guarded by postedMutex
  std::thread sender([&] {
    for (uint32_t i = 0; i < kFrames; ++i) {
      while (i >= arrivedAtFar.load() + kWindow) {
        if (giveUp) return;
        std::this_thread::yield();
      }
      size_t sent = 0;
      EXPECT_TRUE(near->SendData(Word(i).data(), 4, &sent));
      EXPECT_EQ(sent, 4u);
      std::lock_guard<std::mutex> lock(postedMutex);
      ++posted;
      postedChanged.notify_all();
    }
    senderDone = true;
    std::lock_guard<std::mutex> lock(postedMutex);
    postedChanged.notify_all();
  });
  uint32_t sentBack = 0;
  const bool done = CyclesUntil(
      [&] {
        // Traffic the other way keeps the near call's receive side busy on
        // this thread while the sender thread hands frames over.
        size_t n;
        if (sentBack < kFrames && far->SendData(Word(sentBack).data(), 4, &n)) ++sentBack;
        const uint32_t arrived = static_cast<uint32_t>(linkB.payloads.size());
        arrivedAtFar = arrived;
        std::unique_lock<std::mutex> lock(postedMutex);
        // A minute without a single hand-over means the sender is stuck.
        postedChanged.wait_for(lock, std::chrono::seconds(60), [&] { return senderDone || posted != arrived; });
        return senderDone && linkB.payloads.size() >= kFrames && linkA.payloads.size() >= kFrames;
      },
      40 * kFrames);
  // A run that gave up must not leave the sender waiting for arrivals.
  giveUp = true;
  sender.join();
  ASSERT_TRUE(done) << linkA.payloads.size() << " " << linkB.payloads.size();
  Cycles(20);
  ASSERT_EQ(linkB.payloads.size(), kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(linkB.payloads[i], Word(i)) << i;
  EXPECT_EQ(linkA.payloads.size(), kFrames);
  near->SetDataProcessor(nullptr);
  far->SetDataProcessor(nullptr);
}

TEST_F(ManagerTest, CallCarriesTenThousandDataFramesEachWayInOrderAndHangsUp) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  auto far = b->First();
  EXPECT_EQ(a->connected, 1);
  EXPECT_EQ(b->connected, 1);
  EXPECT_EQ(far->GetUserName(), "oxr.7.station");
  EXPECT_EQ(far->GetRemoteCallNumber(), near->GetLocalCallNumber());
  EXPECT_EQ(near->GetRemoteCallNumber(), far->GetLocalCallNumber());
  EXPECT_EQ(a->FindConnectionByOXPAddress(near->GetRemoteOXPAddress()), near);
  EXPECT_EQ(b->GetConnectionByRemoteAddress(far->GetRemoteOXPAddress()), far);

  {
    // Before the data link attaches, data is dropped with a log line.
    TraceCapture trace;
    size_t sent = 0;
    ASSERT_TRUE(near->SendData("x", 1, &sent));
    EXPECT_EQ(sent, 1u);
    Cycles(5);
    EXPECT_TRUE(trace.Contains("while data processor not setup"));
  }

  FakeDataLink linkA, linkB;
  near->SetDataProcessor(&linkA);
  far->SetDataProcessor(&linkB);
  constexpr uint32_t kFrames = 10000;
  uint32_t sentA = 0, sentB = 0;
  // One frame each way per cycle: a call takes one frame per cycle, and
  // data frames are sent once, so the sender must not outrun the socket.
  const bool done = CyclesUntil(
      [&] {
        size_t n;
        if (sentA < kFrames && near->SendData(Word(sentA).data(), 4, &n)) ++sentA;
        if (sentB < kFrames && far->SendData(Word(sentB).data(), 4, &n)) ++sentB;
        return linkA.payloads.size() >= kFrames && linkB.payloads.size() >= kFrames;
      },
      3 * kFrames);
  ASSERT_TRUE(done) << linkA.payloads.size() << " " << linkB.payloads.size();
  Cycles(20);
  ASSERT_EQ(linkA.payloads.size(), kFrames);
  ASSERT_EQ(linkB.payloads.size(), kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(linkA.payloads[i], Word(i)) << i;
    ASSERT_EQ(linkB.payloads[i], Word(i)) << i;
  }

  near->SetDataProcessor(nullptr);
  far->SetDataProcessor(nullptr);
  EXPECT_TRUE(near->HangUp("Bye"));
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
  ASSERT_EQ(a->ended.size(), 1u);
  ASSERT_EQ(b->ended.size(), 1u);
  EXPECT_EQ(a->ended[0].reason, OXP_REASON_NETWORK_TIMEOUT);  // a local hang-up carries reason 0
  EXPECT_EQ(a->ended[0].text, "Bye");
  EXPECT_EQ(b->ended[0].reason, OXP_REASON_REMOTE_HANGUP);
  EXPECT_EQ(b->ended[0].text, "Bye");
  EXPECT_EQ(near->GetState(), OXPConnection::kDisconnected);
  near.reset();
  far.reset();
  ASSERT_TRUE(CyclesUntil([&] { return CallCount() == 0; }));
}

TEST_F(ManagerTest, TakenPortFailsStartAndTheNextPortListens) {
  LoopbackSocket other;  // another program holds the port, without address reuse
  ASSERT_TRUE(other.Bound());
  a = MakeManager(other.Port());
  {
    TraceCapture trace;
    EXPECT_FALSE(a->Start(nullptr));
    EXPECT_TRUE(
        trace.Contains("OXPManager: Failed to listen for incoming connections on " + std::to_string(other.Port())));
  }
  EXPECT_EQ(a->GetSocketDescriptor(), -1);
  // The owner raises the port and starts again; a free port above a taken
  // one is likely but not certain, so look for one.
  uint16_t next = other.Port();
  bool started = false;
  for (int i = 0; i < 20 && !started; ++i) {
    next = static_cast<uint16_t>(next + 1);
    a->SetListenPort(next);
    TraceCapture trace;
    started = a->Start(nullptr);
    if (started) {
      EXPECT_TRUE(trace.Contains("OXPManager: Listening for incoming connections on " + std::to_string(next)));
    }
  }
  ASSERT_TRUE(started);

  // Reopening walks up from a taken port on its own.
  LoopbackSocket blocker(static_cast<uint16_t>(next + 1));
  if (blocker.Bound()) {
    EXPECT_TRUE(a->StopSocketCommunication());
    EXPECT_EQ(a->GetSocketDescriptor(), -1);
    a->SetListenPort(blocker.Port());
    EXPECT_TRUE(a->StartSocketCommunication());
    EXPECT_GT(a->GetListenPort(), blocker.Port());
  }
}

TEST_F(ManagerTest, BoundSocketCarriesTypeOfServiceReuseAndLinger) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  auto check = [&] {
    const int fd = a->GetSocketDescriptor();
    ASSERT_GE(fd, 0);
    int tos = 0, reuse = 0;
    socklen_t len = sizeof(int);
    ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
    EXPECT_EQ(tos, 0x88);
    len = sizeof(int);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_NE(reuse, 0);
    linger l{};
    len = sizeof(l);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 1);
    sockaddr_in bound{};
    len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  };
  check();
  // A reopened socket keeps the same options.
  a->StopSocketCommunication();
  ASSERT_TRUE(a->StartSocketCommunication());
  check();
}

TEST_F(ManagerTest, SilentPeerGetsTwentyRetransmissionsTwoSecondsApartThenNetworkTimeout) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  LoopbackSocket silent;
  auto c = a->ContactRemoteOXP(Params(silent.Port()), 0);
  ASSERT_TRUE(c);
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> news;
  const int64_t start = FCGetMonotonicTimeMs();
  for (int i = 0; i < 600 && a->GetConnectionCount() > 0; ++i) {
    Cycles(1, 100);
    for (auto d = silent.Receive(); !d.empty(); d = silent.Receive()) {
      if (d.size() >= 14 && d[12] == OXP_TYPE_CONTROL && d[13] == OXP_NEW) news.emplace_back(FCGetMonotonicTimeMs(), d);
    }
  }
  ASSERT_EQ(news.size(), 21u);
  EXPECT_EQ(news[0].second[2] & 0x80, 0);
  for (size_t i = 1; i < news.size(); ++i) {
    EXPECT_NE(news[i].second[2] & 0x80, 0) << i;  // the retransmission flag
    EXPECT_NEAR(news[i].first - news[i - 1].first, 2000, 100) << i;
  }
  ASSERT_EQ(a->ended.size(), 1u);
  EXPECT_EQ(a->ended[0].text, "Network Timeout");
  EXPECT_EQ(a->ended[0].reason, OXP_REASON_NETWORK_TIMEOUT);
  const int64_t endedAfter = FCGetMonotonicTimeMs() - start;
  EXPECT_NEAR(endedAfter, 42000, 300);
}

TEST_F(ManagerTest, DataLinkGivingUpEndsTheCallWithReason21) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  near->OnNetworkTimeout();
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
  ASSERT_EQ(a->ended.size(), 1u);
  EXPECT_EQ(a->ended[0].reason, OXP_REASON_CONNECTION_TIMEOUT);
  EXPECT_EQ(a->ended[0].text, "Network Timeout");
}

// Strangers flood an endpoint on loopback from one address with every kind
// of datagram: frames of unknown peers, NEWs with and without the key, mini
// frames. What the endpoint holds stays within its bounds, and the call it
// already has stays up and carries data.
TEST_F(ManagerTest, AFloodOfStrangersLeavesMemoryBoundedAndTheCallUp) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  auto far = b->First();
  FakeDataLink link;
  far->SetDataProcessor(&link);
  const oxp_frame_stats before = oxp_frame_manager_stats();

  auto header = [](uint16_t src, uint8_t type, uint8_t sub) { return Datagram(src, 0, 1, 1, 1, type, sub).b; };
  auto newFrame = [](uint16_t src, const std::string& key) {
    return Datagram(src, 0, 1, 1, 1, OXP_TYPE_CONTROL, OXP_NEW)
        .Ie(IE_FORMAT, {0, 0, 0x08, 0x00})
        .Ie(IE_PROVISIONING, {0x80, 0x07, 0xC0, 0x03, 0x01, 0x00})
        .Text(IE_KEY_TOKEN, key)
        .b;
  };
  LoopbackSocket stranger;
  constexpr int kRounds = 300;
  uint16_t src = 1;
  uint32_t sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 10; ++i, ++src) {
      sent += SendTo(stranger.Fd(), b->GetListenPort(), header(src, OXP_TYPE_CONTROL, OXP_PING));
      sent += SendTo(stranger.Fd(), b->GetListenPort(), header(src, OXP_TYPE_DATA, OXP_DATA_TYPE));
      sent += SendTo(stranger.Fd(), b->GetListenPort(), newFrame(src, kOxpDefaultCallKey));
      sent += SendTo(stranger.Fd(), b->GetListenPort(), newFrame(src, "0123456789ABCDEF0123456789ABCDEF"));
      sent += SendTo(stranger.Fd(), b->GetListenPort(), std::vector<uint8_t>(40, uint8_t(src)));
    }
    // The call's own traffic goes on meanwhile.
    size_t n;
    near->SendData(Word(uint32_t(round)).data(), 4, &n);
    Cycles(1);
    const oxp_engine_stats st = oxp_engine_get_stats(b->GetEngine());
    ASSERT_LE(st.half_open, uint32_t{OXP_HALF_OPEN_PER_SOURCE}) << round;
    ASSERT_LE(st.queued, uint32_t{OXP_ENGINE_QUEUE_LIMIT}) << round;
    ASSERT_LE(b->GetConnectionCount(), 1u + OXP_HALF_OPEN_PER_SOURCE) << round;
  }
  EXPECT_GT(sent, 10000u);
  Cycles(200);
  const oxp_engine_stats st = oxp_engine_get_stats(b->GetEngine());
  EXPECT_GT(st.stray_frames, 0u);
  EXPECT_GT(st.half_open_drops, 0u);
  // Every frame the flood took is back in the pool, bar those of the calls
  // it may still hold open; the pool grew by no more than the bounds allow.
  const oxp_frame_stats after = oxp_frame_manager_stats();
  EXPECT_LE(after.created - before.created, uint32_t{OXP_ENGINE_QUEUE_LIMIT});
  EXPECT_LE(st.queued, uint32_t{OXP_HALF_OPEN_PER_SOURCE * OXP_PARKED_LIMIT});

  EXPECT_EQ(near->GetState(), OXPConnection::kConnected);
  EXPECT_EQ(far->GetState(), OXPConnection::kConnected);
  size_t n;
  ASSERT_TRUE(near->SendData(Word(0xC0FFEE).data(), 4, &n));
  ASSERT_TRUE(CyclesUntil([&] { return !link.payloads.empty() && link.payloads.back() == Word(0xC0FFEE); }));
  far->SetDataProcessor(nullptr);
}

// A peer that floods its own call is heard as fast as the receiver reads:
// nothing of its own traffic is dropped, and what it sends after the flood
// arrives at once instead of behind a backlog.
TEST_F(ManagerTest, APeerFloodingItsOwnCallIsKeptUpWith) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  auto far = b->First();
  FakeDataLink link;
  far->SetDataProcessor(&link);
  int rcvbuf = 1 << 22;
  setsockopt(b->GetSocketDescriptor(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  const uint16_t src = near->GetLocalCallNumber();
  const uint16_t dst = far->GetLocalCallNumber();
  uint32_t ts = 0x10000;
  // 20 PINGs and the 20 ACKs of its PONGs per cycle: less than the
  // receiver reads.
  for (int burst = 0; burst < 500; ++burst) {
    for (int i = 0; i < 20; ++i, ++ts) {
      const Datagram ping(src, dst, ts, 0, 0, OXP_TYPE_CONTROL, OXP_PING);
      ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), ping.b));
    }
    Cycles(1);
  }
  size_t n;
  ASSERT_TRUE(near->SendData(Word(0xBEEF).data(), 4, &n));
  EXPECT_TRUE(CyclesUntil([&] { return !link.payloads.empty(); }, 20)) << "the data waited behind the flood";
  EXPECT_EQ(oxp_engine_get_stats(b->GetEngine()).queue_drops, 0u);
  EXPECT_EQ(far->GetState(), OXPConnection::kConnected);
  far->SetDataProcessor(nullptr);
}

// A peer that asks and never acknowledges (PINGs, LAGRQs) piles answers up
// in the transmitter's sent list: beyond its bound they go out once.
TEST_F(ManagerTest, FramesAwaitingAcknowledgementAreBoundedAndTheRestGoOutOnce) {
  oxp_engine* engine = oxp_engine_create(nullptr);
  LoopbackSocket local, peer;
  int rcvbuf = 1 << 22;
  setsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  oxp_transmitter* tx = oxp_transmitter_create(engine, local.Fd());
  oxp_processor* call = new_oxp_processor(engine, 0);
  ASSERT_NE(call, nullptr);
  call->peer_addr.sin_port = htons(peer.Port());
  call->peer_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kOver = 100;
  for (int i = 0; i < OXP_TX_SENT_LIMIT + kOver; ++i) {
    oxp_frame* f = new_oxp_frame(0);
    oxp_write_full_header(f, call->callno, 1, uint32_t(i), uint8_t(i), 1, OXP_TYPE_CONTROL, OXP_PONG);
    f->callno = call->callno;
    f->retransmissions_left = 20;
    f->retransmit_interval_ms = 1000;
    oxp_transmitter_queue_frame(tx, f);
  }
  oxp_transmitter_send_packets(tx);
  EXPECT_EQ(tx->sent.count, uint32_t{OXP_TX_SENT_LIMIT});
  EXPECT_EQ(tx->unretained, uint64_t{kOver});
  int received = 0;
  while (!peer.Receive().empty()) ++received;
  EXPECT_EQ(received, OXP_TX_SENT_LIMIT + kOver) << "every frame went out once";
  oxp_transmitter_destroy(tx);
  destroy_oxp_processor(call);
  oxp_engine_destroy(engine);
}

TEST_F(ManagerTest, ReceiverReadsFiftyDeliversTenAndBoundsTheMediaQueue) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  auto far = b->First();
  auto* path = static_cast<FakeAudioPath*>(far->GetAudioPath());
  ASSERT_NE(path, nullptr);
  int rcvbuf = 1 << 20;
  setsockopt(b->GetSocketDescriptor(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));

  // Mini frames of a's call, sent from a's own socket so they carry the
  // call's peer key.
  auto mini = [&](uint32_t seq, size_t size) {
    std::vector<uint8_t> d(size, 0);
    const uint16_t callno = near->GetLocalCallNumber();
    d[0] = uint8_t(callno >> 8);
    d[1] = uint8_t(callno);
    if (size >= 21) {
      auto w = Word(seq);
      std::copy(w.begin(), w.end(), d.begin() + 17);  // payload starts 17 bytes in
    }
    return d;
  };
  Cycles(50);  // the set-up's last acknowledgements are read first
  TraceCapture trace;
  for (uint32_t i = 0; i < 150; ++i) ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), mini(i, 24)));
  Cycles(1);
  EXPECT_EQ(path->mediaFirstWords.size(), 10u);
  Cycles(1);
  EXPECT_EQ(path->mediaFirstWords.size(), 20u);
  Cycles(1);
  EXPECT_EQ(path->mediaFirstWords.size(), 30u);
  Cycles(20);
  // 150 arrived, 30 of the oldest queued were dropped when the third read
  // pushed the queue past 100.
  ASSERT_EQ(path->mediaFirstWords.size(), 120u);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 20; ++i) expected.push_back(i);
  for (uint32_t i = 50; i < 150; ++i) expected.push_back(i);
  EXPECT_EQ(path->mediaFirstWords, expected);
  EXPECT_EQ(trace.Count("Rx Audio overflow, dropping packet locally"), 1);

  // A 19-byte mini frame is dropped and reading goes on; a 3-byte datagram
  // ends the run, so what follows waits for the next one.
  path->mediaFirstWords.clear();
  ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), mini(0, 19)));
  ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), mini(1, 24)));
  ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), {0, 1, 2}));
  ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), mini(2, 24)));
  Cycles(1);
  EXPECT_EQ(path->mediaFirstWords, std::vector<uint32_t>{1});
  Cycles(1);
  EXPECT_EQ(path->mediaFirstWords, (std::vector<uint32_t>{1, 2}));
  (void)far;
}

TEST_F(ManagerTest, FailedSendIsFlaggedUntilClearedAndTheFrameDropped) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  EXPECT_FALSE(a->ClearTransmitError());
  // The broadcast address without the broadcast option: the kernel refuses
  // the datagram before it leaves.
  OXPConnectionParams p = Params(6001);
  p.media_server = "255.255.255.255";
  TraceCapture trace;
  auto c = a->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(c);
  Cycles(2);
  EXPECT_TRUE(trace.Contains("Transmit Failed, socket="));
  EXPECT_TRUE(a->ClearTransmitError());
  EXPECT_FALSE(a->ClearTransmitError());
  // The NEW whose first send failed is gone: nothing is retransmitted.
  Cycles(100, 100);
  EXPECT_EQ(trace.Count("Transmit Failed, socket="), 1);
  c->HangUp("Bye");
  Cycles(5);

  // After a failure that nobody cleared, the next good send says so once.
  TraceCapture later;
  auto bad = a->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(bad);
  Cycles(2);
  LoopbackSocket silent;
  auto good = a->ContactRemoteOXP(Params(silent.Port()), 0);
  ASSERT_TRUE(good);
  Cycles(2);
  Cycles(30, 100);  // retransmissions succeed too
  EXPECT_EQ(later.Count("Transmit recovered, socket="), 1);
  EXPECT_FALSE(a->ClearTransmitError());
  bad->HangUp("Bye");
  good->HangUp("Bye");
}

TEST_F(ManagerTest, DataFramesUpToTheirLimitArriveWholeAndLargeOnesWarnOfFragmentation) {
  StartBoth();
  auto near = Connect(Params(b->GetListenPort()));
  ASSERT_TRUE(near);
  FakeDataLink link;
  b->First()->SetDataProcessor(&link);
  struct Case {
    size_t payload;
    bool warns;
  };
  // 1472 bytes of UDP payload fit one Ethernet frame: 14 header + 1458.
  for (const Case& c : {Case{1458, false}, Case{1459, true}, Case{OXP_RX_MAX_DATA, true}}) {
    std::vector<uint8_t> bytes(c.payload);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.payload);
    TraceCapture trace;
    size_t sent = 0;
    ASSERT_TRUE(near->SendData(bytes.data(), bytes.size(), &sent));
    EXPECT_EQ(sent, c.payload);
    Cycles(5);
    EXPECT_EQ(trace.Contains("is likely to cause IP fragmentation"), c.warns) << c.payload;
    ASSERT_FALSE(link.payloads.empty());
    EXPECT_EQ(link.payloads.back(), bytes) << c.payload;
  }
  EXPECT_EQ(link.payloads.size(), 3u);
  // Receivers read a datagram 3 bytes into their frame: a larger payload is
  // refused before it goes out, and a larger datagram from elsewhere is
  // dropped whole instead of passed on cut short.
  std::vector<uint8_t> tooBig(OXP_RX_MAX_DATA + 1);
  size_t sent = 1;
  EXPECT_FALSE(near->SendData(tooBig.data(), tooBig.size(), &sent));
  EXPECT_EQ(sent, 0u);
  std::vector<uint8_t> datagram(OXP_FULL_HEADER_SIZE + OXP_MAX_DATA, 0);
  const uint16_t src = near->GetLocalCallNumber(), dst = near->GetRemoteCallNumber();
  const uint8_t header[] = {uint8_t(0x80 | src >> 8),
                            uint8_t(src),
                            uint8_t(dst >> 8),
                            uint8_t(dst),
                            uint8_t(0x80 | src >> 8),
                            uint8_t(src),
                            0,
                            0,
                            0,
                            1,
                            0,
                            0,
                            OXP_TYPE_DATA,
                            OXP_DATA_TYPE};
  std::copy(std::begin(header), std::end(header), datagram.begin());
  TraceCapture trace;
  ASSERT_TRUE(SendTo(a->GetSocketDescriptor(), b->GetListenPort(), datagram));
  Cycles(5);
  EXPECT_TRUE(trace.Contains("bytes does not fit a frame, dropped"));
  EXPECT_EQ(link.payloads.size(), 3u);
  b->First()->SetDataProcessor(nullptr);
}

// An endpoint ended while it still lists a call hangs the call up (its
// HANGUP leaves) rather than leaving a live connection behind.
TEST_F(ManagerTest, AnEndpointEndedWithACallStillListedHangsItUp) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  LoopbackSocket silent;
  std::weak_ptr<OXPConnection> weak;
  {
    auto c = a->ContactRemoteOXP(Params(silent.Port()), 0);
    ASSERT_TRUE(c);
    weak = c;
  }
  Cycles(2);
  ASSERT_EQ(a->GetConnectionCount(), 1u);
  TraceCapture trace;
  a.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(trace.Count("OXPManager::~OXPManager: hanging up"), 1);
}

// An endpoint destroyed on another thread while its scheduler thread runs:
// its calls and actions end there or after the loop, never beside it (the
// test ThreadSanitizer watches for it).
TEST_F(ManagerTest, AnEndpointDestroyedWhileItsSchedulerThreadRunsEndsItsCallsSafely) {
  if (!FCScheduler::Instance().IsRunning()) GTEST_SKIP() << "scheduler already stopped in this process";
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  LoopbackSocket silent;
  std::thread oxp([&] { a->RunThread(); });
  auto c = a->ContactRemoteOXP(Params(silent.Port()), 0);
  ASSERT_TRUE(c);
  // The call waits for an acknowledgement that never comes (on the fake
  // clock the loop may also see it time out); the connection goes on the
  // scheduler thread, with the hang-up's last reference.
  EXPECT_TRUE(c->HangUp("Bye"));
  c.reset();
  EXPECT_TRUE(WaitFor([&] { return a->GetConnectionCount() == 0; }));
  a.reset();
  oxp.join();
  EXPECT_FALSE(FCScheduler::Instance().IsRunning());
}

TEST_F(ManagerTest, SchedulerThreadCarriesOutCallsAndHangUpsRequestedElsewhere) {
  // The scheduler of a process runs once: an endpoint's end stops it for
  // good. ctest gives this test a process of its own.
  if (!FCScheduler::Instance().IsRunning()) GTEST_SKIP() << "scheduler already stopped in this process";
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  LoopbackSocket silent;
  std::thread oxp([&] { a->RunThread(); });
  auto seen = [&](uint8_t subclass) {
    return WaitFor([&] {
      for (auto d = silent.Receive(); !d.empty(); d = silent.Receive()) {
        if (d.size() >= 14 && d[12] == OXP_TYPE_CONTROL && d[13] == subclass) return true;
      }
      return false;
    });
  };
  auto c = a->ContactRemoteOXP(Params(silent.Port()), 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(seen(OXP_NEW));
  EXPECT_TRUE(c->HangUp("Bye"));
  EXPECT_TRUE(seen(OXP_HANGUP));
  EXPECT_TRUE(WaitFor([&] { return a->GetConnectionCount() == 0; }));
  FCScheduler::Instance().Stop();
  oxp.join();
  EXPECT_EQ(c->GetState(), OXPConnection::kDisconnected);
}

}  // namespace
