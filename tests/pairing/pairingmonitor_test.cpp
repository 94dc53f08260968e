// Switching between main stations, the remote disconnect, the version
// filter of discovered stations and the browsing guard.

#include "pairing/pairingmonitor.h"

#include <gtest/gtest.h>

#include "core/roles/oxrhttpclient.h"
#include "pairing_fakes.h"

using namespace pairing_test;

namespace {

// Drives a PairingMonitor built on fakes and checks three traces of each call: the journal's order
// of actions, the station's stored fields and the ids and values of posted events. The fixture
// wires one fresh set per test, with waits that return at once. Tests prepare the stored pairing
// by writing the station's fields directly, then switch by address or name, or feed in discovered
// servers. Both logs grow until cleared, so an expected list covers everything since the test
// began or the last Clear().
class PairingTest : public testing::Test {
 protected:
  PairingTest() {
    PairingMonitor::Services services(station);
    services.browser = &browser;
    services.remoteDisconnect = &remote;
    services.primaryInterface = [] { return std::string("eth0"); };
    services.postEvent = events.Poster();
    // The monitor's pauses take no time here, so tests must not rely on real delays.
    services.sleepMs = [](int) {};
    pairing = std::make_unique<PairingMonitor>(services);
    pairing->SetVoiceClients(&clients);
  }

  // The fake sender stands in for the HTTP client, which is never used.
  class NoHttpClient : public IAppHttpClientSource {
   public:
    http::Client* GetHttpClient() override { return nullptr; }
  };
  // Tests only pass this client along; the fake sender ignores it, so the null http::Client behind
  // it does no harm.
  COxrHttpClient& Client() { return httpClient; }

  // The declaration order matters: the fakes keep references to the journal, httpClient takes
  // noHttp, and the monitor comes last so that it is destroyed before everything it uses.
  Journal journal;
  FakeStation station{journal};
  FakeBrowser browser{journal};
  FakeRemoteDisconnect remote{journal};
  FakeVoiceClients clients{journal};
  EventLog events;
  NoHttpClient noHttp;
  COxrHttpClient httpClient{noHttp};
  std::unique_ptr<PairingMonitor> pairing;
};

TEST_F(PairingTest, SwitchToTheStoredAddressWithoutANameDoesNothing) {
  station.ethIp = "192.168.1.2";
  // The stored address alone is not enough for kUnchanged to be expected: the station's name is
  // empty here too.
  EXPECT_EQ(pairing->PairWithAddress("192.168.1.2", &Client()), PairingMonitor::SwitchResult::kUnchanged);
  EXPECT_TRUE(journal.Lines().empty());
  EXPECT_TRUE(events.PairStatuses().empty());
}

TEST_F(PairingTest, UnpairingTellsTheOldMainStationAndDoesNotReconnect) {
  station.ethIp = "192.168.1.2";
  clients.SetConnected(true);
  pairing->SwitchToMasterStation("0.0.0.0", Client());
  // The POST must come first and go to the old address, which the switch then overwrites with
  // 0.0.0.0. The full comparison also proves that no "connect" line follows.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"POST 192.168.1.2/_api/config", "disconnect", "reset presence",
                                                       "media 0.0.0.0:6001"}));
  // The numbers come from the fake station: 305419896 is 0x12345678, -2 is 0xfffffffe read as
  // signed 32 bits, and 7 is the stage announcement id.
  EXPECT_EQ(remote.body, "{\"General\":{\"rs_disconnect\":{\"rskey\":305419896,\"pgkey\":-2,\"sakey\":7}}}");
  EXPECT_EQ(station.ethIp, "0.0.0.0");
  EXPECT_EQ(station.name, "");
  EXPECT_EQ(station.id, 0u);
  EXPECT_EQ(events.PairStatuses(), (std::vector<int>{6, 2}));
  // Unpairing an unpaired station only refreshes the menu.
  journal.Clear();
  pairing->SwitchToMasterStation("0.0.0.0", Client());
  EXPECT_TRUE(journal.Lines().empty());
  // Only the journal was cleared, so this single value covers both calls: the real unpairing
  // posted no such event.
  EXPECT_EQ(events.Values(fcEventUI::uiZELStackBaseMenuRefreshEvent), std::vector<int>{1});
}

TEST_F(PairingTest, FirstPairingByAddressSendsNoRemoteCallAndConnects) {
  station.connectionMode = 2;
  pairing->SwitchToMasterStation("10.1.0.2", Client());
  EXPECT_EQ(journal.Count("POST 10.1.0.2/_api/config"), 0u);
  EXPECT_EQ(station.mediaServer, "10.1.0.2:6001");
  // The field starts as "unset", so the empty text proves that pairing by address clears the
  // server name.
  EXPECT_EQ(station.mediaServerName, "");
  EXPECT_TRUE(journal.Has("connect bp-user"));
  EXPECT_EQ(events.PairStatuses(), (std::vector<int>{6, 4, 5}));
  EXPECT_EQ(events.Values(fcEventUI::uiBindToStationInProgress), std::vector<int>{0});
}

TEST_F(PairingTest, AnythingButAnIPv4AddressIsRefusedAndNeverDialled) {
  station.ethIp = "192.168.1.2";
  // The list holds near misses: a port behind the stored address, a leading zero, an octet above
  // 255, a trailing space and text after a valid address. Each must give kRefused, not a trimmed
  // or partly parsed address.
  for (const char* bad : {"", "  ", "192.168.1", "192.168.1.2:6001", "010.0.0.1", "256.1.1.1", "1.2.3.4 ", "host.local",
                          "1.2.3.4;reboot"}) {
    EXPECT_EQ(pairing->PairWithAddress(bad, &Client()), PairingMonitor::SwitchResult::kRefused) << bad;
  }
  // Checked once after the loop, as a line left by any of the inputs would still be there.
  EXPECT_TRUE(journal.Lines().empty());
  EXPECT_EQ(station.ethIp, "192.168.1.2");
  EXPECT_EQ(station.mediaServer, "unset");
}

