// Server operations of the presence manager: servers coming online, being
// updated and leaving the model with their participants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager_fixture.h"
#include "presence/manager.h"
#include "support/trace_capture.h"

namespace manager_test {
namespace {

using Presence::Server;
using Hooks = std::vector<std::string>;

// The address is passed in and out: an unset one is replaced by the address the manager assigns,
// which the caller must use from then on. The value 0x10000 reads as 0:0:1:0 because each group
// holds 16 bits. The new server must be found by key, by address and by ip.
TEST_F(ManagerTest, ServerOnlineReplacesTheUnsetAddress) {
  OXPAddress address(OXPAddress::kUnset);
  ASSERT_TRUE(manager.ServerOnline("10.0.0.1", address, "2.1", "host", ServerKey(7)));
  EXPECT_EQ(address, OXPAddress(0x10000));
  auto server = manager.GetServerFromId(ServerKey(7));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->GetOXPAddress().ToString(), "0:0:1:0");
  EXPECT_EQ(server->GetConnectionStatus(), Server::Connected);
  EXPECT_EQ(server->GetName(), "host");
  EXPECT_EQ(server->GetVersion(), "2.1");
  EXPECT_EQ(manager.GetServer(OXPAddress(0x10000)), server);
  EXPECT_EQ(manager.GetServerByIp("10.0.0.1"), server);
  EXPECT_EQ(manager.didAddServer, 1);
}

TEST_F(ManagerTest, ServerOnlineAgainOnlyReconnects) {
  auto server = Online(1, 0xa);
  // The server is moved out of the connected state first; otherwise coming online again would
  // change nothing that could be observed.
  server->SetConnectionStatus(Server::Disconnecting);
  server->hooks.Take();
  manager.journal.Take();
  OXPAddress address = Addr(0xa, 1, 7, 0);
  EXPECT_TRUE(manager.ServerOnline("10.0.0.10", address, "9.9", "renamed", ServerKey(1)));
  EXPECT_EQ(server->GetConnectionStatus(), Server::Connected);
  EXPECT_EQ(server->GetName(), "host");
  EXPECT_EQ(server->hooks.Take(), (Hooks{"OnStatusChanged"}));
  // A reconnect is no change to the collection, so nothing is journaled, not even an update. The
  // new name is ignored as well, and DidAddServer isn't called again.
  EXPECT_TRUE(manager.journal.Take().empty());
  EXPECT_EQ(manager.ServerCount(), 1u);
  EXPECT_EQ(manager.didAddServer, 1);
}

TEST_F(ManagerTest, AServerKnownByIpTakesItsNewAddressInPlace) {
  auto server = Online(1, 0xa);
  server->hooks.Take();
  OXPAddress moved = Addr(0xc, 1, 7, 0);
  // Reported under another key: the ip finds the server all the same.
  EXPECT_TRUE(manager.ServerOnline("10.0.0.10", moved, "2.1", "host", ServerKey(9)));
  EXPECT_EQ(manager.ServerCount(), 1u);
  EXPECT_EQ(server->GetOXPAddress(), moved);
  EXPECT_EQ(manager.GetServer(moved), server);
  EXPECT_EQ(server->hooks.Take(), (Hooks{"OnOXPAddressChanged"}));
  EXPECT_EQ(manager.didAddServer, 1);

  // Known by key, with a new ip.
  EXPECT_EQ(manager.AddServer(ServerKey(1), "other", "10.9.9.9", moved, "3.0"), server);
  EXPECT_EQ(server->GetIP(), "10.9.9.9");
  EXPECT_EQ(server->GetName(), "host");
  EXPECT_EQ(server->hooks.Take(), (Hooks{"OnIPAddressChanged"}));
}

TEST_F(ManagerTest, AddServerWithoutIpMergesIntoTheServerOfItsKey) {
  auto server = As<TestServer>(manager.AddServer(ServerKey(3), "first", "", Addr(0xa, 1, 7, 0), "1.0"));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(manager.didAddServer, 1);
  // Adding a server does not connect it; that is the difference from ServerOnline, which leaves it
  // connected.
  EXPECT_EQ(server->GetConnectionStatus(), Server::Disconnected);
  EXPECT_EQ(manager.AddServer(ServerKey(3), "second", "", Addr(0xa, 1, 7, 0), "1.1"), server);
  EXPECT_EQ(server->GetName(), "second");
  EXPECT_EQ(server->GetVersion(), "1.1");
  // The counter follows the calls of DidAddServer, not the number of servers: a merge announces
  // the server again while the count stays at one.
  EXPECT_EQ(manager.didAddServer, 2);
  EXPECT_EQ(manager.ServerCount(), 1u);
}

TEST_F(ManagerTest, ServerWithKeyZeroIsRefused) {
  OXPAddress address = Addr(0xa, 1, 7, 0);
  EXPECT_FALSE(manager.ServerOnline("10.0.0.1", address, "2.1", "host", ServerKey(0)));
  EXPECT_EQ(manager.AddServer(ServerKey(0), "host", "", address, "2.1"), nullptr);
  EXPECT_EQ(manager.ServerCount(), 0u);
  EXPECT_EQ(manager.didAddServer, 0);
}

// Alice and Bob are under the server that leaves, Carol is under the other. All three join
// conference 5, so the test can tell links removed with their participant from links that have to
// stay in the same conference.
TEST_F(ManagerTest, DeletingAServerTakesItsParticipantsAndTheirLinks) {
  auto server = Online(1, 0xa);
  Online(2, 0xb);
  auto alice = Login(0x1a, 0xa);
  auto bob = Login(0x2b, 0xa);
  auto carol = Login(0x3c, 0xb);
  auto conference = Conf(5);
  auto program = Conf(0x10000);
  auto aliceLink = Join(0x1a, 5);
  Join(0x2b, 5);
  Join(0x2b, 0x10000);
  Join(0x3c, 5);
  manager.LinkConferences(ConfLinkKey(5, 0x10000), 1);
  alice->hooks.Take();
  aliceLink->hooks.Take();
  conference->hooks.Take();
  manager.journal.Take();

  EXPECT_TRUE(manager.ServerOffline("10.0.0.10"));
  EXPECT_EQ(manager.GetServerFromId(ServerKey(1)), nullptr);
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x1a)), nullptr);
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x2b)), nullptr);
  // Each participant in key order: its links, then itself; the server last.
  EXPECT_EQ(manager.journal.Take(),
            (Hooks{"ParticipantConfLink removed 1a-5", "Participant removed 1a", "ParticipantConfLink removed 2b-5",
                   "ParticipantConfLink removed 2b-10000", "Participant removed 2b", "Server removed 1"}));
  EXPECT_EQ(alice->GetStatus(), Presence::PRESENCE_STATUS_OFFLINE);
  EXPECT_EQ(alice->hooks.Take().front(), "OnStatusChanged");
  EXPECT_EQ(aliceLink->GetStatus(), Presence::CONF_REQUEST_LEAVE);
  // Conference 5 hears of two removals, 1a-5 and 2b-5. Bob's third link belonged to the other
  // conference, so it isn't reported here.
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnParticipantLinkRemoved", "OnParticipantLinkRemoved"}));
  EXPECT_TRUE(server->GetParticipants().IsEmpty());
  EXPECT_EQ(alice->GetServer(), nullptr);

  // Conferences, their links and the other server's participants stay.
  EXPECT_EQ(manager.GetConference(ConferenceKey(5)), conference);
  EXPECT_EQ(manager.GetConference(ConferenceKey(0x10000)), program);
  EXPECT_EQ(manager.ConferenceLinkCount(), 1u);
  EXPECT_EQ(manager.GetParticipant(ParticipantKey(0x3c)), carol);
  // Of the four participant links only 3c-5 is left.
  EXPECT_EQ(manager.ParticipantLinkCount(), 1u);
  EXPECT_TRUE(conference->HasParticipantLink(LinkKey(0x3c, 5)));
  EXPECT_FALSE(program->HasParticipantLink(LinkKey(0x2b, 0x10000)));
}

