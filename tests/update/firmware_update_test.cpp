// The firmware update on the simulated board: download from the paired main
// station, the checks of the image before a byte is written, the erase,
// write and read-back of the other bank with its flag, the bounds of the
// retries, and what reaches the display and the main station.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "platform/sim/sim_runner.h"
#include "support/trace_capture.h"
#include "update/updateclientbp.h"
#include "update_fixture.h"

namespace {

using updatetest::FakeClockBoardTest;
using updatetest::FakeUpdateHost;

// Runs the update client against the board, server and host fakes of the base fixture. A test
// offers an image, calls Update and then reads the outcome from several places: the banks as
// /dev/mtd files, their flags, the log of scripts run, and the statuses and phases the host
// received.
class FirmwareUpdateTest : public FakeClockBoardTest {
 protected:
  // The second argument chooses the source: true downloads the file, false takes the image already
  // in /tmp.
  bool Update(const std::string& file = "image.ubifs.gz") { return m_client.RemoteUpdate(file, true); }
  // Compares just the leading bytes, because the bank is larger than the image.
  bool BankHolds(const std::string& mtd, const std::string& bytes) {
    return Read(mtd).compare(0, bytes.size(), bytes) == 0;
  }

  CUpdateClientBP m_client{m_host};
};

TEST_F(FirmwareUpdateTest, AnImageIsLoadedCheckedWrittenVerifiedAndMarked) {
  const Image image = MakeImage("zel-4.5.47.0");
  Offer(image.gz);
  TraceCapture trace;
  ASSERT_TRUE(Update()) << trace.Text();
  // Running from bank 1, the update goes to bank 2, which is /dev/mtd4. "0111" marks a bank as
  // written but not yet confirmed; the flag of the running bank stays "0011".
  EXPECT_TRUE(BankHolds("/dev/mtd4", image.uimage));
  EXPECT_EQ("0111", Flag(2));
  EXPECT_EQ("0011", Flag(1));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), m_host.statuses);
  // The display goes through the phases in order and ends with done.
  std::vector<int> phases;
  for (const auto& p : m_host.Phases()) {
    // Folds progress reports of one phase into a single entry: (1, 10), (1, 60), (2, 0) becomes 1,
    // 2.
    if (phases.empty() || phases.back() != p.first) phases.push_back(p.first);
  }
  EXPECT_EQ((std::vector<int>{0, 6, 1, 2, 3, 4}), phases);
  EXPECT_EQ(std::make_pair(0, 666), m_host.Phases().front());
  EXPECT_EQ(std::make_pair(4, 1), m_host.Phases().back());
  EXPECT_EQ(1, Ran("/usr/sbin/loadbanksw.sh 127.0.0.1 /tmp/image.ubifs.gz"));
  EXPECT_EQ(1, Ran("/usr/sbin/erasebank.sh 4"));
  EXPECT_EQ(1, Ran("/usr/sbin/mkvolbank.sh 1 4 1"));
  EXPECT_EQ(1, Ran("/usr/sbin/writebank.sh 1 /tmp/image.ubifs"));
}

TEST_F(FirmwareUpdateTest, FromBank2TheUpdateWritesBank1) {
  // The mirror image of the test above: bank 2 runs and is confirmed, so bank 1 in /dev/mtd3 is
  // erased, written and marked.
  Boot("p4");
  SetFlag(1, "0001");
  SetFlag(2, "0011");
  const Image image = MakeImage("zel-4.5.48.0");
  Offer(image.gz);
  ASSERT_TRUE(Update());
  EXPECT_TRUE(BankHolds("/dev/mtd3", image.uimage));
  EXPECT_EQ("0111", Flag(1));
  EXPECT_EQ(1, Ran("/usr/sbin/erasebank.sh 3"));
}

