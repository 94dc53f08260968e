// The station's presence items: playback volumes in the local calls and
// volume messages for the host.
#include <gtest/gtest.h>

#include <thread>

#include "base/sxcommandtable.h"
#include "client_fixture.h"
#include "support/trace_capture.h"

namespace client_test {
namespace {

using V = RecordingConnection::Volume;
using Cmd = std::vector<uint64_t>;
// A volume command is compared as a list of three numbers: this command, the conference id and the
// volume.
constexpr uint64_t kVolume = CMD_UPDATE_CONF_VOLUME;

// An expected volume triple reads talker, conference, volume: {20, 5, 5000} means participant 20
// in conference 5 is heard at 5000.
class Volumes : public ClientTest {
 protected:
  // Station participant 10 and remote talker 20 in conference 5.
  void SetUp() override {
    a = LoginLocal(10);
    AddRemote(20);
    AddConference(5);
    link = Join(10, 5);
    Join(20, 5);
    // Login and joins may already have left messages and volumes in the records. Both are emptied
    // so that a test sees only what it causes itself.
    a->TakeSent();
    a->TakeVolumes();
  }
  std::shared_ptr<RecordingConnection> a;
  FCSharedPtr<Presence::ParticipantConfLink> link;
};

// The link starts at 0, so 5000 goes to the host at once. The later 6000 and 7000 change only the
// local mix at first. Each change restarts the wait, so the host skips 6000 and gets 7000 at 500 +
// 1000 = 1500.
TEST_F(Volumes, RisingFromSilenceGoesOutAtOnceAndAMovingVolumeOnceItSettles) {
  manager->SetConferenceVolume(LinkKey(10, 5), 5000, true);
  EXPECT_EQ(a->TakeCommands(), (std::vector<Cmd>{{kVolume, 5, 5000}}));
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{20, 5, 5000}}));

  At(200);
  manager->SetConferenceVolume(LinkKey(10, 5), 6000, true);
  At(500);
  manager->SetConferenceVolume(LinkKey(10, 5), 7000, true);
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{20, 5, 6000}, {20, 5, 7000}})) << "the local mix follows at once";
  // One step before the deadline that counts from the change at 500. A wait still counted from the
  // change at 200 would have sent at 1200 and fail here.
  At(1499);
  EXPECT_TRUE(a->TakeSent().empty());
  At(1500);
  EXPECT_EQ(a->TakeCommands(), (std::vector<Cmd>{{kVolume, 5, 7000}}));
  At(5000);
  EXPECT_TRUE(a->TakeSent().empty()) << "the stable timer fires once";
}

// A mute changes what is heard and not what is stored: the talker drops to 0 locally at once,
// while the link still reports 4000. The host gets the 0 only after the settling time. The unmute
// is a rise from silence, so its 4000 goes out without a wait.
TEST_F(Volumes, MuteSilencesTheTalkersAtOnceTellsTheHostLaterAndUnmuteRestores) {
  manager->SetConferenceVolume(LinkKey(10, 5), 4000, true);
  a->TakeSent();
  a->TakeVolumes();

  manager->MuteConference(LinkKey(10, 5));
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{20, 5, 0}}));
  EXPECT_TRUE(a->TakeSent().empty());
  EXPECT_EQ(link->GetVolume(), 4000);
  At(1000);
  EXPECT_EQ(a->TakeCommands(), (std::vector<Cmd>{{kVolume, 5, 0}}));

  manager->UnMuteConference(LinkKey(10, 5));
  EXPECT_EQ(a->TakeCommands(), (std::vector<Cmd>{{kVolume, 5, 4000}}));
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{20, 5, 4000}}));
  // Well past the settling time: the unmute has already sent its volume and must leave no delayed
  // message behind.
  At(3000);
  EXPECT_TRUE(a->TakeSent().empty());
}

// The onVolume hook stands in for the other thread, so the overlap falls at the same point in
// every run. The mute must not write back the 4000 it started from: 6000 stays stored and is what
// the unmute restores.
TEST_F(Volumes, AVolumeStoredWhileMutingIsNotOverwritten) {
  manager->SetConferenceVolume(LinkKey(10, 5), 4000, true);
  // Another thread stores a new volume while the mute applies the silence.
  a->onVolume = [this] { link->SetVolume(6000, false); };
  manager->MuteConference(LinkKey(10, 5));
  EXPECT_EQ(link->GetVolume(), 6000);
  // Drops the messages sent so far, so that the list below holds only what the unmute sends.
  a->TakeSent();
  manager->UnMuteConference(LinkKey(10, 5));
  EXPECT_EQ(a->TakeCommands(), (std::vector<Cmd>{{kVolume, 5, 6000}}));
}

// With the link still at its starting volume of 0 there is nothing to silence. Neither the local
// mix nor the host is told, not even after the settling time has passed.
TEST_F(Volumes, MutingASilentLinkDoesNothing) {
  manager->MuteConference(LinkKey(10, 5));
  At(2000);
  EXPECT_TRUE(a->TakeSent().empty());
  EXPECT_TRUE(a->TakeVolumes().empty());
}

