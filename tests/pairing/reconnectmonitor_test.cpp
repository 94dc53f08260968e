// The reconnect monitor's view of the main voice client: expected
// disconnects of a reconnection, the loss shown on the screen, and the
// keysets after interface changes.

#include "pairing/reconnectmonitor.h"

#include <gtest/gtest.h>

#include "pairing_fakes.h"
#include "support/trace_capture.h"

using namespace pairing_test;

namespace {

// Checks how CReconnectMonitor tells a real loss of the main connection from one that a
// reconnection causes. Tests call the monitor's event methods in sequence and read the outcome
// from the journal, the posted events, the trace text and the return value of OnDisconnected().
// The order carries the meaning: a bind while connected makes the next disconnect expected,
// whereas a bind while disconnected does not.
class FakeKeysets : public IReconnectKeysets {
 public:
  explicit FakeKeysets(Journal& journal) : m_journal(journal) {}
  void OnConnectionDestroyed() override { m_journal.Add("keysets unbound"); }
  void ResetKeysetConferences() override { m_journal.Add("keysets reset"); }

 private:
  Journal& m_journal;
};

class ReconnectTest : public testing::Test {
 protected:
  ReconnectTest() {
    CReconnectMonitor::Services services(keysets);
    services.showConnectionStatus = [this](bool up) { journal.Add(up ? "shown connected" : "shown lost"); };
    // Asks the fixture's flag at the time of the call, so a test can change it after the monitor
    // is built.
    services.mainStationConfigured = [this] { return configured; };
    services.postEvent = events.Poster();
    monitor = std::make_shared<CReconnectMonitor>(services);
  }

  Journal journal;
  FakeKeysets keysets{journal};
  EventLog events;
  bool configured = true;
  std::shared_ptr<CReconnectMonitor> monitor;
};

TEST_F(ReconnectTest, ALossIsShownAndUnbindsTheKeysets) {
  monitor->OnConnected();
  EXPECT_EQ(events.Values(fcEventUI::uiRsStackingChanged), std::vector<int>{0});
  // True tells the caller that this loss needs recovery.
  EXPECT_TRUE(monitor->OnDisconnected());
  // The keysets are unbound before the loss is shown.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"shown connected", "keysets unbound", "shown lost"}));
}

TEST_F(ReconnectTest, AReconnectionsDisconnectIsExpected) {
  monitor->OnConnected();
  test_support::TraceCapture trace;
  monitor->OnBindToStationInProgress();
  EXPECT_TRUE(monitor->IsDisconnectExpected());
  // The caller takes no recovery step for it.
  EXPECT_FALSE(monitor->OnDisconnected());
  // The expectation was used up by the disconnect, so this connect must not log a missing one.
  monitor->OnConnected();
  const std::string text = trace.Text();
  EXPECT_NE(text.find("Ignore disconnect caused by reconnection."), std::string::npos);
  // The spelling has to match the traced message; with another one this check would pass without
  // testing anything.
  EXPECT_EQ(text.find("never occured"), std::string::npos);
  // The next one is a real loss again.
  EXPECT_TRUE(monitor->OnDisconnected());
}

TEST_F(ReconnectTest, BindWhileDisconnectedExpectsNothing) {
  monitor->OnBindToStationInProgress();
  EXPECT_FALSE(monitor->IsDisconnectExpected());
  // The keysets are reset even though no disconnect is expected.
  EXPECT_TRUE(journal.Has("keysets reset"));
  EXPECT_TRUE(monitor->OnDisconnected());
}

TEST_F(ReconnectTest, ExpectedDisconnectThatNeverCameIsLogged) {
  monitor->OnConnected();
  monitor->OnBindToStationInProgress();
  // Capturing starts after the bind, so the message can only come from the second connect.
  test_support::TraceCapture trace;
  monitor->OnConnected();
  EXPECT_NE(trace.Text().find("A disconnect was expected but it never occured"), std::string::npos);
  EXPECT_FALSE(monitor->IsDisconnectExpected());
}

TEST_F(ReconnectTest, InterfaceStatusDecidesBetweenResetAndUnbind) {
  struct Case {
    int status;
    bool configured;
    const char* action;  // nullptr: none
  };
  // Status 0 unbinds and 1 resets, here even without a main station. For 2 and 3 the configuration
  // decides: reset with a main station, unbind without. An unknown status such as 7 touches no
  // keysets.
  const Case cases[] = {{0, true, "keysets unbound"},
                        {1, false, "keysets reset"},
                        {2, false, "keysets unbound"},
                        {2, true, "keysets reset"},
                        {3, false, "keysets unbound"},
                        {3, true, "keysets reset"},
                        {7, true, nullptr}};
  for (const Case& c : cases) {
    journal.Clear();
    configured = c.configured;
    // Each case starts connected and with a disconnect expected, as status 0 in an earlier case
    // leaves the monitor disconnected. The journal is then cleared of the lines this setup adds.
    monitor->OnConnected();
    monitor->OnBindToStationInProgress();
    journal.Clear();
    monitor->OnNetworkInterfaceStatusChanged(c.status);
    // The expectation is dropped for each listed status, even 7, which has no other action.
    EXPECT_FALSE(monitor->IsDisconnectExpected()) << c.status;
    // A separate branch is needed because a std::string must not be built from nullptr.
    if (c.action == nullptr) {
      EXPECT_TRUE(journal.Lines().empty()) << c.status;
    } else {
      EXPECT_EQ(journal.Lines(), std::vector<std::string>{c.action}) << c.status;
    }
    // Only status 0 counts as a lost connection; the others leave it up.
    EXPECT_EQ(monitor->IsConnected(), c.status != 0) << c.status;
  }
}

}  // namespace
