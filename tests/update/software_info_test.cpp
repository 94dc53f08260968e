// Local image checks against images made by mkimage, and the identity of
// root file-system images read from gzip headers that gzip itself wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/checker.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"
#include "twfc/boardidentity.h"
#include "update/softwareinfo.h"

namespace {

// Every test here needs mkimage on the build machine; without it SetUp skips the test body.
// BoardIdentity is reset on both sides of a test because its state outlives a fixture object, so
// one test's identity can't reach the next.
class SoftwareInfoTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    BoardIdentity::ResetForTests();
    std::string probe;
    if (RunChecker({"mkimage", "-V"}, &probe) != 0) GTEST_SKIP() << "mkimage (u-boot-tools) is not installed";
  }
  void TearDown() override { BoardIdentity::ResetForTests(); }

  // Writes a data file of n bytes and returns its board path.
  std::string Data(const std::string& name, size_t n, char seed = 'a') {
    std::string bytes(n, '\0');
    // The product is taken modulo 26 before the seed is added, so with 'a' the bytes stay
    // lower-case letters: a, h, o, v, c and so on. 7 and 26 share no factor, so all 26 letters
    // appear before the pattern repeats. Files with the same seed share their beginning, whatever
    // their names.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 26);
    Write("/tmp/" + name, bytes);
    return "/tmp/" + name;
  }
  // mkimage of the given type over the data files (":"-joined for "multi").
  std::string MakeImage(const std::string& out, const std::string& type, const std::string& name,
                        const std::vector<std::string>& parts) {
    std::string list;
    // mkimage runs outside the simulated root, so board paths are turned into real ones with Path.
    // The order of the parts here is their order in the image.
    for (const auto& p : parts) list += (list.empty() ? "" : ":") + Path(p);
    std::string output;
    EXPECT_EQ(0, RunChecker({"mkimage", "-A", "arm", "-O", "linux", "-T", type, "-C", "none", "-a", "0", "-e", "0",
                             "-n", name, "-d", list, Path(out)},
                            &output))
        << output;
    return out;
  }
  // Flipping one bit makes the byte differ from what it was, whatever its value. The offset must
  // lie inside the file: past the end the read fails, and the failed stream then writes nothing.
  void FlipByte(const std::string& boardPath, long offset) {
    std::fstream f(Path(boardPath), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.get(c);
    // The read moved the position on by one, so it is set back to overwrite the same byte.
    f.seekp(offset);
    f.put(static_cast<char>(c ^ 0x20));
  }
};

TEST_F(SoftwareInfoTest, AGoodImagePassesAndGivesItsNameAndSize) {
  const std::string image = MakeImage("/tmp/ms.img", "kernel", "zel-4.5.47.0", {Data("k", 10000)});
  CSoftwareInfo info(image, "", false, false);
  EXPECT_TRUE(info.m_local);
  EXPECT_TRUE(info.m_valid);
  EXPECT_EQ("zel-4.5.47.0", info.m_version);
  // The size counts the 64-byte header as well as the data.
  EXPECT_EQ(10000u + 64u, info.m_size);

  // Giving a file name as second argument must not replace the version read from the image header.
  CSoftwareInfo named(image, "ms.twb", false, false);
  EXPECT_TRUE(named.m_valid);
  EXPECT_EQ("zel-4.5.47.0", named.m_version);
}

TEST_F(SoftwareInfoTest, AHostListEntryIsValidWithItsVersionAndReadsNoFile) {
  CSoftwareInfo entry("zel-4.5.48.0.twb", "zel-4.5.48.0", true, false);
  EXPECT_TRUE(entry.m_valid);
  EXPECT_FALSE(entry.m_local);
  EXPECT_TRUE(entry.m_compatible);
  EXPECT_EQ("zel-4.5.48.0", entry.m_version);
  EXPECT_EQ(0u, entry.m_size);
}

TEST_F(SoftwareInfoTest, EveryHeaderByteButTheCrcFieldIsCovered) {
  const std::string image = MakeImage("/tmp/h.img", "kernel", "zel-4.5.47.0", {Data("h", 100)});
  const std::string good = Read(image);
  for (long offset = 0; offset < 64; ++offset) {
    // Bytes 4 to 7 hold the header CRC itself, which is calculated with that field set to zero.
    if (offset >= 4 && offset < 8) continue;
    // The good image is put back each round, so that exactly one byte is wrong and earlier flips
    // don't add up.
    Write(image, good);
    FlipByte(image, offset);
    TraceCapture trace;
    // With only the header checked, a failure can't come from the data CRC.
    CSoftwareInfo info(image, "", false, true);
    EXPECT_FALSE(info.m_valid) << offset;
    EXPECT_EQ("Unknown Version", info.m_version);
    EXPECT_TRUE(trace.Contains("CSoftwareInfo::CheckHeaderCrc() - BAD CRC (exp ")) << offset;
    EXPECT_TRUE(trace.Contains("image_check_dcrc() - Header CRC Failed")) << offset;
  }
}

