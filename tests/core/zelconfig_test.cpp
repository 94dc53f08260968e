// The station configuration's getters and setters, the headset file, the
// label check and the master station's address.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/trace_capture.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "zelconfig_fixture.h"

namespace {

// Getters on a store that holds exactly the given text: the first start
// writes its defaults, so the keys under test are set afterwards.
class ZelConfigValuesTest : public ZelConfigTest {
 protected:
  void SetUp() override {
    // The base class sets the MAC address, and the start that follows derives the identities from
    // it. Tests thus begin with a live configuration whose defaults are in place; a test that
    // needs another board type has to call Start() again.
    ZelConfigTest::SetUp();
    Start();
  }
  // Writes straight to the store, past the typed setters, so that a test can plant text that a
  // setter would cut, refuse or never produce.
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(Config().GetConfig()->SetString(section, key, value));
  }
  bool Dirty() { return Config().GetConfig()->IsDirty(); }
};

TEST_F(ZelConfigValuesTest, FreshStoreGivesTheDefaults) {
  ZELConfig& c = Config();
  EXPECT_FALSE(c.GetUseFileDefaults());
  // All 64 bits set stands for no stored master, which leaves the whole 32-bit range usable for
  // real ids.
  EXPECT_EQ(~uint64_t(0), c.GetMasterStationId());
  EXPECT_EQ("", c.GetMasterStationName());
  EXPECT_EQ("0.0.0.0", c.GetMasterEthernetIpAddr());
  EXPECT_TRUE(c.GetDhcpEnabled());
  EXPECT_EQ("0.0.0.0", c.GetIpAddr());
  EXPECT_EQ("255.255.255.0", c.GetIpNetmask());
  EXPECT_EQ("0.0.0.0", c.GetIpGateway());
  EXPECT_EQ(1, c.GetDisplayCallEnabled());
  EXPECT_EQ(300000, c.GetScreensaverTimeout());
  EXPECT_EQ(300000, c.GetScreensaverDimTime());
  EXPECT_EQ(20000, c.GetMenuTimeout());
  EXPECT_EQ(2000, c.GetPgmLevelTimeout());
  EXPECT_EQ(15, c.GetProgramLevel());
  // The level and mute getters answer for indexes 0 to 3 even on a board with fewer keysets.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(15, c.GetKeysetLevel(k));
    EXPECT_FALSE(c.GetKeysetMute(k));
  }
  EXPECT_EQ(15, c.GetBinauralMode(0));
  EXPECT_EQ(15, c.GetBinauralMode(1));
  EXPECT_EQ(1, c.GetMasterStationMode());
  EXPECT_EQ(0u, c.GetStackingMode());
  EXPECT_EQ(0, c.GetRolesVersion());
  EXPECT_FALSE(c.GetStatusBarEnabled());
  EXPECT_EQ(1, c.GetDeviceId());
  EXPECT_EQ(0u, c.GetStageAnncId());
  EXPECT_EQ(0u, c.GetProgramId());
  // The default text 0,1,2,3 lists bit numbers: 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(15u, c.GetTraceLevel());
  EXPECT_EQ("admin", c.GetWebUsername());
  EXPECT_EQ(0u, c.GetHeadsetConnector());
  // "TB-330_" and the user id 55443322 shifted right by 8.
  EXPECT_EQ("TB-330_554433", c.GetStationName());
  EXPECT_EQ(SystemUtils::GetDefaultDeviceName(), c.GetStationName());
}

