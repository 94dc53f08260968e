// The REST pair routes' control over a real pairing monitor: the switch by
// address tells the old main station through the application's client, the
// switch by name, a refused address that changes nothing, and the
// connected flag the powerline DHCP mode reports as "paired".
#include "application/pairingcontrol.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/roles/oxrhttpclient.h"
#include "pairing_fakes.h"

namespace {

using namespace pairing_test;

// Puts the control on a real PairingMonitor whose surroundings are fakes writing to one journal,
// so the order of their actions can be checked. Member order matters: the journal outlives the
// fakes that refer to it, and control is destroyed before the monitor it was built on.
class PairingControlTest : public testing::Test {
 protected:
  PairingControlTest() {
    PairingMonitor::Services services(station);
    services.remoteDisconnect = &remote;
    services.postEvent = events.Poster();
    // Pauses requested through this service take no time in the tests.
    services.sleepMs = [](int) {};
    monitor = std::make_unique<PairingMonitor>(services);
    monitor->SetVoiceClients(&clients);
    control = std::make_unique<CPairingControl>(*monitor, httpClient);
  }

  class NoHttpClient : public IAppHttpClientSource {
   public:
    http::Client* GetHttpClient() override { return nullptr; }
  };

  Journal journal;
  FakeStation station{journal};
  FakeRemoteDisconnect remote{journal};
  FakeVoiceClients clients{journal};
  EventLog events;
  NoHttpClient noHttp;
  COxrHttpClient httpClient{noHttp};
  std::unique_ptr<PairingMonitor> monitor;
  std::unique_ptr<CPairingControl> control;
};

TEST_F(PairingControlTest, SwitchByAddressTellsTheOldMainStationAndConnects) {
  station.ethIp = "192.168.1.2";
  clients.SetConnected(true);
  control->SwitchToMasterStation("192.168.1.9");
  EXPECT_EQ(journal.IndexOf("POST 192.168.1.2/_api/config"), 0);
  EXPECT_TRUE(journal.Has("connect bp-user"));
  EXPECT_EQ(station.ethIp, "192.168.1.9");
  EXPECT_EQ(station.mediaServer, "192.168.1.9:6001");
  EXPECT_TRUE(control->AreVoiceClientsConnected());
}

TEST_F(PairingControlTest, SwitchByNameKeepsTheIdAndResolvesLater) {
  control->SwitchToMasterStationById("MS-7", 42);
  EXPECT_EQ(station.name, "MS-7");
  EXPECT_EQ(station.id, 42u);
  // The switch by name empties the media server; an untouched fake would still read "unset", as in
  // the refused switches below.
  EXPECT_EQ(station.mediaServer, "");
  EXPECT_TRUE(journal.Has("connect bp-user"));
}

TEST_F(PairingControlTest, RefusedSwitchesChangeNothing) {
  station.ethIp = "192.168.1.2";
  // The text starts with a valid address, so the whole string has to be checked, not just its
  // beginning.
  control->SwitchToMasterStation("1.2.3.4;reboot");
  control->SwitchToMasterStation("");
  control->SwitchToMasterStationById("", 3);
  EXPECT_TRUE(journal.Lines().empty());
  EXPECT_EQ(station.ethIp, "192.168.1.2");
  EXPECT_EQ(station.mediaServer, "unset");
  EXPECT_FALSE(control->AreVoiceClientsConnected());
}

TEST_F(PairingControlTest, UnpairingDisconnectsAndDoesNotReconnect) {
  station.ethIp = "192.168.1.2";
  clients.SetConnected(true);
  control->SwitchToMasterStation("0.0.0.0");
  EXPECT_TRUE(journal.Has("disconnect"));
  EXPECT_FALSE(journal.Has("connect bp-user"));
  EXPECT_FALSE(control->AreVoiceClientsConnected());
}

}  // namespace
