/*
 * Checks that the adapters used by the UI read and write the station configuration itself and keep
 * no separate values. The fixture builds a configuration from the default roles in a simulated
 * root. Tests then write through an adapter and read through the configuration, or the other way
 * round.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/config/zelconfig.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"
#include "ui/keysets/keysetadapters.h"
#include "ui/paneladapters.h"

namespace {

using Presence::ConferenceKey;

// The keysets' role settings over a station configuration that starts from
// the firmware's default roles on a fresh board root.
class ZELConfigAdapter : public testsupport::SimRootTest {
 protected:
  // The roles file must be in the simulated root before SetupConfigsJSON runs. It is copied from
  // the source tree named by ZEL_SOURCE_DIR, or from the working directory when that is unset. An
  // unreadable file gives empty text and stops the set-up here.
  void SetUp() override {
    BoardIdentity::ResetForTests();
    const char* dir = std::getenv("ZEL_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/src/core/default_roles.json");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    Write("/etc/default_roles.json", text.str());
    m_config = std::make_unique<LocalSingleton<ZELConfig>>();
    (**m_config).SetupConfigsJSON();
  }
  void TearDown() override {
    m_config.reset();
    BoardIdentity::ResetForTests();
  }
  std::unique_ptr<LocalSingleton<ZELConfig>> m_config;
};

TEST_F(ZELConfigAdapter, ReadsAndWritesTheKeysetsRoleSettings) {
  ZELConfigKeysetSettings settings(**m_config);
  EXPECT_EQ(settings.GetKeysetChannelId(0).GetId(), 0u);
  EXPECT_EQ(settings.GetKeysetTalkBtnMode(0), ZEL::LATCHING);
  EXPECT_EQ(settings.GetKeysetLevel(1), 15);
  // Assigning replaces the channel list rather than adding to it: keyset 0 then holds exactly one
  // key, 11.
  settings.AssignChannelToKeyset(0, ConferenceKey(11));
  EXPECT_EQ(settings.GetKeysetChannelId(0).GetId(), 11u);
  EXPECT_EQ(settings.GetKeysetChannels(0), std::vector<ConferenceKey>{ConferenceKey(11)});
  settings.SetKeysetTalkBtnMode(1, ZEL::PERMANENT);
  EXPECT_EQ(settings.GetKeysetTalkBtnMode(1), ZEL::PERMANENT);
  settings.SetKeysetInterlockGroup(1, 0x101);  // only the low byte is a group
  EXPECT_EQ(settings.GetKeysetInterlockGroup(1), 1);
  // Read back from the configuration, not the adapter, to show that the write went through.
  settings.SetKeysetSecondaryTalkAction(0, ZEL::SECONDARY_CALL);
  EXPECT_EQ((**m_config).GetKeysetSecondaryTalkAction(0), ZEL::SECONDARY_CALL);
  EXPECT_EQ(settings.IsAllTalkBtnModeAll(), (**m_config).IsAllTalkBtnModeAll());
  EXPECT_EQ(settings.GetRmkBtnMode(), (**m_config).GetRmkBtnMode());
  EXPECT_EQ(settings.GetUserId(), (**m_config).GetUserId());
}

}  // namespace

namespace {

TEST_F(ZELConfigAdapter, TheProgramLevelAndTheCallLightReadTheStationSettings) {
  ZELConfig& config = **m_config;
  ZELConfigProgramLevelSettings program(config);
  // 15 is what the default roles yield before a write.
  EXPECT_EQ(program.GetProgramLevel(), 15);
  program.SetProgramLevel(22);
  program.SetProgramMaximumVolume(25);
  program.SetProgramMinimumVolume(3);
  EXPECT_EQ(config.GetProgramLevel(), 22);
  EXPECT_EQ(program.GetProgramMaximumVolume(), 25);
  EXPECT_EQ(program.GetProgramMinimumVolume(), 3);

  ZELConfigUsbFlasherSettings flasher(config);
  // Here the configuration is written and the adapter read, the reverse of the program level
  // above.
  config.SetKeysetUsbFlasherMode(1, ZEL::USB_FLASHER_SOLID);
  EXPECT_EQ(flasher.GetKeysetUsbFlasherMode(1), ZEL::USB_FLASHER_SOLID);
}

}  // namespace