TEST_F(ZelConfigValuesTest, StoredTextIsParsedAsTheStoreReadsIt) {
  struct Case {
    const char* key;
    const char* text;
    int expected;  // the getter's value as an int (bools 0 or 1)
  };
  // A key that is present but unreadable gives 0 or false, not the getter's default: programlevel
  // "x7" reads 0, not 15. For booleans only the exact spelling "True" counts, integers take their
  // leading digits ("12abc" is 12), a mute is set by a number other than 0, and stacking_mode is
  // hexadecimal, so "1f" is 31.
  const Case cases[] = {
      {"dhcp_enabled", "True", 1}, {"dhcp_enabled", "true", 0},    {"dhcp_enabled", "1", 0},
      {"dhcp_enabled", "", 0},     {"keysetmute1", "2", 1},        {"keysetmute1", "0", 0},
      {"keysetmute1", "muted", 0}, {"keysetlevel1", "12abc", 12},  {"keysetlevel1", "", 0},
      {"keysetlevel1", "-3", -3},  {"programlevel", "x7", 0},      {"stacking_mode", "1f", 31},
      {"stacking_mode", "zz", 0},  {"menu_timeout_in_ms", "0", 0},
  };
  for (const Case& c : cases) {
    Set("Settings", c.key, c.text);
    const std::string key = c.key;
    int got = key == "dhcp_enabled"    ? Config().GetDhcpEnabled()
              : key == "keysetmute1"   ? Config().GetKeysetMute(1)
              : key == "keysetlevel1"  ? Config().GetKeysetLevel(1)
              : key == "programlevel"  ? Config().GetProgramLevel()
              : key == "stacking_mode" ? static_cast<int>(Config().GetStackingMode())
                                       : Config().GetMenuTimeout();
    EXPECT_EQ(c.expected, got) << c.key << "=" << c.text;
  }
  // A blank id reads as no master, unlike the blank integers above, which read as 0.
  Set("Settings", "ms-id", "");
  EXPECT_EQ(~uint64_t(0), Config().GetMasterStationId());
  Set("General", "userId", "zz");
  EXPECT_EQ(0u, Config().GetUserId());
}

TEST_F(ZelConfigValuesTest, BinauralKeysKeepTheirTwoSpellings) {
  Config().SetBinauralMode(0, 3);
  Config().SetBinauralMode(1, 27);
  // Index 0 is stored with an underscore before the digit and index 1 with a blank. Making the two
  // alike would lose the value in files that already exist.
  EXPECT_EQ("3", Config().GetConfig()->GetString("Settings", "binaural_mode_0", ""));
  EXPECT_EQ("27", Config().GetConfig()->GetString("Settings", "binaural_mode 1", ""));
  EXPECT_EQ(27, Config().GetBinauralMode(1));
  // configparser reads the key with the blank.
  Stop();
  EXPECT_EQ("27", ReadWithConfigParser("/mnt/flash/zel.ini")["Settings/binaural_mode 1"]);
}

TEST_F(ZelConfigValuesTest, CompareSettersWriteOnlyChangesAndReportThem) {
  // The start leaves defaults pending, so the store must be flushed before its dirty flag can tell
  // anything about the setters.
  Flush();
  ASSERT_FALSE(Dirty());
  // Equal to the default or the stored value: nothing written, file clean.
  EXPECT_FALSE(Config().SetMasterEthernetIpAddr("0.0.0.0"));
  EXPECT_FALSE(Config().SetIpNetmask("255.255.255.0"));
  EXPECT_FALSE(Config().SetMasterStationName(""));
  EXPECT_FALSE(Dirty());
  EXPECT_TRUE(Config().SetMasterEthernetIpAddr("127.0.0.5"));
  EXPECT_TRUE(Dirty());
  Flush();
  // After the flush the same address is compared with the stored value, so the repeated call
  // reports no change and causes no further write.
  EXPECT_FALSE(Config().SetMasterEthernetIpAddr("127.0.0.5"));
  EXPECT_FALSE(Dirty());
  EXPECT_EQ("127.0.0.5", Config().GetMasterEthernetIpAddr());
}

TEST_F(ZelConfigValuesTest, MasterStationIdComparesAllBits) {
  // Nothing stored reads as all bits set; every 32-bit id differs from it.
  EXPECT_TRUE(Config().SetMasterStationId(0xFFFFFFFFu));
  // The largest 32-bit id has a zero upper half, so it stays distinct from the 64-bit value for no
  // master.
  EXPECT_EQ(0xFFFFFFFFull, Config().GetMasterStationId());
  // This id is stored in decimal, whereas userId and programId are hexadecimal text.
  EXPECT_EQ("4294967295", Config().GetConfig()->GetString("Settings", "ms-id", ""));
  EXPECT_FALSE(Config().SetMasterStationId(0xFFFFFFFFu));
  EXPECT_TRUE(Config().SetMasterStationId(5));
  EXPECT_FALSE(Config().SetMasterStationId(5));
  // A stored id whose high half is set differs from its low half.
  Set("Settings", "ms-id", "4294967301");  // 0x1_0000_0005
  // 4294967301 is 2 to the power 32 plus 5. A comparison cut to 32 bits would see 5 on both sides
  // and leave the wrong id stored.
  EXPECT_TRUE(Config().SetMasterStationId(5));
  EXPECT_EQ(5u, Config().GetMasterStationId());
}

