// The client configuration over the station's zel.ini store: defaults,
// read corrections, write-only-when-changed setters, the jitter-buffer
// rules, the media server, matrix sections and the call key.
#include "core/hostlink/clientconfig.h"

#include <gtest/gtest.h>

#include <string>

#include "clientmanager_fixture.h"
#include "core/hostlink/iclientmanager.h"
#include "directaudio/oxp_direct_connection.h"
#include "oxp/oxp_settings.h"
#include "support/trace_capture.h"
#include "zelconfig_fixture.h"

namespace {

// Tests the client configuration from two sides: through its getters and setters, and through
// direct reads and writes of the store beneath it, so that a corrected value and the raw text can
// be told apart. The fixture starts the station configuration first and then gives the client
// configuration both its store and the station object, through which names are resolved.
// FakeResolver returns a preset answer and keeps the last question it was asked. Tests that
// inspect the written file or the dirty flag call Flush() before they look.
class FakeResolver : public IMasterStationResolver {
 public:
  std::string ResolveAddress(const std::string& instanceName, const std::string& serviceType, int timeoutMs,
                             const std::string& interfaceName) override {
    // All four arguments go into one string, so a single comparison checks instance, service type,
    // timeout and interface together. Each lookup overwrites the previous one.
    asked = instanceName + "|" + serviceType + "|" + std::to_string(timeoutMs) + "|" + interfaceName;
    return answer;
  }
  std::string GetPrimaryInterfaceName() override { return "eth1"; }
  std::string answer;
  std::string asked;
};

class ClientConfigTest : public ZelConfigTest {
 protected:
  // The base set-up and Start() come first because SetConfig() is handed the store pointer and the
  // station object that they prepare.
  void SetUp() override {
    ZelConfigTest::SetUp();
    Start();
    m_client.reset(new LocalSingleton<IClientConfig>());
    Client().SetConfig(Config().GetConfig(), &Config());
  }
  // The client configuration goes first: it was given plain pointers to the store and the station
  // object, which the base class tears down next.
  void TearDown() override {
    m_client.reset();
    ZelConfigTest::TearDown();
  }
  IClientConfig& Client() { return **m_client; }
  // This is the same store the client configuration reads, so text written here shows up in the
  // next getter call without a reload.
  FCConfig& Store() { return *Config().GetConfig(); }