// What an earlier run left in the download folder never passes for this
// run's result.
TEST_F(FirmwareUpdateTest, StaleStatusAndImageFilesNeverReadAsSuccess) {
  // These leftovers look like a finished download, a valid image and a completed write. If the
  // client took them as its own, it would go on to the erase.
  Write("/tmp/wget_status", "image.ubifs.gz 100%\n");
  Write("/tmp/image.ubifs.gz", MakeImage("zel-4.5.47.0").gz);
  Write("/tmp/image.ubifs", MakeImage("zel-4.5.47.0").uimage);
  Write("/tmp/ubiupdatevol_status", "done\n");
  // The host offers nothing: every download fails.
  EXPECT_FALSE(Update());
  // Three requests are the limit for one update.
  EXPECT_EQ(3, m_server.Requests());
  EXPECT_EQ(0, Ran("erasebank"));
  EXPECT_EQ(std::string(kBankBytes, '\xff'), Read("/dev/mtd4"));
  EXPECT_EQ(5, m_host.statuses.back());
  // -1 stands with a failed download; a bank that cannot be written ends with -2 instead.
  EXPECT_EQ(std::make_pair(5, -1), m_host.Phases().back());
}

TEST_F(FirmwareUpdateTest, ImagesThatFailTheirChecksAreRefusedBeforeWriting) {
  const Image good = MakeImage("zel-4.5.47.0");
  std::string flippedData = good.gz;
  // One flipped bit in the middle of the compressed data.
  flippedData[flippedData.size() / 2] ^= 0x40;
  std::string badTrailer = good.gz;
  // A gzip file ends with four bytes of CRC-32 and four of length, so the sixth byte from the end
  // lies in the CRC.
  badTrailer[badTrailer.size() - 6] ^= 0x01;  // CRC-32 of the trailer
  std::string uimage = good.uimage;
  // Byte 1000 lies behind the 64-byte header, so the header's own CRC still holds. The changed
  // image is packed afresh below, which makes the gzip CRC match too and leaves the data CRC to
  // catch it.
  uimage[1000] ^= 0x01;  // data CRC of the U-Boot header no longer holds
  const Image other = MakeImage("zel-4.5.49.0");
  struct Case {
    const char* what;
    std::string gz;
    int downloads;  // a refusal that another download cannot mend is final
  };
  const Case cases[] = {
      {"damaged data", flippedData, 3},
      {"wrong trailer CRC", badTrailer, 3},
      {"truncated", good.gz.substr(0, good.gz.size() / 2), 3},
      {"uImage data CRC", Gzip("zel-4.5.47.0 " + std::to_string(uimage.size()), uimage), 3},
      {"name and image versions differ", Gzip("zel-4.5.47.0 " + std::to_string(other.uimage.size()), other.uimage), 3},
      {"size in the name is wrong", Gzip("zel-4.5.47.0 1234", good.uimage), 3},
      {"no zel name", Gzip("foo-4.5.47.0 " + std::to_string(good.uimage.size()), good.uimage), 3},
      {"prior to 3.1", MakeImage("zel-3.0.9.9").gz, 1},
      {"larger than the volume", MakeImage("zel-4.5.47.0", 1100000).gz, 1},
  };
  for (const Case& c : cases) {
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    // The server counts across all cases, so each case looks at the difference.
    const int before = m_server.Requests();
    Offer(c.gz);
    TraceCapture trace;
    EXPECT_FALSE(client.RemoteUpdate("image.ubifs.gz", true)) << c.what;
    EXPECT_EQ(c.downloads, m_server.Requests() - before) << c.what;
    EXPECT_EQ(0, Ran("erasebank")) << c.what;
    EXPECT_EQ(std::string(kFlagBytes, '\xff'), Read("/dev/mtd2")) << c.what;
    EXPECT_EQ(5, host.statuses.back()) << c.what;
    EXPECT_NE(std::string::npos, trace.Text().find("UPDATE FAILED")) << c.what;
  }
}

