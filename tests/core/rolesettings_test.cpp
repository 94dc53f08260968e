// Role settings: written documents read back equal for every device type,
// match the document schema of their type member by member and in order, and
// documents from the host are refused with their log lines instead of
// reaching a fatal assertion.
#include "core/roles/rolesettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/checker.h"
#include "support/jq.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"
#include "twfc/boardidentity.h"

namespace {

using Config::ConnectionList;
using Config::RoleGpio;
using Config::RoleGpioEvent;
using Config::RoleSettings;

const char* const kTypeNames[] = {"TS-440", "TR-440", "TK-220", "TB-220"};

std::string ToJson(const RoleSettings& settings) {
  JSONDocument doc;
  settings.Serialize(doc, doc.GetAllocator());
  return JSONUtils::ToString(doc);
}

JSONDocument Parse(const std::string& text) {
  JSONDocument doc;
  doc.Parse(text.c_str());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

bool Merge(RoleSettings& settings, const std::string& text, bool partial) {
  JSONDocument doc = Parse(text);
  return settings.Deserialize("RoleSettings", doc, partial);
}

ConnectionList Keys(std::initializer_list<uint32_t> ids) {
  ConnectionList list;
  for (uint32_t id : ids) list.push_back(Presence::ConferenceKey(id));
  return list;
}

// Settings of a device type with every field drawn from its valid values.
class SettingsGenerator {
 public:
  explicit SettingsGenerator(unsigned seed) : m_rng(seed) {}

  KestrovaRoleSettings Make(int type) {
    KestrovaRoleSettings s(type);
    s.displayBrightness = Pick<ZEL::panel_brightness>({85, 170, 255});
    s.keyBrightness = static_cast<ZEL::keyset_brightness>(Int(0, 3));
    s.screensaverMode = static_cast<ZEL::screen_saver_mode>(Int(0, 4));
    s.menuAccessEnabled = Bool();
    s.sidetoneGain = Int(-40, 10);
    s.sidetoneControl = static_cast<ZEL::sidetone_control>(Int(0, 2));
    s.headphoneLimit = Pick<int>({0, -6, 6, 12});
    s.headphoneGain = Int(-20, 20);
    s.headsetMicType = static_cast<ZEL::mic_type>(Int(1, 9));
    s.micContourFilterEnabled = Bool();
    s.programMinimumVolume = Int(0, 10);
    s.programMaximumVolume = Int(11, 29);
    for (Config::RoleKeyset& k : s.keysets) {
      k.talkBtnMode = static_cast<ZEL::latching_state>(Int(1, 5));
      k.connections = StaticKeys(Int(0, 3));
      k.maximumVolume = Int(11, 29);
      k.minimumVolume = Int(0, 10);
      k.inUseTally = Bool();
      k.interlockGroup = static_cast<uint8_t>(Int(0, 255));
      k.secondaryTalkAction = static_cast<ZEL::secondary_talk_action>(Int(0, 3));
      if (type == Config::ROLE_TB220) {
        k.usbFlasherMode = static_cast<ZEL::usb_flasher_mode>(Int(0, 2));
        if (k.connections.size() >= 2 || Bool()) {
          k.stackedKeyEnabled = Bool();
          k.stackedKeyLabel = "Grp" + std::to_string(Int(0, 99));
        }
      }
    }
    if (type == Config::ROLE_TS440 || type == Config::ROLE_TR440) {
      s.pgmLabel = "PGM " + std::to_string(Int(0, 9));
      s.rsPgmEnabled = Bool();
      s.pgmGain = Int(-10, 10);
      s.pgmVoxEnabled = Bool();
      s.pgmGpoTriggerEnabled = Bool();
      s.pgmVoxOffDelayMs = Int(0, 5000);
      s.pgmIfbDimLevel = Int(-30, 0);
      for (int i = Int(0, 3); i > 0; --i) s.pgmAssignments.push_back(Presence::ConferenceKey(Int(1, 0x8FFF)));
      std::sort(s.pgmAssignments.begin(), s.pgmAssignments.end());
      s.saLabel = "SA";
      s.saGain = Int(-10, 10);
      s.saBtnLatchEnabled = Bool();
      s.allTalkBtnMode = static_cast<ZEL::AllTalkBtnMode>(Int(0, 1));
      s.rmkBtnMode = static_cast<ZEL::RmkMode>(Int(0, 2));
      s.hotMicGain = Int(-10, 10);
    }
    if (type != Config::ROLE_TB220) {
      s.mainMinimumVolume = Int(0, 10);
      s.mainMaximumVolume = Int(11, 29);
      s.headsetButtonMode = static_cast<ZEL::latching_state>(Int(1, 5));
      s.loudspeakerDimLevel = Int(-30, 0);
      s.loudspeakerMute = static_cast<ZEL::ELoudspeakerMute>(Int(0, 4));
    }
    if (type == Config::ROLE_TK220) {
      s.shiftPage = static_cast<ZEL::EShiftPageMode>(Int(0, 2));
      s.unlatchOnShiftEnabled = Bool();
    } else if (type == Config::ROLE_TB220) {
      s.rotateDisplayEnabled = Bool();
      s.vibrateOnCallEnabled = Bool();
    } else if (type == Config::ROLE_TR440) {
      s.saConnectionAssignModeEnabled = Bool();
      s.saPgmOutputEnabled = Bool();
      s.saConnectionAssignments = StaticKeys(Int(0, 3));
    }
    for (RoleGpio& gpio : s.gpios) {
      RoleGpioEvent& first = gpio.events[0];
      if (gpio.type == RoleGpio::OPTO) {
        switch (Int(0, 2)) {
          case 0:
            break;  // no action
          case 1:
            first.value = Action();
            first.values = {first.value};
            break;
          default:
            first.value = ZEL::GPIO_SEVERAL;
            first.values = {Action(), Action(), Action()};
            std::sort(first.values.begin(), first.values.end());
        }
      } else {
        first.value = Action();
        gpio.events[1].connections = StaticKeys(Int(0, 2));
        gpio.events[2].connections = StaticKeys(Int(0, 2));
      }
    }
    return s;
  }

 private:
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
  bool Bool() { return Int(0, 1) == 1; }
  template <typename T>
  T Pick(std::initializer_list<int> values) {
    return static_cast<T>(*(values.begin() + Int(0, static_cast<int>(values.size()) - 1)));
  }
  // A local key action: anything but none and the plain talk and call.
  ZEL::gpio_state Action() {
    static const ZEL::gpio_state kActions[] = {ZEL::GPIO_CALL1,  ZEL::GPIO_TALK1, ZEL::GPIO_CALL2, ZEL::GPIO_TALK2,
                                               ZEL::GPIO_CALL3,  ZEL::GPIO_TALK3, ZEL::GPIO_CALL4, ZEL::GPIO_TALK4,
                                               ZEL::GPIO_SA_KEY, ZEL::GPIO_MIC,   ZEL::GPIO_HSET};
    return kActions[Int(0, 10)];
  }
  ConnectionList StaticKeys(int count) {
    ConnectionList keys;
    for (int i = 0; i < count; ++i) keys.push_back(Presence::ConferenceKey(static_cast<uint32_t>(Int(1, 0x8FFF))));
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::mt19937 m_rng;
};

// ---- Defaults and the factory ----------------------------------------------

TEST(RoleSettingsFactoryTest, NamesAreExact) {
  struct Case {
    const char* name;
    int kestrovaType;  // -1: OtherRoleSettings, -2: refused
    int otherType;
  } cases[] = {
      {"TS-440", 0, 0},  {"TR-440", 1, 0},  {"TK-220", 2, 0},  {"TB-220", 3, 0}, {"TX-550", -1, 4},
      {"QV-VLM", -1, 5}, {"tb-220", -2, 0}, {"TB-330", -2, 0}, {"", -2, 0},      {"TB-220 ", -2, 0},
  };
  for (const Case& c : cases) {
    test_support::TraceCapture trace;
    std::unique_ptr<RoleSettings> s(RoleSettings::KestrovaRoleSettingsFactory(c.name));
    if (c.kestrovaType >= 0) {
      auto* k = dynamic_cast<KestrovaRoleSettings*>(s.get());
      ASSERT_NE(k, nullptr) << c.name;
      EXPECT_EQ(k->GetDeviceType(), c.kestrovaType);
    } else if (c.kestrovaType == -1) {
      auto* o = dynamic_cast<OtherRoleSettings*>(s.get());
      ASSERT_NE(o, nullptr) << c.name;
      EXPECT_EQ(o->GetDeviceType(), c.otherType);
    } else {
      EXPECT_EQ(s, nullptr) << c.name;
      EXPECT_TRUE(trace.Contains(
          std::string("Config::RoleSettings::KestrovaRoleSettingsFactory: received incompatible role of type ") +
          c.name))
          << trace.Text();
    }
  }
}

TEST(RoleSettingsDefaultsTest, LayoutPerDeviceType) {
  struct Case {
    int type;
    size_t keysets, optos, relays;
    ZEL::EShiftPageMode shift;
  } cases[] = {{0, 4, 4, 4, ZEL::SHIFT_PAGE_DISABLED},
               {1, 4, 1, 1, ZEL::SHIFT_PAGE_DISABLED},
               {2, 4, 3, 3, ZEL::SHIFT_PAGE_AUTO},
               {3, 2, 0, 0, ZEL::SHIFT_PAGE_DISABLED}};
  for (const Case& c : cases) {
    KestrovaRoleSettings s(c.type);
    ASSERT_EQ(s.keysets.size(), c.keysets);
    for (size_t i = 0; i < s.keysets.size(); ++i) EXPECT_EQ(s.keysets[i].keysetIndex, i);
    ASSERT_EQ(s.gpios.size(), c.optos + c.relays);
    for (size_t i = 0; i < s.gpios.size(); ++i) {
      const RoleGpio& g = s.gpios[i];
      bool opto = i < c.optos;
      EXPECT_EQ(g.type, opto ? RoleGpio::OPTO : RoleGpio::RELAY);
      EXPECT_EQ(g.hwIndex, opto ? i : i - c.optos);
      ASSERT_EQ(g.events.size(), opto ? 1u : 3u);
      EXPECT_EQ(g.events[0].type, Config::localKeyPress);
      EXPECT_EQ(g.events[0].value, ZEL::GPIO_NONE);
      if (!opto) {
        EXPECT_EQ(g.events[1].value, ZEL::GPIO_TALK);
        EXPECT_EQ(g.events[2].value, ZEL::GPIO_CALL);
      }
    }
    EXPECT_EQ(s.shiftPage, c.shift);
    EXPECT_TRUE(s.IsValid());
  }
}

TEST(RoleSettingsDefaultsDeathTest, DeviceTypeOutsideTheFamily) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KestrovaRoleSettings(4), "");
}

class RoleDeviceTypeTest : public TempBoardRoot {
 protected:
  void SetUp() override {
    TempBoardRoot::SetUp();
    BoardIdentity::ResetForTests();
  }
  void TearDown() override {
    BoardIdentity::ResetForTests();
    TempBoardRoot::TearDown();
  }
};

TEST_F(RoleDeviceTypeTest, FromTheBoardType) {
  struct Case {
    const char* board;
    int role;
  } cases[] = {{"masterstation", 0},  {"beltpack_arm", 3}, {"remotestation", 1},
               {"speakerstation", 2}, {"userstation", 6},  {"toaster", 6}};
  for (const Case& c : cases) {
    Write("/proc/cmdline", std::string("dpl_processor_board_type=") + c.board + "\n");
    BoardIdentity::ResetForTests();
    testing::internal::CaptureStderr();  // the identity banner
    int role = Config::GetRoleDeviceType();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(role, c.role) << c.board;
  }
}

// ---- Writing and reading back -------------------------------------------------

TEST(RoleSettingsRoundTripTest, EveryDeviceTypeReadsBackEqual) {
  for (int type = 0; type <= 3; ++type) {
    SettingsGenerator gen(1234u + static_cast<unsigned>(type));
    for (int round = 0; round < 50; ++round) {
      KestrovaRoleSettings original = gen.Make(type);
      std::string text = ToJson(original);
      KestrovaRoleSettings back(type);
      test_support::TraceCapture trace;
      ASSERT_TRUE(Merge(back, text, false)) << kTypeNames[type] << ": " << text << "\n" << trace.Text();
      EXPECT_TRUE(back == original) << kTypeNames[type] << ": " << text;
      EXPECT_EQ(ToJson(back), text);
      // The same document merged again changes nothing.
      ASSERT_TRUE(Merge(back, text, false));
      EXPECT_TRUE(back == original) << kTypeNames[type];
    }
  }
}

TEST(RoleSettingsRoundTripTest, CloneIsDeepAndEqual) {
  SettingsGenerator gen(7);
  KestrovaRoleSettings original = gen.Make(Config::ROLE_TS440);
  std::unique_ptr<RoleSettings> clone(original.Clone());
  auto* k = dynamic_cast<KestrovaRoleSettings*>(clone.get());
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(*k == original);
  k->keysets[0].connections.push_back(Presence::ConferenceKey(9));
  EXPECT_FALSE(*k == original);
  // The valid flag is copied but not compared.
  original.valid = false;
  std::unique_ptr<RoleSettings> invalidClone(original.Clone());
  EXPECT_FALSE(dynamic_cast<KestrovaRoleSettings*>(invalidClone.get())->IsValid());
  original.valid = true;
  original.keysets[0].connections.push_back(Presence::ConferenceKey(9));
  EXPECT_TRUE(*k == original);
}

TEST(RoleSettingsSchemaTest, WrittenDocumentsMatchTheirSchemaAndOrder) {
  const char* source = std::getenv("ZEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  for (int type = 0; type <= 3; ++type) {
    std::string schema = std::string(source) + "/tests/core/role_schemas/" + kTypeNames[type] + ".schema.json";
    SettingsGenerator gen(99u + static_cast<unsigned>(type));
    for (int round = 0; round < 3; ++round) {
      KestrovaRoleSettings s = round == 0 ? KestrovaRoleSettings(type) : gen.Make(type);
      std::string text = ToJson(s);
      std::string path = "/tmp/zel-role-" + std::to_string(::getpid()) + ".json";
      std::ofstream(path) << text;
      std::string output;
      int status = RunChecker({"/usr/bin/python3", "-c",
                               "import json,sys\n"
                               "try:\n"
                               "    import jsonschema\n"
                               "except ImportError:\n"
                               "    print('missing'); sys.exit(0)\n"
                               "schema=json.load(open(sys.argv[1])); doc=json.load(open(sys.argv[2]))\n"
                               "jsonschema.Draft7Validator(schema).validate(doc)\n"
                               "print('valid')\n",
                               schema, path},
                              &output);
      std::remove(path.c_str());
      if (output.rfind("missing", 0) == 0) GTEST_SKIP() << "python3-jsonschema is not installed";
      ASSERT_EQ(status, 0) << kTypeNames[type] << ": " << text;
      EXPECT_EQ(output, "valid\n");
      // Member order: the schema lists it; jq reads both without sorting.
      std::ifstream in(schema);
      std::string schemaText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(test_support::Jq("keys_unsorted", text), test_support::Jq(".[\"x-member-order\"]", schemaText))
          << kTypeNames[type];
    }
  }
}

TEST(RoleSettingsWriteTest, InvalidSettingsWriteNothing) {
  KestrovaRoleSettings s(Config::ROLE_TB220);
  EXPECT_FALSE(Merge(s, "[]", true));
  test_support::TraceCapture trace;
  JSONDocument doc;
  s.Serialize(doc, doc.GetAllocator());
  EXPECT_TRUE(doc.IsNull());
  EXPECT_TRUE(trace.Contains("Could not serialize the role since it's not valid"));
  // Invalid stays invalid: a good document no longer merges.
  EXPECT_FALSE(Merge(s, ToJson(KestrovaRoleSettings(Config::ROLE_TB220)), false));
}

TEST(RoleSettingsWriteTest, OptoEventsListTheirActions) {
  KestrovaRoleSettings s(Config::ROLE_TK220);
  s.gpios[0].events[0].value = ZEL::GPIO_TALK2;
  s.gpios[0].events[0].values = {ZEL::GPIO_TALK2};
  s.gpios[1].events[0].value = ZEL::GPIO_SEVERAL;
  s.gpios[1].events[0].values = {ZEL::GPIO_TALK1, ZEL::GPIO_SA_KEY};
  s.gpios[3].events[1].connections = Keys({5, 7});
  std::string text = ToJson(s);
  EXPECT_EQ(test_support::Jq("[.gpios[0,1,2].events[0].values]", text), R"([["talk2"],["talk1","saKey"],[]])");
  EXPECT_EQ(test_support::Jq(".gpios[3]", text),
            R"({"type":"relay","hwIndex":0,"label":"relay1","events":[{"type":"localKeyPress","value":"none"},)"
            R"({"type":"connection","connections":[{"res":"/api/1/connections/5"},{"res":"/api/1/connections/7"}],)"
            R"("value":"talk"},{"type":"connection","connections":[],"value":"call"}]})");
}

// ---- Reading documents from the host ---------------------------------------------

// A complete beltpack document with the given members replaced or added.
std::string BeltpackDocument(const std::string& edit = ".") {
  return test_support::Jq(edit, ToJson(KestrovaRoleSettings(Config::ROLE_TB220)));
}

TEST(RoleSettingsReadTest, BeltpackDocumentWithoutOtherTypesMembersIsComplete) {
  KestrovaRoleSettings s(Config::ROLE_TB220);
  EXPECT_TRUE(Merge(s, BeltpackDocument(), false));
  EXPECT_TRUE(Merge(s, BeltpackDocument(".keysets |= [.[0]]"), true));
  test_support::TraceCapture trace;
  EXPECT_FALSE(Merge(s, BeltpackDocument(".keysets |= [.[0]]"), false));
  EXPECT_TRUE(trace.Contains("RoleSettings field keysets expected type Size mismatch on allowPartial"));
}

TEST(RoleSettingsReadTest, ConnectionForms) {
  struct Case {
    const char* connections;
    bool ok;
    std::vector<uint32_t> keys;
    const char* log;
  } cases[] = {
      {R"([{"res":"/api/1/connections/42"}])", true, {42}, nullptr},
      {R"([{"id":42}])", true, {42}, nullptr},
      {R"([{"id":"42"}])", true, {42}, nullptr},
      {R"([{"id":9},{"res":"/api/1/connections/3"},{"id":9}])", true, {3, 9, 9}, nullptr},
      // The prefix itself is not compared, only its length.
      {R"([{"res":"/xxx/1/connections/77"}])", true, {77}, nullptr},
      {R"([{"res":"/api/1/connections/"}])", false, {}, "field res expected type Connection URI"},
      {R"([{"res":"/api/1/connections/4x"}])", false, {}, "field res expected type Connection URI"},
      {R"([{"res":7}])", false, {}, "field res expected type Connection URI"},
      {R"([{"id":-3}])", false, {}, "field id expected type Connection ID"},
      {R"([{"id":1.5}])", false, {}, "field id expected type Connection ID"},
      {R"([{"id":true}])", false, {}, "field id expected type Connection ID"},
      {R"([{"id":"12a"}])", false, {}, "field id expected type Connection ID"},
      {R"([{"name":"x"}])", false, {}, "field id expected type Connection ID"},
      {R"([42])", false, {}, "field connections expected type Connection RES"},
      {R"({"id":42})", false, {}, "field connections expected type Array of connections"},
      // Keys the presence model refuses never get in: none, and keyset keys
      // outside the static range.
      {R"([{"id":0}])", false, {}, "field id expected type Connection ID"},
      {R"([{"res":"/api/1/connections/36864"}])", false, {}, "field res expected type Connection URI"},
      {R"([{"id":65536}])", false, {}, "field id expected type Connection ID"},
      {R"([{"id":4294967296}])", false, {}, "field id expected type Connection ID"},
      {R"([{"id":36863}])", true, {36863}, nullptr},
  };
  for (const Case& c : cases) {
    KestrovaRoleSettings s(Config::ROLE_TB220);
    test_support::TraceCapture trace;
    bool ok = Merge(s, BeltpackDocument(std::string(".keysets[0].connections = ") + c.connections), false);
    EXPECT_EQ(ok, c.ok) << c.connections << "\n" << trace.Text();
    if (c.ok) {
      ConnectionList expected;
      for (uint32_t k : c.keys) expected.push_back(Presence::ConferenceKey(k));
      EXPECT_EQ(s.keysets[0].connections, expected) << c.connections;
    } else {
      EXPECT_TRUE(trace.Contains(std::string("RoleSettings ") + c.log)) << c.connections << "\n" << trace.Text();
    }
  }
}

// The program assignments name the static conferences linked to the
// station's program.
TEST(RoleSettingsReadTest, ProgramAssignmentsTakeStaticConferenceKeysOnly) {
  std::string doc = ToJson(KestrovaRoleSettings(Config::ROLE_TS440));
  KestrovaRoleSettings s(Config::ROLE_TS440);
  EXPECT_TRUE(Merge(s, test_support::Jq(R"(.pgmAssignments = [{"id":7},{"id":3}])", doc), false));
  EXPECT_EQ(s.pgmAssignments, Keys({3, 7}));
  for (const char* refused : {R"([{"id":65536}])", R"([{"id":36864}])", R"([{"id":0}])"}) {
    KestrovaRoleSettings t(Config::ROLE_TS440);
    EXPECT_FALSE(Merge(t, test_support::Jq(std::string(".pgmAssignments = ") + refused, doc), false)) << refused;
  }
}

TEST(RoleSettingsReadTest, HeadphoneLimitForms) {
  struct Case {
    const char* value;
    bool ok;
    int limit;
  } cases[] = {{R"("off")", true, 12}, {"12", true, 12}, {R"("-6")", true, -6}, {"-6", true, -6},   {"6", true, 6},
               {"0", true, 0},         {"3", false, 0},  {R"("3")", false, 0},  {"true", false, 0}, {"6.5", false, 0}};
  for (const Case& c : cases) {
    KestrovaRoleSettings s(Config::ROLE_TB220);
    s.headphoneLimit = 6;
    bool ok = Merge(s, BeltpackDocument(std::string(".headphoneLimit = ") + c.value), false);
    EXPECT_EQ(ok, c.ok) << c.value;
    if (ok) {
      EXPECT_EQ(s.headphoneLimit, c.limit) << c.value;
      EXPECT_EQ(test_support::Jq(".headphoneLimit", ToJson(s)),
                c.limit == 12 ? "\"off\"" : "\"" + std::to_string(c.limit) + "\"");
    }
  }
}

TEST(RoleSettingsReadTest, LatchingNames) {
  KestrovaRoleSettings s(Config::ROLE_TB220);
  ASSERT_TRUE(Merge(s, BeltpackDocument(R"(.keysets[1].talkBtnMode = "toggle")"), false));
  EXPECT_EQ(s.keysets[1].talkBtnMode, ZEL::TOGGLE);
  EXPECT_FALSE(Merge(s, BeltpackDocument(R"(.keysets[1].talkBtnMode = "Toggle")"), false));

  KestrovaRoleSettings main(Config::ROLE_TS440);
  main.headsetButtonMode = ZEL::PERMANENT;
  std::string doc = test_support::Jq(R"(.headsetButtonMode = "bogus")", ToJson(KestrovaRoleSettings(0)));
  EXPECT_TRUE(Merge(main, doc, false));
  EXPECT_EQ(main.headsetButtonMode, ZEL::PERMANENT);
}

TEST(RoleSettingsReadTest, StackedKeyRules) {
  {
    KestrovaRoleSettings s(Config::ROLE_TB220);
    test_support::TraceCapture trace;
    EXPECT_FALSE(Merge(s,
                       BeltpackDocument(R"(.keysets[0].connections = [{"id":1},{"id":2}] | )"
                                        R"(.keysets[0] |= del(.stackedKeyLabel))"),
                       false));
    EXPECT_TRUE(trace.Contains("RoleSettings missing field stackedKeyLabel"));
  }
  {
    KestrovaRoleSettings s(Config::ROLE_TB220);
    s.keysets[0].stackedKeyLabel = "old";
    s.keysets[0].stackedKeyEnabled = true;
    EXPECT_TRUE(Merge(s,
                      BeltpackDocument(R"(.keysets[0].connections = [{"id":1}] | )"
                                       R"(.keysets[0] |= del(.stackedKeyLabel, .stackedKeyEnabled))"),
                      false));
    EXPECT_EQ(s.keysets[0].stackedKeyLabel, "");
    EXPECT_FALSE(s.keysets[0].stackedKeyEnabled);
  }
  {
    // A partial document leaves what it does not name.
    KestrovaRoleSettings s(Config::ROLE_TB220);
    s.keysets[1].stackedKeyLabel = "kept";
    EXPECT_TRUE(Merge(s, R"({"keysets":[{"keysetIndex":1,"connections":[{"id":1},{"id":2}]}]})", true));
    EXPECT_EQ(s.keysets[1].stackedKeyLabel, "kept");
    EXPECT_EQ(s.keysets[1].connections, Keys({1, 2}));
  }
}

// Refusals of the readers: the document becomes invalid and the line names
// the member and the reason.
TEST(RoleSettingsReadTest, RefusalTable) {
  struct Case {
    int type;
    const char* edit;
    bool partial;
    const char* log;  // null: refused without a line of its own
  } cases[] = {
      {3, "del(.displayBrightness)", false, "RoleSettings missing field displayBrightness"},
      {3, R"(.displayBrightness = 170)", false, "RoleSettings field displayBrightness expected type String"},
      {3, R"(.displayBrightness = "dim")", false,
       "RoleSettings field displayBrightness expected type known name, not \"dim\""},
      {3, R"(.keysets = {})", false, "RoleSettings field keysets expected type Array"},
      {3, R"(.keysets[0].keysetIndex = 2)", false, "RoleSettings field keysetIndex expected type Out of range"},
      {3, R"(.keysets[0].keysetIndex = 1)", false, "RoleSettings field keysetIndex expected type Unexpected index"},
      {3, R"(.keysets[0] |= del(.keysetIndex))", true, "RoleSettings missing field keysetIndex"},
      {3, R"(.keysets[0].interlockGroup = 300)", false,
       "RoleSettings field interlockGroup is outside of the valid uint32 range. Value: 300"},
      {3, R"(.keysets[0].interlockGroup = -1)", false, "RoleSettings field interlockGroup expected type Number"},
      {3, R"(.keysets[0].usbFlasherMode = "fast")", false,
       "RoleSettings field usbFlasherMode expected type known name, not \"fast\""},
      {3, R"(.keysets[0] |= del(.usbFlasherMode))", false, "RoleSettings missing field usbFlasherMode"},
      {3, R"(.keysets[0].secondaryTalkAction = "x")", false,
       "RoleSettings field secondaryTalkAction expected type known name"},
      {3, R"(del(.rotateDisplayEnabled))", false, "RoleSettings missing field rotateDisplayEnabled"},
      {0, R"(.gpios[0].hwIndex = 4)", false, "RoleSettings field hwIndex expected type Out of range"},
      {0, R"(.gpios[0].type = "led")", false, "RoleSettings field type expected type opto or relay"},
      {0, R"(.gpios[1].hwIndex = 0)", false, "RoleSettings field gpios expected type Repeated data"},
      {0, R"(.gpios |= .[1:])", false, "RoleSettings field gpios expected type Array"},
      {0, R"(.gpios[4].events[0].value = "talk")", false, "RoleSettings field value expected type local key press"},
      {0, R"(.gpios[0].events = [{"type":"connection","value":"call","connections":[]}])", false,
       "RoleSettings field value expected type connection"},
      {0, R"(.gpios[0].events[0].values = ["talk"])", false,
       "RoleSettings field values expected type valid ZEL::gpio_state"},
      {0, R"(.gpios[0].events[0].values = [3])", false, "RoleSettings field values expected type array of string"},
      {0, R"(.gpios[4].events[1].connections = 5)", false, "RoleSettings field connections expected type array"},
      {0, R"(.rmkBtnMode = "some")", false, "RoleSettings field rmkBtnMode expected type known name"},
      {0, R"(.loudspeakerMute = "loud")", false, "RoleSettings field loudspeakerMute expected type known name"},
      {0, R"(del(.loudspeakerDimLevel))", false, "RoleSettings missing field loudspeakerDimLevel"},
      {1, R"(.saConnectionAssignModeEnabled = true | del(.saPgmOutputEnabled))", false,
       "RoleSettings missing field saPgmOutputEnabled"},
      {2, R"(.shiftPage = "sideways")", false, "RoleSettings field shiftPage expected type known name"},
      // Every other named member, out of its set.
      {3, R"(.keyBrightness = "blinding")", false, "RoleSettings field keyBrightness expected type known name"},
      {3, R"(.screensaverMode = "x")", false, "RoleSettings field screensaverMode expected type known name"},
      {3, R"(.sidetoneControl = "x")", false, "RoleSettings field sidetoneControl expected type known name"},
      {3, R"(.headsetMicType = "x")", false, "RoleSettings field headsetMicType expected type known name"},
      {3, R"(.headphoneLimit = "3")", false, "RoleSettings field headphoneLimit expected type known name"},
      {3, R"(.headphoneLimit = 3)", false, "RoleSettings field headphoneLimit expected type 0, 6, 12 or -6, not 3"},
      {3, R"(.keysets[1].talkBtnMode = "x")", false, "RoleSettings field talkBtnMode expected type known name"},
      {0, R"(.allTalkBtnMode = "x")", false, "RoleSettings field allTalkBtnMode expected type known name"},
      {0, R"(.gpios[0].events[0].type = "x")", false,
       "RoleSettings field type expected type localKeyPress or connection, not \"x\""},
  };
  for (const Case& c : cases) {
    KestrovaRoleSettings s(c.type);
    std::string doc = test_support::Jq(c.edit, ToJson(KestrovaRoleSettings(c.type)));
    ASSERT_NE(doc, "<jq failed>") << c.edit;
    test_support::TraceCapture trace;
    EXPECT_FALSE(Merge(s, doc, c.partial)) << kTypeNames[c.type] << " " << c.edit;
    EXPECT_FALSE(s.IsValid());
    if (c.log) {
      EXPECT_TRUE(trace.Contains(c.log)) << c.edit << "\n" << trace.Text();
    }
  }
}

TEST(RoleSettingsReadTest, MembersOtherTypesDoNotReadAreOptional) {
  // A beltpack document may lack the program and loudspeaker members; a TR-440
  // without saPgmOutputEnabled is complete while assignment mode is off; a
  // TK-220 without shiftPage falls back to "auto".
  KestrovaRoleSettings tr(Config::ROLE_TR440);
  EXPECT_TRUE(Merge(tr, test_support::Jq("del(.saPgmOutputEnabled)", ToJson(tr)), false));
  KestrovaRoleSettings tk(Config::ROLE_TK220);
  tk.shiftPage = ZEL::SHIFT_PAGE_TOGGLE;
  EXPECT_TRUE(Merge(tk, test_support::Jq("del(.shiftPage)", ToJson(tk)), false));
  EXPECT_EQ(tk.shiftPage, ZEL::SHIFT_PAGE_AUTO);
  KestrovaRoleSettings ts(Config::ROLE_TS440);
  ts.loudspeakerMute = ZEL::LOUDSPEAKER_MUTED;
  EXPECT_TRUE(Merge(ts, test_support::Jq("del(.loudspeakerMute)", ToJson(ts)), false));
  EXPECT_EQ(ts.loudspeakerMute, ZEL::LOUDSPEAKER_TOGGLE_W_HSET_CTRL);
}

TEST(RoleSettingsReadTest, GpioEvents) {
  std::string doc = ToJson(KestrovaRoleSettings(Config::ROLE_TS440));
  {
    KestrovaRoleSettings s(Config::ROLE_TS440);
    ASSERT_TRUE(Merge(s,
                      test_support::Jq(R"(.gpios[4].events[2] = {"type":"connection","value":"call",)"
                                       R"("connections":[{"id":8},{"id":3}]})",
                                       doc),
                      false));
    EXPECT_EQ(s.gpios[4].events[2].connections, Keys({3, 8}));
  }
  {
    KestrovaRoleSettings s(Config::ROLE_TS440);
    ASSERT_TRUE(Merge(s, test_support::Jq(R"(.gpios[1].events[0].values = ["saKey", "talk1"])", doc), false));
    EXPECT_EQ(s.gpios[1].events[0].value, ZEL::GPIO_SEVERAL);
    EXPECT_EQ(s.gpios[1].events[0].values, (std::vector<ZEL::gpio_state>{ZEL::GPIO_TALK1, ZEL::GPIO_SA_KEY}));
  }
  {
    // An opto event named by "value" holds exactly that action, also when the
    // same document is merged twice.
    KestrovaRoleSettings s(Config::ROLE_TS440);
    std::string edited =
        test_support::Jq(R"(.gpios[2].events[0] = {"type":"localKeyPress","value":"mic"} | .gpios |= [.[2]])", doc);
    ASSERT_TRUE(Merge(s, edited, true));
    ASSERT_TRUE(Merge(s, edited, true));
    EXPECT_EQ(s.gpios[2].events[0].value, ZEL::GPIO_MIC);
    EXPECT_EQ(s.gpios[2].events[0].values, (std::vector<ZEL::gpio_state>{ZEL::GPIO_MIC}));
  }
}

// ---- Foreign device types -----------------------------------------------------

TEST(OtherRoleSettingsTest, KeepsTheDocumentUnchanged) {
  OtherRoleSettings s(Config::ROLE_TX550);
  const std::string text = R"({"b":1,"a":[true,{"x":"y"}],"c":null})";
  ASSERT_TRUE(Merge(s, text, false));
  EXPECT_EQ(ToJson(s), text);
  std::unique_ptr<RoleSettings> clone(s.Clone());
  ASSERT_TRUE(Merge(s, R"({"z":0})", false));
  EXPECT_EQ(ToJson(*clone), text);
  EXPECT_EQ(ToJson(s), R"({"z":0})");
}

TEST(OtherRoleSettingsTest, AnArrayMakesItInvalidForGood) {
  OtherRoleSettings s(Config::ROLE_QVVLM);
  EXPECT_EQ(ToJson(s), "{}");
  EXPECT_FALSE(Merge(s, "[1,2]", false));
  EXPECT_FALSE(Merge(s, "{}", false));
  test_support::TraceCapture trace;
  EXPECT_EQ(ToJson(s), "null");
  EXPECT_TRUE(trace.Contains("Could not serialize the role since it's not valid"));
}

// ---- Interfaces of a main station -------------------------------------------------

class RecordingPortStore : public Config::ModulePortStore {
 public:
  std::vector<std::string> calls;
  void Add(const std::string& name, int slot, int port, const std::string& value) {
    calls.push_back(name + "(" + std::to_string(slot) + "," + std::to_string(port) + "," + value + ")");
  }
  void SetModuleType(int slot, int type) override { Add("ModuleType", slot, -1, std::to_string(type)); }
  void SetPortModuleType(int s, int p, int type) override { Add("PortModuleType", s, p, std::to_string(type)); }
  void SetPortLabel(int s, int p, const std::string& v) override { Add("Label", s, p, v); }
  void SetPortInGain(int s, int p, int32_t v) override { Add("InGain", s, p, std::to_string(v)); }
  void SetPortOutGain(int s, int p, int32_t v) override { Add("OutGain", s, p, std::to_string(v)); }
  void SetPortPgmMute(int s, int p, bool v) override { Add("PgmMute", s, p, std::to_string(v)); }
  void SetPortConference(int s, int p, uint32_t v) override { Add("Conference", s, p, std::to_string(v)); }
  void SetPortVoxOffDelay(int s, int p, int32_t v) override { Add("VoxOffDelay", s, p, std::to_string(v)); }
  void SetPortVoxEnabled(int s, int p, bool v) override { Add("VoxEnabled", s, p, std::to_string(v)); }
  void SetPortGpoTriggerEnabled(int s, int p, bool v) override { Add("GpoTrigger", s, p, std::to_string(v)); }
  void SetPortMode(int s, int p, int v) override { Add("Mode", s, p, std::to_string(v)); }
  void SetPortRmkIn(int s, int p, bool v) override { Add("RmkIn", s, p, std::to_string(v)); }
  void SetPortRmkOut(int s, int p, bool v) override { Add("RmkOut", s, p, std::to_string(v)); }
};

const char kPort[] = R"({"portIndex":%d,"label":"P%d","pgmOutputEnabled":true,"gpoTriggerEnabled":false,)"
                     R"("voxEnabled":true,"voxOffDelayMs":700,"connections":[{"id":12}],"inputGain":-3,)"
                     R"("outputGain":"4","mode":"rtsPin2","rmkInputEnabled":false,"rmkOutputEnabled":true})";

std::string Port(int i) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), kPort, i, i);
  return buffer;
}

