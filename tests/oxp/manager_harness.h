// Two OXP endpoints on loopback ports in one process, driven cycle by cycle
// on a fake clock, with an audio path and a data link standing in for the
// subsystems above the protocol.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oxp/oxp_connection.h"
#include "oxp/oxp_frame.h"
#include "oxp/oxp_manager.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_settings.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

namespace oxp_mgr_test {

// A UDP socket on 127.0.0.1 owned by the test.
class LoopbackSocket {
 public:
  // Port 0 lets the kernel choose, and getsockname reads the choice back. A failed bind raises
  // nothing; the caller has to ask Bound().
  explicit LoopbackSocket(uint16_t port = 0, bool nonBlocking = true) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (nonBlocking) {
      // One microsecond, because a zero timeout would mean waiting forever. It matters only for
      // reads made directly on Fd(), as Receive does not wait in either mode.
      timeval tv{0, 1};
      setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
  }
  ~LoopbackSocket() { Close(); }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  bool Bound() const { return m_bound; }
  uint16_t Port() const { return m_port; }
  int Fd() const { return m_fd; }
  // One waiting datagram, or empty.
  std::vector<uint8_t> Receive() {
    std::vector<uint8_t> b(4096);
    const ssize_t n = recv(m_fd, b.data(), b.size(), MSG_DONTWAIT);
    // No datagram, an error and an empty datagram all come out as an empty vector, which is where
    // the callers' read loops stop.
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
  uint16_t m_port = 0;
};

// A port that was free a moment ago (the kernel picked it).
inline uint16_t FreePort() {
  LoopbackSocket s;
  return s.Port();
}

inline bool SendTo(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
         static_cast<ssize_t>(bytes.size());
}

// Records what the connection asks of its audio path.
class FakeAudioPath : public IOXPAudioPath {
 public:
  std::vector<std::string> calls;
  std::vector<uint32_t> mediaFirstWords;  // first payload word of each received mini frame
  // Their count, readable beside a running scheduler thread; relaxed, so a
  // look at it orders nothing between the threads.
  std::atomic<int> mediaReceived{0};
  OXPAudioProcessingConfig incoming, outgoing;
  std::vector<std::pair<uint64_t, int>> volumes;  // (user << 32 | source, volume), -1 for removed
  bool destroyed = false;
  uint32_t driverRate = 48000;

