// The rig of the factory test checks: a simulated board root with the
// display writer and fonts, the station's side faked (main station address,
// credential, user id, and an HTTP client that records what it is sent),
// and an operator script: key and encoder records go through the input
// thread's own dispatch to whichever listener is installed, one record each
// time the test sleeps in a poll (a fake clock, so nothing really waits). A
// record may wait for a text on the status lines, as an operator reads the
// screen before answering.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/roles/oxrhttpclient.h"
#include "diagnostic/diagnostics.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "http/client.h"
#include "iolib/cgpi.h"
#include "platform/boardio.h"
#include "platform/clock.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"

namespace diagnostic_test {

// One POST as the main station would receive it.
struct SentRequest {
  std::string host;
  int port = 0;
  http::RequestMethod method = http::GET;
  std::string uri;
  http::HeaderList headers;
  std::string body;
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return std::string();
  }
};

class RecordingClient : public http::Client, public IAppHttpClientSource {
 public:
  void SendRequest(const std::string& host, int port, const http::Request& request,
                   http::ResponseHandler* handler) override {
    Record(host, port, request);
    http::generic::ErrorResponseContext answer(0, http::CONNECT_FAILED);
    handler->HandleResponse(answer);
  }
  void SendRequest(const std::string& host, int port, const http::Request& request,
                   std::unique_ptr<http::ResponseHandler> handler) override {
    SendRequest(host, port, request, handler.get());
  }
  http::Client* GetHttpClient() override { return this; }
  std::vector<SentRequest> sent;

 private:
  void Record(const std::string& host, int port, const http::Request& request) {
    SentRequest r;
    r.host = host;
    r.port = port;
    r.method = request.GetMethod();
    r.uri = request.GetUri();
    r.headers = request.GetHeaders();
    if (request.GetData() != nullptr) r.body.assign(request.GetData(), static_cast<size_t>(request.GetDataLength()));
    sent.push_back(r);
  }
};

class FakeOwner : public IDiagnosticOwner {
 public:
  COxrHttpClient& GetHostHttpClient() override { return http; }
  std::string GetMainStationAddress() override { return address; }
  std::string GetHostCredential() override { return credential; }
  uint32_t GetUserId() override { return userId; }

  RecordingClient client;
  COxrHttpClient http{client};
  std::string address = "192.0.2.7";
  std::string credential = "ZmFjdG9yeTp0ZXN0";
  uint32_t userId = 0x00A1B2C3;
};

// The operator: what the panel would send, one input record per poll.
class OperatorClock : public platform::Clock {
 public:
  OperatorClock() : m_owner(std::this_thread::get_id()) {}
  int64_t NowMicros() const override { return m_now.load(); }
  void SleepMicros(int64_t micros) override {
    m_now.fetch_add(micros);
    if (micros >= 1000000 || std::this_thread::get_id() != m_owner) return;
    CGPIInputRecord record;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_polls;
      if (m_script.empty()) return;
      if (!m_script.front().gate.empty() && !(shows && shows(m_script.front().gate))) return;
      record = m_script.front().record;
      m_script.pop_front();
    }
    DispatchInputRecord(record, GetCGPIEventListener());
  }

  // The next record waits until a status line shows the text.
  void When(const std::string& text) { m_gate = text; }
  // Whether a status line shows a text (set while a test runs).
  std::function<bool(const std::string&)> shows;

  // A key press and its release (input id = key code).
  void Tap(int key) {
    Push(CGPIInputRecord::kTypeKey, key, 0);
    Push(CGPIInputRecord::kTypeKey, key, 1);
  }
  // Encoder A (id 25) or B (id 26) by a signed step count.
  void Turn(int encoderId, int steps) { Push(CGPIInputRecord::kTypeRelative, encoderId - 25, steps); }
  // A poll that sees nothing.
  void Idle(int polls) {
    for (int i = 0; i < polls; ++i) Push(0, 0, 0);
  }
  // Presses and turns not yet taken (a last release may come after the end).
  size_t Left() {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t left = 0;
    for (const Step& step : m_script) {
      const CGPIInputRecord& r = step.record;
      if (r.type == CGPIInputRecord::kTypeRelative || (r.type == CGPIInputRecord::kTypeKey && r.value == 0)) ++left;
    }
    return left;
  }
  int Polls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polls;
  }

 private:
  void Push(uint16_t type, uint16_t code, int32_t value) {
    CGPIInputRecord r;
    r.type = type;
    r.code = code;
    r.value = value;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({r, m_gate});
    m_gate.clear();
  }

  struct Step {
    CGPIInputRecord record;
    std::string gate;
  };
  const std::thread::id m_owner;
  std::string m_gate;
  std::atomic<int64_t> m_now{1000000};
  std::mutex m_mutex;
  std::deque<Step> m_script;
  int m_polls = 0;
};