std::string Interfaces(const std::string& second = "") {
  std::string ports = "[" + Port(0) + "," + Port(1) + "]";
  return R"({"interfaces":[{"interfaceIndex":0,"type":"TL-222","ports":)" + ports +
         R"(},{"interfaceIndex":1,"type":"none"},{"interfaceIndex":2,"type":"TL-442","ports":)" +
         (second.empty() ? ports : second) + "}],\"other\":1}";
}

TEST(RoleInterfacesTest, StoredThroughThePortSettings) {
  KestrovaRoleSettings s(Config::ROLE_TS440);
  RecordingPortStore store;
  JSONDocument doc = Parse(Interfaces());
  EXPECT_TRUE(s.ApplyInterfaces(true, "RoleSettings", doc, store));
  EXPECT_FALSE(doc.HasMember("interfaces"));
  EXPECT_TRUE(doc.HasMember("other"));
  std::vector<std::string> expected = {"ModuleType(0,-1,0)"};
  for (int p = 0; p < 2; ++p) {
    std::string sp = "(0," + std::to_string(p) + ",";
    for (const std::string& c :
         {"Label" + sp + "P" + std::to_string(p) + ")", "InGain" + sp + "-3)", "OutGain" + sp + "4)",
          "PgmMute" + sp + "0)", "Conference" + sp + "12)", "VoxOffDelay" + sp + "700)", "VoxEnabled" + sp + "1)",
          "GpoTrigger" + sp + "0)", "Mode" + sp + "1)", "RmkIn" + sp + "0)", "RmkOut" + sp + "1)"})
      expected.push_back(c);
  }
  expected.push_back("PortModuleType(1,0,-1)");
  expected.push_back("PortModuleType(1,1,-1)");
  expected.push_back("ModuleType(2,-1,1)");
  ASSERT_GE(store.calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(store.calls.begin(), store.calls.begin() + static_cast<long>(expected.size())),
            expected);
  // TL-442 ports have no mode or RMK settings.
  EXPECT_EQ(store.calls.size(), expected.size() + 16);
}