TEST_F(FirmwareUpdateTest, OnlyBareGzipNamesOfTheDownloadFolderAreLoaded) {
  // Covers paths that leave the folder or go below it, a wrong suffix, a name with nothing before
  // .gz, a leading dash that a script could read as an option, and a space that could split an
  // argument.
  for (const char* name : {"../etc/image.gz", "sub/image.ubifs.gz", "/etc/image.ubifs.gz", "image.bin", ".gz", "", "..",
                           "-rf.gz", "/tmp/../image.gz", "a b.gz"}) {
    EXPECT_FALSE(Update(name)) << name;
  }
  EXPECT_EQ(0, m_server.Requests());
  // An empty command log shows that the names were refused before a script was started, not by a
  // failed download.
  EXPECT_EQ("", Read("/var/log/commands.log"));
  // The software offer's form, a path straight in the folder, is the same name.
  Offer(MakeImage("zel-4.5.47.0").gz, "fw-4.5.47.gz");
  EXPECT_TRUE(Update("/tmp/fw-4.5.47.gz"));
  // The unpacked image takes the name without .gz.
  EXPECT_EQ(1, Ran("writebank.sh 1 /tmp/fw-4.5.47"));
}

// A bank that does not read back as written is erased and written again, a
// bounded number of times; then the update fails with status 5.
TEST_F(FirmwareUpdateTest, AFailingBankIsRetriedAndThenGivenUp) {
  const Image image = MakeImage("zel-4.5.47.0");
  Offer(image.gz);
  // The number in a fault says how many runs it spoils. Every attempt starts again with the erase,
  // whichever script failed, so "half 2" costs two spoiled attempts and a good one, 3 erases.
  // Three is also the limit, which is why 9 cannot succeed.
  const struct {
    const char* script;
    const char* fault;
    bool ok;
    int erases;
  } cases[] = {
      {"writebank.sh", "corrupt 1", true, 2},  {"writebank.sh", "half 2", true, 3},
      {"writebank.sh", "fail 1", true, 2},     {"erasebank.sh", "fail 2", true, 3},
      {"mkvolbank.sh", "fail 1", true, 2},     {"erasebank.sh", "half 1", true, 2},
      {"writebank.sh", "corrupt 9", false, 3}, {"erasebank.sh", "fail 9", false, 3},
  };
  for (const auto& c : cases) {
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    // Emptied so that the erases counted below belong to this case.
    Write("/var/log/commands.log", "");
    Write("/run/sim-faults/" + std::string(c.script), c.fault);
    // A successful case leaves "0111" behind; without this reset the check below could pass on the
    // old flag.
    SetFlag(2, "0001");
    EXPECT_EQ(c.ok, client.RemoteUpdate("image.ubifs.gz", true)) << c.script << " " << c.fault;
    EXPECT_EQ(c.erases, Ran("erasebank.sh 4")) << c.script << " " << c.fault;
    if (c.ok) {
      EXPECT_TRUE(BankHolds("/dev/mtd4", image.uimage)) << c.script << " " << c.fault;
      EXPECT_EQ("0111", Flag(2)) << c.script << " " << c.fault;
      EXPECT_EQ(4, host.statuses.back());
    } else {
      // The flag was erased before the bank was touched: never bootable.
      EXPECT_EQ(std::string(4, '\xff'), Flag(2)) << c.script << " " << c.fault;
      EXPECT_EQ(5, host.statuses.back());
      EXPECT_EQ(std::make_pair(5, -2), host.Phases().back());
    }
    // A fault such as "corrupt 9" is not used up after three attempts and would spoil the next
    // case with the same script.
    std::filesystem::remove(Path("/run/sim-faults/" + std::string(c.script)));
  }
}

TEST_F(FirmwareUpdateTest, ADowngradeDeletesTheConfigurationOnlyOnceTheBankIsVerified) {
  Write("/mnt/flash/zel.ini", "[General]\n");
  Write("/mnt/flash/roles/1.json", "{}");
  Write("/mnt/flash/keysets.json", "{}");
  Write("/mnt/flash/.headset", "1");
  Offer(MakeImage("zel-4.4.50.0").gz);
  Fault("writebank.sh", "corrupt 9");
  EXPECT_FALSE(Update());
  // After the failed write the station still runs the old firmware, which needs its configuration.
  EXPECT_TRUE(Exists("/mnt/flash/zel.ini"));
  EXPECT_TRUE(Exists("/mnt/flash/keysets.json"));
  Fault("writebank.sh", "");
  ASSERT_TRUE(Update());
  EXPECT_FALSE(Exists("/mnt/flash/zel.ini"));
  EXPECT_FALSE(Exists("/mnt/flash/roles"));
  EXPECT_FALSE(Exists("/mnt/flash/keysets.json"));
  // The deletion is selective: files other than the configuration stay in /mnt/flash.
  EXPECT_TRUE(Exists("/mnt/flash/.headset"));
  // Same major and minor: nothing deleted.
  Write("/mnt/flash/zel.ini", "[General]\n");
  SetFlag(2, "0001");
  Offer(MakeImage("zel-4.5.10.0").gz);
  ASSERT_TRUE(Update());
  EXPECT_TRUE(Exists("/mnt/flash/zel.ini"));
}

