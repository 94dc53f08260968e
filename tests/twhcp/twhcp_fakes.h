// A scripted stand-in of the system under the twhcp client, in virtual time:
// what the client sends is decoded and recorded with the virtual time it
// left, a hook may queue the server's answers at chosen times, and waiting
// moves the installed FakeClock to the next answer or to the end of the
// wait. Also builds server datagrams (IPv4, UDP, twhcp) for the tests.
// Thread rules: the run's thread and a test thread may use it at once (one
// mutex; the hook runs under it and must not call back into the fake).
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "twhcp/twhcpc.h"
#include "twhcp/twhcpsystem.h"

namespace twhcp_test {

constexpr uint8_t kOurMac[6] = {0x02, 0x5a, 0x45, 0x00, 0x00, 0x03};
constexpr uint8_t kOtherMac[6] = {0x02, 0xde, 0xad, 0x00, 0xbe, 0xef};

inline uint32_t Ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

struct Options {
  uint32_t ip = Ip(10, 0, 0, 5);
  uint32_t mask = Ip(255, 255, 255, 0);
  uint32_t gateway = Ip(10, 0, 0, 1);
  uint32_t server = Ip(10, 0, 0, 1);
  uint32_t router = Ip(10, 0, 0, 2);
  uint32_t boot = Ip(10, 0, 0, 1);
};

// The twhcp payload of a server message (operation 2).
inline std::vector<uint8_t> ServerPayload(uint8_t type, const uint8_t chaddr[6], const Options& o) {
  uint8_t buffer[kTwhcpMaxPayload];
  twhcpc_message m{buffer, 0, sizeof buffer};
  twhcpc_init_message(&m, type, chaddr);
  buffer[0] = 2;
  const uint32_t values[6] = {o.ip, o.mask, o.gateway, o.server, o.router, o.boot};
  for (int code = 1; code <= 6; ++code) twhcpc_add_u32_option(&m, static_cast<uint8_t>(code), values[code - 1]);
  return std::vector<uint8_t>(buffer, buffer + m.length);
}

// The whole datagram as the client's packet socket reads it.
inline std::vector<uint8_t> Datagram(const std::vector<uint8_t>& payload, uint32_t source = Ip(10, 0, 0, 1)) {
  std::vector<uint8_t> copy(payload);
  twhcpc_message m{copy.data(), copy.size(), copy.size()};
  uint8_t packet[2048];
  size_t n = twhcpc_build_packet(&m, source, kTwhcpServerPort, 0xffffffffu, kTwhcpClientPort, packet, sizeof packet);
  return std::vector<uint8_t>(packet, packet + n);
}

inline std::vector<uint8_t> ServerDatagram(uint8_t type, const Options& o = Options(), const uint8_t* chaddr = kOurMac,
                                           uint32_t source = Ip(10, 0, 0, 1)) {
  return Datagram(ServerPayload(type, chaddr, o), source);
}

// One message the client sent.
struct Sent {
  int64_t atMicros;
  size_t packetLength;
  uint8_t type;
  std::vector<uint8_t> packet;
  // Option code -> value (4-byte options only).
  std::vector<std::pair<uint8_t, uint32_t>> options;
  uint32_t Option(uint8_t code) const {
    for (const auto& o : options) {
      if (o.first == code) return o.second;
    }
    return 0;
  }
};

class FakeTwhcpSystem : public ITwhcpSystem {
 public:
  explicit FakeTwhcpSystem(platform::FakeClock& clock) : m_clock(clock) {}

  // Settings.
  InfoResult infoResult = InfoResult::kOk;
  int openResult = 5;
  int setAddressResult = 0;
  int addRouteResult = 0;
  bool failNextRead = false;
  // Runs under the lock after each send; may Queue answers.
  std::function<void(const Sent&)> onSend;
  // Once true, waits report kStopped and `stop` is set (pass &stop to the run).
  std::function<bool()> stopWhen;
  std::atomic<bool> stop{false};
  // While set, ReadInterface blocks until Release.
  bool holdAtStart = false;

  // Queues a datagram that becomes readable after delayMicros.
  void Queue(std::vector<uint8_t> datagram, int64_t delayMicros = 0) {
    m_inbound.push_back({m_clock.NowMicros() + delayMicros, std::move(datagram)});
  }
  void QueueLocked(std::vector<uint8_t> datagram, int64_t delayMicros = 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Queue(std::move(datagram), delayMicros);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    holdAtStart = false;
    m_cv.notify_all();
  }

