// Interface-module port settings: what each setter stores in zel.ini and
// what a loopback peer playing the device's REST API receives, and the role
// import that stores without telling anyone.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/config/moduleportstore.h"
#include "http/engine/engine_server.h"
#include "http/framework_loopback.h"
#include "support/trace_capture.h"
#include "zelconfig_fixture.h"

namespace {

// The device's REST API on loopback: records each request (method, path and
// body) and answers 200.
class RestPeer {
 public:
  // The handler appends to the same lists that Requests() and AllJson() read, so all three take
  // m_mutex. When the constructor is done, m_report is filled in and a test can hand report() to a
  // setter at once.
  RestPeer()
      : m_peer([this](int fd, const std::string& request) {
          {
            // Recorded before the answer is sent, so a caller that has its 200 finds its request
            // in the list. The inner block releases the lock before the socket write.
            std::lock_guard<std::mutex> lock(m_mutex);
            const size_t lineEnd = request.find("\r\n");
            // The text up to " HTTP/" is the method and path; a space and the body follow. A
            // request without a body is stored with that space at its end.
            m_requests.push_back(request.substr(0, request.find(" HTTP/")) + " " + http_test::BodyOf(request));
            // A missing header makes find return npos, which is above the bound, so false is
            // stored. The header line must begin within 1000 bytes of the end of the request line.
            m_contentTypes.push_back(request.find("Content-Type: application/json\r\n") < lineEnd + 1000);
          }
          http_test::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }),
        m_server(nullptr) {
    m_server.Start();
    // A stop before the server thread runs would be lost; wait for it.
    auto& engineServer = static_cast<http::engine::detail::Server&>(m_server.server());
    // The loop gives up after 10000 sleeps of 1 ms, so a server that does not come up delays the
    // test by ten seconds or more but cannot hang it.
    for (int i = 0; i < 10000 && engineServer.GetState() != http::engine::detail::Server::RUNNING; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The client comes from m_server while host and port name m_peer: setters send through the one
    // and are answered by the other. The pointer is good only as long as this object lives.
    m_report.client = &m_server.server().GetClient();
    m_report.host = "127.0.0.1";
    m_report.port = m_peer.port();
  }
  const ZELConfig::ModulePortReport* report() const { return &m_report; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // True for an empty list as well, so it says something only next to a check of Requests().
  bool AllJson() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (bool json : m_contentTypes) {
      if (!json) return false;
    }
    return true;
  }

 private:
  // The handler in m_peer uses the mutex and both lists. Declared ahead of it, they are built
  // before it and destroyed after it; keep this order.
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  // Holds one entry per request, at the same index as in m_requests, because both are pushed under
  // one lock.
  std::vector<bool> m_contentTypes;
  http_test::RawPeer m_peer;
  http_test::ServerRunner m_server;
  ZELConfig::ModulePortReport m_report;
};

// Starts the configuration on top of the base fixture's set-up, so the test bodies can call
// Config() straight away.
class ModulePortTest : public ZelConfigTest {
 protected:
  void SetUp() override {
    ZelConfigTest::SetUp();
    Start();
  }
};

// Calls count slots and ports from 0, while section names count slots from 1 and letter the ports:
// slot 1, port 1 is Module2PortB.
TEST(ModulePortSectionTest, SectionsBySlotAndPort) {
  // Threads of earlier tests (the scheduler monitor) may live on: fork only
  // into a fresh copy of the program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* expected[3][2] = {
      {"Module1PortA", "Module1PortB"}, {"Module2PortA", "Module2PortB"}, {"Module3PortA", "Module3PortB"}};
  for (int slot = 0; slot < 3; ++slot) {
    for (int port = 0; port < 2; ++port) EXPECT_EQ(ZELConfig::SectionOf(slot, port), expected[slot][port]);
  }
  // Slots run from 0 to 2 and ports from 0 to 1. An index one past the end must stop the process
  // instead of naming a section, so callers have to check their indexes first.
  EXPECT_DEATH(ZELConfig::SectionOf(3, 0), "");
  EXPECT_DEATH(ZELConfig::SectionOf(2, 2), "");
}

// Nothing has been stored for slot 1, port 1, so the getters supply their defaults. RMK in and
// out, PGM mute and the GPO trigger are on by default, which is why the setter test below turns
// them off first.
TEST_F(ModulePortTest, DefaultsOfAnEmptySection) {
  ZELConfig& c = Config();
  EXPECT_EQ(c.GetModuleType(1), -1);
  EXPECT_EQ(c.GetPortMode(1, 1), 0);
  EXPECT_TRUE(c.GetPortRmkIn(1, 1));
  EXPECT_TRUE(c.GetPortRmkOut(1, 1));
  EXPECT_EQ(c.GetPortInGain(1, 1), 0);
  EXPECT_EQ(c.GetPortOutGain(1, 1), 0);
  EXPECT_TRUE(c.GetPortPgmMute(1, 1));
  EXPECT_EQ(c.GetPortConference(1, 1), 0u);
  EXPECT_EQ(c.GetPortVoxOffDelay(1, 1), 500);
  EXPECT_FALSE(c.GetPortVoxEnabled(1, 1));
  EXPECT_TRUE(c.GetPortGpoTriggerEnabled(1, 1));
}

// The setters get values that differ from the current ones, because an unchanged value sends
// nothing. The checks cover the order and text of the requests first, then the stored keys.
TEST_F(ModulePortTest, EachSetterStoresItsKeyAndReportsItsMember) {
  RestPeer peer;
  ZELConfig& c = Config();
  c.SetPortMode(peer.report(), 0, 1, 2);
  c.SetPortRmkIn(peer.report(), 0, 1, false);
  c.SetPortRmkOut(peer.report(), 0, 1, false);
  c.SetPortInGain(peer.report(), 0, 1, -4);
  c.SetPortOutGain(peer.report(), 0, 1, 3);
  // Mute is on by default, so false has to come first for the second call to be a change. The
  // report is the inverse of the setting: mute false goes out as pgmOutputEnabled true.
  c.SetPortPgmMute(peer.report(), 0, 1, false);
  c.SetPortPgmMute(peer.report(), 0, 1, true);
  c.SetPortVoxOffDelay(peer.report(), 0, 1, 800);
  // The peer is told a state name instead of a boolean: on is "adaptive" and off is "disabled".
  c.SetPortVoxEnabled(peer.report(), 0, 1, true);
  c.SetPortVoxEnabled(peer.report(), 0, 1, false);
  c.SetPortGpoTriggerEnabled(peer.report(), 0, 1, false);
  // The quotes in the label are escaped in the JSON body but stand unescaped in the value read
  // back from the file.
  c.SetPortLabel(peer.report(), 0, 1, "Desk \"A\"");
  // Slot 0 is interface 1 * 256 + 0 = 256, and its port 1 is 1 * 65536 + 0 * 256 + 1 = 65537. The
  // port is named here in the body, since the path in put is the same for all these setters.
  const std::string res = R"("res":"/api/1/devices/1/interfaces/256/ports/65537"})";
  const std::string put = "PUT /api/1/devices/0/interfaces/ports ";
  std::vector<std::string> expected = {
      put + R"({"mode":"rtsPin3",)" + res,
      put + R"({"rmkInputEnabled":false,)" + res,
      put + R"({"rmkOutputEnabled":false,)" + res,
      put + R"({"inputGain":-4,)" + res,
      put + R"({"outputGain":3,)" + res,
      put + R"({"pgmOutputEnabled":true,)" + res,
      put + R"({"pgmOutputEnabled":false,)" + res,
      put + R"({"vox":{"delay":800},)" + res,
      put + R"({"vox":{"state":"adaptive"},)" + res,
      put + R"({"vox":{"state":"disabled"},)" + res,
      put + R"({"gpoTriggerEnabled":false,)" + res,
      put + R"({"label":"Desk \"A\"",)" + res,
  };
  EXPECT_EQ(peer.Requests(), expected);
  EXPECT_TRUE(peer.AllJson());
  Flush();
  auto ini = ReadWithConfigParser("/mnt/flash/zel.ini");
  EXPECT_EQ(ini["Module1PortB/mode"], "2");
  EXPECT_EQ(ini["Module1PortB/RMKin"], "False");
  EXPECT_EQ(ini["Module1PortB/RMKout"], "False");
  EXPECT_EQ(ini["Module1PortB/ingain"], "-4");
  EXPECT_EQ(ini["Module1PortB/outgain"], "3");
  // Mute is back at its default and still written out as True: a stored key is not dropped for
  // matching the default. Vox off, below, behaves the same way.
  EXPECT_EQ(ini["Module1PortB/PGMMute"], "True");
  EXPECT_EQ(ini["Module1PortB/vosOffDelay"], "800");
  EXPECT_EQ(ini["Module1PortB/vosEnabled"], "False");
  EXPECT_EQ(ini["Module1PortB/gpoTriggerEnabled"], "False");
  EXPECT_EQ(ini["Module1PortB/label"], "Desk \"A\"");
}