TEST_F(ManagerTest, ServersThatAreNotThere) {
  test_support::TraceCapture trace(0xFF);
  EXPECT_FALSE(manager.ServerOffline("10.0.0.99"));
  EXPECT_FALSE(manager.DeleteServer(FCSharedPtr<Server>()));
  EXPECT_FALSE(manager.DeleteServer(std::string("10.0.0.99")));
  EXPECT_EQ(manager.GetServerFromId(ServerKey(1)), nullptr);
  EXPECT_EQ(manager.GetServer(Addr(0xa, 1, 7, 0)), nullptr);
  const std::string lines = trace.Take();
  EXPECT_NE(lines.find("Server Not Found. Removed already?"), std::string::npos) << lines;
  EXPECT_NE(lines.find("DeleteServer(NULL): NULL pointer to Server passed in."), std::string::npos);

  // A server deleted twice: the second time it is no longer found.
  auto server = Online(1, 0xa);
  EXPECT_TRUE(manager.DeleteServer(server));
  // The pointer is still valid here, as the test holds it. The result depends on whether the
  // server is still in the model, so a caller can tell who really removed it.
  EXPECT_FALSE(manager.DeleteServer(server));
}

// Only servers in the connected state count, and it takes at least two of them; one that is still
// connecting doesn't help. At the end three servers exist, the first disconnected, and servers 2
// and 3 make the answer true. The answer must therefore not depend on the first server in the
// collection.
TEST_F(ManagerTest, MultipleConnectedServers) {
  EXPECT_FALSE(manager.HasMultipleConnectedServers());
  auto first = Online(1, 0xa);
  EXPECT_FALSE(manager.HasMultipleConnectedServers());
  auto second = Online(2, 0xb);
  second->SetConnectionStatus(Server::Connecting);
  EXPECT_FALSE(manager.HasMultipleConnectedServers());
  second->SetConnectionStatus(Server::Connected);
  EXPECT_TRUE(manager.HasMultipleConnectedServers());
  first->SetConnectionStatus(Server::Disconnected);
  Online(3, 0xc);
  EXPECT_TRUE(manager.HasMultipleConnectedServers());
}

}  // namespace
}  // namespace manager_test