TEST_F(FirmwareUpdateTest, ASecondUpdateWhileOneRunsIsRefused) {
  Offer(MakeImage("zel-4.5.47.0").gz);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the first update inside its download: entered tells the test that it got there, released
  // keeps it there until the second attempt has been checked.
  platform::sim::RegisterEmulation("/usr/sbin/loadbanksw.sh", [&](const platform::Command&) {
    entered.set_value();
    released.wait();
    return platform::CommandResult();
  });
  std::thread first([&] { EXPECT_FALSE(Update()); });
  // Without this wait the second call could come first and run as the real update.
  entered.get_future().wait();
  TraceCapture trace;
  EXPECT_TRUE(m_client.IsUpdating());
  EXPECT_FALSE(Update());
  EXPECT_NE(std::string::npos, trace.Text().find("an update is already running"));
  // Swapped before the release, because the first update tries its download again. The blocking
  // version would then call entered.set_value() a second time, which throws; this one simply fails
  // and lets the update end.
  platform::sim::RegisterEmulation("/usr/sbin/loadbanksw.sh", [](const platform::Command&) {
    platform::CommandResult refused;
    refused.status = 1;
    return refused;
  });
  release.set_value();
  first.join();
  // The failed update must give up its claim too, or no later one could start.
  EXPECT_FALSE(m_client.IsUpdating());
  platform::sim::RegisterEmulation("/usr/sbin/loadbanksw.sh", nullptr);
}

TEST_F(FirmwareUpdateTest, NoUpdateBeforeTheRunningBankIsConfirmed) {
  // "0111" on the running bank means it is still on trial. The other bank is then the one to fall
  // back to, so the update is refused before the first request.
  SetFlag(1, "0111");
  Offer(MakeImage("zel-4.5.47.0").gz);
  TraceCapture trace;
  EXPECT_FALSE(Update());
  EXPECT_NE(std::string::npos, trace.Text().find("the running bank is not confirmed yet"));
  EXPECT_EQ(0, m_server.Requests());
  EXPECT_EQ(5, m_host.statuses.back());
}

TEST_F(FirmwareUpdateTest, WithoutAPairedMainStationNothingIsLoaded) {
  for (const char* address : {"", "0.0.0.0", "example.com", "127.0.0.1; reboot"}) {
    m_host.masterIp = address;
    EXPECT_FALSE(Update()) << address;
  }
  EXPECT_EQ(0, Ran("loadbanksw"));
}

TEST_F(FirmwareUpdateTest, AnImageFromUsbIsWrittenAsItIs) {
  const Image image = MakeImage("zel-4.5.47.0");
  Write("/tmp/image.ubifs", image.uimage);
  // Without a download the name is not used; the image is taken from /tmp/image.ubifs.
  ASSERT_TRUE(m_client.RemoteUpdate("ignored", false));
  EXPECT_EQ(0, Ran("loadbanksw"));
  EXPECT_TRUE(BankHolds("/dev/mtd4", image.uimage));
  // A local file that is no image with a sound header is not written.
  SetFlag(2, "0001");
  // A thousand x bytes do not start with the U-Boot magic number, so the header check fails.
  Write("/tmp/image.ubifs", std::string(1000, 'x'));
  EXPECT_FALSE(m_client.RemoteUpdate("ignored", false));
}

