// The presence layer's requests as they leave through a real OXP data
// connection: each message is cut behind its 16-byte address header and
// decoded by protoc against the project's schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clientpresencemanager.h"
#include "interface/datachannel.h"
#include "runtime/threadrole.h"
#include "support/checker.h"
#include "support/data_link_fakes.h"
#include "support/local_singleton.h"
#include "support/trace_capture.h"

using namespace datalink_test;

namespace {

using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

// The channel under the connection: keeps every message it is given.
class RecordingChannel : public CDataChannel {
 public:
  // The channel holds only a reference, so the vector must outlive it. The vector lives in the
  // connection, and the messages stay readable there whatever happens to the channel.
  RecordingChannel(CDataConnection* connection, std::vector<Bytes>& sent) : CDataChannel(connection), m_sent(sent) {}
  // Returning the full length reports a complete send to the caller. The bytes are copied into a
  // vector of their own, so a later change to the caller's buffer cannot alter what the test
  // inspects.
  int Send(const uint8_t* data, uint32_t length) override {
    m_sent.emplace_back(data, data + length);
    return static_cast<int>(length);
  }

 private:
  std::vector<Bytes>& m_sent;
};

class RecordingOxpConnection : public OxpDataConnection {
 public:
  using OxpDataConnection::OxpDataConnection;
  // Channels made by this connection write into its own sent list. That list is where the tests
  // look for outgoing messages.
  CDataChannel* CreateChannel() override { return new RecordingChannel(this, sent); }
  std::vector<Bytes> sent;
};

// Login data for the participant the tests act as. Key 10 is also the last group of kStation and
// the self key in the request table, so these have to change together.
class StationTask : public IClient::ILoginTask {
 public:
  Presence::ParticipantKey GetKey() const override { return ParticipantKey(10); }
  uint32_t GetConnectionType() const override { return kUserConnection; }
  std::string GetUserName() const override { return "bp"; }
  std::string GetDisplayName() const override { return "Station"; }
};

// The two addresses differ only in their last group, 10 against 0. A header with sender and
// receiver swapped therefore fails both address checks.
const OXPAddress kStation = OXPAddress::FromGroups(0xa, 1, 7, 10);
const OXPAddress kHost = OXPAddress::FromGroups(0xa, 1, 7, 0);

// Reads exactly eight bytes, most significant first, so the caller must have checked the length.
// Bytes 01 02 give 0x01, then 0x01 << 8 | 0x02 = 0x0102, and so on up to 64 bits.
uint64_t BigEndian(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

// protoc's text form of the message bytes decoded as the given type (the
// command, field 1 of every message, shows last, as the unknown field "1").
std::string Decode(const std::string& type, const Bytes& message) {
  // mkstemp overwrites the six X characters in place, so the name has to be a writable array. The
  // finished name is then used for the shell redirect and for the unlink.
  char name[] = "/tmp/zel_request_XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ::close(fd);
  // The schema path is split at its last slash because protoc gets the folder as its import path
  // and the file name relative to it.
  const std::string proto = ZEL_SX_PROTO;
  const std::string folder = proto.substr(0, proto.rfind('/'));
  const std::string file = proto.substr(proto.rfind('/') + 1);
  std::string out;
  // A shell is used because protoc reads the message from standard input, which needs the
  // redirect. The single quotes keep a path with spaces in one argument.
  const int rc = RunChecker({"/bin/sh", "-c",
                             std::string("'") + ZEL_PROTOC + "' -I '" + folder + "' --decode=sxMessage." + type + " '" +
                                 file + "' < '" + name + "'"},
                            &out);
  ::unlink(name);
  // A failed decode is reported with its message type but does not stop here. The output still
  // goes back, and the caller's comparison shows what was printed.
  EXPECT_EQ(rc, 0) << type;
  return out;
}

// A station logged in to a known host with one conference, which is the state the requests need
// before they can leave. Members are built in declaration order: the connection takes the endpoint
// and the call, so it must stay below both.
class Requests : public ::testing::Test {
 protected:
  Requests() {
    manager->CreateCollections();
    manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", kHost, "1.0");
    connection->Initialise();
    EXPECT_TRUE(manager->LoginParticipant(kStation, connection, StationTask()));
    manager->AddConference(ConferenceKey(5), "C5");
    // Drops whatever the setup itself sent, so the first message a test causes is at index 0.
    connection->sent.clear();
  }
  // The body runs before the members are destroyed, so the manager is reset while the connection,
  // the call and the thread role still exist.
  ~Requests() override { manager.Reset(); }

  // Declared first so that the role is in force before the other members are built and is given up
  // after they are gone.
  ScopedThreadRole m_role{ThreadRole::kOxpProcessing};
  RecordingEndpoint endpoint;
  std::shared_ptr<FakeOxpCall> call = std::make_shared<FakeOxpCall>();
  std::shared_ptr<RecordingOxpConnection> connection = std::make_shared<RecordingOxpConnection>(endpoint, 7, call);
  LocalSingleton<IClient::Manager> manager;
};

// The rows share one manager, so state left by a row, such as the joined conference, is still
// there for the rows after it. A new row must leave exactly one message in the sent list.
TEST_F(Requests, EachOperationSendsItsCommandAndValues) {
  const ParticipantKey self(10);
  const ConferenceKey c5(5);
  const struct {
    const char* name;
    std::function<void(IClient::Manager&)> request;
    const char* type;
    const char* decoded;
  } cases[] = {
      {"ChangeRole", [&](IClient::Manager& m) { m.ChangeRole(self, 4); }, "CSxMsg1x8", "value: 4\n1: 10024\n"},
      {"ChangeDisplayName", [&](IClient::Manager& m) { m.ChangeDisplayName(self, "Stage left"); }, "CSxMsg1xStr",
       "value: \"Stage left\"\n1: 10021\n"},
      {"Call on", [&](IClient::Manager& m) { m.CallConferenceParticipants(self, c5, true); }, "CSxMsg2x8",
       "value1: 5\nvalue2: 1\n1: 21010\n"},
      {"Call off", [&](IClient::Manager& m) { m.CallConferenceParticipants(self, c5, false); }, "CSxMsg2x8",
       "value1: 5\nvalue2: 0\n1: 21010\n"},
      {"Talk event", [&](IClient::Manager& m) { m.TalkEventOnConferenceParticipants(self, c5, true); }, "CSxMsg2x8",
       "value1: 5\nvalue2: 1\n1: 21061\n"},
      {"Control event", [&](IClient::Manager& m) { m.ControlEventOnConferenceParticipants(self, c5, false); },
       "CSxMsg2x8", "value1: 5\nvalue2: 0\n1: 21062\n"},
      {"RMK", [&](IClient::Manager& m) { m.RMKConferenceParticipants(self, c5); }, "CSxMsg1x8", "value: 5\n1: 21020\n"},
      {"Router audio detection", [&](IClient::Manager& m) { m.SetRouterAudioDetectionEnabled(self, true); },
       "CSxMsg1x8", "value: 1\n1: 21031\n"},
      {"Link volume",
       [&](IClient::Manager& m) {
         // The volume is set on a conference link, so the participant joins first. The row still
         // expects a single message, which means the join must add none of its own to the list.
         m.JoinConference(ParticipantConfLinkKey(self, c5), Presence::CONF_REQUEST_TALK_LISTEN);
         m.SetConferenceVolume(ParticipantConfLinkKey(self, c5), 5000, true);
       },
       "CSxMsg2x8", "value1: 5\nvalue2: 5000\n1: 21000\n"},
      {"Missing conferences", [&](IClient::Manager& m) { m.RequestMissingEntities({}, {ConferenceKey(6)}, self); },
       "CSxMsgConferenceList", "conferences {\n  id: 6\n}\n1: 9003\n"},
      {"Missing participants", [&](IClient::Manager& m) { m.RequestMissingEntities({ParticipantKey(20)}, {}, self); },
       "CSxMsgParticipantList",
       "participants {\n  id: 20\n  confId: 0\n  displayname: \"\"\n  status: 0\n  type: 0\n}\n1: 9624\n"},
  };
  for (const auto& c : cases) {
    c.request(*manager);
    ASSERT_EQ(connection->sent.size(), 1u) << c.name;
    // The copy has to be taken before the list is cleared for the next row.
    const Bytes bytes = connection->sent[0];
    connection->sent.clear();
    // Guards the offsets below: 16 header bytes plus at least one byte of message. The sender's
    // address fills bytes 0 to 7 and the receiver's bytes 8 to 15.
    ASSERT_GT(bytes.size(), 16u) << c.name;
    EXPECT_EQ(BigEndian(bytes.data()), kStation.GetValue()) << c.name;
    EXPECT_EQ(BigEndian(bytes.data() + 8), kHost.GetValue()) << c.name;
    EXPECT_EQ(Decode(c.type, Bytes(bytes.begin() + 16, bytes.end())), c.decoded) << c.name;
  }
}

// Participant 10 sets the volume, but the call must be told about participant 20, the other member
// of conference 5, whose sound is played to the station.
TEST_F(Requests, PlaybackVolumesGoToTheCall) {
  manager->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xa, 1, 7, 20), ParticipantKey(20), "client_oxr.bp",
                                            "Remote");
  manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(20), ConferenceKey(5)),
                          Presence::CONF_REQUEST_TALK_LISTEN);
  // Forgets volumes from the first join, so the check below can only be met by what participant 10
  // does.
  call->volumes.clear();
  manager->JoinConference(ParticipantConfLinkKey(ParticipantKey(10), ConferenceKey(5)),
                          Presence::CONF_REQUEST_TALK_LISTEN);
  manager->SetConferenceVolume(ParticipantConfLinkKey(ParticipantKey(10), ConferenceKey(5)), 3000, true);
  ASSERT_FALSE(call->volumes.empty());
  // Only the last entry is compared, since the join may set volumes of its own before the explicit
  // 3000 arrives.
  EXPECT_EQ(call->volumes.back(), (FakeOxpCall::Volume{20, 5, 3000}));
}

TEST_F(Requests, AConnectionWithoutChannelSendsNothing) {
  // Destroying the connection after a successful login leaves the manager with a participant whose
  // connection can no longer transmit.
  connection->Destroy();
  test_support::TraceCapture trace(FC_TRACE_ERROR);
  manager->RMKConferenceParticipants(ParticipantKey(10), ConferenceKey(5));
  // The failure shows up in the trace with the host's address, whose groups are printed in
  // hexadecimal: 0xa, 1, 7, 0 becomes a:1:7:0.
  EXPECT_TRUE(trace.Contains("SendToServer() Failed to transmit message to a:1:7:0")) << trace.Text();
  EXPECT_EQ(connection->SendRequest(kStation, kHost, IClient::RequestMessage::Text(21000, "no string command")), 0);
}

}  // namespace
