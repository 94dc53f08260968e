// The wire format of the twhcp client: the checks of a received datagram
// with their codes, the option parser, and the packets the client builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/trace_capture.h"
#include "twhcp/twhcpc.h"
#include "twhcp_fakes.h"

namespace {

using namespace twhcp_test;

// Writes a 16-bit field in network order, high byte first: 869 is 0x0365 and becomes 03 65. The
// vector must already reach past at + 1.
void Put16(std::vector<uint8_t>& d, size_t at, unsigned v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}
// Recomputes the IPv4 header checksum after a change to the header.
void Reseal(std::vector<uint8_t>& d) {
  // The checksum field is itself part of the summed 20 bytes, so it has to be zero while the new
  // value is computed.
  Put16(d, 10, 0);
  Put16(d, 10, twhcpc_checksum(d.data(), 20));
}

// One kind of damage to a well-formed OFFER, with the outcome it must have.
struct PacketCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  // The payload length for an accepted datagram, otherwise the negative code of the check that
  // refused it.
  int expected;
  // Text that the trace must contain; the rest of the log is not compared.
  const char* logLine;
};

TEST(TwhcpPacketCheckTest, EachDamagedDatagramGetsItsCodeAndLogLine) {
  // The undamaged datagram has 80 bytes: 20 (IPv4) + 8 (UDP) + 52 of payload, which is 16 fixed
  // bytes and six options of 6. Offsets count from the IPv4 header: total length at 2, protocol at
  // 9, UDP port at 22, UDP length at 24, magic at 28 + 12 = 40. Cases aimed at a check other than
  // the checksum reseal the header after changing it. In byte 0 the high half is the version and
  // the low half the header length in words, so 0x65 changes only the first and 0x46 only the
  // second.
  const std::vector<PacketCase> cases = {
      {"well formed", [](std::vector<uint8_t>&) {}, 52, "Incoming IP-UDP-TWHCP packet of 80 bytes"},
      {"bytes past the total length are not payload", [](std::vector<uint8_t>& d) { d.resize(d.size() + 9, 0xee); }, 52,
       "Incoming IP-UDP-TWHCP packet of 80 bytes"},
      {"27 bytes", [](std::vector<uint8_t>& d) { d.resize(27); }, -2, "Message too short, ignoring"},
      {"no bytes", [](std::vector<uint8_t>& d) { d.clear(); }, -2, "Message too short, ignoring"},
      {"longer than a read takes",
       [](std::vector<uint8_t>& d) { d.resize(1500, 0), Put16(d, 2, 1500), Put16(d, 24, 1480), Reseal(d); }, -4,
       "Truncated packet (544 < 1500)"},
      {"fewer bytes than the total length", [](std::vector<uint8_t>& d) { d.resize(60); }, -4,
       "Truncated packet (60 < 80)"},
      // The total length would make the payload's length negative.
      {"total length 20", [](std::vector<uint8_t>& d) { Put16(d, 2, 20), Reseal(d); }, -2, "Message too short"},
      {"total length 27", [](std::vector<uint8_t>& d) { Put16(d, 2, 27), Reseal(d); }, -2, "Message too short"},
      {"not UDP", [](std::vector<uint8_t>& d) { d[9] = 6, Reseal(d); }, -5, "--> packet.ip.protocol=6"},
      {"IP version 6", [](std::vector<uint8_t>& d) { d[0] = 0x65, Reseal(d); }, -5, "--> packet.ip.version=6"},
      {"IP header with options", [](std::vector<uint8_t>& d) { d[0] = 0x46, Reseal(d); }, -5, "--> packet.ip.ihl=6"},
      {"another port", [](std::vector<uint8_t>& d) { Put16(d, 22, 869); }, -5, "--> packet.udp.dest=869"},
      {"UDP length disagrees", [](std::vector<uint8_t>& d) { Put16(d, 24, 59); }, -5, "--> packet.udp.len=59"},
      {"header checksum wrong", [](std::vector<uint8_t>& d) { d[10] ^= 0x01; }, -6, "bad IP header checksum"},
      {"source changed after the checksum", [](std::vector<uint8_t>& d) { d[15] = 9; }, -6, "bad IP header checksum"},
      // A payload shorter than its fixed part carries no magic and no
      // hardware address to read.
      {"payload of 12 bytes",
       [](std::vector<uint8_t>& d) { d.resize(40), Put16(d, 2, 40), Put16(d, 24, 20), Reseal(d); }, -2,
       "Message too short, ignoring (payload of 12 bytes)"},
      {"magic reversed", [](std::vector<uint8_t>& d) { d[40] = 0x13, d[41] = 0x59, d[42] = 0x76, d[43] = 0x74; }, -7,
       "bad magic"},
      {"magic one byte off", [](std::vector<uint8_t>& d) { d[43] = 0x14; }, -7, "bad magic"},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> datagram = ServerDatagram(kTwhcpOffer);
    // The offsets and lengths in the table hold only for this size.
    ASSERT_EQ(datagram.size(), 80u);
    c.change(datagram);
    // Exactly the bytes read, on the heap: a read past them is a fault the
    // sanitizer build reports.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() + (datagram.empty() ? 1 : 0)]);
    std::copy(datagram.begin(), datagram.end(), exact.get());
    uint8_t payload[kTwhcpMaxPayload];
    // A new capture for each case, so a line logged by an earlier case cannot satisfy this one.
    TraceCapture trace;
    EXPECT_EQ(twhcpc_check_packet(exact.get(), datagram.size(), payload), c.expected);
    EXPECT_TRUE(trace.Contains(c.logLine)) << trace.Text();
    // Refused datagrams leave the payload buffer without a promised content, so it is looked at
    // only after success. Byte 1 is the message type.
    if (c.expected > 0) {
      EXPECT_EQ(payload[1], kTwhcpOffer);
    }
  }
}

