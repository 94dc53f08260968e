// Start-up defaults of the station file per board type and version.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/config/stationids.h"
#include "oxp/oxp_settings.h"
#include "support/regex_match.h"
#include "support/trace_capture.h"
#include "twfc/fceventmanager.h"
#include "zelconfig_fixture.h"

namespace {

// Checks what a station configuration writes into zel.ini and twm.ini at a start, depending on the
// board type and on what the files already hold. A test seeds files, a MAC address or a board type
// first, because Start() reads them while it builds the configuration. Where a file is checked,
// Stop() comes first so that pending values reach it; other tests ask the live configuration
// instead. A missing, older or current configVersion decides how much of the stored text survives.
// The table holds the connection keys and values expected on a fresh beltpack.
const char* const kConnectionKeys[][2] = {
    {"Connection/mediaServer", "10.0.0.1:6001"},
    {"Connection/loginServer", "0.0.0.0:0"},
    {"Connection/lossProtectionLevel", "0"},
    {"Connection/encryption", "0"},
    {"Connection/networkTimeout", "20"},
    {"Connection/keepAliveTime20", "4"},
    {"Connection/maxAutoReconnectTries", "-1"},
    {"Connection/autoReconnectInterval", "5000"},
    {"Connection/txPacketEnergyAlwaysNonZero", "False"},
};

TEST_F(ZelConfigTest, FirstStartOnEmptyFlashWritesTheBeltpackDefaults) {
  ASSERT_FALSE(Exists("/mnt/flash/zel.ini"));
  // The capture has to exist before Start(), since the version message is traced while the
  // configuration is being built.
  TraceCapture trace;
  Start();
  Stop();
  EXPECT_EQ(1, trace.Count("Config file Version : 4.0"));

  std::map<std::string, std::string> ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  const std::map<std::string, std::string> expected = {
      {"General/configVersion", "4.0"},     {"General/userName", "client_oxr.bpv2.55443322"},
      {"General/userId", "55443322"},       {"General/otherUserId", "5544335a"},
      {"General/mode", "iclientlocal"},     {"Settings/traceLevel", "0,1,2,3"},
      {"Settings/hs_sense_bypass", "True"}, {"Settings/useFileDefaults", "False"},
  };
  // Indexing the map gives an empty string for a key that was not written, so a missing default
  // fails here and is reported with its name.
  for (const auto& e : expected) EXPECT_EQ(e.second, ini[e.first]) << e.first;
  for (const auto& c : kConnectionKeys) EXPECT_EQ(c[1], ini[c[0]]) << c[0];
  // Nothing of the other boards' defaults, and no program identities.
  for (const char* absent : {"Settings/mainlevel", "Settings/dhcp_enabled", "General/programId"}) {
    // Uses count() because indexing would insert the key and hide whether the file had it.
    EXPECT_EQ(0u, ini.count(absent)) << absent;
  }
  EXPECT_TRUE(Exists("/mnt/flash/twm.ini"));
}

TEST_F(ZelConfigTest, UpgradeFromOlderVersionKeepsWhatWasSetAndAddsWhatIsMissing) {
  // Version 3.2 with a mixture of cases: changed values (timeout 30 against the default 20),
  // identities of a different board, and gaps such as keepAliveTime20 and hs_sense_bypass that the
  // upgrade must fill.
  Write("/mnt/flash/zel.ini",
        "[General]\nconfigVersion=3.2\nuserId=deadbeef\nuserName=client_oxr.bpv2.deadbeef\nmode=oxrouter\n"
        "[Settings]\nstationName=Stage left\ntraceLevel=1-2\n"
        "[Connection]\nnetworkTimeout=30\nmediaServer=192.0.2.7:6001\n");
  TraceCapture trace;
  Start();
  Stop();
  EXPECT_EQ(1, trace.Count("Config file Version : 4.0"));

  std::map<std::string, std::string> ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  EXPECT_EQ("4.0", ini["General/configVersion"]);
  EXPECT_EQ("30", ini["Connection/networkTimeout"]);
  EXPECT_EQ("192.0.2.7:6001", ini["Connection/mediaServer"]);
  EXPECT_EQ("4", ini["Connection/keepAliveTime20"]);
  EXPECT_EQ("True", ini["Settings/hs_sense_bypass"]);
  EXPECT_EQ("Stage left", ini["Settings/stationName"]);
  // The stored trace level stays as written, even in the dashed notation that differs from the
  // comma-separated default.
  EXPECT_EQ("1-2", ini["Settings/traceLevel"]);
  EXPECT_EQ("oxrouter", ini["General/mode"]);
  // Identities follow the board, not the file.
  EXPECT_EQ("55443322", ini["General/userId"]);
  // The file said deadbeef. Both identity keys are rewritten from the MAC address, so a file
  // copied from another station does not bring its identity along.
  EXPECT_EQ("client_oxr.bpv2.55443322", ini["General/userName"]);
}

TEST_F(ZelConfigTest, MissingVersionForcesEveryDefaultAgainButNeverTheMode) {
  // The first start and stop only produce a complete default file, which is then edited as text.
  Start();
  Stop();
  std::string text = Read("/mnt/flash/zel.ini");
  // A person removed the version and changed settings by hand.
  text.replace(text.find("configVersion=4.0\n"), 18, "");
  // The second argument is the length of the text searched for: 14 letters, the equals sign and
  // two digits make 17. If the default were no longer in the file, find() would give npos and
  // replace() would throw, so the test cannot pass on an unedited file.
  text.replace(text.find("networkTimeout=20"), 17, "networkTimeout=45");
  text.replace(text.find("traceLevel=0,1,2,3"), 18, "traceLevel=1");
  text.replace(text.find("mode=iclientlocal"), 17, "mode=custom");
  Write("/mnt/flash/zel.ini", text);

  TraceCapture trace;
  Start();
  Stop();
  EXPECT_EQ(1, trace.Count("Config file Version : 4.0"));
  std::map<std::string, std::string> ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  // Without a version the stored 45 is not trusted and goes back to 20, whereas in an upgrade from
  // 3.2 a stored 30 is kept.
  EXPECT_EQ("20", ini["Connection/networkTimeout"]);
  EXPECT_EQ("0,1,2,3", ini["Settings/traceLevel"]);
  // The mode is the exception: a filled-in value survives even the forced rewrite.
  EXPECT_EQ("custom", ini["General/mode"]);
  EXPECT_EQ("4.0", ini["General/configVersion"]);
}

TEST_F(ZelConfigTest, CurrentVersionResetsOnlyAnEmptyTraceLevelAndLogsNoVersion) {
  Start();
  Stop();
  std::string text = Read("/mnt/flash/zel.ini");
  // This stores the literal word "empty", which counts as no trace level and is replaced although
  // the version is current.
  text.replace(text.find("traceLevel=0,1,2,3"), 18, "traceLevel=empty");
  text.replace(text.find("networkTimeout=20"), 17, "networkTimeout=45");
  Write("/mnt/flash/zel.ini", text);

  TraceCapture trace;
  Start();
  Stop();
  // The text is searched without a number, so a message for whichever version would be counted.
  EXPECT_EQ(0, trace.Count("Config file Version"));
  std::map<std::string, std::string> ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  EXPECT_EQ("0,1,2,3", ini["Settings/traceLevel"]);
  EXPECT_EQ("45", ini["Connection/networkTimeout"]);
}

TEST_F(ZelConfigTest, EmptyValuesCountAsMissing) {
  // The version is current, yet both blank values are filled in. The check for missing values
  // therefore does not depend on an upgrade.
  Write("/mnt/flash/zel.ini", "[General]\nconfigVersion=4.0\nmode=\n[Connection]\nmediaServer=\n");
  Start();
  // The "?" fallback would show up if the key were absent, which keeps a missing key apart from a
  // wrong value.
  EXPECT_EQ("10.0.0.1:6001", Config().GetConfig()->GetString("Connection", "mediaServer", "?"));
  EXPECT_EQ("iclientlocal", Config().GetConfig()->GetString("General", "mode", "?"));
}

TEST_F(ZelConfigTest, UnparsableMacGivesZeroIdentities) {
  // SetMac() also resets the board identity, so the next Start() reads the new address instead of
  // one remembered earlier.
  SetMac("not a mac");
  Start();
  EXPECT_EQ(0u, Config().GetUserId());
  EXPECT_EQ("0", Config().GetConfig()->GetString("General", "userId", "?"));
  // The user name pads the id to eight digits, while userId is stored without leading zeros as a
  // plain "0".
  EXPECT_EQ("client_oxr.bpv2.00000000", Config().GetUserName());
}

// The defaults of the other board types of the family.
struct BoardCase {
  // Board type as it appears in the kernel command line, where SetBoardType() puts it.
  const char* typeName;
  const char* userName;  // "" when none is written
  const char* mode;
  std::vector<std::string> present;  // "Section/key" written at first start
  // Keys that belong to other boards and must not appear in the file, not even blank.
  std::vector<std::string> absent;
  // Expected result of GetNumKeysets() for this board; 0 for the types without keysets.
  int keysets;
};

TEST_F(ZelConfigTest, EachBoardTypeWritesItsOwnDefaults) {
  const std::vector<BoardCase> cases = {
      {"beltpack_arm",
       "client_oxr.bpv2.55443322",
       "iclientlocal",
       {"Settings/hs_sense_bypass", "Connection/mediaServer"},
       {"Settings/mainlevel", "General/programId"},
       2},
      {"masterstation",
       "client_oxr.ms.55443322",
       "iclientlocal",
       {"Settings/auxlevel", "Settings/gn_mic_gain", "Settings/ip_gateway", "General/programId",
        "Connection/mediaServer"},
       {"Settings/dhcp_enabled", "Settings/hs_sense_bypass", "General/otherUserId"},
       4},
      {"remotestation",
       "client_oxr.rs.55443322",
       "iclientlocal",
       {"Settings/auxmute", "Settings/dhcp_enabled", "General/programId", "General/StageAnncId"},
       {"Settings/buzzer_enabled"},
       4},
      {"speakerstation",
       "client_oxr.ss.55443322",
       "iclientlocal",
       {"Settings/mainlevel", "Settings/dhcp_enabled"},
       {"Settings/auxlevel", "General/programId"},
       4},
      {"userstation",
       "client_oxr.us.55443322",
       "iclientlocal",
       {"Settings/buzzer_enabled", "Settings/display_call_enabled", "Settings/dhcp_enabled"},
       {"Settings/gn_mic_type"},
       1},
      {"optioncard-2W",
       "client_oxr.om2.55443322",
       "iclientlocal",
       {"Connection/networkTimeout"},
       {"Settings/useFileDefaults"},
       0},
      {"optioncard-4W", "client_oxr.om4.55443322", "iclientlocal", {"Settings/traceLevel"}, {}, 0},
      {"oxr",
       "client_oxr.oxr.55443322",
       "oxrouter",
       {"General/configVersion"},
       {"Connection/mediaServer", "Settings/useFileDefaults"},
       0},
      {"devboard", "", "Mode not supported", {}, {"General/userId", "General/configVersion"}, 0},
  };
  // The boards share one root, so each round sets the type and clears both files before it starts.
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.typeName);
    SetBoardType(c.typeName);
    // Without clearing, keys written for the previous board would remain in the file and break the
    // checks for absent keys.
    Write("/mnt/flash/zel.ini", "");
    Write("/mnt/flash/twm.ini", "");
    Start();
    EXPECT_EQ(c.userName, Config().GetUserName());
    EXPECT_EQ(c.keysets, ZELConfig::GetNumKeysets());
    Stop();
    std::map<std::string, std::string> ini = ReadWithStoreParser("/mnt/flash/zel.ini");
    // The unknown board gets an entry here too: its mode is the text "Mode not supported",
    // although no version or user id is written.
    EXPECT_EQ(c.mode, ini["General/mode"]);
    for (const std::string& key : c.present) EXPECT_EQ(1u, ini.count(key)) << key;
    for (const std::string& key : c.absent) EXPECT_EQ(0u, ini.count(key)) << key;
  }
}