TEST_F(ZelConfigValuesTest, StationNameIsCutToSixteenBytes) {
  // A stored empty name is a name; the default is only for a missing key.
  Set("Settings", "stationName", "");
  EXPECT_EQ("", Config().GetStationName());
  Set("Settings", "stationName", "ABCDEFGHIJKLMNOPQRST");
  // The getter cuts as well, because a longer name can be in the file without having passed
  // through the setter.
  EXPECT_EQ("ABCDEFGHIJKLMNOP", Config().GetStationName());
  Config().SetStationName("01234567890123456789");
  // Here the store is read directly, which shows that the setter cut the name before storing it.
  EXPECT_EQ("0123456789012345", Config().GetConfig()->GetString("Settings", "stationName", ""));
  // A cut never leaves half a character: "é" is two bytes at 16 and 17.
  Config().SetStationName("Regie-centrale1\xc3\xa9x");
  EXPECT_EQ("Regie-centrale1", Config().GetStationName());
  Config().SetStationName("Regie-centrale\xc3\xa9x");
  // 14 bytes plus the two of the accented letter make exactly 16, so the whole letter stays and
  // the x is dropped.
  EXPECT_EQ("Regie-centrale\xc3\xa9", Config().GetStationName());
  // Setting the name it already reads back writes nothing.
  Flush();
  EXPECT_FALSE(Config().SetStationName("Regie-centrale\xc3\xa9"));
  EXPECT_FALSE(Dirty());
}

TEST_F(ZelConfigValuesTest, ValuesWithLineBreaksAreRefusedAndTheFileKeepsItsLines) {
  // Known good names go in first, so the test can show that a refused call leaves the old value
  // alone.
  ASSERT_TRUE(Config().SetStationName("Desk"));
  ASSERT_TRUE(Config().SetMasterStationName("Main-A"));
  TraceCapture trace;
  // Written unchecked, the part after the line break would become a line of its own in the file,
  // here a second section header.
  EXPECT_FALSE(Config().SetStationName("Desk\n[General]"));
  EXPECT_FALSE(Config().SetMasterStationName("evil\nuserId=1"));
  EXPECT_FALSE(Config().SetMasterEthernetIpAddr("127.0.0.1\r\nmode=oxrouter"));
  EXPECT_FALSE(Config().SetIpAddr("1.2.3.4\n"));
  EXPECT_FALSE(Config().SetConfigVersion("4.0\nx=y"));
  EXPECT_GE(trace.Count("refused"), 5);
  EXPECT_EQ("Desk", Config().GetStationName());
  EXPECT_EQ("Main-A", Config().GetMasterStationName());
  Stop();
  // The strict parser adds a check: a section or key repeated by an injected line would make the
  // read itself fail.
  std::map<std::string, std::string> ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  EXPECT_EQ("iclientlocal", ini["General/mode"]);
  EXPECT_EQ("55443322", ini["General/userId"]);
  // The refused version text would have added x to this section.
  EXPECT_EQ(0u, ini.count("General/x"));
}

TEST_F(ZelConfigValuesTest, SettersPersistAcrossARestart) {
  Config().SetProgramLevel(9);
  Config().SetKeysetLevel(3, 4);
  Config().SetKeysetMute(1, 1);
  Config().SetRolesVersion(12);
  EXPECT_TRUE(Config().SetDhcpEnabled(false));
  EXPECT_TRUE(Config().SetGnMicGain(33));
  Config().SetTraceLevel(0x13);
  // Start() destroys the old configuration before it builds the new one, and that writes the
  // pending values, so no Stop() is needed.
  Start();
  EXPECT_EQ(9, Config().GetProgramLevel());
  EXPECT_EQ(4, Config().GetKeysetLevel(3));
  EXPECT_TRUE(Config().GetKeysetMute(1));
  EXPECT_EQ(12, Config().GetRolesVersion());
  EXPECT_FALSE(Config().GetDhcpEnabled());
  EXPECT_EQ(33, Config().GetConfig()->GetInt("Settings", "gn_mic_gain", 0));
  EXPECT_EQ(0x13u, Config().GetTraceLevel());
  // 0x13 has bits 0, 1 and 4 set. The setter joins bit numbers with dashes, and the getter reads
  // this form as well as the default's commas.
  EXPECT_EQ("0-1-4", Config().GetConfig()->GetString("Settings", "traceLevel", ""));
}