TEST(TwhcpPacketCheckTest, TheSourceAddressIsReported) {
  twhcpc_packet_info info;
  uint8_t payload[kTwhcpMaxPayload];
  std::vector<uint8_t> d = ServerDatagram(kTwhcpAk, Options(), kOurMac, Ip(10, 0, 0, 77));
  ASSERT_EQ(twhcpc_check_packet(d.data(), d.size(), payload, &info), 52);
  EXPECT_EQ(info.source, Ip(10, 0, 0, 77));
}

// The example header of RFC 1071's companion texts: 45 00 00 73 ... c0 a8 00 c7.
TEST(TwhcpChecksumTest, KnownHeaderAndVerification) {
  const uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                              0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  // The 16-bit words add up to 0x2479c; folding the carry gives 0x479c + 2 = 0x479e, and its
  // complement is 0xb861.
  EXPECT_EQ(twhcpc_checksum(header, 20), 0xb861);
  uint8_t sealed[20];
  std::copy(header, header + 20, sealed);
  sealed[10] = 0xb8;
  sealed[11] = 0x61;
  // With the checksum in place the sum is 0x479e + 0xb861 = 0xffff, whose complement is 0. This is
  // how a receiver verifies a header without clearing the field.
  EXPECT_EQ(twhcpc_checksum(sealed, 20), 0);
}

TEST(TwhcpBuildTest, ADiscoverIs44BytesWithTheFixedHeaders) {
  uint8_t buffer[kTwhcpMaxPayload];
  twhcpc_message m{buffer, 0, sizeof buffer};
  twhcpc_init_message(&m, kTwhcpDiscover, kOurMac);
  uint8_t p[kTwhcpMaxDatagram];
  // 20 + 8 + 16 bytes, as a DISCOVER carries no options. The assertion stops the test before the
  // comparison could read bytes that were not written.
  ASSERT_EQ(twhcpc_build_packet(&m, 0, 868, 0xffffffffu, 867, p, sizeof p), 44u);
  // The header checksum 0x7ac2 can be followed by hand: 0x4500 + 0x002c + 0x4011 + 0xffff + 0xffff
  // folds to 0x853d, and the complement is 0x7ac2. The UDP checksum stays 0, which in IPv4 means
  // that none was computed.
  const std::vector<uint8_t> expected = {0x45, 0,    0,    44,   0,    0,    0,    0,    64,   17,
                                         0x7a, 0xc2, 0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff,  // IPv4
                                         0x03, 0x64, 0x03, 0x63, 0,    24,   0,    0,                 // UDP 868 -> 867
                                         1,    1,    0,    0,    0x02, 0x5a, 0x45, 0x00, 0x00, 0x03,
                                         0,    0,    0x74, 0x76, 0x59, 0x13};  // twhcp
  EXPECT_EQ(std::vector<uint8_t>(p, p + 44), expected);
  EXPECT_EQ(twhcpc_checksum(p, 20), 0);
}

TEST(TwhcpBuildTest, OptionsAreAppendedMostSignificantByteFirstAndBounded) {
  // Room for the 16 fixed bytes and exactly one option of 6: code, length and four value bytes.
  uint8_t buffer[22];
  twhcpc_message m{buffer, 0, sizeof buffer};
  twhcpc_init_message(&m, kTwhcpSelect, kOurMac);
  EXPECT_TRUE(twhcpc_add_u32_option(&m, 1, Ip(10, 0, 0, 5)));
  EXPECT_EQ(m.length, 22u);
  EXPECT_EQ(std::vector<uint8_t>(buffer + 16, buffer + 22), (std::vector<uint8_t>{1, 4, 10, 0, 0, 5}));
  // An option that does not fit is refused as a whole, and the length stays at 22, so the message
  // remains well formed.
  EXPECT_FALSE(twhcpc_add_u32_option(&m, 4, Ip(10, 0, 0, 1)));
  EXPECT_EQ(m.length, 22u);
}