TEST_F(ZelConfigTest, ProgramIdentitiesComeFromThePowerlineAddress) {
  SetBoardType("remotestation");
  Start();
  // The powerline address is eth0's plus one: 00:11:22:33:44:56.
  EXPECT_EQ(0x56443322u, Config().GetProgramId());
  // Differs from the program id in the low byte alone, 5a in place of 22, just as otherUserId
  // differs from userId.
  EXPECT_EQ(0x5644335au, Config().GetStageAnncId());
  EXPECT_EQ(0x56443322u, Config().GetProgramConferenceKey().GetId());
}

TEST_F(ZelConfigTest, UnknownBoardChangesNothingAndSaysSo) {
  SetBoardType("devboard");
  Write("/mnt/flash/zel.ini", "[Settings]\ntraceLevel=1\n");
  TraceCapture trace;
  Start();
  EXPECT_EQ(1, trace.Count("Update Nothing !!!"));
  // The seeded level 1 survives, where a known board without a stored version would have been
  // reset to 0,1,2,3.
  EXPECT_EQ("1", Config().GetConfig()->GetString("Settings", "traceLevel", "?"));
  EXPECT_EQ("", Config().GetConfigVersion());
}

TEST(StationIds, BytesTwoToFiveLittleEndian) {
  struct Case {
    const char* mac;
    // Selects the second id of the same address, with another low byte: 5544335a in place of
    // 55443322.
    bool other;
    uint32_t id;
    const char* text;
  };
  // The first two address bytes do not enter the id, and the third is its lowest byte, so
  // 00:00:01:00:00:00 gives 1. Text that is not six hex bytes gives 0, and for the empty address
  // it stays 0 with the other id requested.
  const Case cases[] = {
      {"00:11:22:33:44:55", false, 0x55443322u, "55443322"},
      {"00:11:22:33:44:55", true, 0x5544335au, "5544335a"},
      {"AA:BB:CC:DD:EE:FF", false, 0xffeeddccu, "ffeeddcc"},
      {"00:00:01:00:00:00", false, 1u, "1"},
      {"xx:xx:xx:xx:xx:xx", false, 0u, "0"},
      {"00:11:22:33:44", false, 0u, "0"},
      {"00:11:22:33:44:55:66", false, 0u, "0"},
      {"", true, 0u, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.id, StationIdFromMac(c.mac, c.other)) << c.mac;
    EXPECT_EQ(c.text, FormatStationId(StationIdFromMac(c.mac, c.other))) << c.mac;
  }
}

