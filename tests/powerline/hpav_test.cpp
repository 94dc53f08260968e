// The frame layer on its own: the byte image of every request, every row of
// the confirmations the station accepts and every refusal, the receive on a
// socket, and the MAC address texts.
#include "powerline/hpav.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "plcsim/plcsim.h"
#include "support/checker.h"

using namespace powerline;

namespace {

// Requests carry kChip at 0..5 and kHost at 6..11. Frame() puts them the other way round, since a
// confirmation travels from the chip to the host.
const uint8_t kHost[6] = {0x02, 0x5a, 0x45, 0x00, 0x00, 0x03};
const uint8_t kChip[6] = {0x00, 0xb0, 0x52, 0x00, 0x00, 0x01};

using Bytes = std::vector<uint8_t>;
// Bytes at frame offsets.
using Fields = std::map<size_t, Bytes>;

// Low byte first, as the frames carry their numbers: Le16(0x7002) gives 02 70, and Le32 below
// turns 0x01020304 into 04 03 02 01.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A frame from the chip to the host: header of the MMV and MMTYPE, the OUI at
// its place, then the fields.
Bytes Frame(uint16_t mmtype, size_t size, const Fields& fields = {}, uint8_t mmv = 0) {
  // Bytes that no field sets stay zero, so a test names only what matters to it. The size must
  // reach past the OUI, at least 20 bytes or 22 with MMV 1, because the writes below are not
  // bounds-checked.
  Bytes f(size, 0);
  std::memcpy(f.data(), kHost, 6);
  std::memcpy(f.data() + 6, kChip, 6);
  f[12] = 0x88;
  f[13] = 0xE1;
  f[14] = mmv;
  f[15] = static_cast<uint8_t>(mmtype);
  f[16] = static_cast<uint8_t>(mmtype >> 8);
  // MMV 1 has two more header bytes before the OUI, so it lies at 19..21 instead of 17..19. Any
  // other MMV, including the invalid 2, gets the layout of version 0.
  const size_t oui = mmv == 1 ? 19 : 17;
  f[oui] = 0x00;
  f[oui + 1] = 0xB0;
  f[oui + 2] = 0x52;
  // Fields go in last and in ascending offset order, so they may overwrite header bytes, and a
  // later field wins where two overlap. Each must end within the frame.
  for (const auto& [at, bytes] : fields) {
    for (size_t i = 0; i < bytes.size(); ++i) f[at + i] = bytes[i];
  }
  return f;
}

// Decodes from a heap copy of exactly the frame's bytes, so that ASan sees
// any read past what the chip sent.
int Decode(const Bytes& frame, hpav_confirmation* record) {
  // An empty frame still yields a non-null pointer here, to zero bytes. The copy below is skipped
  // for it because data() of an empty vector may be null.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
  if (!frame.empty()) std::memcpy(exact.get(), frame.data(), frame.size());
  return hpav_decode_confirmation(exact.get(), frame.size(), record);
}

// One command with the result expected of it: length is the builder's return value, and body lists
// the bytes behind the header that are not zero. Empty data means that the builder is passed a
// null pointer.
struct RequestCase {
  int command;
  uint16_t mmtype;
  uint8_t mmv;
  int length;
  Bytes data;
  Fields body;
};

TEST(HpavRequest, EveryCommandHasTheByteImageOfItsRow) {
  const Bytes mac = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  Bytes six = {1, 2, 3, 4, 5, 6};
  // Command 6 takes nine bytes in one run: the first three land at 20..22 and the address at
  // 23..28, which gives the length of 29.
  Bytes three_mac = {7, 8, 9, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The offset has four different bytes, so a wrong byte order shows. It must appear as 04 03 02
  // 01 at 39 for command 7 and at 24 for command 13.
  HpavData offset = HpavOffsetData(0x01020304);
  HpavData port = HpavPortData(3, 0x0300, 0x41);
  const std::vector<RequestCase> cases = {
      {1, 0xA054, 0, 20, {}, {}},
      {2, 0xA000, 0, 20, {}, {}},
      {3, 0xA06C, 0, 26, six, {{20, six}}},
      {4, 0xA0B8, 0, 20, {}, {}},
      {5, 0xA038, 0, 20, {}, {}},
      {6, 0xA030, 0, 29, three_mac, {{20, {7, 8, 9}}, {23, mac}}},
      {7,
       0xA0B0,
       0,
       43,
       Bytes(offset.bytes, offset.bytes + 5),
       {{24, {1}}, {27, Le16(18)}, {33, Le16(0x7002)}, {37, Le16(1400)}, {39, Le32(0x01020304)}}},
      {10, 0xA068, 0, 25, {}, {{20, Le32(0x12345678)}}},
      {11, 0xA0B4, 0, 21, {}, {}},
      {13, 0xA024, 0, 28, Bytes(offset.bytes, offset.bytes + 5), {{20, {2}}, {22, Le16(1024)}, {24, Le32(0x01020304)}}},
      {14,
       0xA09C,
       0,
       44,
       Bytes(port.bytes, port.bytes + 9),
       {{20, {3}}, {32, Le32(1)}, {36, Le32(0x300)}, {40, Le32(0x41)}}},
      {16, 0xA038, 1, 22, {}, {}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command));
    uint8_t out[kHpavRequestSize];
    // The builder has to write all 64 bytes, also when it returns a length of only 20. Padding it
    // left alone would keep 0xee and fail the comparison with the zeros in expected.
    std::memset(out, 0xee, sizeof(out));
    ASSERT_EQ(c.length, hpav_build_request(kHost, kChip, c.command, c.data.empty() ? nullptr : c.data.data(), out));
    Bytes expected(64, 0);
    std::memcpy(expected.data(), kChip, 6);
    std::memcpy(expected.data() + 6, kHost, 6);
    expected[12] = 0x88;
    expected[13] = 0xE1;
    expected[14] = c.mmv;
    expected[15] = static_cast<uint8_t>(c.mmtype);
    expected[16] = static_cast<uint8_t>(c.mmtype >> 8);
    const size_t oui = c.mmv == 1 ? 19 : 17;
    // The OUI's first byte is 0x00 and already there from the zero fill, so only the other two are
    // set.
    expected[oui + 1] = 0xB0;
    expected[oui + 2] = 0x52;
    for (const auto& [at, bytes] : c.body) std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
    EXPECT_EQ(expected, Bytes(out, out + 64));
  }
}

// tshark's HomePlug AV dissector, an independent reader, on a capture of
// every request: version, MMTYPE and the vendor's OUI, and the fields it
// decodes of the PIB read.
TEST(HpavRequest, TsharkReadsEveryRequest) {
  if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "no tshark";
  // Each text is the start of the line tshark should print, version and MMTYPE. Commands 5 and 16
  // share the type 0xa038 and differ only in the version.
  const std::vector<std::pair<int, std::string>> commands = {
      {1, "0|0xa054"}, {2, "0|0xa000"},  {3, "0|0xa06c"},  {4, "0|0xa0b8"},  {5, "0|0xa038"},  {6, "0|0xa030"},
      {7, "0|0xa0b0"}, {10, "0|0xa068"}, {11, "0|0xa0b4"}, {13, "0|0xa024"}, {14, "0|0xa09c"}, {16, "1|0xa038"}};
  std::vector<plcsim::Frame> frames;
  const HpavData offset = HpavOffsetData(0x2800);
  for (const auto& [command, expected] : commands) {
    uint8_t out[kHpavRequestSize];
    // Every command gets the same data, needed or not. Its values don't matter for the header
    // columns; only the PIB read's offset is compared further down.
    ASSERT_GT(hpav_build_request(kHost, kChip, command, offset.bytes, out), 0);
    frames.emplace_back(out, out + sizeof(out));
  }
  char path[] = "/tmp/zel-hpav-XXXXXX";
  // mkstemp replaces the X's in path with a unique name and creates the file. The descriptor is
  // not needed, as the capture is written and read by name.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(plcsim::WritePcap(path, frames));
  std::string out;
  const int status =
      RunChecker({"tshark", "-r", path, "-T", "fields", "-E", "separator=|", "-e", "homeplug_av.mmhdr.mmver", "-e",
                  "homeplug_av.mmhdr.mmtype.qualcomm", "-e", "homeplug_av.vendor.oui", "-e", "homeplug_av.module_id",
                  "-e", "homeplug_av.mem.len_16bits", "-e", "homeplug_av.mem.offset"},
                 &out);
  ::unlink(path);
  ASSERT_EQ(0, status);
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(commands.size(), lines.size()) << out;
  for (size_t i = 0; i < commands.size(); ++i) {
    // Finding the text at position 0 makes this a prefix match: the columns behind the OUI depend
    // on the command and are left open.
    EXPECT_EQ(0u, lines[i].find(commands[i].second + "|0x00b052")) << commands[i].first << ": " << lines[i];
  }
  // Index 9 is command 13 in the list above. The read asks for 0x0400, that is 1024 bytes, at the
  // offset 0x2800 passed in.
  EXPECT_EQ("0|0xa024|0x00b052|0x02|0x0400|0x00002800", lines[9]);
}

TEST(HpavRequest, OtherCommandsAndNonZeroOffsetBytesAreRefusedAndNothingIsSent) {
  int fds[2];
  // SOCK_SEQPACKET keeps message boundaries, so one write arrives as one read, much as frames do
  // on a packet socket.
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds));
  HpavData bad = HpavOffsetData(0);
  // With a non-zero first byte the offset data is refused for both commands that use it, 7 and 13.
  bad.bytes[0] = 1;
  const std::vector<std::pair<int, const uint8_t*>> refused = {{0, nullptr},  {8, nullptr},   {9, nullptr},
                                                               {12, nullptr}, {15, nullptr},  {17, nullptr},
                                                               {-1, nullptr}, {7, bad.bytes}, {13, bad.bytes}};
  for (const auto& [command, data] : refused) {
    SCOPED_TRACE(command);
    uint8_t out[kHpavRequestSize];
    // A refusal must leave the caller's buffer as it was, so the fill has to survive here, unlike
    // in a successful build.
    std::memset(out, 0xee, sizeof(out));
    EXPECT_EQ(-1, hpav_build_request(kHost, kChip, command, data, out));
    EXPECT_EQ(Bytes(64, 0xee), Bytes(out, out + 64));
    EXPECT_EQ(-1, hpav_send_request(fds[0], kHost, kChip, command, data));
  }
  // A good one goes as one write of 64 bytes; the refused ones left nothing.
  ASSERT_EQ(0, hpav_send_request(fds[0], kHost, kChip, 2, nullptr));
  // Larger than a request, so that a write of more than 64 bytes would show in the count instead
  // of being cut to fit.
  uint8_t in[128];
  EXPECT_EQ(64, ::read(fds[1], in, sizeof(in)));
  EXPECT_EQ(0xA000, HpavLe16(in + 15));
  EXPECT_EQ(-1, ::recv(fds[1], in, sizeof(in), MSG_DONTWAIT));
  ::close(fds[0]);
  ::close(fds[1]);
  // A socket that takes nothing.
  EXPECT_EQ(-1, hpav_send_request(-1, kHost, kChip, 2, nullptr));
}

