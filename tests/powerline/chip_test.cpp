// The local chip's identity, firmware, device attributes, Ethernet ports,
// PIB read and reprogramming against the simulated chip.
#include <gtest/gtest.h>

#include <cstring>

#include "device_fixture.h"
#include "powerline/hpav.h"

using namespace powerline_test;

namespace {

// Sets up the simulated chip's public fields, runs one device call, then checks the return code,
// the trace text and, where it matters, the requests the chip received. Faults given to the chip
// drop, change or replace its answers, which is how bad input reaches the code under test. The
// last confirmation is kept in one shared record behind hpav_get_confirmation(), so a test that
// decodes it must do so before sending another request. Frames are patched by raw byte offset
// counted from the Ethernet header.
class ChipTest : public DeviceTest {
 protected:
  // Answers the next request with the chip's own answer changed by fix.
  void QueueChange(std::function<void(plcsim::Frame&)> fix) {
    // A queued fault is spent on a single request, so the request after it is answered normally; a
    // standing fault stays until ClearFaults.
    plcsim::Fault f;
    f.corrupt = std::move(fix);
    m_chip.QueueFault(f);
  }
};

TEST_F(ChipTest, ManufacturerString) {
  m_chip.manufacturer = "Qualcomm Atheros HomePlug AV Device";
  TraceCapture trace;
  EXPECT_EQ(1, m_device.GetManufacturerInfo());
  EXPECT_EQ("Qualcomm Atheros HomePlug AV Device", m_device.GetManufacturer());
  EXPECT_TRUE(trace.Contains("Powerline information: Qualcomm Atheros HomePlug AV Device"));
  // A length byte above the 64 string bytes reads no further than the record.
  QueueChange([](plcsim::Frame& f) { f[21] = 200; });
  EXPECT_EQ(1, m_device.GetManufacturerInfo());
  EXPECT_EQ("Qualcomm Atheros HomePlug AV Device", m_device.GetManufacturer());
}

// Every query checks the record's command, payload length and status.
TEST_F(ChipTest, EachQueryRefusesAWrongStatusAndReportsAFailedRequest) {
  // The mmtype is the request's type, to which the drop is attached. The statusText belongs to an
  // answer with a bad status, the failedText to a request that got no answer.
  struct Case {
    const char* name;
    std::function<int()> query;
    uint16_t mmtype;
    const char* statusText;
    const char* failedText;
  };
  const std::vector<Case> cases = {
      {"manufacturer", [this] { return m_device.GetManufacturerInfo(); }, 0xA054,
       "CIntellonDevice::GetManufacturerInfo result status BAD (1) !!!",
       "CIntellonDevice::GetManufacturerInfo: Get Manufacturer Info Failed"},
      {"version", [this] { return m_device.GetSoftwareVersionInfo(1); }, 0xA000,
       "CIntellonDevice::GetSoftwareVersionInfo result status BAD (1) !!!",
       "CIntellonDevice::GetSoftwareVersionInfo: Get Version Info Failed"},
      {"attributes", [this] { return m_device.GetDeviceAttributes(); }, 0xA068,
       "CIntellonDevice::GetDeviceAttributes result status BAD (1) !!!",
       "CIntellonDevice::GetDeviceAttributes: Get Device Attributes Failed"},
      {"port",
       [this] {
         uint32_t v, s, d, r, t;
         // Operation 2 reads a port register and 3 writes it; port n has register n * 0x100, so
         // this reads port 1. The five outputs are only there to complete the call.
         const powerline::HpavData data = powerline::HpavPortData(2, 0x100, 0);
         return m_device.SendPortSettingRequest(data.bytes, &v, &s, &d, &r, &t);
       },
       0xA09C, "GetMiiSettings result status BAD (1) !!!",
       "CIntellonDevice::SendPortSettingRequest: Send Port setting request failed!"},
  };
  // Each query goes through three states in turn: an answer with a bad status, no answer, and a
  // healthy chip.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_chip.status = 1;
    {
      TraceCapture trace;
      EXPECT_EQ(0, c.query());
      EXPECT_TRUE(trace.Contains(c.statusText));
    }
    // The status goes back to 0 before the drop, so the second failure can only come from the
    // silence.
    m_chip.status = 0;
    m_chip.SetStandingFault(c.mmtype, Drop());
    {
      TraceCapture trace;
      EXPECT_EQ(0, c.query());
      EXPECT_TRUE(trace.Contains(c.failedText));
    }
    // Without this the standing drop would also swallow the last query, which has to succeed to
    // show that neither failure leaves the device unusable.
    m_chip.ClearFaults();
    EXPECT_NE(0, c.query());
  }
}

