// The PIB container walk, the AR7420 fields, and the update decision
// against the simulated chip and the board root's reference file.
#include "powerline/pib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "device_fixture.h"
#include "plcsim/pibgen.h"
#include "powerline/hpav.h"

using namespace powerline_test;

namespace {

constexpr const char* kStationChip = "00:b0:52:12:34:56";

std::vector<uint8_t> Container(const plcsim::PibFields& f = plcsim::PibFields()) { return plcsim::MakePibContainer(f); }

// Returns only the result code of Open: 0 for an accepted container, and a nonzero code that
// depends on the kind of refusal. The parsed state is dropped, so tests that need lengths or
// offsets call Open themselves.
int OpenBytes(const std::vector<uint8_t>& c) {
  PIBVer4_3::PibState state;
  return PIBVer4_3::Open(c.data(), c.size(), &state);
}

// Gives the start of the PIB image inside the container, so an index such as 244 or 640 counts
// from the image, while a plain index into the vector counts from the first header. The pointer
// goes stale once the vector is resized.
uint8_t* Pib(std::vector<uint8_t>& c) { return c.data() + plcsim::PibOffsetInContainer(); }

void Put32(std::vector<uint8_t>& c, size_t at, uint32_t v) { powerline::HpavPut32(c.data() + at, v); }

// The board root's reference files are the generator's reference PIB.
TEST(PibContainer, ShippedReferenceFilesAreTheGeneratorsAndOpen) {
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  ASSERT_NE(nullptr, source) << "ZEL_SOURCE_DIR names the source tree";
  for (const char* path :
       {"/src/powerline/files/usr/sbin/ar7420/ar7420.pib", "/src/powerline/files/usr/sbin/int6400/int6400.pib"}) {
    CIntellonData file;
    ASSERT_TRUE(file.ReadFromFile(std::string(source) + path)) << path;
    EXPECT_EQ(plcsim::MakeReferencePib(), file.Bytes()) << path;
  }
}

TEST(PibContainer, GeneratedContainerOpensAndVersionIsThe14Library) {
  EXPECT_EQ(0x0401, PIBVer4_3::GetApiVersion());
  std::vector<uint8_t> c = Container();
  PIBVer4_3::PibState state;
  // An ASSERT, because the checks of the state below mean something only after Open has accepted
  // the container and filled it in.
  ASSERT_EQ(0, PIBVer4_3::Open(c.data(), c.size(), &state));
  EXPECT_TRUE(state.valid);
  EXPECT_EQ(8660, state.length);
  EXPECT_EQ(1, state.major);
  EXPECT_EQ(4, state.minor);
  EXPECT_EQ(plcsim::PibOffsetInContainer(), state.offset);
}

// Each fault is refused (never followed past the buffer, never looped).
TEST(PibContainer, BrokenChainsRecordsAndFieldsAreRefused) {
  // One fault, applied to a fresh container. With fixChecksums the sums are redone after the
  // change, so that Open gets past them and has to notice the fault itself. The exact code is
  // compared, since a refusal for the wrong reason would hide a lost check.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool fixChecksums;
    int expected;
  };
  // The header of the PIB image sits directly in front of it, so stepping back by the header size
  // finds it. Offsets added to pibHeader are fields of that header, not of the image.
  const size_t pibHeader = plcsim::PibOffsetInContainer() - PIBVer4_3::kHeaderSize;
  // Position 28 of a header links to the next one. 0xFFFFFFFF there ends the chain, so the walk
  // finishes without a PIB and gives 5, while 0xFFFFFF00 is taken as a position outside the buffer
  // and gives 2. Values near the top of 32 bits also catch bounds checks that add in 32 bits:
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 and would look small enough.
  const std::vector<Case> cases = {
      {"byte of an image without its checksum", [](std::vector<uint8_t>& c) { Pib(c)[4000] ^= 1; }, false, 2},
      {"header checksum", [](std::vector<uint8_t>& c) { c[0] ^= 1; }, false, 2},
      {"chain loops on itself", [&](std::vector<uint8_t>& c) { Put32(c, pibHeader + 28, uint32_t(pibHeader)); }, true,
       2},
      {"chain loops back to the start", [&](std::vector<uint8_t>& c) { Put32(c, pibHeader + 28, 0); }, true, 2},
      {"next header past the end", [](std::vector<uint8_t>& c) { Put32(c, 28, 0xFFFFFF00u); }, true, 2},
      {"next header straddles the end", [](std::vector<uint8_t>& c) { Put32(c, 28, uint32_t(c.size() - 40)); }, true,
       2},
      {"image past the end", [&](std::vector<uint8_t>& c) { Put32(c, pibHeader + 16, 0xFFFFFFF0u); }, true, 2},
      {"image offset not a multiple of 4", [&](std::vector<uint8_t>& c) { Put32(c, pibHeader + 8, 313); }, true, 2},
      {"record longer than its image", [](std::vector<uint8_t>& c) { Put32(c, 96 + 4, 0xFFFFFFF0u); }, true, 2},
      {"version record missing", [](std::vector<uint8_t>& c) { Put32(c, 96 + 12, 9); }, true, 4},
      {"version 1.3", [](std::vector<uint8_t>& c) { c[96 + 20] = 3; }, true, 3},
      {"no PIB image", [](std::vector<uint8_t>& c) { Put32(c, 28, 0xFFFFFFFFu); }, true, 5},
      {"multicast MAC", [](std::vector<uint8_t>& c) { Pib(c)[12] = 1; }, true, 2},
      {"CCo selection 5", [](std::vector<uint8_t>& c) { Pib(c)[244] = 5; }, true, 2},
      {"byte 245 is 3", [](std::vector<uint8_t>& c) { Pib(c)[245] = 3; }, true, 2},
      {"byte 254 bits 6..7", [](std::vector<uint8_t>& c) { Pib(c)[254] = 0x40; }, true, 2},
      {"byte 254 bits 4..5 are 2", [](std::vector<uint8_t>& c) { Pib(c)[254] = 0x20; }, true, 2},
      {"MDU role 2 with MDU on", [](std::vector<uint8_t>& c) { Pib(c)[257] = 2; }, true, 2},
      {"byte 265 is 255", [](std::vector<uint8_t>& c) { Pib(c)[265] = 255; }, true, 2},
      {"byte 266 is 4", [](std::vector<uint8_t>& c) { Pib(c)[266] = 4; }, true, 2},
      {"mode 0 with bytes in 268..283",
       [](std::vector<uint8_t>& c) {
         // Byte 266 has to be 0 here, because the fault is the combination: with this mode the
         // bytes 268..283 must be clear, and 275 lies among them.
         Pib(c)[266] = 0;
         Pib(c)[275] = 1;
       },
       true, 2},
      {"mode 0 with byte 267 at 1",
       [](std::vector<uint8_t>& c) {
         // Again a fault only together with mode 0; byte 267 is checked apart from the range
         // 268..283.
         Pib(c)[266] = 0;
         Pib(c)[267] = 1;
       },
       true, 2},
      {"292..307 without a zero byte", [](std::vector<uint8_t>& c) { std::memset(Pib(c) + 292, 'x', 16); }, true, 2},
      {"table of 33 entries", [](std::vector<uint8_t>& c) { Pib(c)[640] = 33; }, true, 2},
      {"table entry byte 4 is 2",
       [](std::vector<uint8_t>& c) {
         // The count at 640 is raised to 2 so that the second entry belongs to the table. Entries
         // are 5 bytes long and start at 641, so byte 4 of the second one is at 641 + 5 + 4 = 650.
         Pib(c)[640] = 2;
         Pib(c)[641 + 5 + 4] = 2;
       },
       true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new container, so that no fault carries over into the next one.
    std::vector<uint8_t> bytes = Container();
    c.change(bytes);
    // This must follow the change, or Open would stop at a stale sum. The looping chains pass
    // through here too, so the walk in UpdateChecksums has to end on them just as the one in Open
    // does.
    if (c.fixChecksums) PIBVer4_3::UpdateChecksums(bytes.data(), bytes.size());
    EXPECT_EQ(c.expected, OpenBytes(bytes));
  }
  plcsim::PibFields shorter;
  // Four bytes less than the 8660 that Open accepts above. The generator builds the container
  // around this length, and the refusal has its own code, 7, instead of the 2 of a damaged chain.
  shorter.pibLength = 8656;
  EXPECT_EQ(7, OpenBytes(Container(shorter)));
  // A table at its bound and mode 0 with its bytes clear are fine.
  std::vector<uint8_t> fine = Container();
  // 32 is the largest count accepted; the case with 33 above is the first one refused.
  Pib(fine)[640] = 32;
  Pib(fine)[266] = 0;
  PIBVer4_3::UpdateChecksums(fine.data(), fine.size());
  EXPECT_EQ(0, OpenBytes(fine));
  // Any prefix of a container is refused without reading past it.
  const std::vector<uint8_t> whole = Container();
  // The lengths cover an empty buffer, both sides of the position 96 where the first image starts,
  // a cut further in, and a container that lacks just its last four bytes. For length 0 the data
  // pointer may be null, so the size has to be checked before the first read. Only a nonzero code
  // is asked for, because the reason differs with the cut.
  for (size_t n : {size_t{0}, size_t{95}, size_t{96}, size_t{200}, whole.size() - 4}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    EXPECT_NE(0, OpenBytes(cut)) << n;
  }
}

TEST(PibContainer, SettersCheckTheirValuesAndKeepTheChainSound) {
  CPIBAPI_ar7420 api;
  std::vector<uint8_t> c = Container();
  // Opening comes first: the setters work on the container this object has opened, and the end of
  // this test shows that they refuse one that did not open.
  ASSERT_EQ(0, api.Open(c));
  // In order: the placeholder address that the update test below uses as well, an address with the
  // group bit (lowest bit of the first byte) set, the all-zero address and the broadcast address.
  const uint8_t refused[][6] = {{0x00, 0xB0, 0x52, 0x00, 0x00, 0x02},
                                {0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
                                {0, 0, 0, 0, 0, 0},
                                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& mac : refused) EXPECT_EQ(8, api.SetMacAddress(c, mac));
  // Role 2 and SNID 16 are refused with the same code as the addresses; 1 and 9 are accepted
  // below.
  EXPECT_EQ(8, api.SetMduRole(c, 2));
  EXPECT_EQ(8, api.SetMduStaticSnid(c, 1, 16));
  const uint8_t mac[6] = {0x00, 0xB0, 0x52, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(0, api.SetMacAddress(c, mac));
  EXPECT_EQ(0, api.SetMduRole(c, 1));
  EXPECT_EQ(0, api.SetUnicastPriority(c, 1));
  EXPECT_EQ(0, api.SetMduStaticSnid(c, 1, 9));
  EXPECT_EQ(0, api.SetCcoSelection(c, 1));
  EXPECT_EQ(0, api.SetUserHfid(c));
  // No UpdateChecksums call stands between the setters and this check, so the setters themselves
  // must leave the sums matching. OpenBytes then repeats the check of the fields on the changed
  // bytes.
  EXPECT_EQ(0, PIBVer4_3::CheckImageChain(c.data(), c.size()));
  EXPECT_EQ(0, OpenBytes(c));
  std::ostringstream dump;
  api.Dump(dump, c);
  EXPECT_EQ(
      "\nMAC(00:b0:52:aa:bb:cc)\nMDURole(MASTER)\nPriority(UNICAST=2, MULTICAST=2, IGMP_MLD=3, AV_STREAM=3)"
      "\nPriorityTTL_us(CA0=2000000, CA1=2000001, CA2=2000002, CA3=2000003, MME=2000000)\nMDUStaticSNID(9)"
      "\nCCoSelection(ALWAYS)\nHFID_User(1.1.2.1385-01_twr_1_tb330)\nAPI version(1-4-0)\nPIB version(1-4-0)"
      "\nSize(8660/16384)",
      dump.str());
  // A setter on a container that did not open writes nothing.
  CPIBAPI_ar7420 closed;
  std::vector<uint8_t> bad = Container();
  bad[0] ^= 1;
  EXPECT_NE(0, closed.Open(bad));
  // Comparing the whole container afterwards catches a write at any place, including a checksum
  // that was redone although the setter failed.
  const std::vector<uint8_t> before = bad;
  EXPECT_NE(0, closed.SetUserHfid(bad));
  EXPECT_EQ(before, bad);
}

TEST(PibContainer, DumpShowsNoRoleWithoutMduWhateverTheRoleByte) {
  plcsim::PibFields f;
  f.mduConfiguration = 0;
  // 7 is no valid role, yet the container must still open: the role byte is checked only while MDU
  // is on, as in the case with role 2 above.
  f.mduRole = 7;
  CPowerlinePIB pib(CIntellonDevice::kChipsetAr7420);
  const std::vector<uint8_t> c = Container(f);
  // The bytes have to be in place before CreateApi, which parses them.
  pib.WriteAt(0, c.data(), c.size());
  ASSERT_TRUE(pib.CreateApi());
  EXPECT_NE(std::string::npos, pib.DumpText().find("\nMDURole(N/A)\n"));
  // The same bytes under the other chipset: CreateApi fails, and DumpText then gives a fixed error
  // text instead of fields.
  CPowerlinePIB int6400(CIntellonDevice::kChipsetInt6400);
  int6400.WriteAt(0, c.data(), c.size());
  EXPECT_FALSE(int6400.CreateApi());
  EXPECT_EQ("***** PIB ERROR *****", int6400.DumpText());
}

class PibUpdateTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The socket is closed before the addresses change and opened again afterwards, so that the
    // exchange runs with the station chip's address.
    m_device.CloseSocketWithDevice();
    plcsim::ParseMac(kStationChip, m_chip.mac);
    m_device.SetMacAddresses(kHostMac, kStationChip);
    ASSERT_EQ(0, m_device.OpenSocketWithDevice());
    WriteReference(plcsim::MakeReferencePib());
    plcsim::PibFields station;
    plcsim::ParseMac(kStationChip, station.mac);
    m_chip.pib = plcsim::MakePibContainer(station);
    // Starts the log empty, so that the tests can compare its whole content.
    Write("/var/log/commands.log", "");
  }
  void WriteReference(const std::vector<uint8_t>& bytes) {
    Write("/usr/sbin/ar7420/ar7420.pib", std::string(bytes.begin(), bytes.end()));
  }
  // Compares the complete log, so a second programming run or any other command makes this false
  // too.
  bool Reprogrammed() { return Read("/var/log/commands.log") == "killall -9 zel_linux_arm; prog_qualcomm.sh all\n"; }
};

TEST_F(PibUpdateTest, ChipWithTheStationsFieldsIsUpToDate) {
  TraceCapture trace;
  // The station's address is written into the image read from the file before the fields are
  // compared, so a chip is not out of date merely for having its own address.
  m_device.UpdatePIB(0, 0, 1);
  EXPECT_TRUE(trace.Contains("PIB API created from PIB file is OK !!!"));
  EXPECT_TRUE(trace.Contains("Powerline device's PIB is already up to date (i.e. fields comparison tests passed) !!!"));
  EXPECT_TRUE(trace.Contains("--> \nMAC(00:b0:52:12:34:56)\nMDURole(SLAVE)"));
  EXPECT_EQ("", Read("/var/log/commands.log"));
  EXPECT_TRUE(m_events.empty());
}

TEST_F(PibUpdateTest, ChipThatDiffersOnlyInItsUserHfidIsReprogrammed) {
  plcsim::PibFields older;
  plcsim::ParseMac(kStationChip, older.mac);
  // The other fields equal those of the chip in SetUp, which counts as up to date, so the HFID
  // alone must decide.
  older.userHfid = "1.1.2.1385-01_twr_1_tb320";
  m_chip.pib = plcsim::MakePibContainer(older);
  TraceCapture trace;
  m_device.UpdatePIB(0, 0, 1);
  EXPECT_TRUE(trace.Contains(
      "Powerline device's PIB is not up to date according to its fields, so it needs to be updated ..."));
  EXPECT_TRUE(Reprogrammed());
  EXPECT_EQ((std::vector<std::string>{"watchdog stopped", "after reprogram"}), m_events);
}

TEST_F(PibUpdateTest, CorruptReferenceOrChipPibLeavesTheChipAlone) {
  std::vector<uint8_t> reference = plcsim::MakeReferencePib();
  // One flipped bit with the checksums left as they were, which makes the container fail to open.
  reference[plcsim::PibOffsetInContainer() + 500] ^= 0x10;
  WriteReference(reference);
  {
    TraceCapture trace;
    m_device.UpdatePIB(0, 0, 1);
    EXPECT_TRUE(trace.Contains("PIB API created from PIB file is BAD !!!"));
    EXPECT_TRUE(
        trace.Contains("The PIB file present in the ROOTFS is corrupted, so it cannot be used with the "
                       "powerline device (00:b0:52:12:34:56) !!!"));
  }
  // A bad reference file ends the update before the chip is asked for anything.
  EXPECT_TRUE(m_chip.Requests().empty());

  // The file is sound again, so this run gets as far as the chip's own PIB.
  WriteReference(plcsim::MakeReferencePib());
  m_chip.pib[plcsim::PibOffsetInContainer() + 500] ^= 0x10;
  {
    TraceCapture trace;
    m_device.UpdatePIB(0, 0, 1);
    EXPECT_TRUE(trace.Contains(
        "The PIB file retrieved from the powerline device is corrupted, so the latter cannot be updated !!!"));
  }
  EXPECT_EQ("", Read("/var/log/commands.log"));

  // The chip's own placeholder address cannot be written into the PIB.
  m_device.SetMacAddresses(kHostMac, "00:b0:52:00:00:02");
  TraceCapture trace;
  // The chip's PIB is still corrupt from the step above, yet the address failure is what gets
  // reported, so the address is written before the retrieved PIB is judged.
  m_device.UpdatePIB(0, 0, 1);
  EXPECT_TRUE(trace.Contains("Failed to update the PIB file's MAC address using the device PIB's MAC address !!!"));
  EXPECT_EQ("", Read("/var/log/commands.log"));
}

}  // namespace