// One frame and the record it should give. The length is that of the payload, which the decoder
// also returns; the payload map lists only the ranges worth checking.
struct ConfirmationCase {
  const char* name;
  Bytes frame;
  uint32_t command;
  uint32_t length;
  uint8_t status;
  Fields payload;  // expected payload bytes at payload offsets
};

// Payload offsets are not frame offsets. In the version row, frame byte 21 becomes payload byte 0,
// but 277 becomes 255 and not 256, because byte 276 is checked for zero and dropped. The same row
// sends four letters with a length of 3: the fourth must read as 0 in the payload.
TEST(HpavConfirmation, EachRowFillsTheRecord) {
  Bytes text(253, 'v');
  Bytes moduleData(1400);
  // The pattern repeats only after 256 bytes, so a copy that is off by a few bytes would not
  // match.
  for (size_t i = 0; i < moduleData.size(); ++i) moduleData[i] = static_cast<uint8_t>(i * 7);
  Bytes pibData(16);
  for (size_t i = 0; i < pibData.size(); ++i) pibData[i] = static_cast<uint8_t>(i + 1);
  uint32_t sum = 0;
  // The checksum is the XOR of the little-endian words, sent inverted. For the bytes 1 to 16 the
  // XOR is 0x10000000, so the frame carries 0xefffffff.
  for (size_t i = 0; i < pibData.size(); i += 4) sum ^= HpavLe32(pibData.data() + i);
  // Six entries of 29 bytes, while the record keeps five: its length is 3 + 5 * 29 = 148 whatever
  // the count byte says.
  Bytes entries(29 * 6, 0x33);
  // A 1514-byte frame has room for 1493 of these from offset 21. The payload still counts 1505
  // bytes, and its last 11, from 1494 on, must be zero.
  Bytes networks(1504, 0x44);
  const std::vector<ConfirmationCase> cases = {
      {"manufacturer",
       Frame(0xA055, 86, {{20, {0}}, {21, {5}}, {22, {'h', 'e', 'l', 'l', 'o'}}, {85, {0x99}}}),
       1,
       65,
       0,
       {{0, {5, 'h', 'e', 'l', 'l', 'o'}}, {64, {0x99}}}},
      {"version",
       Frame(0xA001, 297,
             {{20, {0}}, {21, {0x20}}, {22, {3}}, {23, {'a', 'b', 'c', 'd'}}, {277, Le32(0xA1)}, {293, Le32(0xE5)}}),
       2,
       275,
       0,
       {{0, {0x20, 3, 'a', 'b', 'c', 0}}, {255, Le32(0xA1)}, {271, Le32(0xE5)}}},
      {"version length 254 stored as 253",
       Frame(0xA001, 297, {{22, {254}}, {23, text}}),
       2,
       275,
       0,
       {{1, {253}}, {2, Bytes(text.begin(), text.begin() + 253)}}},
      {"command 3", Frame(0xA06D, 60, {{20, {4}}, {21, {1, 2, 3, 4}}}), 3, 4, 4, {{0, {1, 2, 3, 4}}}},
      {"link status", Frame(0xA0B9, 60, {{20, {0}}, {21, {1}}}), 4, 1, 0, {{0, {1}}}},
      {"network info",
       Frame(0xA039, 1514, {{20, {1}}, {21, Bytes(networks.begin(), networks.begin() + 1493)}}),
       5,
       1505,
       0,
       {{0, {1}}, {1, Bytes(networks.begin(), networks.begin() + 1493)}, {1494, Bytes(11, 0)}}},
      {"network info version 1",
       Frame(0xA039, 1514, {{27, {1}}, {28, Bytes(1486, 0x55)}}, 1),
       16,
       1505,
       0,
       {{0, {1, 0x55}}, {1486, {0x55, 0}}}},
      {"command 6",
       Frame(0xA031, 311, {{20, {0}}, {21, {1, 2, 3}}, {24, Bytes(287, 6)}}),
       6,
       290,
       0,
       {{0, {1, 2, 3, 6}}, {289, {6}}}},
      {"module read",
       Frame(0xA0B1, 1447,
             {{20, Le16(0x0100)},
              {28, {1}},
              {31, Le16(1418)},
              {37, Le16(0x7002)},
              {41, Le16(1400)},
              {43, Le32(2800)},
              {47, moduleData}}),
       7,
       1406,
       0,
       {{0, Le16(1400)}, {2, Le32(2800)}, {6, moduleData}}},
      {"device attributes",
       Frame(0xA069, 109,
             {{20, Le16(0x0203)}, {22, Le32(0x12345678)}, {27, Le16(80)}, {29, {'Q', 'C', 'A'}}, {108, {7}}}),
       10,
       82,
       3,
       {{0, Le16(80)}, {2, {'Q', 'C', 'A'}}, {81, {7}}}},
      {"network diagnostic, count above five",
       Frame(0xA0B5, 24 + 29 * 6, {{21, {2}}, {22, {0x11}}, {23, {6}}, {24, entries}}),
       11,
       148,
       0,
       {{0, {2, 0x11, 6}}, {3, Bytes(29 * 5, 0x33)}}},
      {"PIB read at offset 0",
       Frame(0xA025, 60, {{20, {0}}, {24, {2}}, {26, Le16(16)}, {28, Le32(0)}, {32, Le32(~sum)}, {36, pibData}}),
       13,
       1032,
       0,
       {{0, {5, 6}}, {2, Le16(16)}, {4, Le32(0)}, {8, pibData}}},
      {"PIB read at a later offset",
       Frame(0xA025, 60, {{24, {2}}, {26, Le16(16)}, {28, Le32(1024)}, {32, Le32(~sum)}, {36, pibData}}),
       13,
       1032,
       0,
       {{0, {0, 0}}, {4, Le32(1024)}}},
      {"port setting",
       Frame(0xA09D, 60, {{20, {0}}, {32, Le32(1)}, {36, Le32(0x100)}, {40, Le32(0x71)}}),
       14,
       12,
       0,
       {{0, Le32(1)}, {4, Le32(0x100)}, {8, Le32(0x71)}}},
  };
  for (const ConfirmationCase& c : cases) {
    SCOPED_TRACE(c.name);
    hpav_confirmation record;
    std::memset(&record, 0xcc, sizeof(record));
    // The length belongs to the command, not to the amount received: a PIB read with 16 data bytes
    // still returns 1032, which is 8 + 1024.
    ASSERT_EQ(static_cast<int>(c.length), Decode(c.frame, &record));
    EXPECT_EQ(c.command, record.command);
    EXPECT_EQ(2u, record.kind);
    EXPECT_EQ(1, record.valid);
    EXPECT_EQ(c.length, record.length);
    // Where the frame has a two-byte status, the record takes the low byte: 0x0203 gives 3 and
    // 0x0100 gives 0.
    EXPECT_EQ(c.status, record.status);
    for (const auto& [at, bytes] : c.payload) {
      EXPECT_EQ(bytes, Bytes(record.payload + at, record.payload + at + bytes.size())) << "payload offset " << at;
    }
    // Nothing of the 0xcc fill survives: the record was cleared first.
    EXPECT_EQ(0, record.payload[kHpavMaxPayload - 1]);
  }
}