TEST(RoleInterfacesTest, RefusedOrNotAppliedStoresNothing) {
  KestrovaRoleSettings s(Config::ROLE_TS440);
  RecordingPortStore store;
  {
    JSONDocument doc = Parse(Interfaces());
    EXPECT_TRUE(s.ApplyInterfaces(false, "RoleSettings", doc, store));
    EXPECT_FALSE(doc.HasMember("interfaces"));
  }
  {
    // Two connections on one port, a bad mode, a static key out of range.
    for (const std::string& bad :
         {"[" + Port(0) + "," + test_support::Jq(R"(.connections = [{"id":1},{"id":2}])", Port(1)) + "]",
          "[" + Port(0) + "," + test_support::Jq(R"(.portIndex = 0)", Port(1)) + "]", std::string("[]")}) {
      JSONDocument doc = Parse(Interfaces(bad));
      EXPECT_TRUE(s.ApplyInterfaces(true, "RoleSettings", doc, store));
      EXPECT_FALSE(doc.HasMember("interfaces"));
    }
    JSONDocument doc = Parse(test_support::Jq(R"(.interfaces[0].ports[0].mode = "x")", Interfaces()));
    EXPECT_TRUE(s.ApplyInterfaces(true, "RoleSettings", doc, store));
    JSONDocument big = Parse(test_support::Jq(R"(.interfaces[0].ports[0].connections = [{"id":40000}])", Interfaces()));
    EXPECT_TRUE(s.ApplyInterfaces(true, "RoleSettings", big, store));
  }
  EXPECT_TRUE(store.calls.empty());
  KestrovaRoleSettings belt(Config::ROLE_TB220);
  JSONDocument doc = Parse(Interfaces());
  EXPECT_FALSE(belt.ApplyInterfaces(true, "RoleSettings", doc, store));
  EXPECT_TRUE(doc.HasMember("interfaces"));
  EXPECT_TRUE(store.calls.empty());
}

}  // namespace
