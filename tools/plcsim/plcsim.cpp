/*
 * Answers HomePlug AV management requests from plain member state and carries the answers over a
 * simulated wire or a real packet socket. Both carriers pick the chip by destination address and
 * hand the frame to PlcChip::Handle, which records it, picks a fault, builds the answer through
 * Confirmation and returns frames with delays. SimHpavWire turns the delays into due times in
 * per-socket queues that Receive drains on the platform clock, while PlcRawServer sleeps them out
 * in its own thread and shares the chips under a mutex. Free functions build network information
 * bodies and save frames as a capture.
 */
#include "plcsim/plcsim.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/clock.h"
#include "powerline/hpav.h"

namespace plcsim {
namespace {

const uint8_t kOui[3] = {0x00, 0xB0, 0x52};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A confirmation of `size` bytes (at least 60, as on Ethernet) to the
// requester, with the request's MMV and MMTYPE + 1.
Frame Reply(const uint8_t* request, const uint8_t source[6], size_t size) {
  Frame f(std::max<size_t>(size, 60), 0);
  std::memcpy(f.data(), request + 6, 6);
  std::memcpy(f.data() + 6, source, 6);
  f[12] = 0x88;
  f[13] = 0xE1;
  f[14] = request[14];
  // The type is little-endian at bytes 15 and 16, so a request 0xA000 is answered as 0xA001.
  Put16(f.data() + 15, static_cast<uint16_t>(Get16(request + 15) + 1));
  // Header version 1 has two more bytes before the OUI, which moves it from 17 to 19.
  std::memcpy(f.data() + (request[14] == 1 ? 19 : 17), kOui, 3);
  return f;
}

}  // namespace

// The numbers are parsed into locals first, so a text that fails halfway gives six zeros and not a
// mix. Only the low eight bits of each number are kept.
void ParseMac(const std::string& text, uint8_t mac[6]) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    std::memset(mac, 0, 6);
    return;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
}

PlcChip::PlcChip(const std::string& text) { ParseMac(text, mac); }

void PlcChip::ClearFaults() {
  m_queued.clear();
  m_standing.clear();
}

// Reading bytes 15 and 16 is in range because Handle stores no frame shorter than 20 bytes.
std::vector<uint16_t> PlcChip::RequestTypes() const {
  std::vector<uint16_t> types;
  for (const auto& r : m_requests) types.push_back(Get16(r.data() + 15));
  return types;
}

void PlcChip::SetAttributes(const std::string& family, const uint32_t version[5], const std::string& buildDate,
                            const std::string& releaseType, char dramType, uint8_t flags, uint32_t dramSizeMb,
                            uint8_t authorizationMode) {
  // Offsets here are those of the payload minus its two size bytes.
  std::memset(attributes, 0, sizeof(attributes));
  // Texts are cut to their field and carry no terminator when they fill it. An 8-character build
  // date takes 52 to 59, and the release type follows directly at 60.
  std::memcpy(attributes, family.data(), std::min<size_t>(family.size(), 16));
  for (int i = 0; i < 5; ++i) Put32(attributes + 32 + 4 * i, version[i]);
  std::memcpy(attributes + 52, buildDate.data(), std::min<size_t>(buildDate.size(), 8));
  std::memcpy(attributes + 60, releaseType.data(), std::min<size_t>(releaseType.size(), 12));
  attributes[72] = static_cast<uint8_t>(dramType);
  attributes[74] = flags;
  Put32(attributes + 75, dramSizeMb);
  attributes[79] = authorizationMode;
}