// A 2-wire mode without a name, from the host or a web page, is refused where
// it enters; one in a hand-edited file is read as it stands, and a named mode
// set over it is stored and reported as usual.
TEST_F(ModulePortTest, ModesWithoutANameAreRefusedAndOneInTheFileDoesNoHarm) {
  RestPeer peer;
  ZELConfig& c = Config();
  {
    TraceCapture trace;
    // A refusal leaves one trace line, keeps the stored mode and sends no report, hence three
    // lines, mode 0 and an empty request list.
    for (int mode : {-1, 9, 1000}) c.SetPortMode(peer.report(), 0, 1, mode);
    EXPECT_EQ(trace.Count("ZELConfig::SetPortMode() refused"), 3);
  }
  EXPECT_EQ(c.GetPortMode(0, 1), 0);
  EXPECT_TRUE(peer.Requests().empty());

  Flush();
  // Stopped before the edit so that the second Start() reads the changed file instead of going on
  // with the values in memory.
  Stop();
  Write("/mnt/flash/zel.ini", Read("/mnt/flash/zel.ini") + "[Module1PortB]\nmode=9\nmoduleType=99\n");
  ZELConfig& again = Start();
  EXPECT_EQ(again.GetPortMode(0, 1), 9);
  // The old value 9 has no name, and leaving it must not need one: a single request with the new
  // mode's name goes out.
  again.SetPortMode(peer.report(), 0, 1, 2);
  EXPECT_EQ(peer.Requests(), (std::vector<std::string>{
                                 R"(PUT /api/1/devices/0/interfaces/ports {"mode":"rtsPin3","res":"/api/1/devices/1/)"
                                 R"(interfaces/256/ports/65537"})"}));
  EXPECT_EQ(again.GetPortMode(0, 1), 2);
}

