// A simulated powerline chip for tests and for runs on a PC: it answers the
// station's HomePlug AV management requests as the chip would (manufacturer
// string, firmware version, device attributes, link status, network
// information, port registers, PIB reads), and can be told to delay, drop,
// repeat or corrupt an answer, or to send it from any source MAC address.
//
// PlcChip is the chip itself (frames in, frames out); SimHpavWire puts chips
// on an in-memory wire on the platform clock for the station's request
// engine, so that time-outs pass on a fake clock; PlcRawServer serves chips
// on a raw packet socket of an interface (the peer end of a veth pair inside
// a test's own network namespace).
// Thread rules: a PlcChip is used by one thread at a time (the wire's or the
// server's); configure it before it answers, or while a PlcRawServer serves
// it through the server's Change. SimHpavWire: the engine's thread.
// PlcRawServer runs its own thread between Start and Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "powerline/hpavwire.h"
#include "runtime/threadstart.h"

namespace plcsim {

using Frame = std::vector<uint8_t>;

// What the chip does with the answer to one request.
struct Fault {
  bool drop = false;                    // no answer at all
  int delayMs = 0;                      // the answer leaves this much later
  bool repeat = false;                  // the answer goes twice
  bool forgeSource = false;             // the answer's source MAC is forgedSource
  uint8_t forgedSource[6] = {};         //
  std::function<void(Frame&)> corrupt;  // changes the answer's bytes
  std::function<bool(const Frame& request, std::vector<Frame>* answers)> replace;  // answers in its place
};

struct Answer {
  Frame frame;
  int delayMs = 0;
};

class PlcChip {
 public:
  explicit PlcChip(const std::string& mac);

  // The chip's identity and state (public: tests set what they need).
  uint8_t mac[6] = {};
  std::string manufacturer = "Simulated powerline chip";
  uint8_t deviceId = 0x20;  // 0x20 AR7420, 3 INT6400
  std::string firmware = "MAC-QCA7420-1.1.2.1385-01-20141124-CS";
  int firmwareLengthByte = -1;  // the version length byte sent; -1: the text's length
  uint32_t chipIdentity = 0x0f001d1a, chipRevision = 1, chipSequence = 0, chipPackage = 2, chipOptions = 0;
  uint8_t status = 0;  // the status byte of every answer
  // Device attributes: the 80 bytes after the size, as the chip sends them.
  uint16_t attributesSize = 80;
  uint8_t attributes[80] = {};
  uint8_t linkUp = 1;
  // Network information bodies (from the number of networks on).
  Frame networkInfo = Frame(1, 0);
  Frame networkInfoV1 = Frame(1, 0);
  // The network diagnostic body (association state, SNID, count, entries).
  Frame diagnostic = Frame(3, 0);
  // Port registers 1..6 (index by port), and every write the chip took.
  uint32_t ports[7] = {0, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41};
  std::vector<std::pair<uint32_t, uint32_t>> portWrites;  // (register address, value)
  // The PIB the module read (1400-byte chunks) and the PIB read (1024-byte
  // chunks) serve.
  Frame pib;

  // Faults: the next requests take them in order; then, per MMTYPE of the
  // request, the standing ones.
  void QueueFault(const Fault& fault) { m_queued.push_back(fault); }
  void SetStandingFault(uint16_t requestMmtype, const Fault& fault) { m_standing[requestMmtype] = fault; }
  void ClearFaults();

  // The answers to one request frame addressed to this chip (none for a
  // request it does not know or that the faults drop).
  std::vector<Answer> Handle(const uint8_t* request, size_t length);
  // Every request it was given, in order.
  const std::vector<Frame>& Requests() const { return m_requests; }
  // MMTYPEs of the requests, in order.
  std::vector<uint16_t> RequestTypes() const;

  // The attributes block of the fields the station decodes.
  void SetAttributes(const std::string& family, const uint32_t version[5], const std::string& buildDate,
                     const std::string& releaseType, char dramType, uint8_t flags, uint32_t dramSizeMb,
                     uint8_t authorizationMode);