// Builds the fault-free answer from the chip's current members. An empty frame means the request
// type is unknown, and Handle then sends nothing.
Frame PlcChip::Confirmation(const uint8_t* q, size_t length) {
  const uint16_t mmtype = Get16(q + 15);
  switch (mmtype) {
    case 0xA054: {
      Frame f = Reply(q, mac, 86);
      f[20] = status;
      const size_t n = std::min<size_t>(manufacturer.size(), 64);
      f[21] = static_cast<uint8_t>(n);
      std::memcpy(f.data() + 22, manufacturer.data(), n);
      return f;
    }
    case 0xA000: {
      Frame f = Reply(q, mac, 297);
      f[20] = status;
      f[21] = deviceId;
      const size_t n = std::min<size_t>(firmware.size(), 253);
      // The length byte can be set apart from the text, so an answer can claim a length that its
      // bytes do not have. At most 253 characters are copied, which ends at 275, before the chip
      // words at 277.
      f[22] = static_cast<uint8_t>(firmwareLengthByte >= 0 ? firmwareLengthByte : static_cast<int>(n));
      std::memcpy(f.data() + 23, firmware.data(), n);
      Put32(f.data() + 277, chipIdentity);
      Put32(f.data() + 281, chipRevision);
      Put32(f.data() + 285, chipSequence);
      Put32(f.data() + 289, chipPackage);
      Put32(f.data() + 293, chipOptions);
      return f;
    }
    case 0xA0B8: {
      Frame f = Reply(q, mac, 22);
      f[20] = status;
      f[21] = linkUp;
      return f;
    }
    case 0xA038: {
      const bool v1 = q[14] == 1;
      const Frame& body = v1 ? networkInfoV1 : networkInfo;
      const size_t at = v1 ? 27 : 20;
      // An Ethernet frame ends at 1514 bytes; the rest reads as zero.
      Frame f = Reply(q, mac, std::min<size_t>(at + body.size(), 1514));
      // Both sizes limit the copy: a short body leaves the padding zero, and a 1505-byte body at
      // 20 gives only its first 1494 bytes.
      std::memcpy(f.data() + at, body.data(), std::min<size_t>(body.size(), f.size() - at));
      return f;
    }
    case 0xA0B4: {
      Frame f = Reply(q, mac, 21 + powerline::kHpavDiagnosticLength);
      f[20] = 0;
      std::memcpy(f.data() + 21, diagnostic.data(), std::min<size_t>(diagnostic.size(), f.size() - 21));
      return f;
    }
    case 0xA0B0: {
      const uint32_t offset = Get32(q + 39);
      // The comparison comes before the subtraction, which would wrap for an offset past the end;
      // such a read gets an answer with no data. With 3000 bytes of pib, offset 2800 yields 200.
      const uint32_t left = offset < pib.size() ? static_cast<uint32_t>(pib.size() - offset) : 0;
      const uint32_t n = std::min<uint32_t>(left, powerline::kHpavModuleChunk);
      Frame f = Reply(q, mac, 47 + n);
      Put16(f.data() + 20, status);
      f[28] = 1;
      // The 18 added bytes are those from 29 up to the data at 47, so 200 data bytes give 218.
      Put16(f.data() + 31, n + 18);
      Put16(f.data() + 37, 0x7002);
      Put16(f.data() + 41, n);
      Put32(f.data() + 43, offset);
      if (n) std::memcpy(f.data() + 47, pib.data() + offset, n);
      return f;
    }
    case 0xA068: {
      Frame f = Reply(q, mac, 109);
      Put16(f.data() + 20, status);
      Put32(f.data() + 22, Get32(q + 20));  // the request's cookie
      Put16(f.data() + 27, attributesSize);
      // All 80 bytes go out whatever attributesSize says, so the announced size can disagree with
      // the content.
      std::memcpy(f.data() + 29, attributes, 80);
      return f;
    }
    case 0xA024: {
      const uint32_t offset = Get32(q + 24);
      const uint32_t left = offset < pib.size() ? static_cast<uint32_t>(pib.size() - offset) : 0;
      const uint32_t n = std::min<uint32_t>(left, powerline::kHpavPibChunk);
      Frame f = Reply(q, mac, 36 + n);
      f[20] = status;
      f[24] = 2;
      Put16(f.data() + 26, n);
      Put32(f.data() + 28, offset);
      if (n) std::memcpy(f.data() + 36, pib.data() + offset, n);
      uint32_t sum = 0;
      // The checksum is the complement of the XOR of the whole 32-bit words, taken from the data
      // already copied in. Ten bytes count as two words and the last two are left out; no data
      // gives 0xFFFFFFFF.
      for (uint32_t i = 0; i < n / 4; ++i) sum ^= Get32(f.data() + 36 + 4 * i);
      Put32(f.data() + 32, ~sum);
      return f;
    }
    case 0xA09C: {
      const uint8_t operation = q[20];
      const uint32_t address = Get32(q + 36);
      // The port is the address divided by 256, so 0x100 and 0x104 both reach port 1 and share one
      // stored value. Operation 3 stores before the value is read back, so a write is answered
      // with the new value; a port outside 1 to 6 reads as 0.
      const uint32_t port = address / 256;
      Frame f = Reply(q, mac, 44);
      f[20] = status;
      uint32_t value = 0;
      if (port >= 1 && port <= 6) {
        if (operation == 3) {
          ports[port] = Get32(q + 40);
          portWrites.emplace_back(address, Get32(q + 40));
        }
        value = ports[port];
      }
      Put32(f.data() + 32, 1);
      Put32(f.data() + 36, address);
      Put32(f.data() + 40, value);
      return f;
    }
    default:
      (void)length;
      return Frame();
  }
}

