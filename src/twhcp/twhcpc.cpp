/*
 * Obtains network settings from a server by building and parsing IPv4/UDP packets itself. The run
 * loop reads the interface's index and hardware address, then alternates between waiting on the
 * packet socket and acting on a timeout or a packet. Timeouts send or resend the client messages.
 * Received datagrams pass the header checks, the hardware address test and the option parser
 * before they can change the state. An OFFER fills the caller's record and configures the
 * interface; an AK from the same server ends the run. The record also feeds outgoing messages, so
 * an OFFER must be parsed before its SELECT is built.
 */
#include "twhcp/twhcpc.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "twfc/fctrace.h"
#include "twhcp/twhcpsystem.h"

namespace {

const char* const kCategory = "TWHCP";
const uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t kBroadcastAddress = 0xffffffffu;

// Positions in the 16-byte fixed part of the payload: the hardware address takes bytes 4 to 9 and
// the magic bytes 12 to 15. Options follow from byte 16.
constexpr size_t kOffsetOperation = 0;
constexpr size_t kOffsetType = 1;
constexpr size_t kOffsetHwaddr = 4;
constexpr size_t kOffsetMagic = 12;

// Wire values are most significant byte first whatever the host's byte order: the bytes 0x03 0x64
// read as 868.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint32_t Read32(const uint8_t* p) {
  // The bytes are widened to unsigned before the shift; a plain byte promotes to signed int, where
  // a first octet of 128 or more shifted by 24 would reach the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void Write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::string Seconds(int64_t micros) {
  return std::to_string(micros / 1000000) + "." + std::to_string(micros % 1000000);
}

std::string HardwareText(const uint8_t hwaddr[6]) {
  // Six pairs of digits, five colons and the terminator make exactly 18 bytes.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", hwaddr[0], hwaddr[1], hwaddr[2], hwaddr[3],
                hwaddr[4], hwaddr[5]);
  return text;
}

void Report(std::string* reports, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(std::string* reports, const char* format, ...) {
  // Longer reports are cut to 159 characters, as vsnprintf keeps room for the terminator.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (reports != nullptr) {
    reports->append(line).append("\n");
  } else {
    std::printf("%s\n", line);
  }
}

// Configures the interface from the offered options. Each failure is logged
// and ends this step; the exchange goes on.
void SetupAddress(ITwhcpSystem& system, const std::string& name, const twhcp_options_& record) {
  // Each word is read once, so the address, the broadcast address and the gateway test below work
  // on the same values even though the record is shared.
  const uint32_t ip = record.ip.load();
  const uint32_t mask = record.mask.load();
  const uint32_t gateway = record.gateway.load();
  int rc = system.SetAddress(name, ip);
  if (rc != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "setup_address: Unable to set interface address (" << rc << ").");
    return;
  }
  rc = system.SetNetmask(name, mask);
  if (rc != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "setup_address: Unable to set interface netmask (" << rc << ").");
    return;
  }
  rc = system.SetBroadcast(name, ip | ~mask);
  if (rc != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "setup_address: Unable to set interface broadcast address (" << rc << ").");
    return;
  }
  // Zero means that no gateway was offered; the interface is then complete without a default
  // route.
  if (gateway == 0) return;
  if (((ip ^ gateway) & mask) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "setup_address: Gateway not on directly connected network.");
    return;
  }
  rc = system.AddDefaultRoute(gateway);
  if (rc != 0) FC_TRACE(FC_TRACE_ERROR, kCategory, "setup_address: Cannot add default route (" << rc << ").");
}

// Atomic members make the structure non-copyable, hence the copy word by word. Each word is stored
// atomically but the record as a whole is not: a reader in another thread can see a mix of old and
// new words.
void CopyRecord(const twhcp_options_& from, twhcp_options_* to) {
  to->ip = from.ip.load();
  to->mask = from.mask.load();
  to->gateway = from.gateway.load();
  to->server = from.server.load();
  to->router = from.router.load();
  to->boot = from.boot.load();
  to->mode = from.mode.load();
}

// The source address is 0 because the client has no lease yet, and both the frame and the IP
// destination are broadcast because no server address is needed to send. Returns -1 if the packet
// cannot be built.
ssize_t SendBroadcast(ITwhcpSystem& system, const twhcpc_config& config, const twhcpc_message& message) {
  return twhcpc_send_raw(system, &message, 0, kTwhcpClientPort, kBroadcastAddress, kTwhcpServerPort, kBroadcastMac,
                         config.ifindex);
}

}  // namespace

