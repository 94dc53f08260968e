// Two ends of an HDLC link joined by an in-memory carrier that can lose,
// duplicate and reorder packets, driven on a fake clock one scheduler cycle
// at a time. The test thread is the scheduler thread: it runs the cycles and
// delivers the packets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlcframe.h"
#include "hdlc/hdlcframer.h"
#include "hdlc/hdlcprocessor.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"

namespace hdlc_test {

using Bytes = std::vector<uint8_t>;

// The link events and messages one end reports, in order.
class Recorder : public IHdlcLinkListener {
 public:
  void OnConnected() override { events.push_back("connected"); }
  void OnDisconnected() override { events.push_back("disconnected"); }
  void OnConnectionTimeout() override { events.push_back("connection-timeout"); }
  void OnKeepAliveMissed() override { events.push_back("keepalive-missed"); }
  void OnKeepAliveRecovered() override { events.push_back("keepalive-recovered"); }
  void OnReceive(const uint8_t* data, int length) override {
    messages.emplace_back(data, data + length);
    if (then) then(messages.back());
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }

  std::vector<std::string> events;
  std::vector<Bytes> messages;
  std::function<void(const Bytes&)> then;
};

// One direction of the carrier. Written packets wait for the next Deliver;
// a reordered packet waits one to three deliveries longer, so that later
// ones overtake it.
class Wire : public IHdlcPacketizer {
 public:
  explicit Wire(uint32_t seed) : m_rng(seed) {}

  int Write(const uint8_t* data, int length) override {
    Bytes packet(data, data + length);
    sent.push_back(packet);
    if (refuse) return length - 1;
    if (dropIf && dropIf(packet)) return length;
    if (Chance(loss)) return length;
    Queue(packet);
    if (Chance(duplication)) Queue(packet);
    return length;
  }

  // Hands every packet that is due to the receiving end.
  void Deliver(CHdlcChannel& to) {
    std::vector<Bytes> due;
    std::deque<Held> later;
    for (Held& h : m_queue) {
      if (h.wait-- <= 0) {
        due.push_back(std::move(h.packet));
      } else {
        later.push_back(std::move(h));
      }
    }
    m_queue.swap(later);
    if (blocked) return;
    for (const Bytes& p : due) to.OnReceiveData(p.data(), p.size());
  }
  // Puts a packet on the wire as if the sender had written it late.
  void Inject(const Bytes& packet) { m_queue.push_back({packet, 0}); }
  size_t InFlight() const { return m_queue.size(); }

  double loss = 0, duplication = 0, reordering = 0;
  bool blocked = false;  // packets in flight are lost
  bool refuse = false;   // the carrier takes no packet (short writes)
  // Loses the packets it returns true for (after noting them as sent).
  std::function<bool(const Bytes&)> dropIf;
  std::vector<Bytes> sent;

 private:
  struct Held {
    Bytes packet;
    int wait;
  };
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
  void Queue(const Bytes& packet) {
    const int wait = Chance(reordering) ? 1 + static_cast<int>(m_rng() % 3) : 0;
    m_queue.push_back({packet, wait});
  }
  std::mt19937 m_rng;
  std::deque<Held> m_queue;
};

// Ends a and b, their carriers (ab carries a's packets to b) and the
// scheduler. Each Step advances the fake clock by one cycle, runs one
// scheduler cycle and delivers what is in flight.
class LinkPair {
 public:
  explicit LinkPair(int cycleMs = 3, uint32_t seed = 1) : ab(seed), ba(seed * 7919u + 1), m_cycleMs(cycleMs) {
    EXPECT_TRUE(a.Initialise(&ab));
    EXPECT_TRUE(b.Initialise(&ba));
  }
  ~LinkPair() {
    a.Destroy();
    b.Destroy();
    // Finished actions leave the scheduler one per cycle.
    for (int i = 0; i < 8; ++i) FCScheduler::Instance().RunCycle();
  }

  void Open() {
    a.Open();
    b.Open();
  }
  void Step() {
    m_clock.AdvanceMs(m_cycleMs);
    FCScheduler::Instance().RunCycle();
    ab.Deliver(b);
    ba.Deliver(a);
  }
  void RunMs(int64_t ms) {
    for (int64_t t = 0; t < ms; t += m_cycleMs) Step();
  }
  // Steps until done() or the limit of fake time; true when done.
  bool RunUntil(const std::function<bool()>& done, int64_t limitMs) {
    for (int64_t t = 0; t < limitMs; t += m_cycleMs) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  bool Settled() { return a.GetFramer()->IsSettled() && b.GetFramer()->IsSettled(); }
  platform::FakeClock& Clock() { return m_clock.clock(); }

  platform::ScopedFakeClock m_clock;
  Recorder ra, rb;
  Wire ab, ba;
  CHdlcChannel a{&ra}, b{&rb};

 private:
  int m_cycleMs;
};

inline Bytes Stuffed(CHdlcFrame& frame) {
  int length = 0;
  const uint8_t* bytes = frame.GetStuffed(length);
  return Bytes(bytes, bytes + length);
}

inline Bytes Sabme(bool poll = true) {
  CHdlcFrame f(hdlc::kTypeU, hdlc::kAddressCommand, hdlc::kUSabme);
  f.SetPollFinal(poll);
  return Stuffed(f);
}

inline Bytes Ua(bool final = true) {
  CHdlcFrame f(hdlc::kTypeU, hdlc::kAddressResponse, hdlc::kUUa);
  f.SetPollFinal(final);
  return Stuffed(f);
}

inline Bytes SFrame(uint8_t address, uint8_t code, uint8_t ack, bool pollFinal = false) {
  CHdlcFrame f(hdlc::kTypeS, address, code);
  f.SetAckSequence(ack);
  f.SetPollFinal(pollFinal);
  return Stuffed(f);
}

inline Bytes IFrame(uint8_t send, uint8_t ack, const std::string& payload) {
  CHdlcFrame f(hdlc::kAddressCommand, reinterpret_cast<const uint8_t*>(payload.data()),
               static_cast<int>(payload.size()));
  f.SetSendSequence(send);
  f.SetAckSequence(ack);
  return Stuffed(f);
}

inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The raw frame of a stuffed packet as the receiver reads it.
inline Bytes Unstuffed(const Bytes& stuffed) {
  Bytes raw;
  for (size_t i = 0; i < stuffed.size(); ++i) {
    if (stuffed[i] == hdlc::kEscape && i + 1 < stuffed.size()) {
      raw.push_back(static_cast<uint8_t>(stuffed[++i] ^ 0x20));
    } else {
      raw.push_back(stuffed[i]);
    }
  }
  return raw;
}

inline hdlc::FrameView View(const Bytes& raw) { return hdlc::FrameView(raw.data(), static_cast<int>(raw.size())); }

}  // namespace hdlc_test
