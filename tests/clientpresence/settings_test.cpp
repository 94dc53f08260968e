/*
 * Builds presence settings from a config singleton and checks the copied user id, the board type
 * and both mute callbacks. The eth0 address file is written under a simulated root before the
 * config is created.
 */
#include <gtest/gtest.h>

#include "clientpresence/zelclientpresence.h"
#include "core/config/zelconfig.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"

namespace {

class StationSettingsTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    BoardIdentity::ResetForTests();
  }
  void TearDown() override { BoardIdentity::ResetForTests(); }
};

TEST_F(StationSettingsTest, FromConfigReadsTheStationsIdentityAndProgramSettings) {
  LocalSingleton<ZELConfig> config;
  const StationPresenceSettings settings = StationPresenceSettings::FromConfig(*config);
  EXPECT_EQ(settings.userId, config->GetUserId());
  EXPECT_NE(settings.userId, 0u);
  EXPECT_EQ(settings.boardType, static_cast<uint32_t>(BoardIdentity::GetBoardType()));
  // Calling an empty std::function throws, so both callbacks are asserted before pgmMute is called
  // below.
  ASSERT_TRUE(settings.pgmMute && settings.saPgmOutputDisabled);
  EXPECT_TRUE(settings.pgmMute());  // the module-port default
}

}  // namespace
