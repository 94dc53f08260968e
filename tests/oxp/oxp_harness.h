// Test scaffolding of the OXP protocol core: a fresh call table on a fake
// clock, the scheduler driven cycle by cycle, hand-made received frames, and
// carriers standing in for the transmitter (a capture of what calls queue,
// and a lossy in-memory network between two endpoints).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "oxp/oxp_ack.h"
#include "oxp/oxp_frame.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_processor_action.h"
#include "oxp/oxp_wire.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

namespace oxp_test {

using Bytes = std::vector<uint8_t>;

inline sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline Bytes FrameBytes(const oxp_frame* f) { return Bytes(f->buffer, f->buffer + f->length); }

// A received frame as the receiver hands it over: the datagram at offset 0.
inline oxp_frame* Received(const Bytes& datagram) {
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer, datagram.data(), datagram.size());
  f->length = static_cast<uint32_t>(datagram.size());
  f->data_start = OXP_FULL_HEADER_SIZE;
  return f;
}

// Builds a datagram byte by byte: a 14-byte header and IEs.
struct Datagram {
  Bytes b;
  Datagram(uint16_t src, uint16_t dst, uint32_t ts, uint8_t oseq, uint8_t iseq, uint8_t type, uint8_t sub) {
    b = {uint8_t(0x80 | (src >> 8)),
         uint8_t(src),
         uint8_t(dst >> 8),
         uint8_t(dst),
         uint8_t(0x80 | (src >> 8)),
         uint8_t(src),
         uint8_t(ts >> 24),
         uint8_t(ts >> 16),
         uint8_t(ts >> 8),
         uint8_t(ts),
         oseq,
         iseq,
         type,
         sub};
  }
  Datagram& Ie(uint8_t t, const Bytes& v) {
    b.push_back(t);
    b.push_back(uint8_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Datagram& Text(uint8_t t, const std::string& s) { return Ie(t, Bytes(s.begin(), s.end())); }
};

// An action that ends at its first run and marks when it has been deleted.
class DrainMark : public FCAction {
 public:
  explicit DrainMark(bool* deleted) : FCAction("OxpTestDrainMark", kLowPriority, -1, true), m_deleted(deleted) {}
  ~DrainMark() override { *m_deleted = true; }
  bool Run() override { return false; }

 private:
  bool* m_deleted;
};

// What every test of the processor needs: a fake clock, the scheduler, a
// fresh engine whose calls get scheduler actions as the endpoint's do, and a
// clean end (every call gone, every frame back).
class OxpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxp_frame_manager_create();
    m_heldAtStart = HeldFrames();
    NewEngine(&m_settings);
  }
  void TearDown() override {
    oxp_engine_destroy(engine);
    engine = nullptr;
    // The scheduler deletes one finished action per cycle, in the order they
    // finished: once an action finished last is gone, so is every call's,
    // and the next test starts with none left over.
    bool drained = false;
    (new DrainMark(&drained))->RegisterToScheduler(true);
    for (int i = 0; i < 8 || (i < 100000 && !drained); ++i) FCScheduler::Instance().RunCycle();
    EXPECT_TRUE(drained);
    EXPECT_EQ(HeldFrames(), m_heldAtStart) << "frames leaked";
  }
  void NewEngine(const oxp_processor_settings* settings) {
    engine = oxp_engine_create(settings);
    oxp_engine_set_new_call_handler(engine, &OXPProcessorAction::CreateForIncomingCall, nullptr);
  }
  static uint32_t HeldFrames() {
    const oxp_frame_stats s = oxp_frame_manager_stats();
    return s.created - s.pooled;
  }
  // Advances the clock in scheduler cycles of 3 ms.
  void Cycles(int n, const std::function<void()>& each = nullptr) {
    for (int i = 0; i < n; ++i) {
      m_clock.AdvanceMs(3);
      if (each) each();
      FCScheduler::Instance().RunCycle();
    }
  }
  uint64_t NowMs() const { return static_cast<uint64_t>(FCGetMonotonicTimeMs()); }

  platform::ScopedFakeClock m_clock{5000000000};  // 5 000 000 ms: call numbers start at 0
  oxp_processor_settings m_settings;
  uint32_t m_heldAtStart = 0;
  oxp_engine* engine = nullptr;
};

// A transmitter that keeps what calls queue, and a sent list for the
// acknowledgements.
struct CaptureTx {
  std::vector<oxp_frame*> queued;
  oxp_frame_list sent;
  std::vector<oxp_frame*> media;
  bool keepSent = true;

  CaptureTx() { oxp_frame_list_init(&sent); }
  ~CaptureTx() { Clear(); }
  // Becomes the engine's carrier.
  void Install(oxp_engine* engine) {
    oxp_transmitter_ops ops{&Queue, &SendNow, &DeleteAcked, this};
    oxp_processor_set_transmitter(engine, &ops);
  }
  void Clear() {
    for (oxp_frame* f : queued) destroy_oxp_frame(f, 0);
    queued.clear();
    for (oxp_frame* f : media) destroy_oxp_frame(f, 0);
    media.clear();
    while (oxp_frame* f = oxp_frame_list_take(&sent, 0)) destroy_oxp_frame(f, 0);
  }
  // The frames queued since the last look, as bytes; those that want an
  // acknowledgement move to the sent list.
  std::vector<Bytes> Take() {
    std::vector<Bytes> out;
    for (oxp_frame* f : queued) {
      out.push_back(FrameBytes(f));
      if (keepSent && f->retransmissions_left > 0) {
        oxp_frame_list_append(&sent, f);
      } else {
        destroy_oxp_frame(f, 0);
      }
    }
    queued.clear();
    return out;
  }
  static bool Queue(void* ctx, oxp_frame* f) {
    static_cast<CaptureTx*>(ctx)->queued.push_back(f);
    return true;
  }
  static bool SendNow(void* ctx, oxp_frame* f) {
    static_cast<CaptureTx*>(ctx)->media.push_back(f);
    return true;
  }
  static int DeleteAcked(void* ctx, const oxp_frame* r) {
    return oxp_delete_acked_frames(&static_cast<CaptureTx*>(ctx)->sent, r);
  }
};

// Records the per-call events of a call.
struct CallEvents {
  int connected = 0;
  int terminated = 0;
  std::vector<Bytes> data;
  static int OnConnected(oxp_processor*, void* ctx, intptr_t, intptr_t) {
    static_cast<CallEvents*>(ctx)->connected++;
    return 0;
  }
  static int OnTerminated(oxp_processor*, void* ctx, intptr_t, intptr_t) {
    static_cast<CallEvents*>(ctx)->terminated++;
    return 0;
  }
  static int OnData(oxp_processor*, void* ctx, intptr_t v, intptr_t) {
    auto* f = reinterpret_cast<oxp_frame*>(v);
    static_cast<CallEvents*>(ctx)->data.emplace_back(f->buffer + OXP_FULL_HEADER_SIZE, f->buffer + f->length);
    return 0;
  }
  void Attach(oxp_processor* call) {
    oxp_processor_set_callback(call, OXP_EV_CONNECTED, &OnConnected, this);
    oxp_processor_set_callback(call, OXP_EV_TERMINATED, &OnTerminated, this);
    oxp_processor_set_callback(call, OXP_EV_DATA_RECEIVED, &OnData, this);
  }
};

}  // namespace oxp_test