TEST(HpavConfirmation, RefusedFramesSayWhyInErrnoAndStatus) {
  // Starts from a valid read of four bytes, with 18 + 4 at 31..32, and replaces or adds fields so
  // that a row breaks one rule. The 1401-byte row also sets 31..32 to 1419, which keeps the length
  // + 18 rule satisfied.
  auto moduleRead = [](const Fields& change) {
    Fields f = {{28, {1}}, {31, Le16(18 + 4)}, {37, Le16(0x7002)}, {41, Le16(4)}};
    for (const auto& [at, bytes] : change) f[at] = bytes;
    return Frame(0xA0B1, 60, f);
  };
  // The data 1, 2, 3, 4 is the single word 0x04030201, hence the inverted checksum. The size can
  // be raised so that 1025 bytes really fit the frame, 36 + 1025 = 1061 of 1514, and the data
  // limit is what gets tested.
  auto pibRead = [](const Fields& change, size_t size = 60) {
    Fields f = {{24, {2}}, {26, Le16(4)}, {32, Le32(~0x04030201u)}, {36, {1, 2, 3, 4}}};
    for (const auto& [at, bytes] : change) f[at] = bytes;
    return Frame(0xA025, size, f);
  };
  Bytes ethertype = Frame(0xA0B9, 60);
  ethertype[13] = 0xE2;
  Bytes oui = Frame(0xA0B9, 60);
  oui[19] = 0x53;
  // MMV 1 with the OUI where MMV 0 has it.
  Bytes ouiOfOtherVersion = Frame(0xA039, 60);
  // Only the version byte changes. The OUI stays at 17..19, so a reader of version 1 finds 52 00
  // 00 at 19..21.
  ouiOfOtherVersion[14] = 1;
  const std::vector<std::tuple<const char*, Bytes, int>> cases = {
      {"another ethertype", ethertype, 1},
      {"MMV 2", Frame(0xA0B9, 60, {}, 2), EFAULT},
      {"a foreign OUI", oui, EFAULT},
      {"OUI of MMV 1 not at 19", ouiOfOtherVersion, EFAULT},
      {"a request type", Frame(0xA000, 60), ENOSYS},
      {"the key write's confirmation (left out)", Frame(0xA051, 60), ENOSYS},
      {"an indication", Frame(0xA062, 60), ENOSYS},
      {"version with byte 276 set", Frame(0xA001, 297, {{276, {1}}}), EINVAL},
      {"module read, bytes 24..27", moduleRead({{24, Le32(1)}}), EINVAL},
      {"module read, byte 28", moduleRead({{28, {2}}}), EINVAL},
      {"module read, bytes 29..30", moduleRead({{29, Le16(1)}}), EINVAL},
      {"module read, 31..32 not length + 18", moduleRead({{31, Le16(21)}}), EINVAL},
      {"module read, bytes 33..36", moduleRead({{33, Le32(1)}}), EINVAL},
      {"module read, module id", moduleRead({{37, Le16(0x7003)}}), EINVAL},
      {"module read, sub-module", moduleRead({{39, Le16(1)}}), EINVAL},
      {"module read, 1401 bytes", moduleRead({{41, Le16(1401)}, {31, Le16(1419)}}), EINVAL},
      {"attributes, cookie", Frame(0xA069, 109, {{22, Le32(0x12345679)}}), EINVAL},
      {"attributes, report type", Frame(0xA069, 109, {{22, Le32(0x12345678)}, {26, {1}}}), EINVAL},
      {"diagnostic, byte 20", Frame(0xA0B5, 60, {{20, {1}}}), EINVAL},
      {"PIB read, module", pibRead({{24, {1}}}), EINVAL},
      {"PIB read, checksum", pibRead({{32, Le32(0x04030201u)}}), EINVAL},
      {"PIB read, 1025 bytes", pibRead({{26, Le16(1025)}}, 1514), EINVAL},
      {"PIB read, more data than the frame", pibRead({{26, Le16(1024)}}, 200), EINVAL},
      {"PIB read, data length 0xffff", pibRead({{26, Le16(0xffff)}}), EINVAL},
  };
  for (const auto& [name, frame, error] : cases) {
    SCOPED_TRACE(name);
    hpav_confirmation record;
    std::memset(&record, 0xcc, sizeof(record));
    // Cleared for each row, so that the value left by the row before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(-2, Decode(frame, &record));
    EXPECT_EQ(error, errno);
    // The status holds the low byte of errno, while command and length are zero: a refused frame
    // leaves no trace of the 0xcc fill in them.
    EXPECT_EQ(error & 0xff, record.status);
    EXPECT_EQ(0u, record.command);
    EXPECT_EQ(0u, record.length);
  }
  // The same PIB frame with its checksum right is taken.
  hpav_confirmation record;
  // Shows that the unchanged frame is valid, so the refusals above come from the changed field.
  EXPECT_EQ(1032, Decode(pibRead({}), &record));
}