// Two links decide what is heard: the hearer's link gives the level, and the talker's request
// decides whether it sounds at all. So 10 hears 20 at 3000 but the listener 11 at 0.
TEST_F(ClientTest, AListenOnlyParticipantIsHeardAtZero) {
  auto a = LoginLocal(10);
  auto b = LoginLocal(11);
  AddRemote(20);
  AddConference(5);
  Join(10, 5);
  manager->SetConferenceVolume(LinkKey(10, 5), 3000, true);
  a->TakeVolumes();
  // The volumes of 10 were emptied before 20 joins, so the entry at 3000 cannot be left over from
  // the earlier volume change.
  Join(20, 5, Presence::CONF_REQUEST_TALK_LISTEN);
  Join(11, 5, Presence::CONF_REQUEST_LISTEN);
  manager->SetConferenceVolume(LinkKey(11, 5), 2000, true);
  const std::vector<V> heardByA = a->TakeVolumes();
  // The entry for 20 may stand anywhere among those the two joins produce. The one for 11 is
  // expected last, because 11 joins last.
  EXPECT_NE(std::find(heardByA.begin(), heardByA.end(), V{20, 5, 3000}), heardByA.end());
  EXPECT_EQ(heardByA.back(), (V{11, 5, 0})) << "the listener is mixed silent";
  // The listener itself hears the talkers at its own link volume.
  EXPECT_EQ(b->TakeVolumes().back(), (V{20, 5, 2000}));
}

// A volume of -1 marks a cleared entry, as distinct from 0, at which a participant stays in the
// mix but silent. Participant 20 is also in conference 6, yet only its entry for 5 is cleared.
TEST_F(ClientTest, LeavingAConferenceClearsTheLeaversVolumeOnEveryLocalParticipant) {
  auto a = LoginLocal(10);
  auto b = LoginLocal(11);
  AddRemote(20);
  AddConference(5);
  AddConference(6);
  Join(10, 5);
  Join(11, 5);
  Join(20, 5);
  Join(20, 6);
  a->TakeVolumes();
  b->TakeVolumes();

  ASSERT_TRUE(manager->LeaveConference(LinkKey(20, 5)));
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{20, 5, -1}}));
  EXPECT_EQ(b->TakeVolumes(), (std::vector<V>{{20, 5, -1}}));

  // A station participant that leaves drops the conference from its whole
  // mix (its own key) and is dropped from the others'.
  ASSERT_TRUE(manager->LeaveConference(LinkKey(10, 5)));
  EXPECT_EQ(a->TakeVolumes(), (std::vector<V>{{10, 5, -1}}));
  EXPECT_EQ(b->TakeVolumes(), (std::vector<V>{{10, 5, -1}}));
}

// Station participants of the types that mix at full level start at 10000
// and tell the host at once; the others keep the host's volume.
TEST_F(ClientTest, FullVolumeRuleByParticipantType) {
  // The last row repeats the user of the first one as a remote participant: pg gets the full level
  // only when it is local, so the rule depends on type and connection together.
  const struct {
    const char* user;
    bool local;
    bool full;
  } cases[] = {
      {"pg", true, true},  {"om2", true, true}, {"om4", true, true},  {"sa", true, true},
      {"bp", true, false}, {"ms", true, false}, {"pg", false, false},
  };
  AddConference(5);
  uint32_t id = 30;
  for (const auto& c : cases) {
    // Each case takes a fresh id, 31 to 37, so its link is new and no volume carries over from the
    // case before.
    ++id;
    std::shared_ptr<RecordingConnection> connection;
    if (c.local) {
      connection = LoginLocal(id, c.user);
    } else {
      AddRemote(id, c.user);
    }
    auto link = Join(id, 5);
    ASSERT_TRUE(link) << c.user;
    EXPECT_EQ(link->GetVolume(), c.full ? 10000 : 0) << c.user << " local=" << c.local;
    if (connection) {
      // The comparison is exact in both directions: a type without the full level must send no
      // command at all, so even a message that carries 0 would fail the case.
      const std::vector<Cmd> expected = c.full ? std::vector<Cmd>{{kVolume, 5, 10000}} : std::vector<Cmd>{};
      EXPECT_EQ(connection->TakeCommands(), expected) << c.user;
    }
  }
}

// Neither participant has a connection. Each request is still accepted by the manager, and the
// message is dropped at sending with a trace line that carries its command number.
TEST_F(ClientTest, RemoteParticipantsSendNothing) {
  AddRemote(20);
  AddRemote(21);
  AddConference(5);
  Join(20, 5);
  Join(21, 5);
  test_support::TraceCapture trace;
  manager->SetConferenceVolume(LinkKey(20, 5), 5000, true);
  manager->CallConferenceParticipants(ParticipantKey(20), ConferenceKey(5), true);
  EXPECT_TRUE(trace.Contains("sending sxmessage from non local participants 21000")) << trace.Text();
  EXPECT_TRUE(trace.Contains("sending sxmessage from non local participants 21010"));
  EXPECT_TRUE(trace.Contains("SetVolume() Did not transmit volume, remote participant -"));
}