  void Initializing() override { calls.push_back("Initializing"); }
  void AttachProcessor(oxp_processor* call) override { calls.push_back(call ? "Attach" : "AttachNull"); }
  void* GetMediaProcessor() override { return this; }
  uint32_t GetDriverSamplingRate() override { return driverRate; }
  int ConfigTransmission(const OXPTransmissionConfig&) override {
    calls.push_back("Transmission");
    return 0;
  }
  int ConfigRecovery(uint8_t, int) override { return 0; }
  int ConfigAudioProcessing(const OXPAudioProcessingConfig& in, const OXPAudioProcessingConfig& out) override {
    incoming = in;
    outgoing = out;
    calls.push_back("AudioProcessing");
    return 0;
  }
  int ConfigSilence(const OXPSilenceConfig&) override {
    calls.push_back("Silence");
    return 0;
  }
  int ConfigNoiseFilter(const OXPNoiseFilterConfig&) override { return 0; }
  // The path owns the frame it is given and releases it here; otherwise the leak check in TearDown
  // would fail. At least four payload bytes are expected: 0, 0, 1, 2 are recorded as 258.
  void ReceiveMedia(oxp_frame* frame) override {
    const uint8_t* p = frame->buffer + frame->data_start;
    mediaFirstWords.push_back(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    mediaReceived.fetch_add(1, std::memory_order_relaxed);
    destroy_oxp_frame(frame, 0);
  }
  void OnCallDisconnected() override { calls.push_back("Disconnected"); }
  // Only marks the path. The factory owns it, so tests can still read its record after the
  // connection has let go.
  void Destroy() override { destroyed = true; }
  void PauseMedia() override { calls.push_back("Pause"); }
  void ResumeMedia() override { calls.push_back("Resume"); }
  void SetInputGain(int) override {}
  void SetInputGainOffset(int) override {}
  void SetOutputGain(int) override {}
  void SetOutputGainOffset(int) override {}
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override {
    // User 5 and source 1 share one key, 5 * 2^32 + 1 = 21474836481.
    volumes.emplace_back(uint64_t{user} << 32 | source, volume);
  }
  void RemoveVolumeForIncomingUser(uint32_t user, uint32_t source) override {
    volumes.emplace_back(uint64_t{user} << 32 | source, -1);
  }
  void SetSilenceSuppression(int, int, int, int, bool, int) override {}
  bool GetMediaStatistics(OXPMediaStatistics*, bool) override { return true; }
  void ResetEchoCancel(int) override {}
  void UpdateEchoCancel(const int*) override {}
  void SetFFTDetectionParameters(int) override {}
  void PrintOn(std::ostream& stream) const override { stream << " fake"; }
};

// Owns the paths and gives out bare pointers. Each path is allocated on its own, so the pointers
// stay valid when the vector grows, until the factory itself goes.
class FakeAudioFactory : public IOXPAudioPathFactory {
 public:
  std::vector<std::unique_ptr<FakeAudioPath>> paths;
  IOXPAudioPath* CreateAudioPath(OXPConnection&, int) override {
    paths.push_back(std::make_unique<FakeAudioPath>());
    return paths.back().get();
  }
};

// The receiving side of a data link: the payloads in arrival order.
class FakeDataLink : public IOXPDataProcessor {
 public:
  std::vector<std::vector<uint8_t>> payloads;
  void OnReceiveData(oxp_frame* frame) override {
    // length counts from the start of the buffer, header included. Unlike ReceiveMedia above, this
    // copies the bytes and does not release the frame.
    payloads.emplace_back(frame->buffer + OXP_FULL_HEADER_SIZE, frame->buffer + frame->length);
  }
};

// An endpoint that remembers how its calls ended.
class TestManager : public OXPManager {
 public:
  struct Ended {
    int reason;
    std::string text;
  };
  std::vector<Ended> ended;
  int connected = 0;
  // 0 answers at once, 1 denies, 2 leaves the call ringing.
  int answer = 0;
  bool validates = false;                 // takes on the validation of unknown keys
  std::vector<uint64_t> validationAsked;  // peer keys
  int keysAccepted = 0;

  void OnConnected(const std::shared_ptr<OXPConnection>& c) override {
    ++connected;
    OXPManager::OnConnected(c);
  }
  void OnDisconnected(const std::shared_ptr<OXPConnection>& c) override {
    ended.push_back({c->GetReasonCode(), c->GetReasonText()});
    OXPManager::OnDisconnected(c);
  }
  int OnAnswerCall(const std::shared_ptr<OXPConnection>&) override { return answer; }
  // Returning true keeps the call's NEW parked until ValidateKey or RejectKey is called with this
  // peer key. The key is noted in both cases, so a test can see that it was asked.
  bool OnKeyValidationNeeded(uint64_t peerKey, uint16_t) override {
    validationAsked.push_back(peerKey);
    return validates;
  }
  bool OnKeyAccepted(const std::string&, uint16_t) override {
    ++keysAccepted;
    return false;
  }
  // The connection created last.
  std::shared_ptr<OXPConnection> First() { return m_first.lock(); }
  // Runs for outgoing calls as well as incoming ones, so First() on the caller's side gives the
  // call it placed last.
  std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action) override {
    auto c = OXPManager::CreateConnection(action);
    m_first = c;
    return c;
  }