// Resets the mode as well, so a caller that needs the mode must save it first, as
// twhcpc_parse_options does.
void twhcp_options_::Clear() {
  ip = 0;
  mask = 0;
  gateway = 0;
  server = 0;
  router = 0;
  boot = 0;
  mode = 0;
}

std::string twhcpc_dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                address & 0xff);
  return text;
}

// Adds the data as 16-bit words, folds the carries back into the low half and inverts the result.
// The words 0x4500 and 0xc000 sum to 0x10500, fold to 0x0501 and give 0xfafe. Summing a header
// that already holds its correct checksum gives 0, which is how twhcpc_check_packet tests it.
uint16_t twhcpc_checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += Read16(data + i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool twhcpc_add_option(twhcpc_message* message, uint8_t code, const uint8_t* data, uint8_t length) {
  // Two bytes for code and length are needed besides the data. On false the message is unchanged,
  // so it can still be sent without the option.
  if (message->length + 2u + length > message->capacity) return false;
  uint8_t* p = message->data + message->length;
  p[0] = code;
  p[1] = length;
  // The guard lets an option without data be added with a null pointer.
  if (length != 0) std::memcpy(p + 2, data, length);
  message->length += 2u + length;
  return true;
}

bool twhcpc_add_u32_option(twhcpc_message* message, uint8_t code, uint32_t value) {
  uint8_t bytes[4];
  Write32(bytes, value);
  return twhcpc_add_option(message, code, bytes, 4);
}

// Walks the list of code, length and data. An option missing from the message leaves its word at
// 0, and when a code comes twice the later valid one wins. A wrong length or an unknown code is
// reported and skipped without ending the parse.
int twhcpc_parse_options(twhcp_options_* record, const twhcpc_message* message, std::string* reports) {
  static const char* const kNames[] = {"IP Address",
                                       "Subnet Mask",
                                       "Gateway IP Address",
                                       "TWHCP Server IP Address",
                                       "OXP Router IP Address",
                                       "Boot Server IP Address"};
  // Indexed by code minus one, as kNames is; both tables must keep the same order.
  std::atomic<uint32_t>* const words[] = {&record->ip,     &record->mask,   &record->gateway,
                                          &record->server, &record->router, &record->boot};
  // The mode is the caller's choice, not an option: a parse that reset it
  // would make a BOOT-INFO run configure the interface after all.
  const uint32_t mode = record->mode.load();
  record->Clear();
  record->mode = mode;
  size_t offset = kTwhcpHeaderSize;
  // Both the code and the length byte must be present. A single byte left at the end is ignored,
  // and a message with no options returns 1 with the address words at 0.
  while (offset + 2 <= message->length) {
    const uint8_t code = message->data[offset];
    const uint8_t length = message->data[offset + 1];
    // The loop condition keeps offset below the message length, so the subtraction cannot wrap. In
    // a message of 24 bytes, an option at 16 claiming 8 data bytes needs 10 where only 8 remain,
    // and the parse stops.
    if (length + 2u > message->length - offset) {
      Report(reports, "Option length exceeds message size");
      return 0;
    }
    if (code >= 1 && code <= 6) {
      if (length == 4) {
        words[code - 1]->store(Read32(message->data + offset + 2));
      } else {
        Report(reports, "Expecting %s to be %d bytes long but was %d", kNames[code - 1], 4, length);
      }
    } else {
      Report(reports, "Ignoring unknown option %d of length %d", code, length);
    }
    // Steps by the stated length for unknown or badly sized options too, which keeps the walk
    // aligned with the next option.
    offset += 2u + length;
  }
  return 1;
}

// The buffer must hold at least 16 bytes; the capacity is not checked here. Only the fixed part is
// cleared, since the bytes after it are written as options are added.
void twhcpc_init_message(twhcpc_message* message, uint8_t type, const uint8_t hwaddr[6]) {
  std::memset(message->data, 0, kTwhcpHeaderSize);
  message->data[kOffsetOperation] = 1;
  message->data[kOffsetType] = type;
  std::memcpy(message->data + kOffsetHwaddr, hwaddr, 6);
  std::memcpy(message->data + kOffsetMagic, kTwhcpMagic, 4);
  // Options are appended at this length, so this call must come before any twhcpc_add_option.
  message->length = kTwhcpHeaderSize;
}

size_t twhcpc_build_packet(const twhcpc_message* message, uint32_t sourceAddress, uint16_t sourcePort,
                           uint32_t destinationAddress, uint16_t destinationPort, uint8_t* packet, size_t capacity) {
  const size_t total = message->length + kTwhcpIpHeaderSize + kTwhcpUdpHeaderSize;
  // The IPv4 total length field has 16 bits, so a larger packet could not be described even if the
  // buffer held it.
  if (total > capacity || total > 0xffff) return 0;
  uint8_t* ip = packet;
  std::memset(ip, 0, kTwhcpIpHeaderSize);
  // Version 4 and a header of five 32-bit words, that is 20 bytes without IP options.
  ip[0] = 0x45;
  Write16(ip + 2, static_cast<uint16_t>(total));
  // Time to live, followed by protocol number 17 for UDP.
  ip[8] = 64;
  ip[9] = 17;
  Write32(ip + 12, sourceAddress);
  Write32(ip + 16, destinationAddress);
  // Must come after all other header fields are set and while the checksum field is still zero
  // from the memset, because the sum covers the whole header.
  Write16(ip + 10, twhcpc_checksum(ip, kTwhcpIpHeaderSize));
  uint8_t* udp = packet + kTwhcpIpHeaderSize;
  Write16(udp, sourcePort);
  Write16(udp + 2, destinationPort);
  Write16(udp + 4, static_cast<uint16_t>(message->length + kTwhcpUdpHeaderSize));
  // In UDP over IPv4 a checksum of zero means that the sender computed none.
  Write16(udp + 6, 0);
  std::memcpy(udp + kTwhcpUdpHeaderSize, message->data, message->length);
  return total;
}

// The checks run in an order that keeps every read inside the received bytes: sizes first, then
// header fields, then the payload. The source in info is set only for an accepted packet. The
// payload buffer may already be overwritten when the result is kTwhcpBadMagic.
int twhcpc_check_packet(const uint8_t* datagram, size_t length, uint8_t* payload, twhcpc_packet_info* info) {
  // The socket is read with a buffer of this size: what lies beyond was
  // never received.
  length = std::min(length, kTwhcpMaxDatagram);
  // From here on at least 28 bytes exist, so the fixed IP and UDP header fields can be read.
  if (length <= kTwhcpIpHeaderSize + kTwhcpUdpHeaderSize - 1) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Message too short, ignoring");
    return kTwhcpTooShort;
  }
  const size_t total = Read16(datagram + 2);
  // Only a datagram shorter than its stated length is refused. Extra bytes at the end, such as
  // Ethernet padding, are left out because the later sizes come from total.
  if (length < total) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Truncated packet (" << length << " < " << total << ")");
    return kTwhcpTruncated;
  }
  // A total length below the two headers would make the payload's length
  // negative.
  if (total < kTwhcpIpHeaderSize + kTwhcpUdpHeaderSize) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Message too short, ignoring (total length " << total << ")");
    return kTwhcpTooShort;
  }
  const uint8_t* udp = datagram + kTwhcpIpHeaderSize;
  const unsigned protocol = datagram[9];
  const unsigned version = datagram[0] >> 4;
  const unsigned ihl = datagram[0] & 0x0f;
  const unsigned dest = Read16(udp + 2);
  const unsigned udpLength = Read16(udp + 4);
  // A header length of exactly five words is required because the UDP header is read at the fixed
  // offset 20. The UDP length must also agree with the IP total: for a total of 50 it must be 30.
  if (protocol != 17 || version != 4 || ihl != 5 || dest != kTwhcpClientPort ||
      udpLength != total - kTwhcpIpHeaderSize) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "Unrelated/bogus packet:"
                 << " --> packet.ip.protocol=" << protocol << " --> packet.ip.version=" << version
                 << " --> packet.ip.ihl=" << ihl << " --> packet.udp.dest=" << dest
                 << " --> packet.udp.len=" << udpLength);
    return kTwhcpBogus;
  }
  if (twhcpc_checksum(datagram, kTwhcpIpHeaderSize) != 0) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "bad IP header checksum, ignoring");
    return kTwhcpBadChecksum;
  }
  const size_t payloadLength = total - kTwhcpIpHeaderSize - kTwhcpUdpHeaderSize;
  // The magic and the client's hardware address lie in the fixed part.
  if (payloadLength < kTwhcpHeaderSize) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Message too short, ignoring (payload of " << payloadLength << " bytes)");
    return kTwhcpTooShort;
  }
  const uint8_t* body = udp + kTwhcpUdpHeaderSize;
  // The payload cannot exceed kTwhcpMaxPayload: total is at most length, which was limited to 544,
  // and 544 less 28 is 516.
  std::memcpy(payload, body, payloadLength);
  if (std::memcmp(body + kOffsetMagic, kTwhcpMagic, 4) != 0) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "received bogus message (bad magic) - ignoring");
    return kTwhcpBadMagic;
  }
  if (info != nullptr) info->source = Read32(datagram + 12);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Incoming IP-UDP-TWHCP packet of " << total << " bytes");
  return static_cast<int>(payloadLength);
}

