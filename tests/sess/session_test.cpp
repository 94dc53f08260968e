/*
 * Drives a session connection from both sides. Requests are captured by a probe that overrides the
 * send call and are decoded back to destination and command. Answers are built with the protobuf
 * writer, fed to the receive entry point and judged by the strings a recording endpoint logs as
 * hooks, while handlers of commands the factory refuses are called directly. The last test leaves
 * the probe out and runs the scheduler by hand, so that a request and an answer pass through the
 * real framing on a fake call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "pb_writer.h"
#include "platform/clock.h"
#include "sess/sessdataconnection.h"
#include "support/data_link_fakes.h"
#include "support/sx_payloads.h"
#include "support/trace_capture.h"
#include "twfc/fcscheduler.h"

using namespace datalink_test;
using sess_test::Frame;
using sess_test::Pb;
using Hooks = std::vector<std::string>;

namespace {

// A session connection whose link is replaced by a list of sent messages, and
// whose handlers of commands the factory refuses can be reached directly.
class ProbeSession : public CSessDataConnection {
 public:
  using CSessDataConnection::CSessDataConnection;
  using CSessDataConnection::Dispatch;
  using CSessDataConnection::HandleAltCredential;
  using CSessDataConnection::HandleAvailableChannel;
  using CSessDataConnection::HandleChannelConfigurations;
  using CSessDataConnection::HandleChannelConfs;
  using CSessDataConnection::HandleObservedChannels;
  using CSessDataConnection::HandlePTT;
  using CSessDataConnection::HandleReceiveContact;
  // Claims complete delivery, so the connection carries on as if the link had taken the message.
  int Send(const uint8_t* d, uint32_t n) override {
    sent.emplace_back(d, d + n);
    return static_cast<int>(n);
  }
  std::vector<Bytes> sent;
};

struct Sent {
  uint64_t to;
  uint32_t command;
};

// Reads the destination from bytes 8 to 15 in big-endian order and the command from the header
// that follows the two addresses. The message must hold at least 16 bytes, or the length computed
// below would wrap around.
Sent Decode(const Bytes& b) {
  uint64_t to = 0;
  for (int i = 8; i < 16; ++i) to = (to << 8) | b[i];
  size_t length = b.size() - 16;
  CSxMessage header(b.data() + 16, length);
  return {to, header.GetCommand()};
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : session(std::make_shared<ProbeSession>(endpoint, 7, call)) {}
  void Receive(const Bytes& frame) { session->OnReceive(frame.data(), static_cast<uint32_t>(frame.size())); }
  // A message of the given class layout under a command the factory does
  // not accept, as a host would send it.
  template <class T>
  std::unique_ptr<T> Refused(uint32_t command, const Pb& payload) {
    // Building the message object directly bypasses the factory, which would turn this command
    // away before its handler could be reached.
    CSxMessage header(command);
    return std::make_unique<T>(header, payload.bytes.data(), payload.bytes.size());
  }

  RecordingEndpoint endpoint;
  std::shared_ptr<FakeOxpCall> call = std::make_shared<FakeOxpCall>(7, 42);
  std::shared_ptr<ProbeSession> session;
};

// Service addresses that requests are sent to. They differ in the lower 32 bits, so the tests
// compare all 64 bits.
constexpr uint64_t kSession = 0x7FFFFFFF00000000ull;
constexpr uint64_t kConference = 0x7FFFFFFFFFFF0000ull;
constexpr uint64_t kStatus = 0x7FFFFFFFFF000000ull;

// Runs each request on the same connection and expects exactly one message from it, addressed to
// the right service or peer.
TEST_F(SessionTest, RequestsGoToTheirServiceWithTheirCommand) {
  struct Case {
    const char* name;
    std::function<void(ProbeSession&)> request;
    uint64_t to;
    uint32_t command;
  };
  const OXPAddress peer(0x0001000200030004ull);
  // Several rows pin a choice made from an argument. A link whose first conference key is
  // 0xFFFFFFFF goes out as 9703 and others as 9702. Contact action 0 becomes 7015 and action 1
  // becomes 7020. Invite codes 4 and 9 share 12005, while code 1 becomes 12009. A chat text equal
  // to the typing marker is sent as 15501 instead of 15500.
  const std::vector<Case> cases = {
      {"preferences", [](ProbeSession& s) { s.OnGetPreferences(); }, kSession, 14000},
      {"contact groups", [](ProbeSession& s) { s.OnGetContactGroups(); }, kSession, 6000},
      {"contacts", [](ProbeSession& s) { s.OnGetContacts(); }, kSession, 7000},
      {"alt credentials", [](ProbeSession& s) { s.OnGetAltCredentials(); }, kSession, 1050},
      {"channel contacts", [](ProbeSession& s) { s.OnGetChannelContacts(); }, kSession, 22010},
      {"channel conferences", [](ProbeSession& s) { s.OnGetChannelConferences(4); }, kSession, 22030},
      {"ptt", [](ProbeSession& s) { s.SetPTT(1); }, kSession, 20000},
      {"partition", [](ProbeSession& s) { s.RequestPartition(3); }, kSession, 2500},
      {"role", [](ProbeSession& s) { s.RequestRole(3); }, kSession, 3500},
      {"modify add", [](ProbeSession& s) { s.OnModifyContact(1, 2, 0); }, kSession, 7015},
      {"modify delete", [](ProbeSession& s) { s.OnModifyContact(1, 2, 1); }, kSession, 7020},
      {"ic mode", [](ProbeSession& s) { s.OnSetICMode(2); }, kSession, 10053},
      {"client master", [](ProbeSession& s) { s.OnSetClientMaster(9, "p=1"); }, kSession, 10020},
      {"conference list", [](ProbeSession& s) { s.OnRequestConfList(true); }, kConference, 9000},
      {"conf link",
       [](ProbeSession& s) {
         s.OnSendConfLink(Presence::ConferenceConfLinkKey(Presence::ConferenceKey(5), Presence::ConferenceKey(0x10000)),
                          3, 1);
       },
       kConference, 9702},
      {"ifb link",
       [](ProbeSession& s) {
         s.OnSendConfLink(
             Presence::ConferenceConfLinkKey(Presence::ConferenceKey(0xFFFFFFFF), Presence::ConferenceKey(0x10000)), 3,
             1);
       },
       kConference, 9703},
      {"conf update", [](ProbeSession& s) { s.OnSetConfUpdate(Presence::ConferenceKey(5), 1); }, kConference, 9500},
      {"status", [](ProbeSession& s) { s.OnSetStatus(11, 2, 1, 1); }, kStatus, 10003},
      {"display name", [](ProbeSession& s) { s.OnSetDisplayName("Bob"); }, kStatus, 10021},
      {"invite code 4", [peer](ProbeSession& s) { s.OnSendInvite(4, "a", Presence::ConferenceKey(5), peer); },
       peer.GetValue(), 12005},
      {"invite code 9", [peer](ProbeSession& s) { s.OnSendInvite(9, "a", Presence::ConferenceKey(5), peer); },
       peer.GetValue(), 12005},
      {"invite code 1", [peer](ProbeSession& s) { s.OnSendInvite(1, "a", Presence::ConferenceKey(5), peer); },
       peer.GetValue(), 12009},
      {"typing",
       [peer](ProbeSession& s) { s.OnSendChatMsg(Presence::ParticipantKey(3), "a", CSxMsgChat::kTypingMarker, peer); },
       peer.GetValue(), 15501},
      {"chat", [peer](ProbeSession& s) { s.OnSendChatMsg(Presence::ParticipantKey(3), "a", "hi", peer); },
       peer.GetValue(), 15500},
  };
  for (const Case& c : cases) {
    session->sent.clear();
    c.request(*session);
    // Has to stop the test on failure, because the lines below index the first message.
    ASSERT_EQ(session->sent.size(), 1u) << c.name;
    const Sent s = Decode(session->sent[0]);
    EXPECT_EQ(s.to, c.to) << c.name;
    EXPECT_EQ(s.command, c.command) << c.name;
    // The sender address is expected to be 1 in big-endian form: seven zero bytes and then a one.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(session->sent[0][i], 0) << c.name;
    EXPECT_EQ(session->sent[0][7], 1) << c.name;
  }
  // Left over from the push-to-talk row of the table, since the connection is shared by all rows
  // and remembers the last requested state.
  EXPECT_EQ(session->GetPTTState(), 1);
  session->sent.clear();
  // Contact actions other than 0 and 1 must send nothing.
  session->OnModifyContact(1, 2, 2);
  session->OnModifyContact(1, 2, 5);
  EXPECT_TRUE(session->sent.empty());
}

TEST_F(SessionTest, ChannelRequestTextsAreBuiltInDecimal) {
  // The second request passes -1 and an empty text: the number keeps its sign in the output, and
  // the last key is written even though it has no value.
  session->OnAddChannel2Configuration(3, 1, 2, 1, "x");
  session->OnSendChannelPortRequest(3, 9, -1, "");
  ASSERT_EQ(session->sent.size(), 2u);
  // The text is embedded in a binary message, so the bytes are searched as a string rather than
  // compared whole.
  const std::string first(session->sent[0].begin(), session->sent[0].end());
  const std::string second(session->sent[1].begin(), session->sent[1].end());
  EXPECT_NE(first.find("channelid=3;portIndex=1;direction=2;autoConnect=1;extraParam=x"), std::string::npos);
  EXPECT_EQ(Decode(session->sent[0]).command, 22040u);
  EXPECT_NE(second.find("channelid=3;port=9;direction=-1;extraParam="), std::string::npos);
  EXPECT_EQ(Decode(session->sent[1]).command, 22050u);
}

// Each received answer raises its hooks, in order, with the token first.
TEST_F(SessionTest, ReceivedAnswersRaiseTheirHooksInOrder) {
  // Negative arguments leave the call or events field out altogether. Cases can thus tell an
  // absent field from one that is present with the value 0, which still raises a call hook.
  auto participant = [](uint32_t id, uint32_t conf, uint32_t type, uint32_t status, int call, int events) {
    Pb p;
    p.U(1, id).U(2, conf).S(3, "P" + std::to_string(id)).U(4, status).U(5, type);
    if (call >= 0) p.U(6, call);
    if (events >= 0) p.U(9, events);
    return p;
  };
  // Lists carry their items as repeated field 2.
  auto participants = [](std::vector<Pb> items) {
    Pb list;
    for (const Pb& i : items) list.M(2, i);
    return list;
  };
  const uint64_t host = 0x7FFFFFFF00000000ull;
  // A case passes when the logged hooks match exactly, in number and in order. The leading 7 in
  // the expected strings is the token the connection was created with.
  struct Case {
    const char* name;
    Bytes frame;
    Hooks hooks;
  };
  // In a configuration list, field 7 marks a removal, yet the removed item still counts: the third
  // entry is reported as index 2 of 3. A participant of type 11 also reports its call and events,
  // unless its status is 0; type 1 reports neither from command 9625. Types 0 and 19 set the first
  // flag to 1. Sender addresses appear in decimal, so 0x1234 becomes 4660 and 0x99 becomes 153.
  // The 64-bit value 0x100000004 is cut to its low 32 bits, giving 4.
  const std::vector<Case> cases = {
      {"conference list with a removed item",
       Frame(9002, Pb().M(2, Pb().U(1, 1).S(2, "A").S(3, "ka"))
                       .M(2, Pb().U(1, 2).S(2, "B").U(7, 1))
                       .M(2, Pb().U(1, 3).S(2, "C").S(3, "kc").U(5, 5))),
       {"ConfConfigUpdate(7,1,0,A,ka,0,3)", "ConfConfigRemove(7,2)", "ConfConfigUpdate(7,3,5,C,kc,2,3)"}},
      {"conference links",
       Frame(9702, Pb().M(2, Pb().U(1, 5).U(2, 0x10000).U(3, 9)).M(2, Pb().U(1, 6).U(2, 0).U(3, 0))),
       {"ConfLink(7,5,65536,9)", "ConfLink(7,6,0,0)"}},
      {"IFB links raise nothing", Frame(9703, Pb().M(2, Pb().U(1, 5).U(2, 0x10000).U(3, 9))), {}},
      {"empty IFB list", Frame(9703, Pb()), {"ConfLinksNone(7,-1)"}},
      {"server list", Frame(2902, Pb().M(2, Pb().U(1, 4).S(2, "srv"))), {"Server(7,4,srv)"}},
      {"server removal list ignored", Frame(2912, Pb().M(2, Pb().U(1, 4).S(2, "srv"))), {}},
      {"conference status ok", Frame(9505, Pb().U(2, 5).U(3, 2)), {"ConfUpdate(7,5,2)"}},
      {"conference status failed", Frame(9509, Pb().U(2, 5).U(3, 2)), {"ConfUpdate(7,5,-1)"}},
      {"device participant with call and events",
       Frame(9625, participants({participant(11, 5, 11, 2, 1, 4)})),
       {"ConfParticipant(7,0,11/5,2,P11)", "ConfCall(7,11/5,1)", "ConferenceEvents(7,11/5,4)"}},
      {"device participant with status 0",
       Frame(9630, participants({participant(11, 5, 11, 0, 1, 4)})),
       {"ConfParticipant(7,0,11/5,0,P11)"}},
      {"user participant with call",
       Frame(9625, participants({participant(3, 5, 1, 2, 1, 4)})),
       {"ConfParticipant(7,0,3/5,2,P3)"}},
      {"other participant types",
       Frame(9625, participants({participant(3, 5, 0, 2, -1, -1), participant(4, 5, 19, 2, 1, -1)})),
       {"ConfParticipant(7,1,3/5,2,P3)", "ConfParticipant(7,1,4/5,2,P4)"}},
      {"calls skip items without call",
       Frame(21011, participants({participant(3, 5, 1, 2, 0, -1), participant(4, 5, 1, 2, -1, -1)})),
       {"ConfCall(7,3/5,0)"}},
      {"remote mic kill", Frame(21021, participants({participant(3, 5, 1, 2, -1, -1)})), {"ConfRMK(7,3/5)"}},
      {"conference events skip items without events",
       Frame(21065, participants({participant(3, 5, 1, 2, -1, 6), participant(4, 5, 1, 2, -1, -1)})),
       {"ConferenceEvents(7,3/5,6)"}},
      {"client status of a device with events, connection and audio",
       Frame(10002, Pb().U(2, 9).U(3, 11).U(4, 0x55).U(5, 2).S(7, "Dev").U(11, 3).U(12, 7).U(13, 1).U(14, 1)),
       {"StatusUpdate(7,9,2,85,0,Dev,11)", "ParticipantEvents(7,9,3,7)", "ExternalConnection(7,9,1)",
        "AudioDetection(7,9,1)"}},
      {"client status of a user",
       Frame(10002, Pb().U(2, 9).U(3, 40).U(4, 0x55).U(5, 2).S(7, "U").U(10, 1)),
       {"StatusUpdate(7,9,2,85,1,U,0)"}},
      {"client status of a channel",
       Frame(10002, Pb().U(2, 9).U(3, 2).U(4, 0x55).U(5, 1).S(7, "Ch")),
       {"ChannelStatusUpdate(7,9,1,85,0,Ch)"}},
      {"client status of type 30 refused", Frame(10002, Pb().U(2, 9).U(3, 30).U(4, 0x55).U(5, 1)), {}},
      {"client status without address still reports audio",
       Frame(10002, Pb().U(2, 9).U(3, 11).U(5, 1).U(14, 0)),
       {"AudioDetection(7,9,0)"}},
      {"display name", Frame(10022, Pb().U(2, 9).S(3, "New")), {"SetDisplayName(7,9,New)"}},
      {"authenticated", Frame(11000, Pb().U(2, 0x100000004ull).U(3, 0x10000)), {"Authentication(7,4,65536)"}},
      {"invitation rejected", Frame(12005, Pb().U(2, 5).S(3, "amy"), 0x1234), {"Invite(7,3,amy,5,4660)"}},
      {"typing notice",
       Frame(15501, Pb().U(2, 3).S(3, "amy").S(4, "@@__typing__@@"), 0x99),
       {"Chat(7,3,amy,@@__typing__@@,153)"}},
      {"preferences", Frame(14002, Pb().S(2, "a=1")), {"Preferences(7,a=1)"}},
      {"preferences failed", Frame(14005, Pb().U(2, 0)), {"Preferences(7,)"}},
      {"IC mode", Frame(10056, Pb().S(2, "cid=5;mid=2")), {"ICMode(7,5,2)"}},
      {"IC mode without text", Frame(10050, Pb().U(2, 1)), {}},
      {"role update notice", Frame(10023, Pb().U(2, 0)), {"UpdateConfigRole(7)"}},
      {"server up notice", Frame(21030, Pb().U(2, 0)), {"UpdateServerUp(7)"}},
      {"raw data", Frame(24000, Pb().Raw(2, Bytes{1, 2, 3})), {"RawData(7,3)"}},
      {"accepted command without handler", Frame(1050, Pb().U(2, 0)), {"Unknown(7,1050)"}},
      {"error answer", Frame(4000, Pb().U(2, 0)), {}},
      {"refused command", Frame(16000, Pb().S(2, "reason=x")), {}},
      {"short payload", Bytes(10, 0), {}},
      {"address header only", Bytes(16, 0), {}},
  };
  (void)host;
  for (const Case& c : cases) {
    // The endpoint keeps logging across cases, so each one has to start from an empty list.
    endpoint.hooks.clear();
    Receive(c.frame);
    EXPECT_EQ(endpoint.hooks, c.hooks) << c.name;
  }
  // A null buffer has to be turned away even when its length looks valid. Nothing is asserted; the
  // check is that the call returns.
  session->OnReceive(nullptr, 20);
}

// Each handler reads its message as the class the command table gives the
// command, refused commands included: a handler that named another command's
// class would drop the message as one of an unexpected class.
TEST_F(SessionTest, HandlersReadEveryCommandAsTheClassOfItsRow) {
  test_support::TraceCapture trace;
  size_t dispatched = 0;
  // Walks the production command table itself, so a row added there is covered without a change
  // here.
  for (const SxCommandInfo& row : sx_command_table::kRows) {
    if (row.cls == SxClass::None) continue;
    const Bytes payload = sx_samples::PayloadFor(SxClassName(row.cls));
    CSxMessage header(row.number);
    std::unique_ptr<CSxMessage> message;
    // The class is known only at run time, so the macro generates one case per message class, each
    // constructing that concrete type from the sample payload.
    switch (row.cls) {
#define SX_SAMPLE(cls)                                                       \
  case SxClass::cls:                                                         \
    message = std::make_unique<cls>(header, payload.data(), payload.size()); \
    break;
      SX_MESSAGE_CLASSES(SX_SAMPLE)
#undef SX_SAMPLE
      case SxClass::None:
        break;
    }
    // An incomplete sample could be dropped for reasons unrelated to its class, so it has to be
    // ruled out before dispatching.
    ASSERT_TRUE(message != nullptr && message->IsComplete()) << row.number;
    session->Dispatch(*message, OXPAddress(1));
    ++dispatched;
  }
  // Guards against passing on an empty or mostly skipped table, where the trace check below would
  // hold trivially.
  EXPECT_GT(dispatched, 100u);
  // A class mismatch shows up as a trace line and not as a return value, which is why the whole
  // loop runs under the capture.
  EXPECT_FALSE(trace.Contains("is not of the expected class")) << trace.Text();
}

TEST_F(SessionTest, InvalidInputAndAddressesAreTraced) {
  test_support::TraceCapture trace;
  // Ten bytes cannot hold the two 8-byte addresses, so the message is reported as invalid.
  Receive(Bytes(10, 0));
  // The sender is 1 and the destination is the session service. The trace prints each address as
  // four 16-bit groups in hexadecimal, separated by dots.
  Receive(Frame(10023, Pb().U(2, 0), 0x0000000000000001ull, 0x7FFFFFFF00000000ull));
  EXPECT_TRUE(trace.Contains("SXMXOxpCall: Invalid message supplied by Sender"));
  EXPECT_TRUE(trace.Contains("CSessDataConnection::OnReceive() from 0.0.0.1 to 7fff.ffff.0.0"));
}

// The answers carry no state of their own here, so the hook depends on the last request. Command
// 20005 reports the requested state and 20009 the opposite one: after a request for 1 they give 1
// and 0, after a request for 0 they give 0 and 1.
TEST_F(SessionTest, PushToTalkAnswersFollowTheRequestedState) {
  const Hooks expected1 = {"PTT(7,1)", "PTT(7,0)"};
  session->SetPTT(1);
  session->HandlePTT(CSxMessage(20005));
  session->HandlePTT(CSxMessage(20009));
  EXPECT_EQ(endpoint.hooks, expected1);
  endpoint.hooks.clear();
  session->SetPTT(0);
  session->HandlePTT(CSxMessage(20005));
  session->HandlePTT(CSxMessage(20009));
  EXPECT_EQ(endpoint.hooks, (Hooks{"PTT(7,0)", "PTT(7,1)"}));
}

TEST_F(SessionTest, AttributeTextsOfDirectoryAnswers) {
  // A user name starting with two underscores raises an observed-channel hook first and the
  // ordinary contact hook after it.
  session->HandleReceiveContact(*Refused<CSxMsgStr>(7002, Pb().S(2, "id=12;uname=__desk;keyname=D1;cgid=3;")));
  // The keys may come in any order, and the absent group is reported as 0.
  session->HandleReceiveContact(*Refused<CSxMsgStr>(7002, Pb().S(2, "uname=bob;id=7")));
  // A key without an equals sign has no value, so the id stays 0 while the contact is still
  // reported with its full text.
  session->HandleReceiveContact(*Refused<CSxMsgStr>(7002, Pb().S(2, "id;uname=x")));
  EXPECT_EQ(endpoint.hooks, (Hooks{"ObservedChannel(7,22012,12,__desk,D1,2,0,0)",
                                   "Contact(7,0,12,3,id=12;uname=__desk;keyname=D1;cgid=3;)",
                                   "Contact(7,0,7,0,uname=bob;id=7)", "Contact(7,0,0,0,id;uname=x)"}));
  endpoint.hooks.clear();
  // Capturing starts before the credentials arrive, so that the check at the end covers everything
  // traced while they are handled.
  test_support::TraceCapture trace;
  // Keys without a field of their own are gathered into the last argument, one after another with
  // no separator. The password has to reach the hook but must not appear in the trace.
  session->HandleAltCredential(*Refused<CSxMsgStr>(1055, Pb().S(2, "hostname=h;uname=u;passwd=s3cret;port=7;x=1")));
  // An answer without any text still raises the hook, with its command number and empty fields.
  session->HandleAltCredential(CSxMessage(1059));
  EXPECT_EQ(endpoint.hooks, (Hooks{"AltCredentials(7,1055,h,u,s3cret,port=7x=1)", "AltCredentials(7,1059,,,,)"}));
  EXPECT_FALSE(trace.Contains("s3cret"));
}

TEST_F(SessionTest, ChannelRecordsWalkTheirKeys) {
  // Field 2 holds the component number, 4 in all of these records, and field 3 the key and value
  // text.
  auto record = [this](uint32_t command, const std::string& text) {
    return Refused<CSxMsgComponentExt>(command, Pb().U(2, 4).S(3, text));
  };
  session->HandleAvailableChannel(*record(22002, "displayName=A;status=3;extraParam=x"));
  // A status that is not given is reported as -1, which keeps it distinct from a real status of 0.
  session->HandleAvailableChannel(*record(22002, "displayName=A"));
  // A plain message without a record reports -1 for the component number as well.
  session->HandleAvailableChannel(CSxMessage(22004));
  // The conference id is read as hexadecimal, so 1a becomes 26.
  session->HandleChannelConfs(*record(22032, "confId=1a;displayName=C;permissions=5"));
  // A record with remove=1 raises no hook, which is why the expected list has a single entry for
  // this command.
  session->HandleChannelConfs(*record(22032, "confId=1a;displayName=C;permissions=5;remove=1"));
  // Without a record the command number is handed on negated, as -22034.
  session->HandleChannelConfs(CSxMessage(22034));
  session->HandleObservedChannels(*record(22012, "cadd=0.0.1.2;stray;displayName=O"));
  session->HandleObservedChannels(*record(22012, "displayName=O;remove=1"));
  // The last key has no value, so the port index keeps its default of -1.
  session->HandleChannelConfigurations(*record(22022, "loginName=l;loginPassword=pw;direction=1;portIndex"));
  EXPECT_EQ(endpoint.hooks, (Hooks{"AvailableChannel(7,22002,4,A,3,x)", "AvailableChannel(7,22002,4,A,-1,)",
                                   "AvailableChannel(7,22004,-1,,-1,)", "ChannelConference(7,22032,4,26,C,5)",
                                   "ChannelConference(7,-22034,-1,0,,0)", "ObservedChannel(7,22012,4,O,,0,-1,65538)",
                                   "ChannelConfiguration(7,22022,4,l,pw,,,1,-1,0)"}));
}

// The whole way down: forwarder, message, framing, carrier.
TEST(SessionLink, ConferenceUpdateRequestPutsItsExactBytesOnTheCall) {
  // The fake clock makes the link's timing depend on the cycles below and not on how fast the test
  // runs.
  platform::ScopedFakeClock clock;
  auto call = std::make_shared<FakeOxpCall>(7, 42);
  RecordingEndpoint endpoint;
  // The endpoint creates its connection through this callback, here a real one rather than the
  // probe, so sending goes through the actual link code.
  endpoint.create = [&endpoint](WORD token, const FCSharedPtr<IOxpDataCall>& c) {
    return std::make_shared<CSessDataConnection>(endpoint, token, c);
  };
  // Moves time on by 3 ms before each scheduler cycle, so work that waits on the clock can become
  // due in between.
  auto cycles = [&clock](int n) {
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMs(3);
      FCScheduler::Instance().RunCycle();
    }
  };
  endpoint.OnEstablished(call);
  cycles(2);
  // The link reports itself connected after this acknowledgement has been delivered and processed,
  // so the request has to wait until then.
  call->Deliver(UaFrame());
  cycles(2);
  EXPECT_EQ(endpoint.hooks, Hooks{"DataConnected(7)"});
  // Drops the frames exchanged while the link was set up, so that the first entry below is the
  // request.
  call->sent.clear();
  endpoint.SetConfUpdate(7, Presence::ConferenceKey(5), 1);
  cycles(2);
  ASSERT_FALSE(call->sent.empty());
  // The command is a protobuf varint in field 1: 9500 is 74 * 128 + 28, giving 0x1C with the
  // continuation bit set, 0x9C, and then 0x4A. The tags 0x10 and 0x18 stand for fields 2 and 3 as
  // varints.
  const Bytes expected = {0x7E, 0x01, 0x00, 0x00,                          // flag, address, N(S)=0, N(R)=0
                          0,    0,    0,    0,    0,    0,    0,    1,     // from the station
                          0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,  // to the conference service
                          0x08, 0x9C, 0x4A,                                // command 9500
                          0x10, 0x05, 0x18, 0x01,                          // conference 5, status 1
                          0x00, 0x00, 0x7E};
  EXPECT_EQ(call->sent[0], expected);

  // A received answer travels back up as its hook.
  call->Deliver(IFrame(0, 1, Frame(9505, Pb().U(2, 5).U(3, 1))));
  cycles(1);
  // The earlier hook is still in the list because it was not cleared, so this also shows that the
  // request itself raised none.
  EXPECT_EQ(endpoint.hooks, (Hooks{"DataConnected(7)", "ConfUpdate(7,5,1)"}));
  endpoint.OnReleased(call);
  // The connection must be gone from the endpoint as soon as the release returns, without waiting
  // for a scheduler cycle.
  EXPECT_FALSE(endpoint.HasConnection(7));
  // Gives the scheduler a chance to finish deferred work while the clock and the endpoint still
  // exist.
  cycles(8);
}

}  // namespace