TEST_F(ZelConfigValuesTest, ProgramKeyOutsideTheProgramRangeIsUnassigned) {
  // ffff is hexadecimal and lies one below 10000, the value accepted further down, so the pair
  // pins the lower limit.
  Set("General", "programId", "ffff");
  TraceCapture trace;
  EXPECT_TRUE(Config().GetProgramConferenceKey().IsUnassigned());
  EXPECT_EQ(1, trace.Count("is no program key"));
  Set("General", "programId", "10000");
  EXPECT_EQ(0x10000u, Config().GetProgramConferenceKey().GetId());
}

TEST_F(ZelConfigValuesTest, HeadsetFileHoldsFourLittleEndianBytes) {
  EXPECT_FALSE(Exists("/mnt/flash/.headset"));
  ASSERT_TRUE(Config().SetHeadsetConnector(0x01020304u));
  // od shows the raw bytes. Reading back through the getter alone would not notice a byte order
  // that is wrong in both directions.
  coretest::ToolResult od = coretest::RunTool({"od", "-An", "-tx1", Path("/mnt/flash/.headset")});
  ASSERT_EQ(0, od.exitCode);
  EXPECT_EQ(" 04 03 02 01\n", od.output);
  EXPECT_EQ(0x01020304u, Config().GetHeadsetConnector());

  ASSERT_TRUE(Config().SetHeadsetConnector(1));
  EXPECT_EQ(" 01 00 00 00\n", coretest::RunTool({"od", "-An", "-tx1", Path("/mnt/flash/.headset")}).output);
  EXPECT_EQ(1u, Config().GetHeadsetConnector());
  // The new content goes through a temporary file beside the real one, and a successful write must
  // not leave it behind.
  EXPECT_FALSE(Exists("/mnt/flash/.headset.new"));

  // A short file leaves the missing high bytes 0.
  Write("/mnt/flash/.headset", std::string("\x05\x01", 2));
  // The first byte 05 is the lowest and 01 the next, which gives 0x0105.
  EXPECT_EQ(0x0105u, Config().GetHeadsetConnector());
  Write("/mnt/flash/.headset", "");
  EXPECT_EQ(0u, Config().GetHeadsetConnector());
}

TEST_F(ZelConfigValuesTest, HeadsetWriteThatFailsIsReportedAndKeepsTheOldValue) {
  ASSERT_TRUE(Config().SetHeadsetConnector(1));
  // A directory where the temporary file would go makes the write fail.
  std::filesystem::create_directories(Path("/mnt/flash/.headset.new"));
  TraceCapture trace;
  EXPECT_FALSE(Config().SetHeadsetConnector(0));
  EXPECT_EQ(1, trace.Count("ZELConfig::SetHeadsetConnector() cannot write"));
  // The failure happens at the temporary file, before the real one is replaced, so the earlier
  // value can still be read.
  EXPECT_EQ(1u, Config().GetHeadsetConnector());
}

// Every character measures the same, except 'W'.
class FakeFont : public ILabelFontMetrics {
 public:
  int GetTextLength(const std::string& text) override {
    ++calls;
    // Gives 7 for a text of whatever length other than "W", so the expected widths come out only
    // if the label is measured piece by piece and summed.
    return text == "W" ? 11 : 7;
  }
  int calls = 0;
};