TEST(HpavConfirmation, ShortFramesAreReadAsZerosBehindTheirEnd) {
  // A network information confirmation of 60 bytes: the 1504-byte copies
  // from 21 and 28 must stay inside the receive buffer (ASan checks).
  for (uint8_t mmv : {0, 1}) {
    hpav_confirmation record;
    // The first payload byte comes from 20 with MMV 0 and from 27 with MMV 1. The frame's last
    // byte, 59, therefore lands at 59 - 20 = 39 or 59 - 27 = 32, and all behind it must be zero.
    Bytes frame = Frame(0xA039, 60, {{mmv == 0 ? size_t{20} : size_t{27}, {1}}, {59, {0x77}}}, mmv);
    ASSERT_EQ(1505, Decode(frame, &record));
    EXPECT_EQ(1, record.payload[0]);
    EXPECT_EQ(0x77, record.payload[mmv == 0 ? 39 : 32]);
    EXPECT_EQ(0, record.payload[1504]);
  }
  // A frame cut anywhere never reads past its end.
  Bytes full = Frame(0xA001, 297, {{22, {250}}});
  for (size_t size : {0, 1, 14, 17, 19, 20, 23, 100, 276, 296}) {
    hpav_confirmation record;
    // The result is not compared; the check is that ASan reports nothing on the exact-size copy
    // that Decode makes.
    Decode(Bytes(full.begin(), full.begin() + size), &record);
  }
}