std::vector<Answer> PlcChip::Handle(const uint8_t* request, size_t length) {
  std::vector<Answer> out;
  if (length < 20 || request[12] != 0x88 || request[13] != 0xE1) return out;
  // The request is recorded before a fault is chosen, so dropped and unknown requests show up in
  // Requests too.
  m_requests.emplace_back(request, request + length);
  Fault fault;
  // A queued fault is used up by one request of whatever type and hides the standing one. Queueing
  // a default Fault therefore lets a single request through normally.
  if (!m_queued.empty()) {
    fault = m_queued.front();
    m_queued.pop_front();
  } else {
    auto it = m_standing.find(Get16(request + 15));
    if (it != m_standing.end()) fault = it->second;
  }
  if (fault.drop) return out;
  std::vector<Frame> frames;
  // A replace that returns true supplies the whole answer, and no frames then means silence. When
  // it returns false, the normal confirmation is added.
  if (!fault.replace || !fault.replace(m_requests.back(), &frames)) {
    Frame f = Confirmation(request, length);
    if (f.empty()) return out;
    frames.push_back(f);
  }
  for (Frame& f : frames) {
    // The source is forged first, so corrupt sees the forged address and may change it again. A
    // repeat copies the frame after both changes.
    if (fault.forgeSource) std::memcpy(f.data() + 6, fault.forgedSource, 6);
    if (fault.corrupt) fault.corrupt(f);
    out.push_back({f, fault.delayMs});
    if (fault.repeat) out.push_back({f, fault.delayMs});
  }
  return out;
}

// ---- the in-memory wire ----

powerline::IHpavWire::OpenResult SimHpavWire::Open(const std::string&, const uint8_t sourceMac[6]) {
  OpenResult r;
  ++opens;
  r.failedAt = failOpenAt;
  // The failure is for one open only: it is reset here, and the next open succeeds unless it is
  // set again.
  failOpenAt = OpenStep::kOpened;
  // These two steps fail before a descriptor exists. A failure at another step still returns an fd
  // with a registered socket, which stays until Close.
  if (r.failedAt == OpenStep::kRefused || r.failedAt == OpenStep::kSocket) return r;
  r.fd = m_nextFd++;
  r.interfaceIndex = 2;
  std::memcpy(r.hostMac, hostMac, 6);
  Socket s;
  std::memcpy(s.filter, sourceMac, 6);
  m_sockets[r.fd] = s;
  return r;
}

void SimHpavWire::Close(int fd) {
  ++closes;
  m_sockets.erase(fd);
}