int twhcpc_receive(ITwhcpSystem& system, int fd, uint8_t* payload, twhcpc_packet_info* info) {
  uint8_t datagram[kTwhcpMaxDatagram];
  int error = 0;
  const ssize_t n = system.Receive(fd, datagram, sizeof datagram, &error);
  if (n < 0) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "Cannot read on raw listening socket - ignoring");
    // The run loop retries straight after a failed read, so this half second keeps a persistent
    // failure from spinning.
    platform::GetClock().SleepMicros(500000);
    if (info != nullptr) info->error = error;
    return kTwhcpReadFailed;
  }
  return twhcpc_check_packet(datagram, static_cast<size_t>(n), payload, info);
}

int twhcpc_open_listen_socket(ITwhcpSystem& system, int ifindex) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Opening raw socket on ifindex " << ifindex);
  return system.OpenPacketSocket(ifindex);
}

ssize_t twhcpc_send_raw(ITwhcpSystem& system, const twhcpc_message* message, uint32_t sourceAddress,
                        uint16_t sourcePort, uint32_t destinationAddress, uint16_t destinationPort,
                        const uint8_t destinationMac[6], int ifindex) {
  uint8_t packet[kTwhcpMaxDatagram];
  const size_t length = twhcpc_build_packet(message, sourceAddress, sourcePort, destinationAddress, destinationPort,
                                            packet, sizeof packet);
  // A message that does not fit is reported as -1, like a failed send, and nothing goes out.
  if (length == 0) return -1;
  return system.SendPacket(ifindex, destinationMac, packet, length);
}

