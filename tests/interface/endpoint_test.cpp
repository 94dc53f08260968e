/*
 * Takes an endpoint through call establishment, link traffic and release, with a fake call in
 * place of the peer and a fake clock in place of time. OnEstablished() obtains a connection
 * through the endpoint's create function, the peer's UA opens the link, and OnReleased() takes the
 * connection out of the map at once but leaves its destruction to the scheduler. The tests run the
 * scheduler cycles on their own thread, so they must run some before checking anything the
 * scheduler does. Packetizer results, connections without a link and connections that outlive
 * their endpoint are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "hdlc/hdlcframer.h"
#include "interface/datachannel.h"
#include "interface/packetizer.h"
#include "platform/clock.h"
#include "support/data_link_fakes.h"
#include "twfc/fcscheduler.h"

using namespace datalink_test;

namespace {

// An OXP data connection that keeps what it receives and tells when and on
// which thread it is destroyed.
class ProbeConnection : public OxpDataConnection {
 public:
  // destroyedOn may be null; otherwise its target must outlive the connection, because the
  // destructor writes to it.
  ProbeConnection(CDataEndPoint& e, WORD t, const FCSharedPtr<IOxpDataCall>& c, std::thread::id* destroyedOn)
      : OxpDataConnection(e, t, c), m_destroyedOn(destroyedOn) {}
  ~ProbeConnection() override {
    if (m_destroyedOn) *m_destroyedOn = std::this_thread::get_id();
  }
  void OnReceive(const uint8_t* d, uint32_t n) override { received.emplace_back(d, d + n); }
  // n does not count the leading message code, hence the 1 + n: a message recorded as F1 01 07 was
  // sent with n = 2.
  void SendDumbPanelMessage(const Datacom::port_msg_t& m, unsigned int n) override {
    panel.emplace_back(m.bytes, m.bytes + 1 + n);
  }
  std::vector<Bytes> received, panel;

 private:
  std::thread::id* m_destroyedOn;
};

class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() {
    endpoint.create = [this](WORD token, const FCSharedPtr<IOxpDataCall>& c) {
      ++created;
      return std::make_shared<ProbeConnection>(endpoint, token, c, &destroyedOn);
    };
  }
  // Connections leave on the scheduler thread; they must be gone before the
  // fixture they report to.
  ~EndpointTest() override {
    // Also runs after tests that released the call themselves, where a second release changes
    // nothing. destroyedOn is declared after endpoint and so dies first; a connection left in the
    // map would write to it too late.
    endpoint.OnReleased(call);
    Cycles(8);
  }

  // Time moves before each cycle, so a cycle sees 3 ms more than the one before. RunCycle() runs
  // on the calling thread, which makes the test's thread the scheduler thread.
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMs(3);
      FCScheduler::Instance().RunCycle();
    }
  }
  // The shared pointer is dropped on return, so the result is valid only while the endpoint still
  // holds the connection. The cast relies on create making nothing but ProbeConnections.
  ProbeConnection* Probe() {
    auto c = endpoint.LookupConnection(call->GetLocalCallNumber());
    return static_cast<ProbeConnection*>(c.get());
  }
  // Establishes and lets the peer's UA settle the link.
  void Connect() {
    endpoint.OnEstablished(call);
    Cycles(2);
    ASSERT_TRUE(call->Deliver(UaFrame()));
    Cycles(2);
  }

  platform::ScopedFakeClock clock;
  // 7 is the local call number, which the endpoint uses as the connection's token.
  std::shared_ptr<FakeOxpCall> call = std::make_shared<FakeOxpCall>(7, 42);
  RecordingEndpoint endpoint;
  int created = 0;
  std::thread::id destroyedOn;
};

TEST_F(EndpointTest, EstablishedCallAttachesTheReceiverBeforeTheFirstSabme) {
  endpoint.OnEstablished(call);
  Cycles(2);
  ASSERT_TRUE(endpoint.HasConnection(7));
  ASSERT_FALSE(call->sent.empty());
  EXPECT_EQ(call->sent[0], (Bytes{0x7E, 0x01, 0x7F, 0x00, 0x00, 0x7E}));
  // Recorded at the moment sent[0] went out. Were the receiver attached later, an early answer
  // from the peer would find nobody to take it.
  EXPECT_TRUE(call->attachedAtSend[0]);
  EXPECT_EQ(call->processorChanges, std::vector<bool>{true});
  // Sending alone raises no hook; DataConnected has to wait for the UA.
  EXPECT_TRUE(endpoint.hooks.empty());
}

TEST_F(EndpointTest, UaRaisesDataConnectedAndIFramesReachTheConnection) {
  Connect();
  EXPECT_EQ(endpoint.hooks, std::vector<std::string>{"DataConnected(7)"});
  ASSERT_NE(Probe(), nullptr);
  EXPECT_TRUE(Probe()->IsOpen());
  EXPECT_TRUE(Probe()->GetChannel()->IsConnected());

  call->Deliver(IFrame(0, 0, Bytes{1, 2, 3}));
  Cycles(1);
  ASSERT_EQ(Probe()->received.size(), 1u);
  EXPECT_EQ(Probe()->received[0], (Bytes{1, 2, 3}));
}

TEST_F(EndpointTest, LinkEventsFollowTheOpenState) {
  endpoint.OnEstablished(call);
  ProbeConnection* c = Probe();
  // Not open yet: keep-alive news is not passed on, a lost link ends nothing.
  c->OnKeepAliveMissed();
  c->OnKeepAliveRecovered();
  c->OnDisconnected();
  EXPECT_TRUE(endpoint.hooks.empty());
  EXPECT_EQ(call->networkTimeouts, 0);
  // A connection time-out ends the call even on a link that never came up.
  c->OnConnectionTimeout();
  // The count runs 0 after the early OnDisconnected(), 1 here, and 2 after OnDisconnected() on the
  // open connection.
  EXPECT_EQ(call->networkTimeouts, 1);

  c->OnConnected();
  c->OnKeepAliveMissed();
  c->OnKeepAliveRecovered();
  c->OnDisconnected();
  EXPECT_EQ(endpoint.hooks,
            (std::vector<std::string>{"DataConnected(7)", "KeepAliveMissed(7)", "KeepAliveRecovered(7)"}));
  // The OXP connection ends its call instead of reporting the loss, and stays
  // marked open until the call's release removes it.
  EXPECT_EQ(call->networkTimeouts, 2);
  EXPECT_TRUE(c->IsOpen());
}

TEST_F(EndpointTest, ReleaseDetachesRemovesAndDestroysOnTheSchedulerThread) {
  Connect();
  // A weak pointer watches the connection without keeping it alive, so it can show when the
  // scheduler lets go.
  std::weak_ptr<CDataConnection> weak = endpoint.LookupConnection(7);
  endpoint.OnReleased(call);
  EXPECT_FALSE(endpoint.HasConnection(7));
  EXPECT_EQ(call->processorChanges, (std::vector<bool>{true, false}));
  // A frame the call still receives no longer reaches the link.
  EXPECT_FALSE(call->Deliver(IFrame(0, 0, Bytes{9})));
  Cycles(2);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());

  endpoint.OnReleased(call);  // a second release changes nothing
  EXPECT_EQ(endpoint.GetConnectionCount(), 0u);
  EXPECT_EQ(endpoint.hooks, std::vector<std::string>{"DataConnected(7)"});
}

TEST_F(EndpointTest, LastReferenceDroppedOnAnotherThreadStillDestroysOnTheScheduler) {
  Connect();
  FCSharedPtr<CDataConnection> held = endpoint.LookupConnection(7);
  std::weak_ptr<CDataConnection> weak = held;
  endpoint.OnReleased(call);
  Cycles(2);
  EXPECT_FALSE(weak.expired()) << "the other holder keeps it alive";
  std::thread other([&held] { held.reset(); });
  other.join();
  // A default id means the destructor has not run. Dropping the last reference on the other thread
  // only hands the object over; the cycles below destroy it. The join ensures the drop has
  // happened before this check.
  EXPECT_EQ(destroyedOn, std::thread::id());
  Cycles(2);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(EndpointTest, DuplicateEstablishKeepsTheFirstConnection) {
  endpoint.OnEstablished(call);
  CDataConnection* first = Probe();
  endpoint.OnEstablished(call);
  // The token is looked up before create is called, so no second connection is made and then
  // thrown away.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(Probe(), first);
  EXPECT_EQ(endpoint.GetConnectionCount(), 1u);
}

TEST_F(EndpointTest, NoConnectionMadeLeavesTheMapEmpty) {
  endpoint.create = nullptr;
  endpoint.OnEstablished(call);
  EXPECT_FALSE(endpoint.HasConnection(7));
  // Without a connection there is no receiver to attach, so the call is left untouched.
  EXPECT_TRUE(call->processorChanges.empty());
}

TEST_F(EndpointTest, ForwardersOfAnUnknownTokenDoNothing) {
  endpoint.OnEstablished(call);
  endpoint.SetPanelReset(8, 3);  // would be a fatal assertion if it reached the connection
  endpoint.SendReceiveSipDialOutReply(8, true, 7);
  endpoint.SetConfUpdate(8, Presence::ConferenceKey(5), 1);
  EXPECT_TRUE(Probe()->panel.empty());
  EXPECT_TRUE(endpoint.hooks.empty());
}

TEST_F(EndpointTest, SipPanelMessagesCarryTheirBytesAndLengths) {
  endpoint.OnEstablished(call);
  endpoint.SendReceiveSipDialOutReply(7, true, 7);
  endpoint.SendDisconnectSipCallReply(7, false, 0x102);
  endpoint.NotifyDisconnectedSipCall(7, 4);
  endpoint.NotifyIncomingSipCall(7, "alice");
  endpoint.NotifyIncomingSipDialInfo(7, std::string(100, 'd'));
  endpoint.NotifyIncomingSipDialInfo(7, "123");
  const auto& p = Probe()->panel;
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0], (Bytes{0xF1, 1, 7}));
  // Only the low byte of the reason travels: 0x102 arrives as 2.
  EXPECT_EQ(p[1], (Bytes{0xF4, 0, 2}));
  EXPECT_EQ(p[2], (Bytes{0xF3, 4}));
  // One code byte plus a fixed field of 80. The name fills bytes 1 to 5 and a zero follows it.
  ASSERT_EQ(p[3].size(), 81u);
  EXPECT_EQ(std::string(p[3].begin() + 1, p[3].begin() + 6), "alice");
  EXPECT_EQ(p[3][6], 0);
  // The length byte names what was copied: 80 of the 100 bytes.
  ASSERT_EQ(p[4].size(), 82u);
  EXPECT_EQ(p[4][0], 0xF5);
  EXPECT_EQ(p[4][1], 80);
  EXPECT_EQ(std::string(p[4].begin() + 2, p[4].begin() + 82), std::string(80, 'd'));
  EXPECT_EQ(p[5][1], 3);
  EXPECT_EQ(std::string(p[5].begin() + 2, p[5].begin() + 5), "123");
  EXPECT_EQ(p[5][5], 0);
}

TEST(Packetizer, OxpPacketizerReportsTheCallsCountOrRefusal) {
  auto call = std::make_shared<FakeOxpCall>();
  COxpPacketizer packetizer(call);
  const Bytes frame(20, 0x55);
  EXPECT_EQ(packetizer.Send(frame.data(), 20), 20);
  call->hasProcessor = false;
  // A refusal is -1, distinct from the 0 of the base packetizer, which sends nothing.
  EXPECT_EQ(packetizer.Send(frame.data(), 20), -1);
  EXPECT_EQ(CPacketizer().Send(frame.data(), 20), 0);
}

// Overrides only OnRequestConfList(), so the test below sees the base class's own behaviour
// elsewhere.
class BareConnection : public CDataConnection {
 public:
  using CDataConnection::CDataConnection;
  void OnRequestConfList(bool) override {}
};

TEST(DataConnection, WithoutChannelNothingIsSentOrOpened) {
  RecordingEndpoint endpoint;
  auto c = std::make_shared<BareConnection>(endpoint, 3);
  const uint8_t byte = 1;
  EXPECT_EQ(c->Send(&byte, 1), 0);
  EXPECT_FALSE(c->Open("u", "1"));
  c->Close();
  // The base channel has no link: it sends nothing, and a closed base link
  // reports the closed connection once.
  ASSERT_TRUE(c->Initialise());
  EXPECT_EQ(c->Send(&byte, 1), 0);
  EXPECT_FALSE(c->GetChannel()->IsConnected());
  c->GetChannel()->OnClosed();
  c->OnConnected();
  c->GetChannel()->OnClosed();
  c->GetChannel()->OnClosed();
  c->OnConnected();
  c->OnDisconnected();
  // Six calls leave four entries: OnClosed() counts only while the connection is open, so the
  // first and third of its calls are silent. Unlike the OXP connection, the base one reports a
  // lost link and is then no longer open.
  EXPECT_EQ(endpoint.hooks,
            (std::vector<std::string>{"DataConnected(3)", "Closed(3)", "DataConnected(3)", "DataDisconnected(3)"}));
  EXPECT_FALSE(c->IsOpen());
}

}  // namespace

namespace {

TEST(EndpointLifetime, ConnectionsOutlivingTheirEndpointRaiseNoHook) {
  platform::ScopedFakeClock clock;
  auto call = std::make_shared<FakeOxpCall>(9, 1);
  auto endpoint = std::make_unique<RecordingEndpoint>();
  std::weak_ptr<CDataConnection> weak;
  endpoint->create = [&endpoint, &weak](WORD token, const FCSharedPtr<IOxpDataCall>& c) {
    auto connection = std::make_shared<ProbeConnection>(*endpoint, token, c, nullptr);
    weak = connection;
    return connection;
  };
  endpoint->OnEstablished(call);
  FCSharedPtr<CDataConnection> held = endpoint->LookupConnection(9);
  // The endpoint goes while held still keeps the connection alive, so the later link events must
  // not reach back into it.
  endpoint.reset();
  // The link still reports, but to nobody.
  held->OnConnected();
  held->OnKeepAliveMissed();
  held.reset();
  for (int i = 0; i < 4; ++i) {
    clock.AdvanceMs(3);
    FCScheduler::Instance().RunCycle();
  }
  EXPECT_TRUE(weak.expired());
  // The receiver was detached although OnReleased() was never called.
  EXPECT_EQ(call->processorChanges, (std::vector<bool>{true, false}));
}

}  // namespace