TEST_F(ChipTest, AnAnswerOfAnotherKindOrLengthIsRefused) {
  // The engine compares the command; the query checks the payload length of
  // what the record holds (an answer shaped as a port confirmation here).
  plcsim::Fault f;
  // Builds the answer from nothing instead of altering the chip's own, because the whole message
  // has to be of another kind.
  f.replace = [](const plcsim::Frame& request, std::vector<plcsim::Frame>* answers) {
    plcsim::Frame a(60, 0);
    // The request's source becomes the answer's destination, and its destination, the chip,
    // becomes the source. The source has to be the chip's address to pass the socket's packet
    // filter.
    std::memcpy(a.data(), request.data() + 6, 6);
    std::memcpy(a.data() + 6, request.data(), 6);
    // Bytes 12 and 13 are the HomePlug AV EtherType 0x88E1 in network order. The message type
    // after it is little-endian: 9D A0 is 0xA09D, the confirmation of request 0xA09C.
    a[12] = 0x88;
    a[13] = 0xE1;
    a[15] = 0x9D;
    a[16] = 0xA0;
    // Completes the vendor prefix 00:B0:52 in bytes 17 to 19; byte 17 is already zero from the
    // constructor.
    a[18] = 0xB0;
    a[19] = 0x52;
    answers->push_back(a);
    return true;
  };
  m_chip.QueueFault(f);
  TraceCapture trace;
  EXPECT_EQ(0, m_device.GetManufacturerInfo());
  // 14 is the command in the record of the port confirmation, 1 the one that the manufacturer
  // query expects.
  EXPECT_TRUE(trace.Contains("result operation code is BAD (14 vs 1) !!!"));
}

