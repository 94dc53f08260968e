// The data link over a real OXP call: two endpoints on loopback, each call
// wrapped for the data links, HDLC links brought up across the call and
// payloads carried both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "interface/dataconnection.h"
#include "interface/oxpconnectiondatacall.h"
#include "oxp/manager_harness.h"
#include "oxp/oxp_rxtx.h"
#include "support/data_link_fakes.h"
#include "support/trace_capture.h"

using namespace oxp_mgr_test;
using datalink_test::Bytes;
using datalink_test::RecordingEndpoint;

namespace {

class Collecting : public OxpDataConnection {
 public:
  using OxpDataConnection::OxpDataConnection;
  void OnReceive(const uint8_t* d, uint32_t n) override { received.emplace_back(d, d + n); }
  std::vector<Bytes> received;
};

class OxpCallLinkTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    for (RecordingEndpoint* e : {&endpointA, &endpointB}) {
      e->create = [e](WORD token, const FCSharedPtr<IOxpDataCall>& c) {
        return std::make_shared<Collecting>(*e, token, c);
      };
    }
    StartBoth();
    near = Connect(Params(b->GetListenPort()));
    ASSERT_TRUE(near);
    far = b->First();
    callA = std::make_shared<OxpConnectionDataCall>(near);
    callB = std::make_shared<OxpConnectionDataCall>(far);
  }
  void TearDown() override {
    endpointA.OnReleased(callA);
    endpointB.OnReleased(callB);
    Cycles(10);
    callA.reset();
    callB.reset();
    near.reset();
    far.reset();
    ManagerTest::TearDown();
  }
  Collecting* At(RecordingEndpoint& e, const std::shared_ptr<OxpConnectionDataCall>& c) {
    return static_cast<Collecting*>(e.LookupConnection(c->GetLocalCallNumber()).get());
  }

  RecordingEndpoint endpointA, endpointB;
  std::shared_ptr<OXPConnection> near, far;
  std::shared_ptr<OxpConnectionDataCall> callA, callB;
};

// The call is its manager's: a data link (and the presence participant
// that keeps one after the call) never keeps a connection beyond its call,
// so no connection ends after the manager that made it.
TEST_F(OxpCallLinkTest, TheCallFaceDoesNotKeepItsConnection) {
  std::weak_ptr<OXPConnection> connection = near;
  EXPECT_EQ(callA->GetConnection(), near);
  near.reset();
  EXPECT_FALSE(connection.expired());  // the manager holds its call
  a->DisconnectAll();
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0; }));
  EXPECT_TRUE(connection.expired());
  EXPECT_EQ(callA->GetConnection(), nullptr);
  EXPECT_FALSE(callA->IsCallEstablished());
  uint32_t sent = 0;
  const uint8_t byte = 1;
  EXPECT_FALSE(callA->SendData(&byte, 1, sent));
  EXPECT_EQ(callA->GetLocalCallNumber(), 0);
  EXPECT_EQ(callA->GetUserName(), "");
  callA->SetDataProcessor(nullptr);
  callA->OnNetworkTimeout();
  callA->SetVolumeForIncomingUser(1, 2, 3);
}

TEST_F(OxpCallLinkTest, LinksComeUpAcrossTheCallAndCarryPayloadsBothWays) {
  EXPECT_EQ(callA->GetLocalCallNumber(), near->GetLocalCallNumber());
  EXPECT_EQ(callA->GetRemoteCallNumber(), callB->GetLocalCallNumber());
  EXPECT_EQ(callB->GetUserName(), "oxr.7.station");

  endpointA.OnEstablished(callA);
  endpointB.OnEstablished(callB);
  ASSERT_NE(near->GetDataProcessor(), nullptr);
  ASSERT_TRUE(CyclesUntil([&] { return endpointA.hooks.size() == 1 && endpointB.hooks.size() == 1; }));
  EXPECT_EQ(endpointA.hooks[0], "DataConnected(" + std::to_string(callA->GetLocalCallNumber()) + ")");

  // Bytes the HDLC framer must escape, and a message of several hundred
  // bytes, each arrive as sent.
  Bytes escaped{0x7E, 0x7D, 0x00, 0x7E};
  Bytes large(700);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 31);
  for (const Bytes& m : {escaped, large}) {
    At(endpointA, callA)->Send(m.data(), static_cast<uint32_t>(m.size()));
    At(endpointB, callB)->Send(m.data(), static_cast<uint32_t>(m.size()));
  }
  ASSERT_TRUE(CyclesUntil(
      [&] { return At(endpointA, callA)->received.size() == 2 && At(endpointB, callB)->received.size() == 2; }));
  for (RecordingEndpoint* e : {&endpointA, &endpointB}) {
    Collecting* c = At(*e, e == &endpointA ? callA : callB);
    EXPECT_EQ(c->received[0], escaped);
    EXPECT_EQ(c->received[1], large);
  }

  // Release detaches the link from the call: later data frames are the
  // call's to drop.
  endpointB.OnReleased(callB);
  Cycles(10);
  EXPECT_EQ(far->GetDataProcessor(), nullptr);
}