// The web account lives in twm.ini; only the voice router keeps one.
class WebAccountTest : public ZelConfigTest {
 protected:
  void SetUp() override {
    // The base version must be called explicitly, as this override replaces it and the root would
    // otherwise lack the test's MAC address.
    ZelConfigTest::SetUp();
    SetBoardType("oxr");
  }
  // UI events posted meanwhile (nothing dispatches them in these tests).
  size_t QueuedUiEvents() { return fcEventManager::Instance().GetQueuedCount(fcEvent::CLASS_UI); }
};

TEST_F(WebAccountTest, FirstStartMakesTheDefaultAccountAndRecordsTheVersion) {
  // The event manager is one shared instance and may still hold events of earlier tests, so the
  // test compares against a count taken before the start.
  const size_t before = QueuedUiEvents();
  Start();
  Stop();
  std::map<std::string, std::string> twm = ReadWithConfigParser("/mnt/flash/twm.ini");
  EXPECT_EQ("admin", twm["General/webui_username"]);
  EXPECT_EQ("", twm["General/password_hash"]);
  EXPECT_EQ("True", twm["General/is_default_password"]);
  EXPECT_EQ("4.0", twm["General/configVersion"]);
  EXPECT_EQ(before + 1, QueuedUiEvents());
}

TEST_F(WebAccountTest, AccountLeftInStationFileMovesToTheWebFile) {
  // A current version in twm.ini shows that the move depends on the missing account, not on an
  // upgrade of that file.
  Write("/mnt/flash/twm.ini", "[General]\nconfigVersion=4.0\n");
  Write("/mnt/flash/zel.ini",
        "[General]\nwebui_username=op\npassword_hash=digest:0123456789abcdef0123456789abcdef\n"
        "is_default_password=False\n");
  Start();
  Stop();
  std::map<std::string, std::string> twm = ReadWithConfigParser("/mnt/flash/twm.ini");
  EXPECT_EQ("op", twm["General/webui_username"]);
  EXPECT_EQ("digest:0123456789abcdef0123456789abcdef", twm["General/password_hash"]);
  EXPECT_EQ("False", twm["General/is_default_password"]);
  std::map<std::string, std::string> zel = ReadWithConfigParser("/mnt/flash/zel.ini");
  // The old keys stay, blank.
  ASSERT_EQ(1u, zel.count("General/webui_username"));
  // The count is asserted first because an absent key would also read as blank through the map.
  EXPECT_EQ("", zel["General/webui_username"]);
  EXPECT_EQ("", zel["General/password_hash"]);
}