TEST_F(ModulePortTest, AnUnchangedValueTouchesNeitherFileNorNetwork) {
  RestPeer peer;
  ZELConfig& c = Config();
  // A null report stores the value without telling a device. After the flush nothing is pending,
  // so IsDirty() below answers for the four repeated calls alone.
  c.SetPortInGain(nullptr, 1, 1, 6);
  Flush();
  const std::string before = Read("/mnt/flash/zel.ini");
  c.SetPortInGain(peer.report(), 1, 1, 6);
  c.SetPortPgmMute(peer.report(), 1, 1, true);  // the default
  c.SetPortLabel(peer.report(), 2, 0, "");      // nothing stored, nothing to change
  c.SetPortConference(peer.report(), 1, 1, 0);
  EXPECT_FALSE(c.GetConfig()->IsDirty());
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), before);
  EXPECT_TRUE(peer.Requests().empty());
}

// Key 0 means no conference. From 0 to 5 sends just a join, from 5 to 7 a leave for 5 and then a
// join for 7, and from 7 to 0 just a leave.
TEST_F(ModulePortTest, ConferenceChangesLeaveThenJoin) {
  RestPeer peer;
  ZELConfig& c = Config();
  // Slot 1 is interface 256 + 1 = 257, and its port 0 is 65536 + 1 * 256 + 0 = 65792.
  const std::string uri = "/api/1/devices/1/interfaces/257/ports/65792";
  struct Step {
    uint32_t key;
    std::vector<std::string> requests;
  } steps[] = {
      {5, {"POST " + uri + R"(/join {"target":"/api/1/connections/5"})"}},
      {7,
       {"POST " + uri + R"(/leave {"target":"/api/1/connections/5"})",
        "POST " + uri + R"(/join {"target":"/api/1/connections/7"})"}},
      {0, {"POST " + uri + R"(/leave {"target":"/api/1/connections/7"})"}},
  };
  // The peer's list keeps growing, so this marks where the current step's requests begin: 1 after
  // the first step, 3 after the second, 4 after the third.
  size_t seen = 0;
  for (const Step& step : steps) {
    c.SetPortConference(peer.report(), 1, 0, step.key);
    EXPECT_EQ(c.GetPortConference(1, 0), step.key);
    std::vector<std::string> all = peer.Requests();
    // Fatal, because the iterator arithmetic below would run past the end of a shorter list.
    ASSERT_EQ(all.size(), seen + step.requests.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), step.requests);
    seen = all.size();
  }
}