int SimHpavWire::Send(int fd, const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data) {
  uint8_t frame[powerline::kHpavRequestSize];
  if (m_sockets.count(fd) == 0) return -1;
  if (powerline::hpav_build_request(source, destination, command, data, frame) < 0) return -1;
  // A failed send uses up one count and reaches neither the sent list nor a chip. A closed fd or a
  // request that cannot be built returns earlier and leaves the count alone.
  if (failSends > 0) {
    --failSends;
    return -1;
  }
  sent.emplace_back(frame, frame + sizeof(frame));
  const int64_t now = platform::GetClock().NowMicros();
  for (PlcChip* chip : m_chips) {
    if (std::memcmp(chip->mac, destination, 6) != 0) continue;
    for (const Answer& a : chip->Handle(frame, sizeof(frame))) {
      for (auto& [id, socket] : m_sockets) {
        // Sockets are matched on the answer's source address, after any forging, so a forged
        // answer reaches only a socket opened for that address.
        if (std::memcmp(socket.filter, a.frame.data() + 6, 6) != 0) continue;
        Pending p{now + a.delayMs * 1000LL, a.frame};
        // The queue stays sorted by due time, which Receive relies on when it looks only at the
        // front. An equal due time goes behind the earlier entry, so repeated answers keep their
        // order.
        auto at = std::upper_bound(socket.queue.begin(), socket.queue.end(), p.dueMicros,
                                   [](int64_t due, const Pending& q) { return due < q.dueMicros; });
        socket.queue.insert(at, p);
      }
    }
  }
  return 0;
}

int SimHpavWire::Receive(int fd, int timeoutMs) {
  ++receives;
  auto it = m_sockets.find(fd);
  if (it == m_sockets.end()) return -1;
  platform::Clock& clock = platform::GetClock();
  const int64_t now = clock.NowMicros();
  auto& queue = it->second.queue;
  // If the front is not due within the time-out, no later entry is. With a 50 ms time-out, an
  // answer due in 30 ms advances the clock by 30 ms, and an overdue one is taken at once.
  if (!queue.empty() && queue.front().dueMicros <= now + timeoutMs * 1000LL) {
    Pending p = queue.front();
    queue.pop_front();
    if (p.dueMicros > now) clock.SleepMicros(p.dueMicros - now);
    delivered.push_back(p.frame);
    return powerline::hpav_decode_confirmation(p.frame.data(), p.frame.size(), powerline::hpav_get_confirmation());
  }
  // Nothing arrives in time: the whole time-out passes on the clock and the result is 0, while an
  // unknown fd gives -1 without waiting.
  clock.SleepMicros(timeoutMs * 1000LL);
  return 0;
}

// ---- the raw socket server ----

std::string PlcRawServer::Start(const std::string& interfaceName) {
  m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(powerline::kHpavEthertype));
  if (m_fd < 0) return std::string("raw socket: ") + std::strerror(errno);
  struct sockaddr_ll address;
  std::memset(&address, 0, sizeof(address));
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(powerline::kHpavEthertype);
  address.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
  // Index 0 means the name is unknown. It must be refused here, because a packet socket bound to
  // index 0 listens on every interface.
  if (address.sll_ifindex == 0 || ::bind(m_fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return "cannot bind to " + interfaceName;
  }
  // The flag is cleared before the thread starts; left set by an earlier Stop, it would end Run at
  // once.
  m_stop = false;
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("PlcRawServer"), [this] { Run(); });
  return std::string();
}

