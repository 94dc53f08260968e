// The twhcp protocol client: one complete exchange with the main station's
// host configuration server on the powerline interface "eth1" (broadcast
// DISCOVER, OFFER, SELECT, AK), the interface configured from the OFFER, and
// the wire format of its messages (IPv4 and UDP headers built and checked
// here, because the interface has no address while the exchange runs).
//
// The system (interface ioctls and packet sockets) is reached through
// ITwhcpSystem (twhcpsystem.h); time through the platform clock, so tests run
// the waits and tries in virtual time.
// Thread rules: a run blocks the thread that calls it (the twhcp client
// object's renewal thread); only one run may be active per system at a time.
// The packet functions are pure and may run on any thread. The record's
// words are atomic: other threads read them while a run writes them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class ITwhcpSystem;

// The result of an exchange. Addresses in host byte order (the four address
// bytes read most significant first).
struct twhcp_options_ {
  std::atomic<uint32_t> ip{0};       // option 1
  std::atomic<uint32_t> mask{0};     // option 2
  std::atomic<uint32_t> gateway{0};  // option 3
  std::atomic<uint32_t> server{0};   // option 4: the twhcp server
  std::atomic<uint32_t> router{0};   // option 5: the OXP voice router
  std::atomic<uint32_t> boot{0};     // option 6: the boot server
  // Zero in this station: non-zero sends BOOT-INFO instead of DISCOVER and
  // leaves the interface to the caller.
  std::atomic<uint32_t> mode{0};

  void Clear();
};

// Sizes and values of the wire format.
constexpr size_t kTwhcpIpHeaderSize = 20;
constexpr size_t kTwhcpUdpHeaderSize = 8;
constexpr size_t kTwhcpHeaderSize = 16;  // the twhcp payload's fixed part
constexpr size_t kTwhcpMaxDatagram = 544;
constexpr size_t kTwhcpMaxPayload = kTwhcpMaxDatagram - kTwhcpIpHeaderSize - kTwhcpUdpHeaderSize;
constexpr uint16_t kTwhcpClientPort = 868;
constexpr uint16_t kTwhcpServerPort = 867;
constexpr uint8_t kTwhcpMagic[4] = {0x74, 0x76, 0x59, 0x13};

enum TwhcpMessageType : uint8_t {
  kTwhcpDiscover = 1,
  kTwhcpOffer = 3,
  kTwhcpSelect = 4,
  kTwhcpAk = 6,
  kTwhcpBootInfo = 10,
};

// Codes of twhcpc_receive / twhcpc_check_packet besides a payload length.
enum TwhcpReceiveCode {
  kTwhcpReadFailed = -1,
  kTwhcpTooShort = -2,
  kTwhcpTruncated = -4,
  kTwhcpBogus = -5,
  kTwhcpBadChecksum = -6,
  kTwhcpBadMagic = -7,
};

// Results of twhcpc_run.
enum TwhcpRunResult {
  kTwhcpLeased = 0,       // an AK arrived; the record holds its options
  kTwhcpNoInterface = 1,  // no socket, no interface index or no hardware address
  kTwhcpNoAnswer = 2,     // the run's bound passed without a lease
  kTwhcpStopped = 3,      // the owner asked the run to stop
};

// One message being built or received: the payload and its length.
struct twhcpc_message {
  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};

// What a received datagram carried besides its payload.
struct twhcpc_packet_info {
  uint32_t source = 0;  // IPv4 source address, host byte order
  int error = 0;        // errno of a failed read
};

// The client configuration of one run.
struct twhcpc_config {
  std::string interface = "eth1";
  int ifindex = 0;
  int max_tries = 50;
  int64_t first_wait_us = 1500000;  // 1 s plus 500 ms
  int64_t next_wait_us = 2000000;
  int64_t long_select_wait_us = 10000000;
  int64_t retry_pause_us = 60000000;
  uint8_t hwaddr[6] = {0, 0, 0, 0, 0, 0};
  // Ends the run with kTwhcpNoAnswer when no AK came within this time (0:
  // never). A run that can never end would keep its owner's renewal busy
  // for good.
  int64_t give_up_after_us = 0;
  // Ends the run with kTwhcpStopped when set (may be null).
  const std::atomic<bool>* stop = nullptr;
};

// One exchange on the configuration's interface: kTwhcpLeased when an AK was
// received (the record holds its options); kTwhcpNoInterface when the
// interface is unusable; kTwhcpNoAnswer / kTwhcpStopped as above.
int twhcpc_run(twhcp_options_* record, ITwhcpSystem& system, twhcpc_config& config);
// The same on "eth1" with the platform's system and the standard waits,
// running until a lease (or an unusable interface).
int twhcpc_run(twhcp_options_* record);

// The IPv4 header checksum of length bytes.
uint16_t twhcpc_checksum(const uint8_t* data, size_t length);

// Appends one option; false when it does not fit.
bool twhcpc_add_option(twhcpc_message* message, uint8_t code, const uint8_t* data, uint8_t length);
// Appends an option of 4 bytes, the value most significant byte first.
bool twhcpc_add_u32_option(twhcpc_message* message, uint8_t code, uint32_t value);

// Clears the record's six option words, then fills them from the message's options: 1 when the
// option list is well formed, 0 when an option runs past the end (the record
// keeps what came before). Reports of odd options go to reports when given,
// else to standard output.
int twhcpc_parse_options(twhcp_options_* record, const twhcpc_message* message, std::string* reports = nullptr);

// Starts a client message of the given type for the hardware address.
void twhcpc_init_message(twhcpc_message* message, uint8_t type, const uint8_t hwaddr[6]);

// Builds the IPv4 packet (IPv4 header, UDP header, payload) of a message into
// packet; returns its length, 0 when it does not fit.
size_t twhcpc_build_packet(const twhcpc_message* message, uint32_t sourceAddress, uint16_t sourcePort,
                           uint32_t destinationAddress, uint16_t destinationPort, uint8_t* packet, size_t capacity);

// Checks one received datagram (IPv4 header first) and copies its payload
// into payload (at least kTwhcpMaxPayload bytes). Returns the payload length
// or one of the negative codes above, each with its log line.
int twhcpc_check_packet(const uint8_t* datagram, size_t length, uint8_t* payload, twhcpc_packet_info* info = nullptr);

// Reads one datagram from the listening socket and checks it.
int twhcpc_receive(ITwhcpSystem& system, int fd, uint8_t* payload, twhcpc_packet_info* info = nullptr);

// Opens the listening packet socket on the interface; -1 on failure.
int twhcpc_open_listen_socket(ITwhcpSystem& system, int ifindex);

// Sends a message as a broadcast frame; bytes sent or -1.
ssize_t twhcpc_send_raw(ITwhcpSystem& system, const twhcpc_message* message, uint32_t sourceAddress,
                        uint16_t sourcePort, uint32_t destinationAddress, uint16_t destinationPort,
                        const uint8_t destinationMac[6], int ifindex);

// The three client messages, from 0.0.0.0:868 to 255.255.255.255:867.
ssize_t twhcpc_send_discover(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record);
ssize_t twhcpc_send_boot_info(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record);
ssize_t twhcpc_send_select(ITwhcpSystem& system, const twhcpc_config& config, const twhcp_options_* record);

// Dotted text of an address in host byte order.
std::string twhcpc_dotted(uint32_t address);