TEST_F(ChipTest, TheFirmwareMustBeExactlyTheOneOfTheChipset) {
  struct Case {
    int chipset;
    std::string firmware;
    int result;
  };
  // The row with a trailing space and the one without "-CS" rule out trimming and prefix matching.
  // The others show that a firmware valid for one chipset is refused for the other, and that
  // chipset 2 accepts neither.
  const std::vector<Case> cases = {
      {1, "MAC-QCA7420-1.1.2.1385-01-20141124-CS", 1},
      {1, "MAC-QCA7420-1.1.2.1385-01-20141124-CS ", 0},
      {1, "MAC-QCA7420-1.1.2.1385-01-20141124", 0},
      {1, "INT6000-MAC-4-6-4605-03-4923-20140107-FINAL-B", 0},
      {0, "INT6000-MAC-4-6-4605-03-4923-20140107-FINAL-B", 1},
      {0, "MAC-QCA7420-1.1.2.1385-01-20141124-CS", 0},
      {2, "MAC-QCA7420-1.1.2.1385-01-20141124-CS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware + " chipset " + std::to_string(c.chipset));
    m_chip.firmware = c.firmware;
    TraceCapture trace;
    EXPECT_EQ(c.result, m_device.GetSoftwareVersionInfo(c.chipset));
    EXPECT_TRUE(trace.Contains("Powerline SW version      : " + c.firmware + " (" + std::to_string(c.firmware.size()) +
                               " bytes)"));
    // Comparing two booleans checks both directions: the failure text has to appear when the
    // result is 0 and must be absent when it is 1.
    EXPECT_EQ(c.result == 0, trace.Contains("CIntellonDevice::GetSoftwareVersionInfo() - version check failed (" +
                                            c.firmware + " vs. " + CIntellonDevice::ExpectedFirmware(c.chipset) + ")"));
  }
}

TEST_F(ChipTest, TheVersionConfirmationIsDecodedWhole) {
  m_chip.chipIdentity = 0x0f001d1a;
  m_chip.chipRevision = 7;
  m_chip.chipSequence = 1;
  m_chip.chipPackage = 0xabcdef01;
  m_chip.chipOptions = 0x10;
  TraceCapture trace;
  EXPECT_EQ(1, m_device.GetSoftwareVersionInfo(1));
  for (const char* line : {"Powerline device CLASS    : 0x20", "Powerline device IDENT    : 0x0f001d1a",
                           "Powerline chip revision   : 7", "Powerline chip seq. num.  : QCA6410_QCA7000",
                           "Powerline chip package    : 0xabcdef01", "Powerline chip options    : 0x00000010"}) {
    EXPECT_TRUE(trace.Contains(line)) << line;
  }
  // Decodes the record left by the request above, so no other request may come in between.
  const CIntellonDevice::SoftwareVersion v =
      CIntellonDevice::DecodeSoftwareVersion(powerline::hpav_get_confirmation()->payload);
  EXPECT_EQ(0x20, v.deviceId);
  // The length excludes any terminator: "MAC-QCA7420-1.1.2.1385-01-20141124-CS" has 37 characters.
  EXPECT_EQ(37, v.versionLength);
  EXPECT_EQ(0xabcdef01u, v.chipPackage);
  EXPECT_EQ(0x10u, v.chipOptions);
  // Sequence numbers beyond the two known names, up to the largest 32-bit value, give the
  // placeholder.
  for (auto [sequence, name] : std::vector<std::pair<uint32_t, std::string>>{
           {0, "AR7420"}, {1, "QCA6410_QCA7000"}, {2, "?????"}, {0xffffffff, "?????"}}) {
    EXPECT_EQ(name, CIntellonDevice::ChipSequenceName(sequence));
  }
  // The INT6400's log has no chip details.
  m_chip.firmware = CIntellonDevice::ExpectedFirmware(0);
  // A new capture is needed because the first one already holds the chip revision line.
  TraceCapture int6400;
  EXPECT_EQ(1, m_device.GetSoftwareVersionInfo(0));
  EXPECT_FALSE(int6400.Contains("Powerline chip revision"));
}

TEST_F(ChipTest, DeviceAttributes) {
  const uint32_t version[5] = {1, 1, 2, 1385, 1};
  // Flags 0x05 are binary 0101: the low two bits are 1, which gives 50 Hz, and the next two are 1,
  // which gives a detected zero crossing.
  m_chip.SetAttributes("QCA7420", version, "20141124", "CS", 'D', 0x05, 32, 2);
  TraceCapture trace;
  EXPECT_EQ(1, m_device.GetDeviceAttributes());
  for (const char* line :
       {"Size of the attributes data: 80", "--> Device family          : QCA7420",
        "--> Firmware version       : 1.1.2.1385.1", "--> Firmware build date    : 20141124",
        "--> Firmware release type  : CS", "--> FLAGS: DRAM type       : D", "--> FLAGS: reserved        : 0",
        "--> FLAGS: line frequency  : 50 Hz", "--> FLAGS: zero crossing   : detected",
        "--> DRAM size              : 32 MB", "--> Authorization mode     : 2"}) {
    EXPECT_TRUE(trace.Contains(line)) << line;
  }
  // Fields that fill their whole width have no zero byte of their own.
  m_chip.SetAttributes("0123456789abcdefEXTRA", version, "2014112499", "", 'D', 0x0f, 32, 2);
  EXPECT_EQ(1, m_device.GetDeviceAttributes());
  // The family field is 16 bytes wide and the build date 8, so "EXTRA" and the final "99" are cut
  // off. The decoder has to stop at the field width, since there is no zero byte to stop at.
  const CIntellonDevice::DeviceAttributes a =
      CIntellonDevice::DecodeDeviceAttributes(powerline::hpav_get_confirmation()->payload);
  EXPECT_EQ("0123456789abcdef", a.family);
  EXPECT_EQ("20141124", a.buildDate);
  EXPECT_EQ(1385u, a.firmware[3]);
  EXPECT_EQ(32u, a.dramSizeMb);

  // Bits 0 and 1 select the line frequency, bits 2 and 3 the zero crossing, and 3 is a bad value
  // in either pair. 0x0e is binary 1110: the low pair is 2, so 60 Hz, and the upper pair is 3, so
  // bad. 0xf0 shows that the high four bits affect neither text.
  const std::vector<std::tuple<uint8_t, std::string, std::string>> flags = {
      {0x00, "unknown", "not yet detected"}, {0x01, "50 Hz", "not yet detected"},  {0x02, "60 Hz", "not yet detected"},
      {0x04, "unknown", "detected"},         {0x07, "(bad value)", "detected"},    {0x08, "unknown", "missing"},
      {0x0e, "60 Hz", "(bad value)"},        {0xf0, "unknown", "not yet detected"}};
  for (const auto& [value, frequency, crossing] : flags) {
    EXPECT_EQ(frequency, CIntellonDevice::LineFrequencyText(value)) << int(value);
    EXPECT_EQ(crossing, CIntellonDevice::ZeroCrossingText(value)) << int(value);
  }
}

TEST_F(ChipTest, PortsAreSetTo100FullDuplexWithoutFlowControl) {
  // Ports 1..6: right already, both flow controls on, reserved speed half
  // duplex, speed 3 (an error), 10 Mbit/s full duplex, right with other bits.
  const uint32_t values[7] = {0, 0x41, 0x71, 0x02, 0x03, 0x40, 0x141};
  std::memcpy(m_chip.ports, values, sizeof(values));
  TraceCapture trace;
  EXPECT_EQ(1, m_device.EnforcePortSettings(1));
  // Ports 2, 3 and 5 are corrected. Port 4 is read but not written, because its speed code 3 is an
  // error, and port 6 already has the right low bits, so its extra bit 0x100 causes no write.
  const std::vector<std::pair<uint32_t, uint32_t>> writes = {{0x200, 0x41}, {0x300, 0x41}, {0x500, 0x41}};
  EXPECT_EQ(writes, m_chip.portWrites);
  // Reads in port order, each followed by its write when there is one.
  std::vector<std::pair<int, uint32_t>> requests;
  // In a port request, byte 20 holds the operation and the four bytes from 36 the register.
  for (const auto& r : m_chip.Requests()) requests.emplace_back(r[20], powerline::HpavLe32(r.data() + 36));
  const std::vector<std::pair<int, uint32_t>> expected = {{2, 0x100}, {2, 0x200}, {3, 0x200}, {2, 0x300}, {3, 0x300},
                                                          {2, 0x400}, {2, 0x500}, {3, 0x500}, {2, 0x600}};
  EXPECT_EQ(expected, requests);
  EXPECT_TRUE(
      trace.Contains("Port setting NumReg=1 reg=0x200 speed=100 duplex=Full rxFlowCtrl=1 txFlowCtrl=1 val=0x71"));
  EXPECT_TRUE(
      trace.Contains("Port setting NumReg=1 reg=0x300 speed=Reserved duplex=Half rxFlowCtrl=0 txFlowCtrl=0 val=0x2"));
  EXPECT_FALSE(trace.Contains("reg=0x400"));

  // The INT6400's ports are left as they are.
  m_chip.portWrites.clear();
  // The chip's request list keeps growing, so the size is compared before and after: chipset 0
  // reports success without sending anything.
  const size_t before = m_chip.Requests().size();
  EXPECT_EQ(1, m_device.EnforcePortSettings(0));
  EXPECT_EQ(before, m_chip.Requests().size());
}

TEST_F(ChipTest, PortBitsAndTheEnforcedValue) {
  // Bits 0 and 1 are the speed, 0x10 is transmit flow control, 0x20 receive flow control and 0x40
  // full duplex. Enforcing replaces these bits with 0x41 and keeps the higher ones, so 0xff03
  // becomes 0xff41. A value is computed for speed 3 too, although EnforcePortSettings does not
  // write such a port.
  const std::vector<std::tuple<uint32_t, uint32_t, bool, bool, bool, uint32_t>> cases = {
      // value, speed, full duplex, rx, tx, enforced
      {0x41, 1, true, false, false, 0x41},  {0x71, 1, true, true, true, 0x41},
      {0x02, 2, false, false, false, 0x41}, {0x10, 0, false, false, true, 0x41},
      {0x20, 0, false, true, false, 0x41},  {0xff03, 3, false, false, false, 0xff41},
  };
  for (const auto& [value, speed, full, rx, tx, enforced] : cases) {
    const CIntellonDevice::PortBits b = CIntellonDevice::DecodePortRegister(value);
    EXPECT_EQ(speed, b.speed) << value;
    EXPECT_EQ(full, b.fullDuplex) << value;
    EXPECT_EQ(rx, b.rxFlowControl) << value;
    EXPECT_EQ(tx, b.txFlowControl) << value;
    EXPECT_EQ(enforced, CIntellonDevice::EnforcedPortValue(value)) << value;
  }
  const std::vector<std::string> speeds = {"10", "100", "Reserved", "error"};
  for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(speeds[s], CIntellonDevice::SpeedText(s));
}

plcsim::Frame Pattern(size_t size) {
  plcsim::Frame pib(size);
  // i * 13 alone would repeat every 256 bytes in a uint8_t; adding i / 256 makes neighbouring
  // blocks differ. Byte 0 is 0 and byte 256 is 1, so a chunk put at the wrong offset shows up in
  // the comparison.
  for (size_t i = 0; i < size; ++i) pib[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return pib;
}

TEST_F(ChipTest, ThePibIsReadInModuleChunks) {
  // Chunks hold 1400 bytes. 3060 is two full chunks and 260 bytes, 2800 ends exactly on a chunk
  // boundary, and an empty PIB still counts as loaded, with 0 bytes.
  for (size_t size : {3060u, 2800u, 1u, 0u}) {
    SCOPED_TRACE(size);
    m_chip.pib = Pattern(size);
    CIntellonData data;
    TraceCapture trace;
    m_device.GetPIBContent(1, data);
    EXPECT_EQ(m_chip.pib, data.Bytes());
    EXPECT_TRUE(trace.Contains("Powerline device's PIB loaded (" + std::to_string(size) + " bytes)"));
  }
}

TEST_F(ChipTest, ThePibReadOfTheInt6400StopsAtItsTotalLength) {
  plcsim::Frame pib = Pattern(3000);
  powerline::HpavPut16(pib.data() + 4, 2500);  // the PIB's own length
  m_chip.pib = pib;
  CIntellonData data;
  m_device.GetPIBContent(0, data);
  // The chip holds 3000 bytes but the PIB states 2500, so the last 500 must not appear. Chunks of
  // 1024 give the offsets 0, 1024 and 2048, the last one contributing 452 bytes.
  EXPECT_EQ(plcsim::Frame(pib.begin(), pib.begin() + 2500), data.Bytes());
  std::vector<uint32_t> offsets;
  for (const auto& r : m_chip.Requests()) offsets.push_back(powerline::HpavLe32(r.data() + 24));
  EXPECT_EQ((std::vector<uint32_t>{0, 1024, 2048}), offsets);
}

TEST_F(ChipTest, ThePibReadIsBounded) {
  // A chip that always sends a full chunk at the offset asked for.
  plcsim::Fault endless;
  endless.replace = [](const plcsim::Frame& request, std::vector<plcsim::Frame>* answers) {
    plcsim::PlcChip chip(kChipMac);
    // The throwaway chip's PIB ends 1400 bytes past the requested offset, so a short chunk never
    // marks the end and only the size limit can stop the read.
    chip.pib.assign(powerline::HpavLe32(request.data() + 39) + 1400, 0x5a);
    for (const auto& a : chip.Handle(request.data(), request.size())) answers->push_back(a.frame);
    return true;
  };
  m_chip.SetStandingFault(0xA0B0, endless);
  CIntellonData data;
  TraceCapture trace;
  m_device.GetPIBContent(1, data);
  // The limit is checked between chunks, so the read may overshoot by at most one. With 65536
  // bytes as the limit, 47 chunks of 1400 give 65800.
  EXPECT_LE(data.Size(), CIntellonDevice::kMaxPibSize + 1400);
  EXPECT_GE(data.Size(), CIntellonDevice::kMaxPibSize);
  EXPECT_TRUE(trace.Contains("PIB longer than 65536 bytes, read stopped"));

  // An INT6400 that sends empty chunks before its total is reached.
  m_chip.ClearFaults();
  plcsim::Frame pib = Pattern(100);
  powerline::HpavPut16(pib.data() + 4, 5000);
  m_chip.pib = pib;
  plcsim::Fault empty;
  // Only the answer for offset 0 is emptied.
  empty.corrupt = [](plcsim::Frame& f) {
    if (powerline::HpavLe32(f.data() + 28) != 0) return;
    f[26] = 0;  // no data, checksum of nothing
    f[27] = 0;
    powerline::HpavPut32(f.data() + 32, 0xffffffff);
  };
  m_chip.SetStandingFault(0xA024, empty);
  const size_t before = m_chip.Requests().size();
  CIntellonData int6400;
  m_device.GetPIBContent(0, int6400);
  // An empty chunk does not move the offset forward, so asking again would repeat the same request
  // without end; the read has to give up after the first one.
  EXPECT_EQ(1u, m_chip.Requests().size() - before);
  EXPECT_EQ(0u, int6400.Size());
}

TEST_F(ChipTest, APibReadThatFailsLeavesWhatItHad) {
  m_chip.pib = Pattern(5000);
  // A default Fault changes nothing. Two of them let the first two chunks through, so that the
  // drop hits the third request.
  m_chip.QueueFault(plcsim::Fault());
  m_chip.QueueFault(plcsim::Fault());
  // The fixture's connection mode 1 matters here: in mode 2 the engine would repeat the lost
  // request and the read would go on.
  m_chip.QueueFault(Drop());
  CIntellonData data;
  TraceCapture trace;
  m_device.GetPIBContent(1, data);
  EXPECT_EQ(2800u, data.Size());
  EXPECT_TRUE(trace.Contains("CIntellonDevice::GetPIBContent: Get PIB Content Failed"));
  EXPECT_FALSE(trace.Contains("PIB loaded"));

  // An answer for another offset ends the read after the log.
  plcsim::Fault moved;
  // Overwrites the offset field of the second answer, so its data no longer belongs at 1400 and is
  // not added. Unlike a failed request, this still ends with the "loaded" line.
  moved.corrupt = [](plcsim::Frame& f) { powerline::HpavPut32(f.data() + 43, 7); };
  m_chip.QueueFault(plcsim::Fault());
  m_chip.QueueFault(moved);
  CIntellonData again;
  TraceCapture trace2;
  m_device.GetPIBContent(1, again);
  EXPECT_EQ(1400u, again.Size());
  EXPECT_TRUE(trace2.Contains("PIB file content: data offset 7"));
  EXPECT_TRUE(trace2.Contains("Powerline device's PIB loaded (1400 bytes)"));
}

TEST_F(ChipTest, ReprogrammingStopsTheWatchdogAndRunsTheScriptLine) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "killall -9 zel_linux_arm; prog_intellon.sh 0 all"},
      {1, "killall -9 zel_linux_arm; prog_qualcomm.sh all"},
  };
  for (const auto& [chipset, line] : cases) {
    SCOPED_TRACE(line);
    // Clears the log and the events, so each case is compared with its own command and calls only.
    Write("/var/log/commands.log", "");
    m_events.clear();
    m_device.ReprogramDevice(chipset, 0);
    EXPECT_EQ(line + "\n", Read("/var/log/commands.log"));
    // The order matters: the watchdog has to be stopped before the reprogramming, and the
    // follow-up service comes last.
    EXPECT_EQ((std::vector<std::string>{"watchdog stopped", "after reprogram"}), m_events);
  }
  EXPECT_EQ("killall -9 zel_linux_arm; prog_intellon.sh 12 all",
            platform::RenderCommand(platform::PowerlineReprogramCommand(0, 12)));
  // An unknown chipset or a negative number gives an invalid command rather than a script line
  // with a bad argument.
  EXPECT_EQ(platform::CommandKind::kInvalid, platform::PowerlineReprogramCommand(2, 0).kind);
  EXPECT_EQ(platform::CommandKind::kInvalid, platform::PowerlineReprogramCommand(0, -1).kind);
}

}  // namespace
