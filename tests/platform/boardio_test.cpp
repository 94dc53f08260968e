/*
 * Checks the simulated board files: writes through the platform must land in the files of the
 * board root and also be recorded, in order and with their time. Value files and driver records
 * share the list returned by GetSimBoardWrites, but only driver records go on to the journal in
 * /var/log. Files have to exist before they are opened, so each test creates what it needs first.
 * The last test covers the other direction, input that arrives through a FIFO.
 */
#include "platform/boardio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/clock.h"
#include "support/sim_root.h"
#include "support/wait.h"

namespace {

class SimBoardIoTest : public testsupport::SimRootTest {
 protected:
  // The list of recorded writes is shared by the whole process, and the tests check its exact
  // size, so it has to be empty at the start.
  void SetUp() override { platform::ClearSimBoardWritesForTests(); }
};

TEST_F(SimBoardIoTest, AValueFileShowsTheLastValueAndEveryWriteIsRecorded) {
  Write("/sys/class/twios/usb_flash/value", "seed text");
  platform::ScopedFakeClock clock(5000000);
  auto file = platform::OpenValueFile("/sys/class/twios/usb_flash/value", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("13", 2), 2);
  EXPECT_EQ(Read("/sys/class/twios/usb_flash/value"), "13");
  clock.AdvanceMs(250);
  // The length counts the NUL, which must reach the file as well. The times are in microseconds:
  // 5000000 plus 250 ms gives the 5250000 expected below.
  EXPECT_EQ(file->Write("0\0", 2), 2);
  EXPECT_EQ(Read("/sys/class/twios/usb_flash/value"), std::string("0\0", 2));
  const auto writes = platform::GetSimBoardWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].path, "/sys/class/twios/usb_flash/value");
  EXPECT_EQ(writes[0].bytes, "13");
  EXPECT_EQ(writes[0].micros, 5000000);
  EXPECT_EQ(writes[1].bytes, std::string("0\0", 2));
  EXPECT_EQ(writes[1].micros, 5250000);
}

TEST_F(SimBoardIoTest, MissingFilesAreNeverCreated) {
  EXPECT_FALSE(platform::OpenValueFile("/sys/class/twios/led_talk_c_red/value"));
  EXPECT_FALSE(platform::WriteDriverFile("/proc/audio/gain_values", "abcd", 4));
  EXPECT_FALSE(Exists("/sys/class/twios/led_talk_c_red/value"));
  EXPECT_FALSE(Exists("/proc/audio/gain_values"));
  // A write that found no file must leave no record either.
  EXPECT_TRUE(platform::GetSimBoardWrites().empty());
  EXPECT_FALSE(platform::OpenInputDevice("/dev/input/event1"));
}

TEST_F(SimBoardIoTest, AControlRecordReplacesItsFile) {
  // The old content is longer than the 16-byte record, so any of it left behind would show in the
  // comparison.
  Write("/proc/audio/limiter_values", std::string(84, 'x'));
  const unsigned char record[16] = {2, 0, 0, 0, 1, 0, 0, 0, 0xed, 0xff, 0xff, 0xff, 12, 0, 0, 0};
  ASSERT_TRUE(platform::WriteDriverFile("/proc/audio/limiter_values", record, sizeof(record)));
  EXPECT_EQ(Read("/proc/audio/limiter_values"), std::string(reinterpret_cast<const char*>(record), sizeof(record)));
  ASSERT_EQ(platform::GetSimBoardWrites().size(), 1u);
}

TEST_F(SimBoardIoTest, DriverRecordsGoToTheJournalInOrderAndItRollsOver) {
  Write("/proc/audio/limiter_values", "");
  Write("/sys/class/twios/usb_flash/value", "");
  platform::ScopedFakeClock clock(7000000);
  const unsigned char first[4] = {2, 0, 0xed, 0xff};
  const unsigned char second[4] = {3, 0, 0xed, 0xff};
  ASSERT_TRUE(platform::WriteDriverFile("/proc/audio/limiter_values", first, sizeof(first)));
  clock.AdvanceMs(1);
  ASSERT_TRUE(platform::WriteDriverFile("/proc/audio/limiter_values", second, sizeof(second)));
  // Value files blink for hours: they stay out of it.
  platform::OpenValueFile("/sys/class/twios/usb_flash/value")->Write("1", 1);
  EXPECT_EQ(Read("/var/log/driver-writes"),
            "7000000 /proc/audio/limiter_values 0200edff\n"
            "7001000 /proc/audio/limiter_values 0300edff\n");

  // The journal holds two hex digits per byte, so 614400 bytes become 1228800 characters, more
  // than the bound of 1048576. The roll-over comes with the next write, not with the one that
  // crosses the bound, hence the check that no ".1" file exists yet.
  const std::string big(600 * 1024, 'x');
  ASSERT_TRUE(platform::WriteDriverFile("/proc/audio/limiter_values", big.data(), big.size()));
  EXPECT_FALSE(Exists("/var/log/driver-writes.1"));
  ASSERT_TRUE(platform::WriteDriverFile("/proc/audio/limiter_values", first, sizeof(first)));
  // Past the bound the journal moves aside and starts anew.
  EXPECT_GT(Read("/var/log/driver-writes.1").size(), size_t{1} << 20);
  // The clock has not moved since the second record, so the new line carries 7001000 again.
  EXPECT_EQ(Read("/var/log/driver-writes"), "7001000 /proc/audio/limiter_values 0200edff\n");
}

TEST_F(SimBoardIoTest, TheInputFifoNeverEndsAndDeliversWhatIsPut) {
  ASSERT_EQ(::mkfifo(Path("/dev/input/event0").c_str(), 0600), 0);
  // Nobody reads yet: putting input fails at once instead of waiting.
  EXPECT_FALSE(platform::SimWriteInput("/dev/input/event0", "x", 1));
  auto device = platform::OpenInputDevice("/dev/input/event0");  // never waits for a writer
  ASSERT_TRUE(device);
  ASSERT_TRUE(platform::SimWriteInput("/dev/input/event0", "0123456789abcdef", 16));
  char buffer[32];
  // Read returns the 16 bytes at hand and does not wait to fill all 32.
  EXPECT_EQ(device->Read(buffer, sizeof(buffer)), 16);
  // The writer has gone, yet the device has a writer of its own: a read
  // waits for more instead of reporting end of file. More comes once the
  // read is seen waiting.
  const pid_t reader = CurrentThreadId();
  std::thread writer([reader] {
    // Writing only once the main thread is blocked proves that Read really waited; an earlier
    // write would let it return at once.
    WaitFor([reader] { return ThreadBlocked(reader); });
    platform::SimWriteInput("/dev/input/event0", "abc", 3);
  });
  EXPECT_EQ(device->Read(buffer, sizeof(buffer)), 3);
  // The thread must be joined before it goes out of scope, as destroying a joinable std::thread
  // ends the program.
  writer.join();
}

}  // namespace
