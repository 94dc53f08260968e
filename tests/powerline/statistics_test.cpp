// The powerline statistics towards the main station: the exchange that
// switches them (interval rules, connection mode 2 only), the document on
// each board type, and the sender's passes and thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "device_fixture.h"
#include "support/wait.h"

using namespace powerline_test;

namespace {

// Binds the statistics services to members, so that a test sets the conditions and the post result
// and then reads what was sent. The post callback can run on the sender's thread, hence the mutex
// around m_posts and the atomic m_connected.
class StatisticsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_mode = 2;
    CIntellonDevice::StatisticsServices s;
    s.voiceClientsConnected = [this] { return m_connected.load(); };
    // Records the body first and then answers with the result the test has chosen, so a failed
    // post is counted as well.
    s.post = [this](const std::string& body, int* clientError, int* status) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_posts.push_back(body);
      *clientError = m_clientError;
      *status = m_status;
    };
    s.stationName = [] { return std::string("Stage left"); };
    // Appears as the key "abc" in the document: lowercase hex without leading zeros.
    s.userId = [] { return 0x00ABCu; };
    s.userName = [] { return std::string("Ann"); };
    s.readVoltage = [](float* plus, float* minus) {
      *plus = 12.5f;
      *minus = -11.75f;
    };
    m_device.SetStatisticsServices(s);
  }
  // The sender uses this fixture's members: it ends before they go.
  void TearDown() override {
    m_device.StopStatistics();
    DeviceTest::TearDown();
  }
  void Board(const std::string& type) {
    Write("/proc/cmdline", "console=ttymxc0 dpl_processor_board_type=" + type + " serial_number=SIM1\n");
    // Has to follow the write, so that the next look at the identity takes the new type from the
    // file.
    BoardIdentity::ResetForTests();
  }
  // The first argument, false, makes this a request to switch; true would only query the state.
  CIntellonDevice::StatisticsAnswer Post(bool enable, uint32_t interval) {
    return m_device.PLStatisticsStatusHandler(false, enable, interval);
  }
  size_t Posts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posts.size();
  }

  std::atomic<bool> m_connected{true};
  std::mutex m_mutex;
  std::vector<std::string> m_posts;
  int m_clientError = 0;
  int m_status = 200;
};

TEST_F(StatisticsTest, IntervalRulesAndAnswers) {
  struct Case {
    uint32_t interval;
    uint32_t expected;
  };
  // Intervals from 1 to 300 are kept and others become 30. The value is not clamped: 301 gives 30,
  // not 300.
  for (const Case& c : {Case{0, 30}, Case{300, 300}, Case{301, 30}, Case{1, 1}}) {
    Post(true, c.interval);
    EXPECT_EQ(c.expected, m_device.GetPLStatisticsInterval()) << c.interval;
  }
  // The first enable above created the one thread; the later ones only
  // updated the interval.
  EXPECT_TRUE(m_device.HasStatisticsThread());
  EXPECT_EQ("Endpoint already enabled for sending periodic statistic to paired station. Interval time updated.",
            Post(true, 45).message);
  // The 5 sent along is ignored when switching off, so the interval stays 45.
  CIntellonDevice::StatisticsAnswer off = Post(false, 5);
  EXPECT_EQ(200, off.status);
  EXPECT_EQ("Endpoint will stop sending peridic statistic to paired station shortly", off.message);
  EXPECT_EQ(45u, m_device.GetPLStatisticsInterval());
  // A query applies none of its arguments: the 0 would otherwise have turned the interval into 30.
  CIntellonDevice::StatisticsAnswer get = m_device.PLStatisticsStatusHandler(true, false, 0);
  EXPECT_FALSE(get.enabled);
  EXPECT_EQ(45u, get.interval);
  EXPECT_EQ("Endpoint will send peridic statistic to paired station", Post(true, 7).message);
  EXPECT_TRUE(m_device.IsPLStatisticsEnabled());
  // The application's reconnection switches them off again.
  m_device.SetPLStatisticsEnabled(false);
  EXPECT_FALSE(m_device.PLStatisticsStatusHandler(true, false, 0).enabled);
}

TEST_F(StatisticsTest, OutsideModeTwoOrBeforeTheStationIsReadyNothingChanges) {
  m_mode = 1;
  TraceCapture trace;
  // Queries and switch requests are turned away alike, each with one trace line, which makes the
  // count of 2 below.
  for (bool get : {true, false}) {
    CIntellonDevice::StatisticsAnswer a = m_device.PLStatisticsStatusHandler(get, true, 10);
    EXPECT_EQ(406, a.status);
    EXPECT_EQ("Endpoint is not behind vantor", a.message);
  }
  EXPECT_FALSE(m_device.IsPLStatisticsEnabled());
  EXPECT_FALSE(m_device.HasStatisticsThread());
  EXPECT_EQ(2, trace.Count("PLStatReq: Endpoint is not behind vantor"));
  // No services have been set on this device, so it answers 503 before any connection mode comes
  // into play.
  CIntellonDevice fresh("eth1", m_wire);
  EXPECT_EQ(503, fresh.PLStatisticsStatusHandler(true, false, 0).status);
}