// The listener the station had before a test.
class StationListener : public CGPIEventListener {
 public:
  void OnCGPIEvent(kernelDPLInputEventId, int32_t, eCGPIEventSubclass) override { ++events; }
  int events = 0;
};

class DiagnosticTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    testsupport::InstallDisplayFonts(root());
    std::filesystem::create_directories(Path("/sys/class/twios/haptic"));
    Write("/sys/class/twios/haptic/value", "");
    for (const char* led : {"led_opt", "led_talk_a", "led_talk_b", "led_call_a", "led_call_b", "led_menu"}) {
      for (const char* colour : {"red", "green", "blue"}) {
        Write(std::string("/sys/class/twios/") + led + "_" + colour + "/value", "");
      }
    }
    BoardIdentity::ResetForTests();
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
    platform::ClearSimBoardWritesForTests();
    platform::SetClockForTests(&clock);
    SetCGPIEventListener(&station);
  }
  void TearDown() override {
    SetCGPIEventListener(nullptr);
    platform::SetClockForTests(nullptr);
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    BoardIdentity::ResetForTests();
  }

  // A board of another version (the RGB keys come with version 2).
  void SetBoardVersion(int version) {
    Write("/proc/cmdline",
          "console=ttymxc0,115200 bversion=sim dpl_processor_board_type=beltpack_arm "
          "dpl_processor_board_version=" +
              std::to_string(version) + " serial_number=SIM00001\n");
    BoardIdentity::ResetForTests();
  }

  // Runs a test as the functional tests page does, without its pauses;
  // returns the number of Diagnose calls. Fails when the script would not
  // finish it.
  template <class Test>
  int RunWhole(std::unique_ptr<Test> test, const std::string& identity = "SIM00001") {
    Test* shown = test.get();
    clock.shows = [shown](const std::string& text) {
      for (int i = 0; i < CDiagnostic::STATUS_LINES; ++i) {
        if (shown->GetStatusText(i) == text) return true;
      }
      return false;
    };
    test->OpenTestReport(identity);
    test->Setup();
    int steps = 0;
    while (!test->IsDone() && steps < 200) {
      test->Diagnose();
      ++steps;
    }
    EXPECT_TRUE(test->IsDone());
    test->TearDown();
    test->Finish();
    clock.shows = nullptr;
    test.reset();
    return steps;
  }

  // The RESULT lines of a report, in order.
  static std::vector<std::string> Results(const std::string& report) {
    std::vector<std::string> results;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("RESULT: ", 0) == 0) results.push_back(line.substr(8));
    }
    return results;
  }

  // The writes to one value file of the board, in order.
  static std::vector<std::string> WritesTo(const std::string& boardPath) {
    std::vector<std::string> writes;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == boardPath) writes.push_back(w.bytes.substr(0, w.bytes.find('\0')));
    }
    return writes;
  }

  std::string Commands() const { return Read("/var/log/commands.log"); }

  OperatorClock clock;
  FakeOwner owner;
  StationListener station;
};

}  // namespace diagnostic_test