// A change of type drops what both ports of the slot had stored and leaves the new moduleType in
// each section, so gain and label read as their defaults again.
TEST_F(ModulePortTest, ModuleTypeStartsBothPortsOver) {
  ZELConfig& c = Config();
  c.SetPortModuleType(0, 0, 0);
  c.SetPortInGain(nullptr, 0, 0, 9);
  c.SetPortLabel(nullptr, 0, 1, "B");
  c.SetModuleType(0, 1);
  EXPECT_EQ(c.GetModuleType(0), 1);
  EXPECT_EQ(c.GetPortInGain(0, 0), 0);
  EXPECT_EQ(c.GetPortLabel(0, 1), "");
  Flush();
  auto ini = ReadWithStoreParser("/mnt/flash/zel.ini");
  EXPECT_EQ(ini["Module1PortA/moduleType"], "1");
  EXPECT_EQ(ini["Module1PortB/moduleType"], "1");
  EXPECT_EQ(ini.count("Module1PortA/ingain"), 0u);
  EXPECT_EQ(ini.count("Module1PortB/label"), 0u);

  // The same type again changes nothing; -1 removes the sections.
  c.SetPortInGain(nullptr, 0, 0, 9);
  c.SetModuleType(0, 1);
  EXPECT_EQ(c.GetPortInGain(0, 0), 9);
  // Each port is removed by its own call. The search below for "[Module1Port" matches either
  // section header, so both must be gone.
  c.SetPortModuleType(0, 0, -1);
  c.SetPortModuleType(0, 1, -1);
  Flush();
  EXPECT_EQ(Read("/mnt/flash/zel.ini").find("[Module1Port"), std::string::npos);
  EXPECT_EQ(c.GetModuleType(0), -1);
  EXPECT_EQ(c.GetPortInGain(0, 0), 0);
}

