// The factory tests' common part: the report's name, number, lines and end,
// its upload to the main station and its move to the tests folder, the
// status lines on the test's own display, and the waits on the operator.
#include "diagnostic/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_fixture.h"
#include "support/wait.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

namespace diagnostic_test {
namespace {

// The common part alone: each Diagnose asks one question.
class ProbeTest : public CDiagnostic {
 public:
  explicit ProbeTest(IDiagnosticOwner& owner) : CDiagnostic(owner, "probe") {}
  void Setup() override { UpdateStatus(0, "Probe ..."); }
  void Diagnose() override {
    UpdateStatus(1, "Question " + std::to_string(++asked));
    WriteResult(WaitForKey(7, 3) ? "PASS" : "FAIL");
    if (asked == 2) ShowDone();
  }
  void TearDown() override {}
  using CDiagnostic::WaitForEncoder;
  using CDiagnostic::WaitForGpio;
  int asked = 0;
};

class DiagnosticsTest : public DiagnosticTest {};

TEST_F(DiagnosticsTest, AReportIsNumberedWrittenPostedAndMoved) {
  clock.Tap(7);
  clock.Tap(3);
  RunWhole(std::make_unique<ProbeTest>(owner));

  const std::string name = "TB-330_SIM00001_test_report_00000001_probe.txt";
  const std::string report = Read("/mnt/tests/" + name);
  const std::string stars(82, '*');
  EXPECT_EQ(report, stars + "\n***** 'TB-330' TEST REPORT #1 STARTED (test section 'probe') *****\n" + stars +
                        "\n0 - Probe ...\n1 - Question 1\nRESULT: PASS\n1 - Question 2\nRESULT: FAIL\n"
                        "0 - Tests are done.\n1 - Please wait for\n2 - the test report\n3 - to be stored\n" +
                        stars + "\n****** TEST REPORT GENERATION ENDED ******\n" + stars + "\n\n");
  EXPECT_FALSE(std::filesystem::exists(Path("/var/tmp/" + name)));
  // No counter yet: this was number 1, the next is 2.
  EXPECT_EQ(Read("/mnt/flash/currentReportNumber"), "2\n");
  EXPECT_NE(Commands().find("mv /var/tmp/" + name + " /mnt/tests/\n"), std::string::npos) << Commands();

  ASSERT_EQ(owner.client.sent.size(), 1u);
  const SentRequest& post = owner.client.sent[0];
  EXPECT_EQ(post.method, http::POST);
  EXPECT_EQ(post.host, "192.0.2.7");
  EXPECT_EQ(post.port, 80);
  EXPECT_EQ(post.uri, "/_api/diagnostics");
  EXPECT_EQ(post.Header("Authorization"), "Basic ZmFjdG9yeTp0ZXN0");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  JSONDocument body;
  ASSERT_FALSE(body.Parse(post.body.c_str()).HasParseError()) << post.body;
  EXPECT_EQ(std::string(body["name"].GetString()), "/var/tmp/" + name);
  EXPECT_EQ(std::string(body["contents"].GetString()), report);
}

TEST_F(DiagnosticsTest, TheNumberComesFromFlashAndTheNameFromTheIdentityOrUserId) {
  struct Case {
    std::string counter;  // "" : no counter file
    std::string identity;
    std::string file;
    std::string next;
  } cases[] = {
      {"41\n", "SIM00001", "TB-330_SIM00001_test_report_00000041_probe.txt", "42\n"},
      {"", "", "TB-330_00A1B2C3_test_report_00000001_probe.txt", "2\n"},
      // A serial number never leaves the folder or makes a second word.
      {"7", "../x y", "TB-330_.._x_y_test_report_00000007_probe.txt", "8\n"},
      // A damaged counter starts again rather than naming a report oddly or
      // counting past what an int holds.
      {"-5\n", "SIM00001", "TB-330_SIM00001_test_report_00000001_probe.txt", "2\n"},
      {"2147483647\n", "SIM00001", "TB-330_SIM00001_test_report_00000001_probe.txt", "2\n"},
      {"99999999\n", "SIM00001", "TB-330_SIM00001_test_report_99999999_probe.txt", "100000000\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("/mnt/flash/currentReportNumber"));
    if (!c.counter.empty()) Write("/mnt/flash/currentReportNumber", c.counter);
    clock.Tap(7);
    clock.Tap(7);
    RunWhole(std::make_unique<ProbeTest>(owner), c.identity);
    EXPECT_TRUE(std::filesystem::exists(Path("/mnt/tests/" + c.file))) << c.file;
    EXPECT_EQ(Read("/mnt/flash/currentReportNumber"), c.next) << c.file;
  }
}

TEST_F(DiagnosticsTest, AReportThatCannotBeCreatedIsNeitherPostedNorMoved) {
  std::filesystem::remove_all(Path("/var/tmp"));
  clock.Tap(3);
  clock.Tap(7);
  auto test = std::make_unique<ProbeTest>(owner);
  test->OpenTestReport("SIM00001");
  EXPECT_EQ(test->GetReportPath(), "");
  test->Setup();
  test->Diagnose();
  test->Diagnose();
  EXPECT_TRUE(test->IsDone()) << "the test runs without its report";
  test.reset();
  EXPECT_TRUE(owner.client.sent.empty());
  EXPECT_EQ(Commands().find("mv "), std::string::npos) << Commands();
  EXPECT_EQ(Read("/mnt/flash/currentReportNumber"), "2\n");
}

TEST_F(DiagnosticsTest, WithoutAMainStationTheReportIsStillStored) {
  owner.address.clear();
  clock.Tap(7);
  clock.Tap(7);
  RunWhole(std::make_unique<ProbeTest>(owner));
  EXPECT_TRUE(owner.client.sent.empty());
  EXPECT_FALSE(Read("/mnt/tests/TB-330_SIM00001_test_report_00000001_probe.txt").empty());
}

// The station stops while a test waits for a key: the wait ends, the report
// is kept but not sent through a client that is going away.
TEST_F(DiagnosticsTest, AnAbortedTestEndsItsWaitAndStoresItsReportUnposted) {
  auto test = std::make_unique<ProbeTest>(owner);
  test->OpenTestReport("SIM00001");
  std::thread waiting([&] { test->Diagnose(); });
  test->Abort();
  waiting.join();
  test.reset();
  EXPECT_TRUE(owner.client.sent.empty());
  EXPECT_EQ(Results(Read("/mnt/tests/TB-330_SIM00001_test_report_00000001_probe.txt")),
            (std::vector<std::string>{"FAIL"}));
}

TEST_F(DiagnosticsTest, TheTestOwnsTheInputWhileItLives) {
  auto test = std::make_unique<ProbeTest>(owner);
  EXPECT_EQ(GetCGPIEventListener(), &CDiagnosticEventHandler::Instance());
  clock.Tap(3);
  clock.Tap(7);
  test->Diagnose();
  EXPECT_EQ(station.events, 0) << "the station's keys are suspended during the test";
  test.reset();
  EXPECT_EQ(GetCGPIEventListener(), &station);
}

// The station's key reader goes on reading the device while a test takes
// the input over and gives it back: input put into the device at any moment
// finds its reader (the panel tool says "nobody reads" otherwise), and each
// key reaches the listener in force.
TEST_F(DiagnosticsTest, TheKeyReaderReadsTheDeviceThroughEveryHandOver) {
  struct CountingListener : CGPIEventListener {
    void OnCGPIEvent(kernelDPLInputEventId, int32_t, eCGPIEventSubclass) override { ++events; }
    std::atomic<int> events{0};
  } keys;
  SetCGPIEventListener(&keys);
  const std::string device = "/dev/input/event0";
  std::filesystem::create_directories(Path("/dev/input"));
  ASSERT_EQ(::mkfifo(Path(device).c_str(), 0600), 0);
  auto put = [&](uint16_t type, uint16_t code, int32_t value) {
    CGPIInputRecord record;
    record.type = type;
    record.code = code;
    record.value = value;
    uint8_t bytes[CGPIInputRecord::kSize];
    EncodeInputRecord(record, bytes);
    return platform::SimWriteInput(device, bytes, sizeof bytes);
  };
  // A key put in; a full FIFO (EAGAIN) is tried again, no reader is not.
  auto putKey = [&] {
    bool refused = false;
    const bool in = WaitFor([&] {
      if (put(CGPIInputRecord::kTypeKey, 7, 0)) return true;
      refused = errno != EAGAIN;
      return refused;
    });
    return in && !refused;
  };
  CGPIInputReader reader;
  std::thread thread([&] { reader.ReadDevice(device); });
  ASSERT_TRUE(WaitFor([&] { return reader.Opens() == 1; }));

  // The panel puts sync records (which reach no listener) all along.
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0}, unread{0};
  std::thread panel([&] {
    while (!stop.load()) {
      if (put(0, 0, 0)) {
        ++taken;
      } else if (errno == ENXIO) {
        ++unread;  // no reader (a full FIFO is EAGAIN: the next put goes in)
      }
      // A pace, not a wait: as fast as a reader drains it easily.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int round = 1; round <= 5; ++round) {
    ASSERT_TRUE(putKey());
    ASSERT_TRUE(WaitFor([&] { return keys.events.load() == round; }));
    auto test = std::make_unique<ProbeTest>(owner);
    CDiagnosticEventHandler::Instance().ClearPressed();
    ASSERT_TRUE(putKey());
    ASSERT_TRUE(WaitFor([&] { return CDiagnosticEventHandler::Instance().IsPressed(7); }));
    test.reset();
  }
  const int before = taken.load();
  EXPECT_TRUE(WaitFor([&] { return taken.load() > before; }));
  stop = true;
  panel.join();
  reader.Stop();
  ASSERT_TRUE(put(0, 0, 0));  // wakes the read
  thread.join();
  EXPECT_EQ(unread.load(), 0) << "input found no reader during a hand-over";
  EXPECT_EQ(reader.Opens(), 1);
  EXPECT_EQ(keys.events.load(), 5) << "a key of the test's time reached the station";
}

TEST_F(DiagnosticsTest, StatusLinesShowOnTheTestsDisplayAndTheStationsComesBack) {
  auto test = std::make_unique<ProbeTest>(owner);
  test->UpdateStatus(2, "Hello");
  EXPECT_EQ(test->GetStatusText(0), "Starting...");
  EXPECT_EQ(test->GetStatusText(2), "Hello");
  ThreadedDisplayWriter::Get()->WaitIdle();
  const std::string shown = platform::OledTextDump(platform::GetSimOledRecord(0).ram);
  EXPECT_NE(shown.find('#'), std::string::npos) << "the status lines reach the device";
  test.reset();
}

TEST_F(DiagnosticsTest, AStatusLineBeyondTheFourthIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto test = std::make_unique<ProbeTest>(owner);
  EXPECT_DEATH(
      {
        g_fcTraceMask = 0xffffffffu;
        test->UpdateStatus(4, "too far");
      },
      "statusLineIndex < STATUS_LINES");
}

TEST_F(DiagnosticsTest, EncoderAndGpioWaitsEndOnTheirOwnIdOrAfterAbout260Ms) {
  auto test = std::make_unique<ProbeTest>(owner);
  // Encoder B turns first: the wait for encoder A goes on, and gives up.
  clock.Turn(26, 1);
  const int64_t start = clock.NowMicros();
  EXPECT_FALSE(test->WaitForEncoder(25));
  EXPECT_EQ(clock.NowMicros() - start, 260000);
  clock.Idle(3);
  clock.Turn(25, -2);
  EXPECT_TRUE(test->WaitForEncoder(25));
  EXPECT_EQ(CDiagnosticEventHandler::Instance().GetLastEncoderStep(), -2);
  // GPIO changes come from the opto inputs, never from the input device.
  EXPECT_FALSE(test->WaitForGpio(35));
  CDiagnosticEventHandler::Instance().OnCGPIEvent(35, 1, CGPI_OPTO_CHANGE);
  EXPECT_EQ(CDiagnosticEventHandler::Instance().GetLastGpioId(), 35);
}

}  // namespace
}  // namespace diagnostic_test