// A payload with the fixed part and then the given option bytes.
std::vector<uint8_t> WithOptions(const std::vector<uint8_t>& options) {
  // ServerPayload adds its own six options; cutting back to 16 bytes leaves only the fixed part.
  std::vector<uint8_t> p = ServerPayload(kTwhcpOffer, kOurMac, Options());
  p.resize(16);
  p.insert(p.end(), options.begin(), options.end());
  return p;
}

// A raw option list and what the parser must make of it. Addresses that no valid option sets are
// expected as 0.
struct ParseCase {
  const char* name;
  std::vector<uint8_t> options;
  // 1 when the list was read to its end, even if options were skipped; 0 when an option claims
  // more bytes than are left.
  int result;
  uint32_t ip, mask, router;
  std::string reports;
};

TEST(TwhcpParseTest, OptionListsFillTheRecordOrAreReported) {
  // A skipped option still moves the parser on by its stated length: 1, 5 and five value bytes
  // take 7 bytes, so the router option after them is found. In the case past the end, option 5
  // claims 4 bytes where 2 are left; parsing stops there, but the address read before it stays.
  const std::vector<ParseCase> cases = {
      {"three options",
       {1, 4, 10, 0, 0, 5, 2, 4, 255, 255, 255, 0, 5, 4, 10, 0, 0, 2},
       1,
       Ip(10, 0, 0, 5),
       Ip(255, 255, 255, 0),
       Ip(10, 0, 0, 2),
       ""},
      {"no options", {}, 1, 0, 0, 0, ""},
      {"option 1 of length 5 is skipped",
       {1, 5, 10, 0, 0, 5, 9, 5, 4, 10, 0, 0, 2},
       1,
       0,
       0,
       Ip(10, 0, 0, 2),
       "Expecting IP Address to be 4 bytes long but was 5\n"},
      {"option 2 of length 0",
       {2, 0, 1, 4, 10, 0, 0, 5},
       1,
       Ip(10, 0, 0, 5),
       0,
       0,
       "Expecting Subnet Mask to be 4 bytes long but was 0\n"},
      {"unknown option",
       {9, 2, 0xaa, 0xbb, 5, 4, 10, 0, 0, 2},
       1,
       0,
       0,
       Ip(10, 0, 0, 2),
       "Ignoring unknown option 9 of length 2\n"},
      {"an option past the end keeps what came before",
       {1, 4, 10, 0, 0, 5, 5, 4, 10, 0},
       0,
       Ip(10, 0, 0, 5),
       0,
       0,
       "Option length exceeds message size\n"},
      {"a lone byte at the end", {1, 4, 10, 0, 0, 5, 7}, 1, Ip(10, 0, 0, 5), 0, 0, ""},
      {"the last of two equal options wins", {1, 4, 10, 0, 0, 5, 1, 4, 10, 0, 0, 6}, 1, Ip(10, 0, 0, 6), 0, 0, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload = WithOptions(c.options);
    twhcpc_message m{payload.data(), payload.size(), payload.size()};
    twhcp_options_ record;
    record.ip = 1;  // the parser starts from an empty record
    record.gateway = 3;
    // Unlike the addresses, this field must come through the parser unchanged.
    record.mode = 7;
    std::string reports;
    EXPECT_EQ(twhcpc_parse_options(&record, &m, &reports), c.result);
    EXPECT_EQ(record.ip.load(), c.ip);
    EXPECT_EQ(record.mask.load(), c.mask);
    EXPECT_EQ(record.router.load(), c.router);
    // None of the lists holds option 3, so the 3 stored above must have been cleared.
    EXPECT_EQ(record.gateway.load(), 0u);
    EXPECT_EQ(record.mode.load(), 7u);  // the caller's, no option's
    // The whole text is compared, so an additional or repeated report fails the case as well.
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(TwhcpParseTest, AllSixAddressOptions) {
  std::vector<uint8_t> payload = ServerPayload(kTwhcpAk, kOurMac, Options());
  twhcpc_message m{payload.data(), payload.size(), payload.size()};
  twhcp_options_ r;
  // The report text is optional: a null pointer is accepted in its place.
  ASSERT_EQ(twhcpc_parse_options(&r, &m, nullptr), 1);
  // The same default values that ServerPayload wrote as options 1 to 6, in the order of the checks
  // below.
  const Options o;
  EXPECT_EQ(r.ip.load(), o.ip);
  EXPECT_EQ(r.mask.load(), o.mask);
  EXPECT_EQ(r.gateway.load(), o.gateway);
  EXPECT_EQ(r.server.load(), o.server);
  EXPECT_EQ(r.router.load(), o.router);
  EXPECT_EQ(r.boot.load(), o.boot);
}

}  // namespace
