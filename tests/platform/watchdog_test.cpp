#include "platform/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/system.h"

namespace {

class SimWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetSimWatchdogForTests(); }
  void TearDown() override { platform::ResetSimWatchdogForTests(); }
  platform::ScopedFakeClock m_clock;
};

TEST_F(SimWatchdogTest, RecordsTimeoutEnableKeepAlivesAndTheMagicClose) {
  auto device = platform::CreateWatchdogDevice();
  EXPECT_FALSE(device->KeepAlive());  // not open yet
  ASSERT_TRUE(device->Open());
  EXPECT_FALSE(platform::CreateWatchdogDevice()->Open());  // one opener at a time
  int applied = 0;
  ASSERT_TRUE(device->SetTimeout(20, &applied));
  EXPECT_EQ(applied, 20);
  ASSERT_TRUE(device->SetOptions(platform::WatchdogDevice::kEnableCard));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(device->KeepAlive());
  ASSERT_TRUE(device->SetOptions(platform::WatchdogDevice::kDisableCard));
  ASSERT_TRUE(device->WriteMagic());
  device->Close();
  const platform::SimWatchdogRecord r = platform::GetSimWatchdogRecord();
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.timeoutSeconds, 20);
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.keepAlives, 3);
  EXPECT_EQ(r.closesWithMagic, 1);
  EXPECT_FALSE(r.resetPending);
}

TEST_F(SimWatchdogTest, CloseWithoutMagicArmsTheResetUntilTheDeviceIsOpenedAgain) {
  auto device = platform::CreateWatchdogDevice();
  ASSERT_TRUE(device->Open());
  device->SetTimeout(20, nullptr);
  device->SetOptions(platform::WatchdogDevice::kEnableCard);
  const int64_t closedAt = m_clock.clock().NowMicros();
  device->Close();
  platform::SimWatchdogRecord r = platform::GetSimWatchdogRecord();
  EXPECT_EQ(r.closesWithoutMagic, 1);
  EXPECT_TRUE(r.resetPending);
  EXPECT_EQ(r.resetDueMicros, closedAt + 20000000);
  m_clock.AdvanceMs(19000);
  ASSERT_TRUE(device->Open());  // its new owner feeds it: no reset
  EXPECT_FALSE(platform::GetSimWatchdogRecord().resetPending);
  m_clock.AdvanceMs(5000);
  // A disabled watchdog closed without magic does nothing.
  device->SetOptions(platform::WatchdogDevice::kDisableCard);
  device->Close();
  EXPECT_FALSE(platform::GetSimWatchdogRecord().resetPending);
}

// The simulated reset ends the process with the watchdog exit code once the
// time-out has passed on the platform clock, not before.
TEST(SimWatchdogResetTest, EndsTheProcessWhenTheTimeoutRunsOut) {
  // The platform tests are linked with the sim guards, which refuse the exec
  // that the threadsafe death-test style needs; fork alone is enough here.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        platform::ResetSimWatchdogForTests();
        platform::ScopedFakeClock clock;
        auto device = platform::CreateWatchdogDevice();
        device->Open();
        device->SetTimeout(20, nullptr);
        device->SetOptions(platform::WatchdogDevice::kEnableCard);
        device->Close();
        clock.AdvanceMs(19999);
        // A pace, not a wait for state: room for a watchdog that would fire
        // a millisecond early to end the process before "still alive"; on a
        // slow machine the check is only weaker, never wrong.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fprintf(stderr, "still alive\n");
        clock.AdvanceMs(1);
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      },
      ::testing::ExitedWithCode(platform::kSimWatchdogResetExitCode), "still alive");
}

}  // namespace