TEST_F(OxpCallLinkTest, ForwardersReachTheConnectionAndItsMedia) {
  // The count reports what was handed over; a payload above the data
  // frame's limit is refused and leaves the count alone.
  uint32_t count = 77;
  const Bytes small{1, 2, 3};
  EXPECT_TRUE(callA->SendData(small.data(), 3, count));
  EXPECT_EQ(count, 3u);
  const Bytes tooBig(OXP_RX_MAX_DATA + 1);
  count = 77;
  EXPECT_FALSE(callA->SendData(tooBig.data(), static_cast<uint32_t>(tooBig.size()), count));
  EXPECT_EQ(count, 77u);

  // Volumes go to the call's audio path; below 0 removes the pair.
  ASSERT_NE(near->GetAudioPath(), nullptr);
  auto* path = static_cast<FakeAudioPath*>(near->GetAudioPath());
  callA->SetVolumeForIncomingUser(5, 2, 80);
  callA->SetVolumeForIncomingUser(5, 2, -1);
  ASSERT_EQ(path->volumes.size(), 2u);
  EXPECT_EQ(path->volumes[0], std::make_pair(uint64_t{5} << 32 | 2, 80));
  EXPECT_EQ(path->volumes[1], std::make_pair(uint64_t{5} << 32 | 2, -1));

  // A lost link ends the call with the data link's reason.
  callA->OnNetworkTimeout();
  ASSERT_TRUE(CyclesUntil([&] { return !a->ended.empty() && !b->ended.empty(); }));
  EXPECT_EQ(a->ended[0].reason, 21);
}

TEST_F(OxpCallLinkTest, DataBeforeAttachOrAfterTheFaceIsGoneIsDropped) {
  struct Probe : IOxpDataReceiver {
    std::vector<Bytes> got;
    void OnReceiveData(const uint8_t* d, size_t n) override { got.emplace_back(d, d + n); }
  } probe;
  uint32_t count = 0;
  const Bytes payload{9, 8, 7};
  {
    test_support::TraceCapture trace;
    ASSERT_TRUE(callA->SendData(payload.data(), 3, count));
    Cycles(5);
    EXPECT_TRUE(trace.Contains("while data processor not setup"));
  }
  callB->SetDataProcessor(&probe);
  ASSERT_TRUE(callA->SendData(payload.data(), 3, count));
  ASSERT_TRUE(CyclesUntil([&] { return !probe.got.empty(); }));
  EXPECT_EQ(probe.got[0], payload);  // the payload only, header stripped

  // The face going away must not leave the connection pointing at it.
  callB.reset();
  EXPECT_EQ(far->GetDataProcessor(), nullptr);
  ASSERT_TRUE(callA->SendData(payload.data(), 3, count));
  Cycles(5);
  EXPECT_EQ(probe.got.size(), 1u);
  callB = std::make_shared<OxpConnectionDataCall>(far);
}

}  // namespace

namespace {

// The station's pairing monitor and voice clients ask whether the call is
// up from their own threads while the scheduler thread ends it.
TEST_F(OxpCallLinkTest, CallEstablishedIsReadFromAnotherThreadWhileTheCallEnds) {
  ASSERT_TRUE(CyclesUntil([&] { return callA->IsCallEstablished(); }));
  std::atomic<bool> sawEnd{false};
  std::thread reader([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (callA->IsCallEstablished() && std::chrono::steady_clock::now() < end) {
    }
    sawEnd = !callA->IsCallEstablished();
  });
  near->HangUp("test");
  EXPECT_TRUE(CyclesUntil([&] { return near->GetState() == OXPConnection::kDisconnected; }));
  reader.join();
  EXPECT_TRUE(sawEnd.load());
  EXPECT_FALSE(OxpConnectionDataCall(nullptr).IsCallEstablished());
}

}  // namespace