  // Records.
  std::vector<Sent> Sends() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  std::vector<uint8_t> SentTypes() {
    std::vector<uint8_t> types;
    for (const Sent& s : Sends()) types.push_back(s.type);
    return types;
  }
  std::vector<std::string> Changes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
  }
  int InfoReads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_infoReads;
  }
  int Opens() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
  }
  int OpenSockets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openSockets;
  }

  InfoResult ReadInterface(const std::string& name, InterfaceInfo* info) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_infoReads;
    m_cv.wait(lock, [this] { return !holdAtStart; });
    if (name != "eth1") return InfoResult::kNoIndex;
    info->address = 0;
    info->index = 7;
    std::memcpy(info->hwaddr, kOurMac, 6);
    return infoResult;
  }
  int SetAddress(const std::string& name, uint32_t a) override {
    return Change(name + " address " + twhcpc_dotted(a), setAddressResult);
  }
  int SetNetmask(const std::string& name, uint32_t m) override {
    return Change(name + " netmask " + twhcpc_dotted(m), 0);
  }
  int SetBroadcast(const std::string& name, uint32_t b) override {
    return Change(name + " broadcast " + twhcpc_dotted(b), 0);
  }
  int AddDefaultRoute(uint32_t g) override { return Change("default via " + twhcpc_dotted(g), addRouteResult); }

  int OpenPacketSocket(int ifindex) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_opens;
    if (ifindex != 7 || openResult < 0) return -1;
    ++m_openSockets;
    return openResult;
  }
  void Close(int fd) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fd >= 0) --m_openSockets;
  }

  WaitResult WaitReadable(int fd, int64_t timeoutMicros, const std::atomic<bool>* owner) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (owner != nullptr && owner->load()) return WaitResult::kStopped;
    if (stop.load() || (stopWhen && stopWhen())) {
      stop = true;
      return WaitResult::kStopped;
    }
    const int64_t now = m_clock.NowMicros();
    if (fd >= 0 && !m_inbound.empty() && m_inbound.front().due <= now + timeoutMicros) {
      if (m_inbound.front().due > now) m_clock.Advance(m_inbound.front().due - now);
      return WaitResult::kReadable;
    }
    m_clock.Advance(timeoutMicros);
    return WaitResult::kTimeout;
  }

  ssize_t Receive(int, uint8_t* buffer, size_t capacity, int* error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (failNextRead) {
      failNextRead = false;
      *error = EBADF;
      return -1;
    }
    if (m_inbound.empty()) {
      *error = EAGAIN;
      return -1;
    }
    std::vector<uint8_t> d = std::move(m_inbound.front().datagram);
    m_inbound.pop_front();
    const size_t n = std::min(d.size(), capacity);
    std::memcpy(buffer, d.data(), n);
    return static_cast<ssize_t>(n);
  }

  ssize_t SendPacket(int ifindex, const uint8_t mac[6], const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    static const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (ifindex != 7 || std::memcmp(mac, broadcast, 6) != 0 || length < 44) return -1;
    Sent s;
    s.atMicros = m_clock.NowMicros();
    s.packetLength = length;
    s.packet.assign(packet, packet + length);
    s.type = packet[29];
    for (size_t off = 44; off + 2 <= length; off += 2u + packet[off + 1]) {
      if (packet[off + 1] == 4 && off + 6 <= length) {
        const uint8_t* v = packet + off + 2;
        s.options.push_back({packet[off], Ip(v[0], v[1], v[2], v[3])});
      }
    }
    m_sent.push_back(s);
    if (onSend) onSend(s);
    return static_cast<ssize_t>(length);
  }

 private:
  struct Inbound {
    int64_t due;
    std::vector<uint8_t> datagram;
  };
  int Change(const std::string& what, int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changes.push_back(what);
    return result;
  }

  platform::FakeClock& m_clock;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Inbound> m_inbound;
  std::vector<Sent> m_sent;
  std::vector<std::string> m_changes;
  int m_infoReads = 0;
  int m_opens = 0;
  int m_openSockets = 0;
};

// A server that offers on every DISCOVER and acknowledges every SELECT after
// the given delay.
inline void AnswerEverything(FakeTwhcpSystem& system, const Options& o = Options(), int64_t delayMicros = 100000) {
  system.onSend = [&system, o, delayMicros](const Sent& s) {
    if (s.type == kTwhcpDiscover) system.Queue(ServerDatagram(kTwhcpOffer, o), delayMicros);
    if (s.type == kTwhcpSelect) system.Queue(ServerDatagram(kTwhcpAk, o), delayMicros);
  };
}

}  // namespace twhcp_test