TEST_F(StatisticsTest, DocumentMembersFollowTheBoardType) {
  m_chip.networkInfo = plcsim::NetworkInfoV0Body(m_cco.mac, {});
  CIntellonDevice::NetworkEntry entry;
  // Lets the device learn the coordinator's address first; the rates stored below are reported as
  // the central station's because their record carries that address.
  ASSERT_TRUE(m_device.GetNetworkInfo(&entry));
  CIntellonDevice::StationRecord r;
  std::memcpy(r.mac, m_cco.mac, 6);
  r.tx = 88;
  r.rx = 99;
  uint8_t mac[6];
  int tx, rx;
  m_device.StoreStationInfo(r, mac, &tx, &rx);
  // Three outcomes by board type: the beltpack reports measured voltages, the speaker station
  // keeps both members but with "NA", and the devboard leaves them out.
  Board("beltpack_arm");
  EXPECT_EQ(
      "{\"stationname\":\"Stage left\",\"key\":\"abc\",\"name\":\"Ann\",\"Collision\":\"0\",\"Error\":\"0\","
      "\"CentralStationRxBw\":\"99\",\"CentralStationTxBw\":\"88\",\"Voltage pos\":\"12.5\",\"Voltage "
      "neg\":\"-11.75\",\"CCoMacAddress\":\"00:b0:52:00:00:99\",\"CCoSerialNumber\":\"\"}",
      m_device.BuildStatisticsDocument());
  Board("speakerstation");
  EXPECT_NE(std::string::npos,
            m_device.BuildStatisticsDocument().find("\"Voltage pos\":\"NA\",\"Voltage neg\":\"NA\""));
  Board("devboard");
  EXPECT_EQ(std::string::npos, m_device.BuildStatisticsDocument().find("Voltage"));
}

TEST_F(StatisticsTest, PassPostsOnlyWhenEnabledInModeTwoWithConnectedClients) {
  // The conditions fail one at a time: not enabled, then no connected clients, then mode 1. The
  // passes run directly on the test's thread, as a sender thread would add posts and upset the
  // exact count below.
  EXPECT_FALSE(m_device.StatisticsPass());
  m_device.SetPLStatisticsEnabled(true);
  m_connected = false;
  EXPECT_FALSE(m_device.StatisticsPass());
  m_connected = true;
  m_mode = 1;
  EXPECT_FALSE(m_device.StatisticsPass());
  m_mode = 2;
  TraceCapture trace;
  EXPECT_TRUE(m_device.StatisticsPass());
  // A failed post still returns true, so the result tells that a post was attempted, not that it
  // succeeded.
  m_clientError = 3;
  m_status = 0;
  EXPECT_TRUE(m_device.StatisticsPass());
  // Two posts in all, so the three passes that returned false sent nothing.
  EXPECT_EQ(2u, Posts());
  EXPECT_TRUE(trace.Contains("Posted stats info to paired station successfully"));
  EXPECT_TRUE(trace.Contains("Failed to post plstatinfo to Paired station: ClientError:3\tStatus:0"));
}

// The sender posts at once, then once per interval; the device's end wakes
// its sleep instead of waiting for the interval to pass.
TEST_F(StatisticsTest, SenderThreadPostsAndEndsWithTheDevice) {
  // A device of its own, held by pointer, so that the test can destroy it at a chosen moment.
  auto device = std::make_unique<CIntellonDevice>("eth1", m_wire);
  CIntellonDevice::Services services;
  services.connectionMode = [] { return 2; };
  device->SetServices(services);
  CIntellonDevice::StatisticsServices s;
  std::atomic<int> posts{0};
  s.voiceClientsConnected = [] { return true; };
  s.post = [&posts](const std::string&, int* e, int* st) {
    ++posts;
    *e = 0;
    *st = 200;
  };
  device->SetStatisticsServices(s);
  // 300 is the longest interval accepted. With 301 it would fall back to 30, and the limit of 30
  // seconds below would no longer tell a wake-up from an interval that simply ran out.
  device->PLStatisticsStatusHandler(false, true, 300);
  // Waits for the first post, so that the sender has only its long sleep ahead when the device
  // goes.
  EXPECT_TRUE(WaitFor([&] { return posts.load() >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  // The sender must have ended when this returns: posts is declared after device and would
  // otherwise be destroyed before it, while the callback still refers to it.
  device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // Waking the sender to end it must not cause another post.
  EXPECT_EQ(1, posts.load());
}

}  // namespace