ssize_t twhcpc_send_discover(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record) {
  uint8_t buffer[kTwhcpMaxPayload];
  twhcpc_message message{buffer, 0, sizeof buffer};
  twhcpc_init_message(&message, kTwhcpDiscover, config.hwaddr);
  const uint32_t previous = record->ip.load();
  // Names the address the record already holds, making the message 22 bytes instead of 16. An
  // OFFER also writes the record, so a DISCOVER sent after an unanswered selection carries the
  // offered address.
  if (previous != 0) twhcpc_add_u32_option(&message, 1, previous);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Sending TWHCP discover...");
  return SendBroadcast(system, config, message);
}

ssize_t twhcpc_send_boot_info(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record) {
  uint8_t buffer[kTwhcpMaxPayload];
  twhcpc_message message{buffer, 0, sizeof buffer};
  twhcpc_init_message(&message, kTwhcpBootInfo, config.hwaddr);
  twhcpc_add_u32_option(&message, 6, record->boot.load());
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Sending boot server info...");
  return SendBroadcast(system, config, message);
}

ssize_t twhcpc_send_select(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record) {
  uint8_t buffer[kTwhcpMaxPayload];
  twhcpc_message message{buffer, 0, sizeof buffer};
  twhcpc_init_message(&message, kTwhcpSelect, config.hwaddr);
  // The address and the server identify the chosen offer. They come from the record, which must
  // therefore hold the parsed OFFER at this point.
  twhcpc_add_u32_option(&message, 1, record->ip.load());
  twhcpc_add_u32_option(&message, 4, record->server.load());
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Sending TWHCP select...");
  return SendBroadcast(system, config, message);
}