  std::unique_ptr<LocalSingleton<IClientConfig>> m_client;
};

TEST_F(ClientConfigTest, WithoutConnectionSectionTheDefaultsApply) {
  // The station puts connection defaults of its own into the store. With the section removed, the
  // values below can come only from the getters.
  Store().RemoveSection("Connection");
  EXPECT_EQ(6001, Client().GetOxpBaseListenPort());
  EXPECT_EQ("10.0.0.1:6001", Client().GetMediaServer());
  uint16_t port = 0;
  EXPECT_EQ("10.0.0.1", Client().GetMediaServerAddress(port));
  EXPECT_EQ(6001, port);
  EXPECT_EQ(20, Client().GetNetworkTimeout());
  EXPECT_EQ(4, Client().GetKeepAliveTime());
  EXPECT_EQ(-1, Client().GetMaxAutoReconnectTries());
  EXPECT_EQ(5000, Client().GetAutoReconnectInterval());
  EXPECT_FALSE(Client().GetEncryption());
  EXPECT_EQ(0, Client().GetLossProtectionLevel());
  EXPECT_TRUE(Client().GetOxpBaseListenInterfaces().empty());
  // Audio defaults the media engine relies on.
  EXPECT_EQ(256, Client().GetCodec());
  EXPECT_EQ(24000, Client().GetCodecSamplingRate());
  EXPECT_EQ(16, Client().GetJbExpectedJitter());
  EXPECT_TRUE(Client().GetJbDeleteOnReduction());
  EXPECT_EQ(1, Client().GetAudioManagerType());
  EXPECT_EQ(8009, Client().GetIcapiListenPort());
  EXPECT_EQ(32786, Client().GetPanelType());
  EXPECT_EQ("1.0alpha1_linux", IClientConfig::GetVersionText("."));
}

TEST_F(ClientConfigTest, JitterBufferParametersAreKeptInRangeAndWrittenOnlyWhenChanged) {
  // The inputs are minimum, expected, maximum, reduce waiting period and the delete flag, in the
  // order the setter takes them. In the first row 2000 is capped to 1000 and swapped with 500,
  // giving 500 to 1000; the expected value 10 lies below that and becomes (500 + 1000) / 2 = 750.
  // In the third row 80 and 30 swap, and 200 becomes (30 + 80) / 2 = 55.
  struct Case {
    uint32_t in[5];
    bool written;
    int32_t min, expected, max, reduce;
    bool deleteOnReduction;
  };
  const Case cases[] = {
      // The minimum is capped, exceeds the maximum, the two swap, and the
      // expected value below the new minimum becomes the mean.
      {{2000, 10, 500, 250, 1}, true, 500, 750, 1000, 250, true},
      // A maximum above the limit is capped; the order then holds.
      {{20, 40, 5000, 100, 0}, true, 20, 40, 1000, 100, false},
      // Out of order below the limit: swapped; expected above the maximum.
      {{80, 200, 30, 250, 1}, true, 30, 55, 80, 250, true},
      // Expected within the range stays.
      {{10, 20, 60, 250, 1}, true, 10, 20, 60, 250, true},
      // The current values: nothing written.
      {{10, 20, 60, 250, 1}, false, 10, 20, 60, 250, true},
  };
  // The rows share one store and must stay in this order: the last row expects no write because
  // the row before it left exactly these values.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in[0] << "," << c.in[1] << "," << c.in[2]);
    EXPECT_EQ(c.written, Client().SetJitterBufferParameters(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4]));
    EXPECT_EQ(c.min, Client().GetJbMinimumJitter());
    EXPECT_EQ(c.expected, Client().GetJbExpectedJitter());
    EXPECT_EQ(c.max, Client().GetJbMaximumBuffer());
    EXPECT_EQ(c.reduce, Client().GetJbReduceWaitingPeriod());
    EXPECT_EQ(c.deleteOnReduction, Client().GetJbDeleteOnReduction());
  }
  // Equal values leave the store clean.
  Flush();
  // The rows above left the store changed. After the flush a dirty flag could come only from this
  // call, which passes the values already held.
  EXPECT_FALSE(Client().SetJitterBufferParameters(10, 20, 60, 250, 1));
  EXPECT_FALSE(Store().IsDirty());
}