TEST_F(ZelConfigValuesTest, LabelFitsWithinSixteenBytesAndTheDisplayWidth) {
  FakeFont font;
  Config().SetLabelFontMetrics(&font);
  struct Case {
    std::string label;
    bool fits;
  };
  // The widths bracket the limit: 16 x 7 = 112 still fits, while 11 + 15 x 7 = 116 does not,
  // although both labels have 16 bytes.
  const Case cases[] = {
      {"", true},
      {"ABCDEFGHIJKLMNOP", true},    // 16 x 7 = 112 pixels
      {"ABCDEFGHIJKLMNOPQ", false},  // 17 bytes
      {"WBCDEFGHIJKLMNOP", false},   // 116 pixels
      {"WWWWWWWWWW", true},          // 110 pixels
  };
  for (const Case& c : cases) EXPECT_EQ(c.fits, Config().LabelFitsDisplay(c.label)) << c.label;
  // Each byte is measured alone.
  font.calls = 0;
  Config().LabelFitsDisplay("abc");
  EXPECT_EQ(3, font.calls);

  Config().SetLabelFontMetrics(nullptr);
  TraceCapture trace;
  // Without a font the width is unknown, and the label is refused and the reason traced instead of
  // being accepted unmeasured.
  EXPECT_FALSE(Config().LabelFitsDisplay("A"));
  EXPECT_EQ(1, trace.Count("no display font installed"));
}