// One loop drives both states. In kInit it sends DISCOVER, or BOOT-INFO when the mode is set,
// until an OFFER arrives; in kRequesting it repeats SELECT until the matching AK. Failed sends are
// not treated specially: the next timeout simply sends again.
int twhcpc_run(twhcp_options_* record, ITwhcpSystem& system, twhcpc_config& config) {
  enum State { kInit = 0, kRequesting = 1 };
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Reading network interface info for '" << config.interface << "' ...");
  ITwhcpSystem::InterfaceInfo info;
  switch (system.ReadInterface(config.interface, &info)) {
    case ITwhcpSystem::InfoResult::kNoSocket:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "socket failed");
      return kTwhcpNoInterface;
    case ITwhcpSystem::InfoResult::kNoIndex:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "SIOCGIFINDEX failed");
      return kTwhcpNoInterface;
    case ITwhcpSystem::InfoResult::kNoHardwareAddress:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "SIOCGIFHWADDR failed");
      return kTwhcpNoInterface;
    case ITwhcpSystem::InfoResult::kOk:
      break;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, config.interface << " (our ip) = " << twhcpc_dotted(info.address));
  // The senders and the packet filter below take the index and hardware address from config, which
  // is why the run needs it writable.
  config.ifindex = info.index;
  std::memcpy(config.hwaddr, info.hwaddr, 6);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "adapter index " << config.ifindex);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "adapter hardware address " << HardwareText(config.hwaddr));

  platform::Clock& clock = platform::GetClock();
  const int64_t started = clock.NowMicros();
  State state = kInit;
  int tries = 0;
  // Time left of the current wait. Starting at 0, it makes the first pass count as a timeout,
  // which sends the first message at once.
  int64_t left = 0;
  int fd = -1;
  // The server whose OFFER is being selected: only its AK is taken.
  uint32_t offerServer = 0;
  uint32_t offerSource = 0;
  uint8_t payload[kTwhcpMaxPayload];

  for (;;) {
    if (config.stop != nullptr && config.stop->load()) {
      system.Close(fd);
      FC_TRACE(FC_TRACE_LIFE, kCategory, "twhcp exchange stopped");
      return kTwhcpStopped;
    }
    // Covers the first pass, a socket closed after a read error and an earlier failed open, which
    // is tried again on each pass.
    if (fd < 0) fd = twhcpc_open_listen_socket(system, config.ifindex);

    ITwhcpSystem::WaitResult waited = ITwhcpSystem::WaitResult::kTimeout;
    if (left > 0) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Waiting on select() up to " << Seconds(left) << " seconds ...");
      const int64_t before = clock.NowMicros();
      waited = system.WaitReadable(fd, left, config.stop);
      // Charges only the time really spent, so ignored packets and signals do not restart the
      // wait: a packet after 0.5 s of a 2 s wait leaves 1.5 s.
      left -= clock.NowMicros() - before;
      if (left < 0) left = 0;
      // Without a listening socket nothing can be read: the wait was a pause.
      if (fd < 0 && waited == ITwhcpSystem::WaitResult::kReadable) waited = ITwhcpSystem::WaitResult::kTimeout;
    } else {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Timeout occurred (or timer not set) !!!");
    }

    switch (waited) {
      case ITwhcpSystem::WaitResult::kStopped:
        continue;  // the stop check above ends the run
      case ITwhcpSystem::WaitResult::kInterrupted:
        FC_TRACE(FC_TRACE_ERROR, kCategory, "a signal was caught !!!");
        continue;
      case ITwhcpSystem::WaitResult::kError:
        FC_TRACE(FC_TRACE_ERROR, kCategory, "an error occurred !!!");
        // A wait that fails at once would otherwise spin; the time left
        // still passes.
        clock.SleepMicros(left > 0 ? std::min<int64_t>(left, 100000) : 100000);
        continue;
      case ITwhcpSystem::WaitResult::kTimeout:
        // Tested only when a wait has run out, so the run can outlast its bound by the rest of the
        // current wait, up to the retry pause.
        if (config.give_up_after_us > 0 && clock.NowMicros() - started >= config.give_up_after_us) {
          system.Close(fd);
          FC_TRACE(FC_TRACE_ERROR, kCategory,
                   "no twhcp lease after " << (clock.NowMicros() - started) / 1000000 << " seconds, giving up");
          return kTwhcpNoAnswer;
        }
        if (state == kInit) {
          if (tries < config.max_tries) {
            if (record->mode.load() != 0) {
              twhcpc_send_boot_info(system, config, record);
            } else {
              twhcpc_send_discover(system, config, record);
            }
            // With the default waits, 50 tries take 1.5 s plus 49 times 2 s, or 99.5 s, before the
            // pause of 60 s.
            left = tries == 0 ? config.first_wait_us : config.next_wait_us;
            ++tries;
            FC_TRACE(FC_TRACE_LIFE, kCategory, "Waiting up to " << Seconds(left) << " seconds for an answer ...");
          } else {
            // Nothing is sent on this pass. Resetting tries makes the timeout after the pause
            // begin a new round with the shorter first wait.
            left = config.retry_pause_us;
            FC_TRACE(FC_TRACE_LIFE, kCategory, "Waiting to try again in " << Seconds(left) << " seconds ...");
            tries = 0;
          }
        } else {
          if (tries < config.max_tries) {
            twhcpc_send_select(system, config, record);
            // The SELECT sent on the OFFER counts as the first, so tries is 2 when the third goes
            // out, and that one gets the long wait.
            left = tries == 2 ? config.long_select_wait_us : config.next_wait_us;
            ++tries;
          } else {
            // The offer is given up. With no time left, the next pass sends a new first message
            // without waiting.
            state = kInit;
            tries = 0;
            left = 0;
          }
        }
        continue;
      case ITwhcpSystem::WaitResult::kReadable:
        break;
    }

    twhcpc_packet_info packet;
    const int length = twhcpc_receive(system, fd, payload, &packet);
    if (length == kTwhcpReadFailed) {
      // An interrupted read says nothing about the socket, so it is kept; after other errors the
      // next pass opens a new one.
      if (packet.error != EINTR) {
        FC_TRACE(FC_TRACE_ERROR, kCategory, "error on read, " << std::strerror(packet.error) << ", reopening socket");
        system.Close(fd);
        fd = -1;
      }
      continue;
    }
    // Refused packets were already logged by the check; the loop resumes the wait with the time
    // that is left.
    if (length < 0) continue;
    // The accepted payload has at least 16 bytes, so the address field can be compared. A reply
    // naming another client's address must not change this run's state.
    if (std::memcmp(payload + kOffsetHwaddr, config.hwaddr, 6) != 0) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "Packet does not have our chaddr - ignoring");
      continue;
    }
    twhcpc_message message{payload, static_cast<size_t>(length), sizeof payload};
    const uint8_t type = payload[kOffsetType];
    // A type that does not fit the state is dropped without a log line: a second OFFER while
    // selecting, or an AK before any OFFER.
    if (state == kInit && type == kTwhcpOffer) {
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Received TWHCP OFFER");
      twhcpc_parse_options(record, &message);
      // Kept apart from the record so that the later AK is compared with the offer itself. Both
      // the server option and the packet's source address are remembered.
      offerServer = record->server.load();
      offerSource = packet.source;
      twhcpc_send_select(system, config, record);
      // The interface is set up from the offer, before the AK. A failure in it is only logged, and
      // the exchange still moves on to kRequesting.
      if (record->mode.load() == 0) SetupAddress(system, config.interface, *record);
      state = kRequesting;
      // The SELECT just sent is the first of this phase: the DISCOVERs
      // counted so far must not shorten it.
      tries = 1;
    } else if (state == kRequesting && type == kTwhcpAk) {
      // An AK from another server than the one selected would configure
      // the station with addresses it never selected.
      twhcp_options_ ak;
      // Set before the parse, which preserves the mode, because CopyRecord later copies this word
      // to the caller's record too.
      ak.mode = record->mode.load();
      twhcpc_parse_options(&ak, &message);
      // The AK is parsed into its own record, so one refused here leaves the offered values in the
      // caller's record, and the wait for the right AK continues.
      if (ak.server.load() != offerServer || packet.source != offerSource) {
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "AK from " << twhcpc_dotted(packet.source) << " (server " << twhcpc_dotted(ak.server.load())
                            << ") that did not make the offer - ignoring");
        continue;
      }
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Received TWHCP AK");
      // Replaces the offered values with those of the AK; an option the AK lacks becomes 0 in the
      // record. The interface is not configured again.
      CopyRecord(ak, record);
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Lease of '" << twhcpc_dotted(record->ip.load()) << "' obtained");
      system.Close(fd);
      return kTwhcpLeased;
    }
  }
}

// The default configuration has neither a time bound nor a stop flag, so only kTwhcpLeased or
// kTwhcpNoInterface can come back. The system object lives just for this call.
int twhcpc_run(twhcp_options_* record) {
  std::unique_ptr<ITwhcpSystem> system = MakeTwhcpSystem();
  twhcpc_config config;
  return twhcpc_run(record, *system, config);
}