// The host's update status is best effort: a host that refuses it, or one
// whose SOAP address is unknown, changes nothing of the update.
TEST_F(FirmwareUpdateTest, StatusReportsThatFailChangeNothing) {
  const Image image = MakeImage("zel-4.5.47.0");
  Offer(image.gz);
  // The last column is how many statuses reach the host. A host answering 500 still receives all
  // four, which shows that a refusal does not stop later reports; with no address none is sent.
  const struct {
    const char* soap;
    int result;
    const char* line;
    size_t reported;
  } cases[] = {
      {"127.0.0.1:8080", 500, "SetUpdateStatus() - failed, result = 500", 4},
      {"", 0, "SetUpdateStatus() - failed, ResolveMasterConnectionString() failed.", 0},
  };
  for (const auto& c : cases) {
    // Puts the flag back so that "0111" below proves a write in this pass.
    SetFlag(2, "0001");
    FakeUpdateHost host;
    host.masterOxp = c.soap;
    host.statusResult = c.result;
    CUpdateClientBP client(host);
    TraceCapture trace;
    ASSERT_TRUE(client.RemoteUpdate("image.ubifs.gz", true)) << c.line;
    EXPECT_TRUE(BankHolds("/dev/mtd4", image.uimage)) << c.line;
    EXPECT_EQ("0111", Flag(2)) << c.line;
    EXPECT_EQ(c.reported, host.statuses.size()) << c.line;
    EXPECT_TRUE(trace.Contains(c.line)) << c.line;
  }
}

TEST(UpdateProgress, PercentagesAreReadFromTheStatusTexts) {
  // The download results match the three characters before the percent sign: "100%" gives 100 and
  // "45 %" gives 45, but "100 %" leaves "00 " and so 0, and "5%" has too few characters. The erase
  // column needs the spaced form with "complete" and reads the whole number, 100 included. Text
  // without a number gives 0 in both.
  const struct {
    const char* text;
    int download;
    int erase;
  } cases[] = {
      {"image.ubifs.gz  45%\n", 45, 0},
      {"x 100%", 100, 0},
      {"5%", 0, 0},
      {"abc%", 0, 0},
      {"", 0, 0},
      {"ubiformat: formatting eraseblock 12 -- 45 % complete", 45, 45},
      {"ubiformat: formatting eraseblock 99 -- 100 % complete", 0, 100},
      {"ubiformat: formatting eraseblock 1 --", 0, 0},
      {"formatting -- xx % complete", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.download, CUpdateClientBP::ParseDownloadPercent(c.text)) << c.text;
    EXPECT_EQ(c.erase, CUpdateClientBP::ParseErasePercent(c.text)) << c.text;
  }
}

TEST_F(FirmwareUpdateTest, VerifyBlockFileComparesTheFirstBytesAndShowsProgress) {
  const std::string a(300000, 'a');
  // The size limits the comparison, so the extra "tail" does not matter. Differences in the first
  // and the last byte are both found, a file that ends early counts as different, and a size of 0
  // counts as equal.
  const struct {
    std::string b;
    uint64_t size;
    bool same;
  } cases[] = {
      {a + "tail", a.size(), true},
      {a.substr(0, a.size() - 1) + "b", a.size(), false},
      {"b" + a.substr(1), a.size(), false},
      {a.substr(0, 1000), a.size(), false},  // shorter
      {a, 0, true},
  };
  for (const auto& c : cases) {
    Write("/tmp/a", a);
    Write("/tmp/b", c.b);
    FakeUpdateHost host;
    CUpdateClientBP client(host);
    // Opened afresh for each case, so both files are read from their start.
    const int fa = ::open(Path("/tmp/a").c_str(), O_RDONLY);
    const int fb = ::open(Path("/tmp/b").c_str(), O_RDONLY);
    EXPECT_EQ(c.same, client.VerifyBlockFile(fa, fb, c.size, true)) << c.b.size();
    ::close(fa);
    ::close(fb);
    const auto phases = host.Phases();
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(std::make_pair(3, 0), phases.front());
    // Progress ends at 100 whatever the result, even after an early difference or with nothing to
    // compare.
    EXPECT_EQ(std::make_pair(3, 100), phases.back());
    // The shown percentage may repeat but must not go back.
    for (size_t i = 1; i < phases.size(); ++i) EXPECT_LE(phases[i - 1].second, phases[i].second);
  }
}

}  // namespace