// A setting passes if its section takes the key and the JSON type fits: a quoted "2" for mode and
// the number 1 for RMKin are refused. True does not mean stored, as the label and the rows holding
// a default value show.
TEST_F(ModulePortTest, FlatModulePortSettings) {
  ZELConfig::IniWriter& w = *Config().GetIniWriter();
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    bool result;
    const char* stored;  // "" when nothing is stored
  } cases[] = {
      {"ModulePort", "mode", "2", true, "2"},
      {"ModulePort", "ingain", "0", true, ""},  // the default: nothing to store
      {"ModulePort", "outgain", "-3", true, "-3"},
      {"ModulePort", "vosOffDelay", "500", true, ""},
      {"ModulePort", "vosOffDelay", "750", true, "750"},
      {"ModulePort", "vosEnabled", "true", true, "True"},
      {"ModulePort", "RMKin", "true", true, ""},
      {"ModulePort", "RMKout", "false", true, "False"},
      {"ModulePort", "PGMMute", "false", true, "False"},
      {"ModulePort", "label", "\"x\"", true, ""},
      {"ModulePort", "gain", "3", false, ""},
      {"ModulePort", "mode", "\"2\"", false, ""},
      {"ModulePort", "RMKin", "1", false, ""},
      {"Connection", "anything", "1", true, ""},
      {"Audio", "anything", "1", true, ""},
      {"General", "anything", "1", true, ""},
      {"Network", "ip", "1", false, ""},
  };
  // The rows share one configuration, so their order counts: mode still holds the 2 of the first
  // row when its refused row runs.
  for (const Case& c : cases) {
    JSONDocument value;
    value.Parse(c.value);
    test_support::TraceCapture trace;
    EXPECT_EQ(w.SetConfig(c.section, c.key, value), c.result) << c.section << "/" << c.key;
    std::string stored = Config().GetConfig()->GetString(c.section, c.key, "");
    // Rows with an empty stored column check only the return value here; the label and the Network
    // key are looked up after the loop.
    if (*c.stored) {
      EXPECT_EQ(stored, c.stored) << c.key;
    }
    if (std::string(c.key) == "gain") {
      EXPECT_TRUE(trace.Contains("Skipping unsupported setConfig gain in section ModulePort"));
    }
  }
  EXPECT_FALSE(w.GetPgmMute());
  // "none" is the fallback passed to GetString, so getting it back shows that the key is absent,
  // not just empty.
  EXPECT_EQ(Config().GetConfig()->GetString("ModulePort", "label", "none"), "none");
  EXPECT_EQ(Config().GetConfig()->GetString("Network", "ip", "none"), "none");
}

TEST_F(ModulePortTest, RoleInterfacesAreStoredWithoutReports) {
  RestPeer peer;
  KestrovaRoleSettings main(Config::ROLE_TS440);
  // Built from the configuration alone, without a port report to send through.
  ZELConfigPortStore store(Config());
  JSONDocument doc;
  doc.Parse(R"({"interfaces":[
      {"interfaceIndex":0,"type":"TL-222","ports":[
        {"portIndex":0,"label":"Cam","pgmOutputEnabled":true,"gpoTriggerEnabled":true,"voxEnabled":false,
         "voxOffDelayMs":500,"connections":[{"id":21}],"mode":"rtsPin2","rmkInputEnabled":false,
         "rmkOutputEnabled":true,"inputGain":"-6"},
        {"portIndex":1,"label":"Aux","pgmOutputEnabled":false,"gpoTriggerEnabled":true,"voxEnabled":true,
         "voxOffDelayMs":900,"connections":[],"mode":"tarnwick","rmkInputEnabled":true,"rmkOutputEnabled":true}]},
      {"interfaceIndex":1,"type":"none"},
      {"interfaceIndex":2,"type":"none"}]})");
  // Gives slot 1 a module first, so that "none" for interface 1 has something to remove; otherwise
  // the -1 checked below would just be the default.
  Config().SetPortModuleType(1, 0, 1);
  ASSERT_TRUE(main.ApplyInterfaces(true, "RoleSettings", doc, store));
  EXPECT_EQ(Config().GetModuleType(0), 0);
  EXPECT_EQ(Config().GetPortLabel(0, 0), "Cam");
  // The document carries this gain as the string "-6"; it is stored as a number.
  EXPECT_EQ(Config().GetPortInGain(0, 0), -6);
  // pgmOutputEnabled true becomes mute false, the same inversion as in the setter's report. Port 1
  // shows the opposite case.
  EXPECT_FALSE(Config().GetPortPgmMute(0, 0));
  EXPECT_EQ(Config().GetPortConference(0, 0), 21u);
  EXPECT_EQ(Config().GetPortMode(0, 0), 1);
  EXPECT_FALSE(Config().GetPortRmkIn(0, 0));
  EXPECT_TRUE(Config().GetPortPgmMute(0, 1));
  EXPECT_TRUE(Config().GetPortVoxEnabled(0, 1));
  EXPECT_EQ(Config().GetPortVoxOffDelay(0, 1), 900);
  EXPECT_EQ(Config().GetModuleType(1), -1);
  EXPECT_TRUE(peer.Requests().empty());
}

}  // namespace