void PlcRawServer::Stop() {
  m_stop = true;
  // The thread is joined before the socket closes, so Run never polls a closed descriptor. A
  // second call finds nothing to join or close, which lets the destructor call this after an
  // explicit Stop.
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::vector<Frame> PlcRawServer::Frames() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

bool PlcRawServer::Inject(const Frame& frame) {
  // One lock covers the record and the write, so the thread cannot record a frame between them.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frames.push_back(frame);
  return ::write(m_fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// The mutex is not recursive, so change must not call Frames, Inject or Change on this server, or
// it deadlocks.
void PlcRawServer::Change(const std::function<void()>& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  change();
}

void PlcRawServer::Run() {
  uint8_t buffer[2048];
  while (!m_stop) {
    struct pollfd p = {m_fd, POLLIN, 0};
    // The 20 ms limit bounds how long an idle thread takes to notice m_stop.
    if (::poll(&p, 1, 20) <= 0) continue;
    struct sockaddr_ll from;
    socklen_t fromLength = sizeof(from);
    ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    // Our own answers come back to a packet socket as outgoing frames.
    if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
    std::vector<Answer> answers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_keepFrames) m_frames.emplace_back(buffer, buffer + n);
      for (PlcChip* chip : m_chips) {
        // With two chips on one address both handle the request, but only the later one's answers
        // are sent.
        if (std::memcmp(chip->mac, buffer, 6) == 0) answers = chip->Handle(buffer, static_cast<size_t>(n));
      }
    }
    for (const Answer& a : answers) {
      // The sleep runs without the lock, so Frames and Change need not wait for it. Delays add up
      // within one request: two answers of 30 ms leave after about 30 and 60 ms, and no new frame
      // is read meanwhile.
      if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_keepFrames) m_frames.push_back(a.frame);
      if (::write(m_fd, a.frame.data(), a.frame.size()) < 0) break;
    }
  }
}

bool WritePcap(const std::string& path, const std::vector<Frame>& frames) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Numbers go out in the host's byte order; a pcap reader detects that order from the magic
  // number.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  // Times are made up: the first frame is at second 1 and each next one a second later.
  uint32_t second = 1;
  for (const Frame& f : frames) {
    u32(second++);
    u32(0);
    u32(static_cast<uint32_t>(f.size()));
    u32(static_cast<uint32_t>(f.size()));
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  // Flushing before the test lets a failed write of buffered data show in the result.
  out.flush();
  return static_cast<bool>(out);
}

Frame NetworkInfoV0Body(const uint8_t cco[6], const std::vector<StationRates>& stations, int count) {
  Frame body(1 + 1504, 0);
  body[0] = 1;
  uint8_t* e = body.data() + 1;
  for (int i = 0; i < 7; ++i) e[i] = static_cast<uint8_t>(0x10 + i);
  e[7] = 0x05;  // SNID
  e[8] = 0x02;  // TEI
  e[9] = 0;     // STATION
  std::memcpy(e + 10, cco, 6);
  e[16] = 0x01;
  e[17] = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(stations.size()));
  // Only whole records that fit the 1504 bytes are written, 99 at most, since 18 + 15 * 99 is
  // 1503. The count byte above is not lowered to match. Each rate keeps one byte, so 300 would
  // read as 44.
  for (size_t i = 0; i < stations.size() && 18 + 15 * (i + 1) <= 1504; ++i) {
    uint8_t* r = e + 18 + 15 * i;
    std::memcpy(r, stations[i].mac, 6);
    r[13] = static_cast<uint8_t>(stations[i].tx);
    r[14] = static_cast<uint8_t>(stations[i].rx);
  }
  return body;
}

Frame NetworkInfoV1Body(const uint8_t cco[6], const std::vector<StationRates>& stations, int count) {
  Frame body(1 + 1504, 0);
  body[0] = 1;
  uint8_t* e = body.data() + 1;
  for (int i = 0; i < 7; ++i) e[i] = static_cast<uint8_t>(0x10 + i);
  e[9] = 0x05;
  e[10] = 0x01;
  e[15] = 2;  // CCO
  std::memcpy(e + 16, cco, 6);
  e[22] = 0x01;
  e[26] = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(stations.size()));
  // Records of 24 bytes from 32 on leave room for 61, ending at 1496. Rates take 16 bits here, so
  // 300 stays 300.
  for (size_t i = 0; i < stations.size() && 32 + 24 * (i + 1) <= 1504; ++i) {
    uint8_t* r = e + 32 + 24 * i;
    std::memcpy(r, stations[i].mac, 6);
    Put16(r + 16, static_cast<uint16_t>(stations[i].tx));
    Put16(r + 20, static_cast<uint16_t>(stations[i].rx));
  }
  return body;
}

}  // namespace plcsim