TEST_F(SoftwareInfoTest, DataFaultsAreFoundUnlessOnlyTheHeaderIsChecked) {
  const std::string image = MakeImage("/tmp/d.img", "kernel", "zel-4.5.47.0", {Data("d", 20000)});
  // The offset skips the 64 header bytes, so the flip lands in the data and the header stays
  // valid.
  FlipByte(image, 64 + 12345);
  {
    TraceCapture trace;
    EXPECT_FALSE(CSoftwareInfo(image, "", false, false).m_valid);
    EXPECT_TRUE(trace.Contains("Data CRC Failed Exp "));
  }
  EXPECT_TRUE(CSoftwareInfo(image, "", false, true).m_valid);

  // A cut-off image is read to its end and fails.
  const std::string whole = MakeImage("/tmp/c.img", "kernel", "zel-4.5.47.0", {Data("c", 20000)});
  // The header still promises 20000 bytes but 9000 remain. After one full block of 8192, 20000 -
  // 8192 = 11808 are still expected, and the next block finds only 808; those are the numbers in
  // the trace line below.
  Write(whole, Read(whole).substr(0, 64 + 9000));
  TraceCapture trace;
  EXPECT_FALSE(CSoftwareInfo(whole, "", false, false).m_valid);
  EXPECT_TRUE(trace.Contains("Failed to Read when Validating Contents 11808 8192"));

  // Even when its header's data CRC is the CRC of the bytes that are there.
  std::string crafted;
  // The data is 256 * 35 = 8960 bytes while the header claims 20000. Both CRCs match, so only
  // noticing the missing bytes can reject this image. The header CRC is worked out over a zero
  // field and then put in its place.
  ASSERT_EQ(0, RunChecker({"python3", "-c",
                           "import struct,sys,zlib\n"
                           "d=bytes(range(256))*35\n"
                           "h=struct.pack('>7I4B32s',0x27051956,0,0,20000,0,0,zlib.crc32(d),5,2,2,0,b'zel-4.5.47.0')\n"
                           "h=h[:4]+struct.pack('>I',zlib.crc32(h))+h[8:]\n"
                           "sys.stdout.buffer.write(h+d)"},
                          &crafted));
  Write("/tmp/crafted.img", crafted);
  EXPECT_FALSE(CSoftwareInfo("/tmp/crafted.img", "", false, false).m_valid);
}

TEST_F(SoftwareInfoTest, MissingShortAndEmptyImagesFail) {
  struct Case {
    const char* file;
    std::string content;
    const char* line;
  };
  // mkimage refuses empty data: Python writes the header with data size 0.
  std::string empty;
  ASSERT_EQ(0, RunChecker({"python3", "-c",
                           "import struct,sys,zlib\n"
                           "h=struct.pack('>7I4B32s',0x27051956,0,0,0,0,0,0,5,2,2,0,b'zel-4.5.47.0')\n"
                           "h=h[:4]+struct.pack('>I',zlib.crc32(h))+h[8:]\n"
                           "sys.stdout.buffer.write(h)"},
                          &empty));
  // A complete header with nothing after it gets past the header checks, so the zero length is
  // what fails.
  ASSERT_EQ(64u, empty.size());
  const Case cases[] = {
      {"/tmp/none.img", "", "Failed to open file"},
      {"/tmp/short.img", std::string(63, 'x'), "Failed to read header "},
      {"/tmp/e.img", empty, "Cannot checksum data of zero length."},
  };
  for (const Case& c : cases) {
    // Empty content means the file is never created, which is how the first case gets its missing
    // file.
    if (!c.content.empty()) Write(c.file, c.content);
    TraceCapture trace;
    EXPECT_FALSE(CSoftwareInfo(c.file, "", false, false).m_valid) << c.file;
    EXPECT_TRUE(trace.Contains(c.line)) << c.file << "\n" << trace.Text();
  }
}

