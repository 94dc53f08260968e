// The station's stop during a firmware update: the update ends before its
// next step, or between the blocks of the bank's read-back, and its thread
// returns; the banks and flags are left as a power cut there would leave
// them, and the next update (after the restart) completes. The board's step
// is held by the test until the stop was requested: no sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sim/sim_runner.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "update/updateclientbp.h"
#include "update_fixture.h"

namespace {

using updatetest::FakeClockBoardTest;
using updatetest::FakeUpdateHost;

// Holds one board program at its start until released; then the simulated
// board runs it as usual.
class HeldStep {
 public:
  explicit HeldStep(std::string program) : m_program(std::move(program)) {
    platform::sim::RegisterEmulation(m_program, [this](const platform::Command& c) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
      }
      platform::CommandResult result;
      platform::sim::EmulateFlashTool(c, &result);
      return result;
    });
  }
  ~HeldStep() {
    Release();
    platform::sim::RegisterEmulation(m_program, nullptr);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  const std::string m_program;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_released = false;
};

class UpdateStopTest : public FakeClockBoardTest {
 protected:
  void SetUp() override {
    FakeClockBoardTest::SetUp();
    if (IsSkipped()) return;
    // The other bank holds a retired image: its flag tells an untouched
    // bank from one whose flag the update erased.
    SetFlag(2, "0001");
  }

  // The last command the board ran.
  std::string LastCommand() {
    const std::string log = Read("/var/log/commands.log");
    const auto end = log.find_last_not_of('\n');
    if (end == std::string::npos) return std::string();
    const auto start = log.rfind('\n', end);
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }

  // After a stop: a client of the restarted station updates on the same
  // board and the written bank is the one marked to be tried.
  void ExpectTheNextUpdateCompletes(const std::string& image, const std::string& where) {
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    ASSERT_TRUE(client.RemoteUpdate("image.ubifs.gz", true)) << where;
    EXPECT_EQ(0, Read("/dev/mtd4").compare(0, image.size(), image)) << where;
    EXPECT_EQ("0111", Flag(2)) << where;
    EXPECT_EQ("0011", Flag(1)) << where;
  }
};

TEST_F(UpdateStopTest, AStopDuringAStepEndsTheUpdateBeforeTheNextStep) {
  const Image image = MakeImage("zel-4.5.47.0");
  Offer(image.gz);
  const std::string untouched = "0001";
  const std::string erased(4, '\xff');
  const struct {
    const char* program;
    const char* lastCommand;
    std::string otherFlag;  // the flag of the bank being written, after the stop
  } cases[] = {
      {"/usr/sbin/loadbanksw.sh", "/usr/sbin/loadbanksw.sh 127.0.0.1 /tmp/image.ubifs.gz", untouched},
      {"gunzip", "gunzip /tmp/image.ubifs.gz", untouched},
      {"/usr/sbin/erasebank.sh", "/usr/sbin/erasebank.sh 4", erased},
      {"/usr/sbin/mkvolbank.sh", "/usr/sbin/mkvolbank.sh 1 4 1", erased},
      {"/usr/sbin/writebank.sh", "/usr/sbin/writebank.sh 1 /tmp/image.ubifs", erased},
  };
  for (const auto& c : cases) {
    SetFlag(2, "0001");
    Write("/var/log/commands.log", "");
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    TraceCapture trace;
    {
      HeldStep held(c.program);
      bool result = true;
      std::thread update([&] { result = client.RemoteUpdate("image.ubifs.gz", true); });
      ASSERT_TRUE(held.WaitEntered()) << c.program;
      client.StopUpdates();
      held.Release();
      update.join();
      EXPECT_FALSE(result) << c.program;
    }
    EXPECT_EQ(c.lastCommand, LastCommand()) << c.program << ": a step ran after the stop";
    EXPECT_EQ(c.otherFlag, Flag(2)) << c.program;
    EXPECT_EQ("0011", Flag(1)) << c.program << ": the running bank was touched";
    EXPECT_NE(std::string::npos, trace.Text().find("the station stops: ended before")) << c.program;
    EXPECT_EQ(5, host.Phases().back().first) << c.program;
    // The host is not waited for while the station stops.
    ASSERT_FALSE(host.statuses.empty()) << c.program;
    EXPECT_EQ(1, host.statuses.front()) << c.program;
    EXPECT_LT(host.statuses.back(), 4) << c.program;

    // The stopped client takes nothing more; the restarted station does.
    Write("/var/log/commands.log", "");
    EXPECT_FALSE(client.RemoteUpdate("image.ubifs.gz", true));
    EXPECT_EQ("", Read("/var/log/commands.log"));
    ExpectTheNextUpdateCompletes(image.uimage, c.program);
  }
}

TEST_F(UpdateStopTest, AStopEndsTheReadBackOfTheBankBetweenBlocks) {
  // Fourteen blocks of read-back.
  const Image image = MakeImage("zel-4.5.47.0", 900000);
  Offer(image.gz);
  FakeUpdateHost host;
  CUpdateClientBP client(host);
  int stoppedAt = -1;
  host.onUpdate = [&](int phase, int value) {
    if (phase == CUpdateClientBP::kVerifying && value > 0 && stoppedAt < 0) {
      stoppedAt = value;
      client.StopUpdates();
    }
  };
  TraceCapture trace;
  EXPECT_FALSE(client.RemoteUpdate("image.ubifs.gz", true));
  ASSERT_GT(stoppedAt, 0);
  int lastRead = 0;
  for (const auto& p : host.Phases()) {
    if (p.first == CUpdateClientBP::kVerifying && p.second != 100) lastRead = p.second;
  }
  EXPECT_EQ(stoppedAt, lastRead) << "the read-back went on after the stop";
  EXPECT_NE(std::string::npos, trace.Text().find("the station stops: ended before marking the bank"));
  EXPECT_EQ(std::string::npos, trace.Text().find("Verification failed")) << "a stop is no fault of the bank";
  EXPECT_EQ(std::string(4, '\xff'), Flag(2));
  EXPECT_EQ(1, Ran("writebank.sh"));
  ExpectTheNextUpdateCompletes(image.uimage, "read-back");
}

// The software offer's update belongs to the authenticating thread: a stop
// ends it without the reboot, and a stop ends a query that keeps failing
// without anyone withdrawing an abort.
TEST_F(UpdateStopTest, AStopEndsTheOfferedUpdateWithoutRebootAndEndsAQuery) {
  const Image image = MakeImage("zel-4.5.50.0");
  Offer(image.gz);
  m_host.software = {{"a.gz", "zel-4.5.50.0", 0}};
  {
    CUpdateClientBP client(m_host);
    HeldStep held("/usr/sbin/writebank.sh");
    std::thread verify([&] { client.Verify(); });
    ASSERT_TRUE(held.WaitEntered());
    client.StopUpdates();
    held.Release();
    verify.join();
    EXPECT_TRUE(m_host.reboots.empty());
    EXPECT_EQ(std::string(4, '\xff'), Flag(2));
    // Nothing runs: the abort of the authentication returns at once.
    client.AbortConnection();
  }

  m_host.listResult = -1;
  m_host.calls.clear();
  CUpdateClientBP client(m_host);
  bool accepted = true;
  std::thread verify([&] { accepted = client.Verify(); });
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m_host.mutex);
    return std::count_if(m_host.calls.begin(), m_host.calls.end(),
                         [](const std::string& call) { return call.rfind("software ", 0) == 0; }) >= 2;
  }));
  client.StopUpdates();
  verify.join();
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(m_host.reboots.empty());
}

}  // namespace