 private:
  Frame Confirmation(const uint8_t* request, size_t frameLength);

  std::deque<Fault> m_queued;
  std::map<uint16_t, Fault> m_standing;
  std::vector<Frame> m_requests;
};

// Chips on an in-memory wire: what one sends reaches the chip whose MAC is
// the destination; its answers reach every open socket whose filter admits
// their source, after their delay on the platform clock. A receive takes the
// first answer due within its time-out (advancing the clock to it), or lets
// the time-out pass on the clock.
class SimHpavWire : public powerline::IHpavWire {
 public:
  void Attach(PlcChip* chip) { m_chips.push_back(chip); }

  OpenResult Open(const std::string& interfaceName, const uint8_t sourceMac[6]) override;
  void Close(int fd) override;
  int Send(int fd, const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data) override;
  int Receive(int fd, int timeoutMs) override;

  // Faults of the wire itself: the next open fails at the step, the next
  // sends fail.
  OpenStep failOpenAt = OpenStep::kOpened;
  int failSends = 0;
  // The host interface's MAC address an open reports.
  uint8_t hostMac[6] = {0x02, 0x5a, 0x45, 0x00, 0x00, 0x03};

  // Counters and records for tests.
  int opens = 0;
  int closes = 0;
  int receives = 0;
  std::vector<Frame> sent;       // every request frame (64 bytes)
  std::vector<Frame> delivered;  // every answer frame a receive took
  int OpenSockets() const { return static_cast<int>(m_sockets.size()); }

 private:
  struct Pending {
    int64_t dueMicros;
    Frame frame;
  };
  struct Socket {
    uint8_t filter[6];
    std::deque<Pending> queue;  // in due order
  };
  std::vector<PlcChip*> m_chips;
  std::map<int, Socket> m_sockets;
  int m_nextFd = 100;
};

// Serves chips on a raw packet socket of an interface until stopped. Every
// frame it receives and sends is kept (for a capture file) unless told not
// to: a long run without a capture would only grow.
class PlcRawServer {
 public:
  PlcRawServer() = default;
  ~PlcRawServer() { Stop(); }
  void Attach(PlcChip* chip) { m_chips.push_back(chip); }
  // Before Start: whether Frames keeps what the server sees (default yes).
  void KeepFrames(bool keep) { m_keepFrames = keep; }
  // Opens the socket on the interface and starts the thread; "" on success,
  // else why not.
  std::string Start(const std::string& interfaceName);
  void Stop();
  // The frames seen so far, in order (requests and answers).
  std::vector<Frame> Frames();
  // Frames a test sends itself (any source address).
  bool Inject(const Frame& frame);
  // Runs change with the chips held, so that a chip's state (its link) can
  // change while the server answers.
  void Change(const std::function<void()>& change);

 private:
  void Run();

  std::vector<PlcChip*> m_chips;
  bool m_keepFrames = true;
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  pruntime::Thread m_thread;
  std::mutex m_mutex;  // guards m_frames and the chips while the thread runs
  std::vector<Frame> m_frames;
};

// Network information bodies as the chips send them: one network whose
// coordinator is cco, with the station records (count: the station count
// the answer claims; -1 for the number of records).
struct StationRates {
  uint8_t mac[6] = {};
  int tx = 0;
  int rx = 0;
};
Frame NetworkInfoV0Body(const uint8_t cco[6], const std::vector<StationRates>& stations, int count = -1);
Frame NetworkInfoV1Body(const uint8_t cco[6], const std::vector<StationRates>& stations, int count = -1);

// Writes frames as a pcap capture (Ethernet link type).
bool WritePcap(const std::string& path, const std::vector<Frame>& frames);

// A MAC address text as six bytes (zeros when it does not parse).
void ParseMac(const std::string& text, uint8_t mac[6]);

}  // namespace plcsim