// Being remote is not fixed when the participant is added. A connection handed over later makes it
// local and lets it send, without a new login.
TEST_F(ClientTest, ARemoteParticipantGivenAConnectionSendsFromThenOn) {
  AddRemote(20);
  test_support::TraceCapture trace;
  auto connection = std::make_shared<RecordingConnection>();
  Client(20)->ResetOXPDataConnection(connection);
  EXPECT_TRUE(trace.Contains("UpConverting participant")) << trace.Text();
  manager->RMKConferenceParticipants(ParticipantKey(20), ConferenceKey(5));
  auto sent = connection->TakeSent();
  // Must stop the test when the count is wrong, since the lines below index the first message.
  ASSERT_EQ(sent.size(), 1u);
  // From the participant to its server.
  EXPECT_EQ(sent[0].from, Addr(20));
  EXPECT_EQ(sent[0].to, kServerAddress);
}

// Covers two failures: a connection that takes the message but returns 0, and a connection that no
// longer exists. The first is logged with the target address, the second with the command number.
TEST_F(ClientTest, SendFailuresAreLoggedAndNotRetried) {
  auto connection = LoginLocal(10);
  AddConference(5);

  connection->result = 0;
  test_support::TraceCapture failed;
  manager->CallConferenceParticipants(ParticipantKey(10), ConferenceKey(5), true);
  EXPECT_TRUE(failed.Contains("SendToServer() Failed to transmit message to a:1:7:0")) << failed.Text();
  // The message was handed over exactly once. A retry after the result 0 would make this 2.
  EXPECT_EQ(connection->TakeSent().size(), 1u);

  // An expired connection: the volume is only worth a level-4 line.
  connections.clear();
  // The fixture's list and this pointer must both let go. The participant then finds its
  // connection expired, which works only because it does not own the connection itself.
  connection.reset();
  // Captures at error level only: the line for the volume lies below that level and must be
  // absent, while the one for the call must appear.
  test_support::TraceCapture expired(FC_TRACE_ERROR);
  Join(10, 5);
  manager->SetConferenceVolume(LinkKey(10, 5), 5000, true);
  manager->CallConferenceParticipants(ParticipantKey(10), ConferenceKey(5), true);
  EXPECT_FALSE(expired.Contains("CMD_UPDATE_CONF_VOLUME")) << expired.Text();
  EXPECT_TRUE(expired.Contains("SendToServer() Did not transmit 21010, remote participant -"));
}

// The participant has a working connection, but no server with its address is in the model. The
// send therefore fails for want of a target, before the connection is used.
TEST_F(ClientTest, AParticipantWithoutServerSendsNothing) {
  auto connection = std::make_shared<RecordingConnection>();
  ASSERT_TRUE(manager->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xb, 1, 7, 9), ParticipantKey(9),
                                                        "client_oxr.bp", "orphan"));
  Client(9)->ResetOXPDataConnection(connection);
  test_support::TraceCapture trace;
  manager->SetRouterAudioDetectionEnabled(ParticipantKey(9), true);
  EXPECT_TRUE(trace.Contains("SendToServer() Failed to transmit message , pServer(null)")) << trace.Text();
  EXPECT_TRUE(connection->TakeSent().empty());
}

}  // namespace
}  // namespace client_test

namespace client_test {
namespace {

// The scheduler thread hands a station participant new connections while
// the UI thread sends through it: every send reaches one of them.
TEST_F(ClientTest, ConnectionsReplacedWhileRequestsGoOut) {
  LoginLocal(10);
  auto participant = Client(10);
  std::vector<std::shared_ptr<RecordingConnection>> replacements;
  for (int i = 0; i < 50; ++i) replacements.push_back(std::make_shared<RecordingConnection>());
  // Sends 500 requests while the main thread swaps in 50 connections. How they are split depends
  // on timing, so only the total can be checked.
  std::thread sender([&] {
    for (int i = 0; i < 500; ++i) manager->RMKConferenceParticipants(ParticipantKey(10), ConferenceKey(5));
  });
  for (const auto& connection : replacements) participant->ResetOXPDataConnection(connection);
  // The count has to wait for the sender, or requests that are still going out would be missed.
  sender.join();
  // The connection from the login takes whatever goes out before the first swap, so it belongs in
  // the sum.
  size_t sent = connections[0]->TakeSent().size();
  for (const auto& connection : replacements) sent += connection->TakeSent().size();
  EXPECT_EQ(sent, 500u);
  EXPECT_EQ(participant->GetDataConnection(), replacements.back());
}

}  // namespace
}  // namespace client_test