// A connected pair stands in for the packet socket: the tests receive on m_fds[0] and play the
// chip on m_fds[1].
class HpavReceive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_fds)); }
  void TearDown() override {
    for (int fd : m_fds) {
      // A test that closes an end itself sets it to -1, so it is not closed twice; the number
      // could belong to another file by then.
      if (fd >= 0) ::close(fd);
    }
  }
  int m_fds[2] = {-1, -1};
};

TEST_F(HpavReceive, TimeOutFrameRefusalAndHangUp) {
  // Nothing is waiting and the time-out is 0, so the call returns 0 at once. Hang-up has its own
  // value, -3, further down.
  EXPECT_EQ(0, hpav_receive_confirmation(m_fds[0], 0));

  Bytes link = Frame(0xA0B9, 60, {{21, {1}}});
  ASSERT_EQ(60, ::write(m_fds[1], link.data(), link.size()));
  EXPECT_EQ(1, hpav_receive_confirmation(m_fds[0], 1000));
  EXPECT_EQ(4u, hpav_get_confirmation()->command);
  EXPECT_EQ(1, hpav_get_confirmation()->payload[0]);

  Bytes unknown = Frame(0xA0FF, 60);
  ASSERT_EQ(60, ::write(m_fds[1], unknown.data(), unknown.size()));
  EXPECT_EQ(-2, hpav_receive_confirmation(m_fds[0], 1000));
  EXPECT_EQ(ENOSYS, errno);
  // The refused frame also replaces the record: the link status received before it must not be
  // readable as if it were new.
  EXPECT_EQ(0u, hpav_get_confirmation()->command);

  // A frame longer than any Ethernet frame is read up to 1518 bytes.
  Bytes big = Frame(0xA0B9, 1600, {{21, {1}}});
  // The whole frame is one message, and what does not fit the receive buffer is discarded with it.
  // No tail is left to be taken for a second frame.
  ASSERT_EQ(1600, ::write(m_fds[1], big.data(), big.size()));
  EXPECT_EQ(1, hpav_receive_confirmation(m_fds[0], 1000));

  ::close(m_fds[1]);
  m_fds[1] = -1;
  EXPECT_EQ(-3, hpav_receive_confirmation(m_fds[0], 1000));
}

TEST(HpavMac, TextsAndBytes) {
  uint8_t mac[6];
  // The return value counts the fields read, so 6 means a complete address. Upper-case digits are
  // accepted, and the text made from the bytes is lower case.
  EXPECT_EQ(6, MACAsciiToInteger("00:b0:52:0A:ff:01", mac));
  EXPECT_EQ("00:b0:52:0a:ff:01", FormatMacAddress(mac));
  const std::vector<std::pair<const char*, int>> bad = {
      {"", 0}, {"00:b0:52", 3}, {"zz:00:00:00:00:00", 0}, {"00-b0-52-00-00-01", 1}};
  for (const auto& [text, fields] : bad) {
    // Even a text that breaks off after some good fields must clear all six bytes. "00:b0:52"
    // reads three and still gives the zero address, and the fill proves that the zeros were
    // written.
    std::memset(mac, 0xee, sizeof(mac));
    EXPECT_EQ(fields, MACAsciiToInteger(text, mac)) << text;
    EXPECT_EQ("00:00:00:00:00:00", FormatMacAddress(mac)) << text;
  }
}

}  // namespace