// Answers from a list, one per call ("" = not found), and records the calls.
class FakeResolver : public IMasterStationResolver {
 public:
  std::string ResolveAddress(const std::string& instanceName, const std::string& serviceType, int timeoutMs,
                             const std::string& interfaceName) override {
    // Reader threads can call this while the test thread adds answers, so both lists are touched
    // under the lock.
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the answer is looked up, so requests that find nothing are counted too.
    calls.push_back(instanceName + "|" + serviceType + "|" + std::to_string(timeoutMs) + "|" + interfaceName);
    if (answers.empty()) return "";
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::string GetPrimaryInterfaceName() override { return primary; }
  std::mutex mutex;
  std::vector<std::string> answers;
  std::vector<std::string> calls;
  std::string primary = "eth0";
};

TEST_F(ZelConfigValuesTest, MasterAddressFollowsTheConnectionMode) {
  FakeResolver resolver;
  Config().SetMasterStationResolver(&resolver);
  // Powerline: fixed addresses of the powerline network.
  Config().SetConnectionMode(0);
  EXPECT_EQ("10.0.0.2", Config().ResolveMasterIpAddr());
  EXPECT_EQ("10.0.0.1", Config().GetMasterIpAddr());
  EXPECT_EQ("10.0.0.2:6001", Config().GetMasterOxpAddress());
  // Ethernet and DHCP powerline without a paired name: the stored address.
  for (int mode : {1, 2}) {
    Config().SetConnectionMode(mode);
    EXPECT_EQ("0.0.0.0", Config().ResolveMasterIpAddr());
    EXPECT_EQ("0.0.0.0", Config().GetMasterIpAddr());
  }
  Config().SetMasterEthernetIpAddr("127.0.0.9");
  EXPECT_EQ("127.0.0.9:6001", Config().GetMasterOxpAddress());
  // With no paired name there is nothing to look up, so the resolver must not have been asked in
  // any of the three modes.
  EXPECT_TRUE(resolver.calls.empty());
}

TEST_F(ZelConfigValuesTest, MainStationAlwaysUsesThePowerlineDefault) {
  SetBoardType("masterstation");
  // SetUp() already built a configuration for the earlier board type, so a new start is needed for
  // the change to count.
  Start();
  Config().SetConnectionMode(1);
  Config().SetMasterEthernetIpAddr("127.0.0.9");
  // On this board the Ethernet mode and the stored address do not affect the plain getter, while
  // resolving still follows them.
  EXPECT_EQ("10.0.0.1", Config().GetMasterIpAddr());
  EXPECT_EQ("127.0.0.9", Config().ResolveMasterIpAddr());
}

TEST_F(ZelConfigValuesTest, ResolvedMasterAddressIsCachedPerName) {
  FakeResolver resolver;
  resolver.primary = "eth1";
  Config().SetMasterStationResolver(&resolver);
  Config().SetConnectionMode(1);
  Config().SetMasterEthernetIpAddr("127.0.0.9");  // unused once a name is paired
  Config().SetMasterStationName("Main-A");

  // One answer is used up per lookup: found, not found, new address, and finally not found for the
  // second master. After that the empty list also means not found.
  resolver.answers = {"127.0.0.20", "", "127.0.0.21", ""};
  TraceCapture trace;
  EXPECT_EQ("127.0.0.20", Config().ResolveMasterIpAddr());
  // Not found this time: the last address of the same name.
  EXPECT_EQ("127.0.0.20:6001", Config().GetMasterOxpAddress());
  // A new address replaces the cached one.
  EXPECT_EQ("127.0.0.21", Config().GetMasterIpAddr());
  // The two messages belong to .20 and .21; falling back to the remembered address traces nothing.
  EXPECT_EQ(2, trace.Count("ZELConfig::ResolveMasterIpAddr() - ETH --> new masterName=Main-A ip="));
  // Three getter calls made three lookups. The remembered address is a fallback for a failed
  // lookup and does not save one.
  ASSERT_EQ(3u, resolver.calls.size());
  EXPECT_EQ("Main-A|_tw-kv-oxr._udp|200|eth1", resolver.calls[0]);

  // Paired with another master that does not answer: no address at all.
  Config().SetMasterStationName("Main-B");
  // The address of Main-A must not be handed out for Main-B, so the fallback applies only while
  // the name is the same.
  EXPECT_EQ("", Config().ResolveMasterIpAddr());
  // With no address the result is blank, not a lone ":6001" that a caller might take for an
  // address.
  EXPECT_EQ("", Config().GetMasterOxpAddress());
}

TEST_F(ZelConfigValuesTest, WithoutDiscoveryTheMasterNameStaysUnresolvedAndSaysSo) {
  Config().SetConnectionMode(2);
  Config().SetMasterStationName("Main-A");
  TraceCapture trace;
  EXPECT_EQ("", Config().ResolveMasterIpAddr());
  // With no resolver to name an interface, the message falls back to eth0.
  EXPECT_EQ(1, trace.Count("unresolved: no DNS-SD resolver installed for Main-A of type _tw-kv-oxr._udp on eth0"));
}

TEST_F(ZelConfigValuesTest, UnknownConnectionModeIsAProgrammingError) {
  // The threadsafe style runs the death test in a freshly started copy of the test program, since
  // forking a process that has other threads can hang the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so the invalid mode and the changed trace mask do not
  // reach this one. Error tracing is switched on there because the expected text is matched
  // against the child's error output.
  EXPECT_EXIT(
      {
        g_fcTraceMask.store(FC_TRACE_ERROR);
        Config().SetConnectionMode(7);
        Config().ResolveMasterIpAddr();
      },
      testing::KilledBySignal(SIGKILL), "ZELConfig::ResolveMasterIpAddr\\(\\) - unknown connection mode --> 7");
}

// Readers on the UI, web and network threads while settings change.
TEST_F(ZelConfigValuesTest, ReadersSeeWholeValuesWhileWritersChangeThem) {
  FakeResolver resolver;
  Config().SetMasterStationResolver(&resolver);
  Config().SetConnectionMode(1);
  const std::set<std::string> names = {"North-Desk", "South-Desk"};
  // The blank entry is legitimate: just after the paired name changes, a lookup without an answer
  // has no remembered address to fall back on.
  const std::set<std::string> addresses = {"", "127.0.0.31:6001", "127.0.0.32:6001"};
  // Set before the readers start, or they would see the default station name and count it as bad.
  Config().SetStationName("North-Desk");
  Config().SetMasterStationName("Main-A");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Readers add to an atomic counter, and the result is checked once after they have ended.
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (!names.count(Config().GetStationName())) ++bad;
        if (!addresses.count(Config().GetMasterOxpAddress())) ++bad;
        if (Config().GetKeysetLevel(0) < 0) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(resolver.mutex);
      // Keeps at most four answers waiting. Readers drain the list at their own speed, so found
      // and not found lookups mix; every third i offers .32, the others .31.
      if (resolver.answers.size() < 4) resolver.answers.push_back(i % 3 ? "127.0.0.31" : "127.0.0.32");
    }
    Config().SetStationName(i % 2 ? "North-Desk" : "South-Desk");
    // Switching the name changes which master a remembered address belongs to while lookups are
    // under way.
    Config().SetMasterStationName(i % 2 ? "Main-A" : "Main-B");
    Config().SetKeysetLevel(0, i % 16);
  }
  // The flag must be set before joining, because the readers loop until they see it.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