TEST_F(SoftwareInfoTest, RouterImagesGiveTheirPartLayout) {
  // Two parts: the size list s0, s1, 0 ends at 76.
  const std::string two = MakeImage("/tmp/oxr.twb", "multi", "oxr-2.1.0.0", {Data("p1", 1000), Data("p2", 2000)});
  CSoftwareInfo info(two, "oxr.twb", false, false);
  ASSERT_TRUE(info.m_valid);
  EXPECT_EQ(1u, info.m_routerImage);
  EXPECT_EQ("oxr-2.1.0.0", info.m_version);
  // Offset and size pairs: the list of three 4-byte sizes ends at 64 + 12 = 76, the second part
  // starts at 76 + 1000 = 1076 and ends at 3076. The absent third part has size 0 there, and the
  // last two values are also the end of the file.
  const uint32_t expected[8] = {76, 1000, 1076, 2000, 3076, 0, 3076, 3076};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], info.m_partLayout[i]) << i;
  EXPECT_EQ(0, std::memcmp(info.m_routerHeader, Read(two).data(), 64));

  // Three parts and a second header after them, which names the image.
  const std::string three =
      MakeImage("/tmp/three.img", "multi", "first", {Data("q1", 100), Data("q2", 200), Data("q3", 300)});
  // This image is 64 + 16 = 80 bytes long. Appended at 80 + 600 = 680, it ends at 760, which gives
  // the last two layout values.
  const std::string second = MakeImage("/tmp/second.img", "kernel", "zel-9.8.7.6", {Data("s", 16)});
  Write("/tmp/ms3.img", Read(three).substr(0, 80 + 600) + Read(second));
  CSoftwareInfo multi("/tmp/ms3.img", "oxr.twb", false, false);
  ASSERT_TRUE(multi.m_valid);
  EXPECT_EQ("zel-9.8.7.6", multi.m_version);
  const uint32_t layout[8] = {80, 100, 180, 200, 380, 300, 680, 760};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(layout[i], multi.m_partLayout[i]) << i;
  // Without the 16 bytes after the second header it fails.
  Write("/tmp/ms3.img", Read(three).substr(0, 80 + 600) + Read(second).substr(0, 70));
  EXPECT_FALSE(CSoftwareInfo("/tmp/ms3.img", "oxr.twb", false, false).m_valid);
}

TEST_F(SoftwareInfoTest, RootFileSystemImagesAreKnownByTheirGzipName) {
  std::string probe;
  if (RunChecker({"gzip", "--version"}, &probe) != 0) GTEST_SKIP() << "gzip is not installed";
  struct Case {
    const char* name;  // empty: gzip writes no name
    bool valid;
    const char* version;
  };
  // The file name is the test input: gzip stores it in its header, and it must read as version,
  // spaces, size. The limit is 13 * 1024 * 1024 = 13631488. A bad size still leaves the version
  // readable, while a wrong prefix or a missing size leaves it empty.
  const Case cases[] = {
      {"zel-4.5.47.0 11534336", true, "zel-4.5.47.0"},
      {"zel-4.5.47.0  100", true, "zel-4.5.47.0"},
      {"zel-4.5.47.0 13631488", false, "zel-4.5.47.0"},  // not below the bank size
      {"zel-4.5.47.0 13631487", true, "zel-4.5.47.0"},
      {"zel-4.5.47.0 12x", false, "zel-4.5.47.0"},
      {"foo-4.5.47.0 100", false, ""},
      {"zel4.5.47.0 100", false, ""},
      {"zel-4.5.47.0", false, ""},
      {"", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own directory, so the plain file can carry exactly the name under test.
    const std::string dir = "/tmp/gz" + std::to_string(n++);
    const std::string plain = dir + "/" + (c.name[0] ? c.name : "unnamed");
    Write(plain, "root file system bytes");
    std::string gz;
    std::vector<std::string> args = {"gzip", "-c"};
    // Without -n gzip would store "unnamed", and the case of a header with no name would go
    // untested.
    if (!c.name[0]) args.push_back("-n");
    args.push_back(Path(plain));
    ASSERT_EQ(0, RunChecker(args, &gz));
    Write(dir + "/image.gz", gz);
    CUBIFSSoftwareInfo info(dir + "/image.gz");
    EXPECT_EQ(c.valid, info.m_valid) << c.name;
    EXPECT_EQ(c.version, info.m_version) << c.name;
    // The file size is that of the compressed file, and is set even when the image is rejected.
    EXPECT_EQ(gz.size(), info.m_fileSize) << c.name;
  }
  EXPECT_FALSE(CUBIFSSoftwareInfo("/tmp/missing.gz").m_valid);
}

}  // namespace
