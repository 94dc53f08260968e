// The software offer of the main station as the station authenticates: the
// registration of the firmware, the list with its version floors, which
// entry is taken, the update and reboot it leads to, and the abort.
#include <gtest/gtest.h>

#include <thread>

#include "support/trace_capture.h"
#include "support/wait.h"
#include "update/updateclientbp.h"
#include "update_fixture.h"

namespace {

using updatetest::FakeClockBoardTest;
using updatetest::FakeUpdateHost;

TEST(SoftwareOffer, EntriesBelowTheFloorOfTheConnectionModeAreDiscarded) {
  const struct {
    int mode;
    const char* version;
    bool kept;
  } cases[] = {
      {1, "3.1.45.9", false}, {1, "3.1.46.0", true}, {0, "3.2.0.0", true},
      {1, "2.9.99.0", false}, {2, "4.5.4.0", false}, {2, "4.5.5.0", true},
      {2, "4.6.0.0", true},   {2, "3.9.0.0", false}, {1, "zel-4.5.47.0", true},
  };
  for (const auto& c : cases) {
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    std::vector<CSoftwareInfo> list;
    TraceCapture trace;
    client.ProcessResponse(c.mode, {{"a.gz", c.version, 0}}, list);
    EXPECT_EQ(c.kept ? 1u : 0u, list.size()) << c.mode << " " << c.version;
    EXPECT_EQ(std::vector<int>{c.kept ? 0 : 1}, host.mismatches) << c.version;
    if (!c.kept) {
      const char* expecting = c.mode == 2 ? " (expecting 4.5.5+)" : " (expecting 3.1.46.x and up)";
      EXPECT_NE(std::string::npos, trace.Text().find("Discarding software " + std::string(c.version) + expecting));
    } else {
      EXPECT_TRUE(list[0].m_valid);
      EXPECT_TRUE(list[0].m_headerOnly);
    }
  }
}

class SoftwareOfferTest : public FakeClockBoardTest {};

TEST_F(SoftwareOfferTest, ANewerIncompatibleImageIsTakenAndTheStationReboots) {
  const Image image = MakeImage("zel-4.5.50.0");
  Offer(image.gz);
  m_host.software = {{"b.twb", "4.5.50.0", 0}, {"a.gz", "zel-4.5.50.0", 0}};
  CUpdateClientBP client(m_host);
  EXPECT_TRUE(client.Verify());
  EXPECT_EQ(std::vector<int>{2}, m_host.reboots);
  EXPECT_EQ("0111", Flag(2));
  ASSERT_EQ(2u, m_host.calls.size());
  EXPECT_EQ("authenticate zel-4.5.46.0#boot-sim#none 127.0.0.1:8009", m_host.calls[0]);
  EXPECT_EQ("software zel-4.5.46.0", m_host.calls[1]);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), m_host.statuses);
}

TEST_F(SoftwareOfferTest, TheBankStateDecidesWhetherACompatibleImageIsTaken) {
  Offer(MakeImage("zel-4.5.50.0").gz);
  const struct {
    const char* runningFlag;
    bool compatible;
    bool taken;
  } cases[] = {{"0011", true, false}, {"1111", true, true}, {"0011", false, true}};
  for (const auto& c : cases) {
    SetFlag(1, c.runningFlag);
    SetFlag(2, "0001");
    FakeUpdateHost host;
    host.software = {{"a.gz", "4.5.50.0", c.compatible ? 1 : 0}};
    CUpdateClientBP client(host);
    EXPECT_TRUE(client.Verify());
    EXPECT_EQ(c.taken ? 1u : 0u, host.reboots.size()) << c.runningFlag << " " << c.compatible;
    // An errored bank says so in the version text it registers.
    const bool errored = std::string(c.runningFlag) == "1111";
    EXPECT_EQ(errored, host.calls[0].find("Flash Version Errored#Boot Version Errored#none") != std::string::npos);
  }
}

TEST_F(SoftwareOfferTest, TheSameVersionEndsTheLookUnlessTheBankIsInvalid) {
  Offer(MakeImage("zel-4.5.50.0").gz);
  m_host.software = {{"b.twb", "zel-4.5.46.0", 0}, {"a.gz", "4.5.50.0", 0}};
  CUpdateClientBP client(m_host);
  EXPECT_TRUE(client.Verify());
  EXPECT_TRUE(m_host.reboots.empty());
  EXPECT_EQ((std::vector<int>{0, 0}), m_host.mismatches);  // the list, then the .twb entry
}