TEST_F(ClientConfigTest, StoredValuesAreCorrectedOnReadWithTheirLogLines) {
  // The first four columns are raw store text, the next four what the getters make of it. Codec 99
  // reads 64, codec 32 forces the rate to 16000, and manager types 7 and -1 both read 5. The
  // protection level depends on the codec too: 3 stays 3 with codec 32 but reads 1 with codec 64,
  // both at 16000.
  struct Case {
    const char* codec;
    const char* rate;
    const char* protection;
    const char* managerType;
    int32_t codecRead, rateRead, protectionRead, managerTypeRead;
    const char* logLine;  // null: no correction line
  };
  const Case cases[] = {
      {"99", "24000", "0", "1", 64, 24000, 0, 1,
       "GetCodec() codec type stored in config NOT supported, using default !!"},
      {"32", "24000", "0", "4", 32, 16000, 0, 4,
       "GetCodecSamplingRate() ILLEGAL codec sampling rate!! Forced to 16kHz"},
      {"32", "16000", "3", "0", 32, 16000, 3, 0, nullptr},
      {"64", "16000", "2", "7", 64, 16000, 1, 5, nullptr},
      {"64", "16000", "3", "-1", 64, 16000, 1, 5, nullptr},
      {"2048", "48000", "4", "5", 2048, 48000, 0, 5, nullptr},
      {"512", "32000", "2", "2", 512, 32000, 2, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    Store().SetString("Audio", "codec", c.codec);
    Store().SetString("Audio", "codecSamplingRate", c.rate);
    Store().SetString("Connection", "lossProtectionLevel", c.protection);
    Store().SetString("Audio", "audioManagerType", c.managerType);
    // A new capture for each row, opened after the store is filled, keeps a correction line of an
    // earlier row from satisfying this row's check.
    test_support::TraceCapture trace;
    EXPECT_EQ(c.codecRead, Client().GetCodec());
    EXPECT_EQ(c.rateRead, Client().GetCodecSamplingRate());
    EXPECT_EQ(c.protectionRead, Client().GetLossProtectionLevel());
    EXPECT_EQ(c.managerTypeRead, Client().GetAudioManagerType());
    if (c.logLine != nullptr) {
      EXPECT_TRUE(trace.Contains(c.logLine)) << trace.Text();
    } else {
      EXPECT_FALSE(trace.Contains("NOT supported") || trace.Contains("ILLEGAL")) << trace.Text();
    }
    // Reading writes nothing back.
    EXPECT_EQ(c.codec, Store().GetString("Audio", "codec", ""));
  }
}

TEST_F(ClientConfigTest, SettersCompareWithWhatTheGetterReads) {
  // An unsupported stored codec reads 64: setting 64 writes nothing.
  Store().SetString("Audio", "codec", "77");
  EXPECT_FALSE(Client().SetCodec(64));
  EXPECT_EQ("77", Store().GetString("Audio", "codec", ""));
  EXPECT_TRUE(Client().SetCodec(2048));
  EXPECT_FALSE(Client().SetCodec(2048));
  EXPECT_EQ(2048, Client().GetCodec());
  // A stored level of 3 reads 1 with PCM.
  Client().SetCodec(64);
  Store().SetString("Connection", "lossProtectionLevel", "3");
  // Compared with the raw text "3" this would be a change. Compared with the corrected reading, 1,
  // it is none, so nothing is written; 0 differs from that reading and is.
  EXPECT_FALSE(Client().SetLossProtectionLevel(1));
  EXPECT_TRUE(Client().SetLossProtectionLevel(0));
  // The "value = 1" and "value != 0" setters.
  EXPECT_FALSE(Client().SetVoiceActivityDetection(2));
  EXPECT_TRUE(Client().SetVoiceActivityDetection(1));
  EXPECT_TRUE(Client().GetVoiceActivityDetection());
  EXPECT_TRUE(Client().SetCodecSilenceSuppression(2));
  EXPECT_TRUE(Client().GetCodecSilenceSuppression());
  EXPECT_TRUE(Client().SetEncryption(true));
  EXPECT_FALSE(Client().SetEncryption(true));
  EXPECT_EQ("1", Store().GetString("Connection", "encryption", ""));
  EXPECT_TRUE(Client().SetMasterUserName("master"));
  EXPECT_FALSE(Client().SetMasterUserName("master"));
  EXPECT_TRUE(Client().SetTxPacketEnergyAlwaysNonZero(true));
  // This setting is stored as "True", while encryption above is stored as "1". The two spellings
  // are part of the file format that the tests hold fixed.
  EXPECT_EQ("True", Store().GetString("Connection", "txPacketEnergyAlwaysNonZero", ""));
}

TEST_F(ClientConfigTest, MediaServerAddress) {
  // Starting at 1 makes the 0 expected below prove that the call itself writes the port when the
  // setting has none.
  uint16_t port = 1;
  Client().SetMediaServer("127.0.0.9");
  EXPECT_EQ("127.0.0.9", Client().GetMediaServerHost());
  EXPECT_EQ("", Client().GetMediaServerPortText());
  EXPECT_EQ("127.0.0.9", Client().GetMediaServerAddress(port));
  EXPECT_EQ(0, port);
  Client().SetMediaServer("127.0.0.9:6010");
  EXPECT_EQ("127.0.0.9", Client().GetMediaServerAddress(port));
  EXPECT_EQ(6010, port);
  // A port text that is not a number gives port 0 but leaves the host usable.
  Client().SetMediaServer("127.0.0.9:http");
  EXPECT_EQ("127.0.0.9", Client().GetMediaServerAddress(port));
  EXPECT_EQ(0, port);

  // A name resolves through the resolver installed on the station
  // configuration, on the remembered interface.
  Client().SetMediaServer("127.0.0.9:6010");
  Client().SetMediaServerName("router-a");
  FakeResolver resolver;
  resolver.answer = "127.0.0.7";
  // The station configuration keeps a pointer to this local object, so it has to be uninstalled
  // with nullptr before the test returns; tear-down runs after the object is gone.
  Config().SetMasterStationResolver(&resolver);
  EXPECT_EQ("127.0.0.7", Client().GetMediaServerAddress(port));
  EXPECT_EQ(6010, port);
  EXPECT_EQ("router-a|_tw-kv-oxr._udp|200|eth1", resolver.asked);
  Client().SetNetworkInterface("eth0");
  Client().GetMediaServerAddress(port);
  EXPECT_EQ("router-a|_tw-kv-oxr._udp|200|eth0", resolver.asked);
  resolver.answer = "";
  EXPECT_EQ("", Client().GetMediaServerAddress(port));
  EXPECT_EQ(0, port);
  // Without an installed resolver the stand-in answers "" at once.
  Config().SetMasterStationResolver(nullptr);
  EXPECT_EQ("", Client().GetMediaServerAddress(port));
  // Without a station configuration there is nothing to resolve with.
  Client().SetConfig(Config().GetConfig(), nullptr);
  EXPECT_EQ("", Client().GetMediaServerAddress(port));
}

// A voice client that connects while its paired media server's name is
// not resolved yet creates its task with no address and port 0. When the
// call is queued the name has resolved: the call goes to the resolved
// address on the configured port (the OXP default when none is set), never
// to port 0, which the socket refuses.
TEST_F(ClientConfigTest, ANamedMediaServersCallGetsTheResolvedAddressAndAPort) {
  using T = IClientTask;
  Client().SetMediaServer("");
  Client().SetMediaServerName("router-a");
  FakeResolver resolver;
  resolver.answer = "10.20.0.1";
  Config().SetMasterStationResolver(&resolver);
  clienttest::FakeOxp oxp;
  // This manager is built on the fixture's client configuration. As a local it is destroyed before
  // TearDown() releases that configuration.
  LocalSingleton<IClientManager> manager(&Client());
  // The poster owns the event it receives, so one that has no use for events must delete them.
  manager->SetPoster([](fcEvent* e) { delete e; });
  manager->Init(&oxp, 1, 0);
  struct Case {
    const char* configured;
    const char* resolved;
    std::string expected;
  };
  // The configured text supplies the port and the resolver the host. An empty setting gives the
  // default 6001, ":6010" has a port without a host and gives 6010, and an empty answer yields no
  // address and port 0.
  for (const Case& c :
       {Case{"", "10.20.0.1", "10.20.0.1:6001"}, Case{":6010", "10.20.0.1", "10.20.0.1:6010"}, Case{"", "", ":0"}}) {
    SCOPED_TRACE(std::string("configured '") + c.configured + "', resolved '" + c.resolved + "'");
    Client().SetMediaServer(c.configured);
    resolver.answer = c.resolved;
    int32_t id = -1;
    ASSERT_TRUE(manager->CreateConnection(id, "unresolved", "Station", 0x21, "", 0, "", ""));
    // The question mark shows that the callback has not run; an unresolved name would give ":0"
    // instead.
    std::string queuedWith = "?";
    oxp.onCallAction = [&](IClientTask& t) {
      queuedWith = t.GetMediaAddress() + ":" + std::to_string(t.GetMediaPort());
    };
    ASSERT_TRUE(manager->WithTask(id, [](IClientTask& t) {
      // Putting the task straight into Authenticated skips the login, so the single pass below is
      // the one that queues the call.
      t.SetTaskStatus(T::TaskStatus_Authenticated, T::kResultNone);
      t.SetStayConnected();
    }));
    ASSERT_TRUE(manager->WithTask(id, [&](IClientTask& t) { manager->ProcessTask(t); }));
    EXPECT_EQ(c.expected, queuedWith);
    // The callback refers to queuedWith, which ends with this iteration, so it is removed before
    // the task is destroyed.
    oxp.onCallAction = nullptr;
    // A task being cleared no longer counts as a duplicate, which lets the next iteration create
    // the user "unresolved" again.
    manager->DestroyConnection(id);
  }
  Config().SetMasterStationResolver(nullptr);
}

TEST_F(ClientConfigTest, MatrixConnectionSectionsPerParticipantKey) {
  // Key 0 maps to the plain section name, another key to the name with the key in lower-case
  // hexadecimal. Asking again for the same key returns the same object.
  SolvaneConfig& zero = Client().GetSolvaneConfig(0);
  SolvaneConfig& keyed = Client().GetSolvaneConfig(0x1a2b);
  EXPECT_EQ(&zero, &Client().GetSolvaneConfig(0));
  EXPECT_EQ("Solvane Config", zero.GetSectionName());
  EXPECT_EQ("Solvane Config 1a2b", keyed.GetSectionName());
  EXPECT_FALSE(keyed.IsEncryptionEnabled());
  EXPECT_EQ(3, keyed.GetNetworkType());
  // The text is written after both references were taken; the getters still see it, so they read
  // the store on each call and hold no copy.
  Store().SetString("Solvane Config 1a2b", "encryption", "AES");
  Store().SetString("Solvane Config 1a2b", "lossProtectionLevel", "6");
  Store().SetString("Solvane Config", "lossProtectionLevel", "5");
  EXPECT_TRUE(keyed.IsEncryptionEnabled());
  EXPECT_FALSE(zero.IsEncryptionEnabled());
  EXPECT_EQ(0, keyed.GetLossProtectionLevel());
  EXPECT_EQ(5, zero.GetLossProtectionLevel());
  std::string os, app, info;
  keyed.GetPanelInfo(os, app, info);
  EXPECT_EQ("0.0.0|0.0.0|Panel", os + "|" + app + "|" + info);
  EXPECT_EQ(1, keyed.GetLastReceivedNetworkType());
  EXPECT_FALSE(keyed.SetLastReceivedNetworkType(1));
  EXPECT_TRUE(keyed.SetLastReceivedNetworkType(2));
  EXPECT_EQ(2, keyed.GetLastReceivedNetworkType());
  EXPECT_EQ(1, zero.GetLastReceivedNetworkType());
}

TEST_F(ClientConfigTest, WrittenStationFileReadsBackWithConfigParser) {
  Client().SetMediaServer("127.0.0.5:6002");
  Client().SetJitterBufferParameters(2000, 10, 500, 250, 1);
  Client().SetCodec(2048);
  // The key is given in lower case and expected in upper case in the file, because the setter
  // normalises it before storing.
  Client().SetOxpCallKey("00112233445566778899aabbccddeeff");
  Client().GetSolvaneConfig(0xbeef).SetLastReceivedNetworkType(4);
  Client().SetOutputFile("OutFile.wav", true);
  Flush();
  std::map<std::string, std::string> values = ReadWithConfigParser("/mnt/flash/zel.ini");
  EXPECT_EQ("127.0.0.5:6002", values["Connection/mediaServer"]);
  EXPECT_EQ("500", values["Audio/jbMinimumJitter"]);
  EXPECT_EQ("750", values["Audio/jbExpectedJitter"]);
  EXPECT_EQ("1000", values["Audio/jbMaximumBuffer"]);
  EXPECT_EQ("True", values["Audio/jbDeleteOnReduction"]);
  EXPECT_EQ("2048", values["Audio/codec"]);
  EXPECT_EQ("00112233445566778899AABBCCDDEEFF", values["Connection/oxpCallKey"]);
  EXPECT_EQ("4", values["Solvane Config beef/lastReceivedNetworktype"]);
  EXPECT_EQ("OutFile.wav", values["Audio/outputFile"]);
  // The station's own connection defaults are still there.
  EXPECT_EQ("5000", values["Connection/autoReconnectInterval"]);
}

TEST_F(ClientConfigTest, MediaEngineReadsConnectionAndAudioKeys) {
  // The engine asks by key alone, without a section. Opposite values are planted in the other
  // section to show which one answers: Connection for txPacketEnergyAlwaysNonZero, Audio for
  // jbMinimumJitter.
  Store().SetString("Connection", "txPacketEnergyAlwaysNonZero", "True");
  Store().SetString("Audio", "txPacketEnergyAlwaysNonZero", "False");
  Store().SetString("Audio", "jbMinimumJitter", "12");
  Store().SetString("Connection", "jbMinimumJitter", "99");
  Store().SetString("Audio", "highpassEnabled", "True");
  Store().SetString("Audio", "lineFFTDetection", "True");
  const IOXPClientConfig& engine = Client();
  EXPECT_TRUE(engine.GetBool("txPacketEnergyAlwaysNonZero", false));
  EXPECT_EQ(12, engine.GetInt("jbMinimumJitter", 0));
  // The engine sees the corrected codec rate.
  Store().SetString("Audio", "codec", "32");
  EXPECT_EQ(16000, engine.GetInt("codecSamplingRate", 0));
  Store().SetString("Audio", "codec", "2048");
  // This also drops the codec and the jitter values set above, so the settings read below rest on
  // defaults apart from the two flags written again.
  Store().RemoveSection("Audio");
  Store().SetString("Audio", "highpassEnabled", "True");
  Store().SetString("Audio", "lineFFTDetection", "True");
  // A 48 kHz driver with the default 24 kHz codec: the 12 kHz mode.
  OXPDirectAudioSettings settings = ReadDirectAudioSettings(engine);
  EXPECT_EQ(48000, settings.driverSamplingRate);
  EXPECT_EQ(24000, settings.codecSamplingRate);
  EXPECT_TRUE(settings.highpassEnabled);
  EXPECT_TRUE(settings.lineFFTDetection);
  // The test files: the last name given, stored or not.
  Client().SetInputFile("InFile.wav", false);
  // The false passed to SetInputFile() keeps the name in memory: the engine reads it while the
  // store stays empty. SetOutputFile() with true, in the test before, reaches the file.
  EXPECT_EQ("InFile.wav", engine.GetText("inputFile", ""));
  EXPECT_EQ("", Store().GetString("Audio", "inputFile", ""));
}

TEST_F(ClientConfigTest, CallKeyIsASettingThatIsNeverLogged) {
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  test_support::TraceCapture trace;
  // Without a stored key: the factory key.
  EXPECT_EQ(kOxpDefaultCallKey, Client().GetOxpCallKey());
  EXPECT_TRUE(Client().SetOxpCallKey(key));
  // This differs from the stored key only in letter case. Both become the same upper-case text, so
  // no change is reported.
  EXPECT_FALSE(Client().SetOxpCallKey("0123456789ABCDEF0123456789abcdef"));
  EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", Client().GetOxpCallKey());
  oxp_processor_settings settings;
  Client().FillOxpSettings(settings);
  EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", settings.accepted_key);
  // Refused texts: wrong length, not hexadecimal, a line break.
  for (const char* bad : {"0123", "0123456789ABCDEF0123456789ABCDEG", "0123456789ABCDEF0123456789ABCDE\n"}) {
    EXPECT_FALSE(Client().SetOxpCallKey(bad));
  }
  EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", Client().GetOxpCallKey());
  // A broken stored key falls back to the factory key, with an error line.
  Store().SetString("Connection", "oxpCallKey", "0123456789ABCDEF0123456789ABCDE");
  EXPECT_EQ(kOxpDefaultCallKey, Client().GetOxpCallKey());
  EXPECT_TRUE(trace.Contains("oxpCallKey"));
  // The error line may name the setting but not show its value, not even a rejected one. The
  // capture has been open since the start of the test, so the setter calls are covered too.
  EXPECT_FALSE(trace.Contains("0123456789ABCDEF0123456789ABCDE")) << trace.Text();
  EXPECT_FALSE(trace.Contains("0123456789abcdef")) << trace.Text();
}

}  // namespace