TEST_F(PairingTest, RemoteDisconnectIsSkippedWhileTheOldAddressIsUnknown) {
  station.name = "MS-1";  // never resolved
  pairing->SwitchToMasterStation("192.168.1.3", Client());
  // With no address resolved the host would be empty, so this is the exact line a wrongly sent
  // request would leave.
  EXPECT_EQ(journal.Count("POST /_api/config"), 0u);
  EXPECT_TRUE(journal.Has("connect bp-user"));
  EXPECT_EQ(station.name, "");
}

TEST_F(PairingTest, SwitchByName) {
  station.name = "MS-1";
  pairing->PairWithName("MS-1", 99, &Client());
  EXPECT_TRUE(journal.Lines().empty());  // same name, other id: nothing

  // The fake returns this address for whatever name is stored, so the POST below goes to the
  // station being left.
  station.resolvedName = "192.168.1.5";
  pairing->PairWithName("MS-2", 42, &Client());
  EXPECT_EQ(journal.Lines().front(), "POST 192.168.1.5/_api/config");
  EXPECT_EQ(station.name, "MS-2");
  EXPECT_EQ(station.id, 42u);
  EXPECT_EQ(station.mediaServerName, "MS-2");
  // Pairing by name leaves the address empty and passes the name instead, the reverse of pairing
  // by address.
  EXPECT_EQ(station.mediaServer, "");
  EXPECT_TRUE(journal.Has("connect bp-user"));
}

TEST_F(PairingTest, CurrentMasterByIdOrByName) {
  MasterStationItem withoutId;
  withoutId.name = "MS-1";
  MasterStationItem other;
  other.name = "MS-2";
  other.id = 5;
  // Never stored (-1): ids compare, and an item without an id matches.
  EXPECT_TRUE(pairing->IsCurrentMaster(withoutId));
  EXPECT_FALSE(pairing->IsCurrentMaster(other));
  pairing->SwitchToMasterStation("192.168.1.3", Client());  // id 0: names compare
  station.name = "MS-2";
  EXPECT_TRUE(pairing->IsCurrentMaster(other));
  EXPECT_FALSE(pairing->IsCurrentMaster(withoutId));
  // With a real id stored, equal ids decide even though the names now differ.
  station.id = 5;
  station.name = "renamed";
  EXPECT_TRUE(pairing->IsCurrentMaster(other));
}

TEST_F(PairingTest, OnlyCompatibleVersionsAreOffered) {
  struct Case {
    const char* version;
    bool offered;
  };
  const Case cases[] = {{"zel-3.0.9.9", false}, {"zel-3.1.0.0", true}, {"zel-10.0.0.0", true},
                        {"3.5.0.0", false},     {"", false},           {"zel-4.5.46.0", true}};
  for (const Case& c : cases) {
    events.Clear();
    DiscoveredServer server;
    server.name = "MS";
    server.version = c.version;
    pairing->OnServerAdded(server);
    pairing->OnServerUpdated(server);
    // Two events, one for the addition and one for the update. This must be counted before the
    // removal, which posts under the same id.
    EXPECT_EQ(events.Values(fcEventUI::uiDiscoveryEvent).size(), c.offered ? 2u : 0u) << c.version;
    // A removal is always passed on.
    pairing->OnServerRemoved(server);
    auto removed = events.Of<ZELDiscoveryEvent>(fcEventUI::uiDiscoveryEvent);
    ASSERT_FALSE(removed.empty());
    // The removal is the last entry; for an offered version two others stand before it.
    EXPECT_EQ(removed.back()->GetType(), ZELDiscoveryEvent::kRemoved);
    EXPECT_EQ(removed.back()->GetItem()->name, "MS");
  }
}

TEST_F(PairingTest, BrowsingStartsTheDaemonOnceAndRefreshesOnlyWhileBrowsing) {
  pairing->RefreshMasterStations();
  EXPECT_TRUE(journal.Lines().empty());
  pairing->StartBrowsing();
  pairing->StartBrowsing();
  // The second start adds nothing, although the fake would have journaled it.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"daemon start", "browse eth0"}));
  pairing->RefreshMasterStations();
  pairing->StopBrowsing();
  pairing->StartBrowsing();
  // After the stop only browsing starts again: the daemon still runs, so "daemon start" appears
  // once.
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"daemon start", "browse eth0", "browse refresh", "browse stop", "browse eth0"}));
}

}  // namespace

namespace {

TEST_F(PairingTest, AHostsOwnPortIsKeptOnlyForTheSameAddress) {
  station.name = "MS-1";
  station.mediaServer = "192.168.1.2:4569";
  pairing->SwitchToMasterStation("192.168.1.2", Client());
  EXPECT_EQ(station.mediaServer, "192.168.1.2:4569");
  pairing->SwitchToMasterStation("192.168.1.20", Client());
  // The old address is the beginning of the new one, so the hosts must match as a whole: port 4569
  // is dropped and the base port 6001 takes its place.
  EXPECT_EQ(station.mediaServer, "192.168.1.20:6001");
  // A stored text that is no port is not carried over.
  station.mediaServer = "192.168.1.3:x";
  pairing->SwitchToMasterStation("192.168.1.3", Client());
  EXPECT_EQ(station.mediaServer, "192.168.1.3:6001");
}

}  // namespace