TEST_F(WebAccountTest, UserNameAloneIsNoAccountToMove) {
  Write("/mnt/flash/twm.ini", "[General]\nconfigVersion=4.0\n");
  Write("/mnt/flash/zel.ini", "[General]\nwebui_username=op\n");
  Start();
  Stop();
  std::map<std::string, std::string> twm = ReadWithConfigParser("/mnt/flash/twm.ini");
  EXPECT_EQ("admin", twm["General/webui_username"]);
  EXPECT_EQ("True", twm["General/is_default_password"]);
  // Without a password hash nothing is moved, so the old name is not blanked either.
  EXPECT_EQ("op", ReadWithConfigParser("/mnt/flash/zel.ini")["General/webui_username"]);
}

// The sim's board root as tools/sim/mkroot seeds it: after a station start
// every host address in the station file is still loopback.
TEST(SeededSimRoot, StationStartKeepsEveryHostAddressOnLoopback) {
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZEL_SOURCE_DIR is not set";
  // mkdtemp() replaces the six X in place, so the template must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zel-test-mkroot-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(tmpl));
  const std::string root = tmpl;
  coretest::ToolResult made = coretest::RunTool({std::string(source) + "/tools/sim/mkroot", root});
  ASSERT_EQ(0, made.exitCode);
  platform::SetBoardRootForTests(root);
  // Drops what was remembered of another root, so that the identity is read from the new one.
  BoardIdentity::ResetForTests();
  {
    // Lives in its own block: the configuration must be gone, and its pending values written,
    // before the file is opened below.
    LocalSingleton<ZELConfig> config;
    EXPECT_EQ("127.0.0.1", config->GetMasterEthernetIpAddr());
    config->SetConnectionMode(1);
    EXPECT_EQ("127.0.0.1:6001", config->GetMasterOxpAddress());
  }
  std::ifstream in(root + "/mnt/flash/zel.ini");
  FCConfig::Sections sections;
  FCConfig::Parse(in, &sections);
  EXPECT_EQ("4.0", sections["General"]["configVersion"]);
  EXPECT_EQ("iclientlocal", sections["General"]["mode"]);
  EXPECT_EQ("20", sections["Connection"]["networkTimeout"]);
  // A call key of the root's own, not the factory key.
  const std::string key = sections["Connection"]["oxpCallKey"];
  EXPECT_TRUE(RegexMatch(key, "[0-9A-F]{32}")) << key;
  EXPECT_NE(kOxpDefaultCallKey, key);
  // Counts the values examined, so that the loop cannot pass merely because the pattern matched
  // nothing.
  int addresses = 0;
  for (const auto& s : sections) {
    for (const auto& k : s.second) {
      if (!RegexMatch(k.second, "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]+)?")) continue;
      ++addresses;
      const bool loopback = k.second.compare(0, 4, "127.") == 0;
      // An unset address is accepted, with or without a port, since it names no host.
      const bool none = k.second == "0.0.0.0" || k.second == "0.0.0.0:0";
      const bool mask = k.first == "ip_netmask";
      EXPECT_TRUE(loopback || none || mask) << s.first << "/" << k.first << "=" << k.second;
    }
  }
  EXPECT_GE(addresses, 3);
  // The board root is global to the process. Left in place, it would point later tests at a
  // directory that is removed below.
  platform::SetBoardRootForTests("");
  BoardIdentity::ResetForTests();
  std::filesystem::remove_all(root);
}

}  // namespace