TEST_F(SoftwareOfferTest, AStationBootedFromUsbAcceptsTheHostAndTakesNothing) {
  Boot("sda");
  Offer(MakeImage("zel-4.5.50.0").gz);
  m_host.software = {{"a.gz", "4.5.50.0", 0}};
  CUpdateClientBP client(m_host);
  TraceCapture trace;
  EXPECT_TRUE(client.Verify());
  EXPECT_NE(std::string::npos, trace.Text().find("Booted from USB ignoring updates"));
  EXPECT_TRUE(m_host.reboots.empty());
  EXPECT_EQ(0, m_server.Requests());
}

TEST_F(SoftwareOfferTest, AFailedUpdateDoesNotReboot) {
  Offer(MakeImage("zel-3.0.0.0").gz);  // the list says 4.5.50, the file is too old
  m_host.software = {{"a.gz", "4.5.50.0", 0}};
  CUpdateClientBP client(m_host);
  TraceCapture trace;
  EXPECT_TRUE(client.Verify());
  EXPECT_TRUE(m_host.reboots.empty());
  EXPECT_NE(std::string::npos, trace.Text().find("Update failed. Manual reboot required."));
}

TEST_F(SoftwareOfferTest, AuthenticationWaitsForAnAddressAndTheServer) {
  m_host.localIp = "0.0.0.0";
  m_host.masterOxp = "";
  CUpdateClientBP client(m_host);
  std::atomic<bool> done{false};
  std::thread verify([&] {
    EXPECT_TRUE(client.Verify());
    done = true;
  });
  // The fake clock lets the retries run at once: once the client has asked
  // for an address and found none (and so asked nothing of the host), it
  // gets one.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    return m_host.addressQueries >= 1;
  }));
  {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    EXPECT_TRUE(m_host.calls.empty()) << m_host.calls[0];
    m_host.localIp = "127.0.0.1";
    m_host.masterOxp = "127.0.0.1:8080";
  }
  verify.join();
  EXPECT_TRUE(done);
  ASSERT_FALSE(m_host.calls.empty());
  EXPECT_EQ(0u, m_host.calls[0].find("authenticate "));
}

// A host that never answers, or a station without its address: the failure
// is logged once, asked again at the normal pace a few times, then once
// every 30 s with one line saying so.
TEST_F(SoftwareOfferTest, AFailureThatRepeatsIsSaidOnceAndAskedForLessOften) {
  class TimedHost : public FakeUpdateHost {
   public:
    int AuthenticateChannel(const std::string& channel, const std::string& password, const std::string& version,
                            const std::string& client, int number, OxapiChannelAuthResponse* answer) override {
      {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(platform::GetClock().NowMicros());
      }
      return FakeUpdateHost::AuthenticateChannel(channel, password, version, client, number, answer);
    }
    std::vector<int64_t> times;
  };
  TimedHost host;
  host.authenticateResult = 5;
  CUpdateClientBP client(host);
  TraceCapture trace;
  std::atomic<bool> result{true};
  std::thread verify([&] { result = client.Verify(); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(host.mutex);
    return host.times.size() >= 9;
  }));
  client.AbortConnection();
  verify.join();
  EXPECT_FALSE(result);
  std::vector<int64_t> gaps;
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    for (size_t i = 1; i < 9; ++i) gaps.push_back(host.times[i] - host.times[i - 1]);
  }
  const int64_t s = 1000000;
  EXPECT_EQ((std::vector<int64_t>{2 * s, 2 * s, 2 * s, 2 * s, 2 * s, 30 * s, 30 * s, 30 * s}), gaps);
  // The first failure and the change of pace, nothing for the others.
  const std::vector<std::string> lines = trace.LinesWith("AuthenticateChannel() Failed");
  ASSERT_EQ(2u, lines.size()) << trace.Text();
  EXPECT_NE(std::string::npos, lines[0].find("AuthenticateChannel() Failed, retrying in 2 seconds ..."));
  EXPECT_NE(std::string::npos, lines[1].find("Failed 6 times in a row, retrying every 30 seconds from now on"));
}

TEST_F(SoftwareOfferTest, AnAbortStopsAQueryThatKeepsFailing) {
  m_host.listResult = -1;
  CUpdateClientBP client(m_host);
  std::atomic<bool> result{true};
  std::thread verify([&] { result = client.Verify(); });
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    return m_host.calls.size() >= 3;
  }));
  client.AbortConnection();
  verify.join();
  EXPECT_FALSE(result);
  // With nothing running an abort returns at once.
  client.AbortConnection();
}

TEST_F(SoftwareOfferTest, AnAbortDuringAuthenticationStopsIt) {
  m_host.authenticateResult = 5;
  CUpdateClientBP client(m_host);
  std::atomic<bool> result{true};
  std::thread verify([&] { result = client.Verify(); });
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    return !m_host.calls.empty();
  }));
  client.AbortConnection();
  verify.join();
  EXPECT_FALSE(result);
}

}  // namespace