 private:
  // Weak, so the harness does not prolong a call's life and tests can check that it was released;
  // First() is null from then on.
  std::weak_ptr<OXPConnection> m_first;
};

// Runs the endpoints on the test's thread, with the fake clock moving only through Cycles. Connect
// places calls from a to b; either may stay null in tests that need one or none.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxp_frame_manager_create();
    m_heldAtStart = HeldFrames();
  }
  // The order matters: hang up, give the endpoints 200 cycles (600 ms of fake time) to finish
  // their calls, and only then destroy them. The scheduler runs 40 cycles more without them before
  // the frames are counted.
  void TearDown() override {
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) m->DisconnectAll();
    }
    Cycles(200);
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) {
        EXPECT_EQ(m->GetConnectionCount(), 0u);
      }
    }
    a.reset();
    b.reset();
    Cycles(40);
    EXPECT_EQ(HeldFrames(), m_heldAtStart) << "frames leaked";
  }
  // The live calls of both endpoints.
  uint32_t CallCount() const {
    uint32_t n = 0;
    for (auto* m : {a.get(), b.get()}) {
      if (m != nullptr) n += oxp_processor_call_count(m->GetEngine());
    }
    return n;
  }
  static uint32_t HeldFrames() {
    const oxp_frame_stats s = oxp_frame_manager_stats();
    return s.created - s.pooled;
  }
  void Cycles(int n, int stepMs = 3, const std::function<void()>& each = nullptr) {
    for (int i = 0; i < n; ++i) {
      // Time moves before the cycle, so a timer falling due within this step can fire in it. The
      // callback runs in between and sees the new time.
      m_clock.AdvanceMs(stepMs);
      if (each) each();
      FCScheduler::Instance().RunCycle();
    }
  }
  // Runs cycles until the condition holds; false after the limit.
  bool CyclesUntil(const std::function<bool()>& done, int limit = 2000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Cycles(1);
    }
    // The condition is tested before each cycle and once more after the last; the default limit is
    // 2000 * 3 ms = 6 s of fake time.
    return done();
  }
  std::unique_ptr<TestManager> MakeManager(uint16_t port) {
    auto m = std::make_unique<TestManager>();
    m->SetListenInterfaces({"127.0.0.1"});
    m->SetListenPort(port);
    m->SetAudioPathFactory(&factory);
    return m;
  }
  void StartBoth() {
    a = MakeManager(FreePort());
    b = MakeManager(FreePort());
    ASSERT_TRUE(a->Start(nullptr));
    ASSERT_TRUE(b->Start(nullptr));
  }
  OXPConnectionParams Params(uint16_t port, const std::string& user = "oxr.7.station") const {
    OXPConnectionParams p;
    p.userid = 77;
    p.username = user;
    p.display_name = "Beltpack 7";
    p.media_server = "127.0.0.1";
    p.media_port = port;
    p.key_token = kOxpDefaultCallKey;
    p.calling_name = "bp7";
    p.codec_family = OXP_CODEC_OPUS;
    p.sampling_rate = 48000;
    p.frame_size = 960;
    // 960 samples at 48000 a second last 20 ms, and with one frame per packet that is the call's
    // frame duration.
    p.frame_time = 960;
    p.frames_per_packet = 1;
    return p;
  }
  // A call from a to b, connected on both ends.
  std::shared_ptr<OXPConnection> Connect(const OXPConnectionParams& p) {
    auto c = a->ContactRemoteOXP(p, 0);
    if (!c) return nullptr;
    const bool up = CyclesUntil([&] {
      // On a second call this is still the earlier, connected one until b has taken the new call,
      // which is why c's state is tested too.
      auto far = b->First();
      return c->GetState() == OXPConnection::kConnected && far && far->GetState() == OXPConnection::kConnected;
    });
    return up ? c : nullptr;
  }

  // Members are destroyed in reverse order, so the clock and the factory outlive the managers that
  // use them.
  platform::ScopedFakeClock m_clock{7000000000};
  FakeAudioFactory factory;
  std::unique_ptr<TestManager> a, b;
  uint32_t m_heldAtStart = 0;
};

}  // namespace oxp_mgr_test
