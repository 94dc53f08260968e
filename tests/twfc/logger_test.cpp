/*
 * Covers how logging is configured and where trace lines end up. Settings are read from an
 * in-memory store into a level mask and file parameters, and the process-wide logger merges its
 * trace and error levels into one global mask that decides what is traced. The file tests send
 * traces through a syslog socket and an error log below a temporary root. The start tests run the
 * logger in a directory of their own and check its marker file and the reports it takes over from
 * the runtime. Because the logger, the mask and the working directory are shared by the process,
 * tests put them back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "log_fixture.h"
#include "runtime/preport.h"
#include "support/trace_capture.h"
#include "twfc/fclogfile.h"
#include "twfc/fclogger.h"
#include "twfc/fctrace.h"

namespace {

// An in-memory INI store.
class FakeConfig : public FCLogConfig {
 public:
  // The default is used for an absent key only; a stored empty text is returned as it is.
  std::string GetString(const std::string& section, const std::string& key, const std::string& def) override {
    auto it = m_values.find(section + "/" + key);
    return it == m_values.end() ? def : it->second;
  }
  // Text that does not start with a number gives 0 through atoi, not the default.
  int GetInt(const std::string& section, const std::string& key, int def) override {
    auto it = m_values.find(section + "/" + key);
    return it == m_values.end() ? def : std::atoi(it->second.c_str());
  }
  void SetString(const std::string& section, const std::string& key, const std::string& value) override {
    m_values[section + "/" + key] = value;
  }
  std::string GetMainSection() const override { return "Settings"; }

  // Keys are joined as section/key, for example Error/filesize.
  std::map<std::string, std::string> m_values;
};

TEST(FCLogSettingsTest, SetLevelIgnoresLevelsAbove31) {
  FCLogSettings settings;
  EXPECT_EQ(0u, settings.m_levelMask);
  EXPECT_EQ(1000000, settings.m_fileSize);
  EXPECT_EQ(2, settings.m_numberOfFiles);
  settings.SetLevel(0, true);
  settings.SetLevel(31, true);
  // A 32-bit mask has no bit for level 32 and shifting by that much is undefined in C++, so such
  // levels must be dropped before the shift.
  settings.SetLevel(32, true);
  settings.SetLevel(40, true);
  EXPECT_EQ(0x80000001u, settings.m_levelMask);
  settings.SetLevel(0, false);
  EXPECT_EQ(0x80000000u, settings.m_levelMask);
}

TEST(FCLoggerTest, ReadsTraceLevelListsAndRewritesCommas) {
  // Level n sets bit n, so "0,4" gives 1 + 16 = 0x11. A piece that is no number counts as level 0,
  // which is why "x-2" gives 0x05, while the empty pieces in "1--3-" are skipped and leave bits 1
  // and 3, or 0x0a.
  const struct {
    const char* stored;  // null: key absent
    uint32_t mask;
    const char* storedAfter;
  } cases[] = {
      {"0,4", 0x11, "0-4"},
      {"", 0, ""},
      {"40", 0, "40"},
      {"x-2", 0x05, "x-2"},
      {"1--3-", 0x0a, "1--3-"},
      {nullptr, 0x0f, "0-1-2-3"},
      {"31-0", 0x80000001, "31-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    FakeConfig config;
    // Leaving the key out differs from storing an empty text: the absent key takes the default
    // list and has it written back, the empty text gives mask 0.
    if (c.stored) config.SetString("Settings", "traceLevel", c.stored);
    auto settings = FCLogger::ReadLogSettings(&config, "Settings", "0,1,2,3", "/f", 10, 3);
    EXPECT_EQ(c.mask, settings->m_levelMask);
    EXPECT_EQ(c.storedAfter, config.GetString("Settings", "traceLevel", "(none)"));
  }
}

TEST(FCLoggerTest, FileSettingsComeFromTheSectionOrTheDefaults) {
  FakeConfig config;
  config.SetString("Error", "filesize", "4096");
  config.SetString("Error", "numberfiles", "5");
  config.SetString("Error", "filename", "/tmp/other.log");
  auto settings = FCLogger::ReadLogSettings(&config, "Error", "1", "/mnt/flash/error.log", 131072, 2);
  EXPECT_EQ(0x02u, settings->m_levelMask);
  EXPECT_EQ(4096, settings->m_fileSize);
  EXPECT_EQ(5, settings->m_numberOfFiles);
  EXPECT_EQ("/tmp/other.log", settings->m_fileName);

  // Without a config object the defaults passed in are used, and nothing can be written back.
  auto defaults = FCLogger::ReadLogSettings(nullptr, "Settings", "0,1,2,3", "/var/log/fclogThrow", 1000000, 2);
  EXPECT_EQ(0x0fu, defaults->m_levelMask);
  EXPECT_EQ(1000000, defaults->m_fileSize);
  EXPECT_EQ("/var/log/fclogThrow", defaults->m_fileName);
}

class LoggerFileTest : public SyslogFixture {
 protected:
  // The logger is changed first and the base class runs last, because SetTraceLevels changes the
  // global mask that the base class then restores. The error log keys are stored on purpose, since
  // absent keys would bring the defaults back.
  void TearDown() override {
    // The logger is process-wide: leave it with no error levels.
    FakeConfig off;
    off.SetString("Error", "traceLevel", "");
    off.SetString("Error", "filename", "");
    ThreadSafeSingleton<FCLogger>::Instance().ConfigureErrorLog(&off, "", 1000, 2);
    ThreadSafeSingleton<FCLogger>::Instance().SetTraceLevels(0);
    SyslogFixture::TearDown();
  }
  std::string ReadBoardFile(const std::string& boardPath) {
    std::ifstream in(m_root.path() + boardPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LoggerFileTest, GlobalMaskIsTheUnionAndOnlyErrorLevelsReachTheErrorLog) {
  ASSERT_EQ(0, ::mkdir((m_root.path() + "/flash").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((m_root.path() + "/log").c_str(), 0755));
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.ResetTraceLevels();
  logger.SetTraceLevels(7);
  EXPECT_EQ(7u, g_fcTraceMask.load());

  FakeConfig config;  // empty: defaults everywhere
  // The empty config makes the default levels 0 to 3 apply, 1 + 2 + 4 + 8 = 15, and they replace
  // the 7 set above.
  logger.ConfigureTraceLog(&config, "/log/fclogThrow", 1000000, 2);
  logger.ConfigureErrorLog(&config, "/flash/error.log", 131072, 2);
  EXPECT_EQ("0-1-2-3", config.GetString("Settings", "traceLevel", ""));
  EXPECT_EQ(15u, logger.GetTraceLevels());
  EXPECT_EQ(2u, logger.GetErrorLevels());
  EXPECT_EQ(15u, g_fcTraceMask.load());

  logger.SetTraceLevels(0x20);
  // 0x20 from the trace levels joined with 0x02 from the error levels.
  EXPECT_EQ(0x22u, g_fcTraceMask.load()) << "the error levels stay traced";

  FC_TRACE(FC_TRACE_ERROR, "General", "to both");
  FC_TRACE(FC_TRACE_PROTOCOL, "General", "syslog only");
  // Datagrams arrive in the order sent, so each Receive matches one trace. An absent datagram
  // gives an empty string after the timeout and fails here.
  EXPECT_NE(std::string::npos, Receive().find("General:to both"));
  EXPECT_NE(std::string::npos, Receive().find("General:syslog only"));

  const std::string errors = ReadBoardFile("/flash/error.log");
  // The error log line has the fixed word MODULE where syslog has the category name, so General
  // must not show up in the file.
  EXPECT_NE(std::string::npos, errors.find(" L002 MODULE: to both\n"));
  EXPECT_EQ(std::string::npos, errors.find("syslog only"));
  EXPECT_EQ(std::string::npos, errors.find("General"));
  // The trace log file receives only its announcement.
  EXPECT_EQ("----------->Log Reinitialized Here<-----------\n", ReadBoardFile("/log/fclogThrow"));
}

// The logger writes "logger_debug" into the working directory; CTest runs the
// tests of one binary in parallel processes in one directory, so each test
// that starts the logger works in a fresh directory of its own.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory() {
    char pattern[] = "/tmp/zel-logger-cwd-XXXXXX";
    // The order counts: mkdtemp fills in pattern, getcwd saves the old directory while it is still
    // current, and chdir leaves it last. On failure m_dir stays empty and the destructor does
    // nothing.
    if (::mkdtemp(pattern) == nullptr || ::getcwd(m_saved, sizeof(m_saved)) == nullptr || ::chdir(pattern) != 0) {
      ADD_FAILURE() << "cannot make a working directory of its own";
      return;
    }
    m_dir = pattern;
  }
  ~ScopedWorkingDirectory() {
    if (m_dir.empty()) return;
    // The marker name is relative, so it is removed before changing back. The directory must be
    // empty for rmdir to succeed.
    std::remove("logger_debug");
    if (::chdir(m_saved) != 0) ADD_FAILURE() << "cannot return to " << m_saved;
    ::rmdir(m_dir.c_str());
  }

 private:
  char m_saved[4096] = {0};
  std::string m_dir;
};

TEST(FCLoggerStartTest, StartWritesTheDebugMarkerFile) {
  // Declared first so that it is destroyed last, after the logger has been stopped.
  ScopedWorkingDirectory cwd;
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.start();
  EXPECT_TRUE(logger.IsStarted());
  std::ifstream marker("logger_debug");
  std::string line;
  std::getline(marker, line);
  EXPECT_EQ("FCLogger::start file", line);
  logger.stop();
  EXPECT_FALSE(logger.IsStarted());
}

// The runtime sits below the logger; its reports reach the trace only
// through the sink the logger installs at start, with the runtime's own
// file and line.
TEST(FCLoggerStartTest, RuntimeReportsAreTracedWhileTheLoggerRuns) {
  ScopedWorkingDirectory cwd;
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.start();
  {
    TraceCapture capture(FC_TRACE_ERROR);
    PReportError("/src/runtime/pthread.cpp", 42, "PThread::Terminate() thread T did not stop within 5000 ms");
    // The path is cut to its base name, but file and line are still those given by the reporter,
    // not those of the sink.
    EXPECT_TRUE(capture.Contains("pthread.cpp(42) General:PThread::Terminate() thread T did not stop within 5000 ms"))
        << capture.Text();
  }
  logger.stop();
  {
    TraceCapture capture(FC_TRACE_ERROR);
    PReportError("/src/runtime/pthread.cpp", 43, "after stop");
    // With the sink gone the same call yields the runtime's own form, without the General
    // category. The comparison is exact, so an additional line would fail it.
    EXPECT_EQ("runtime: pthread.cpp(43) after stop\n", capture.Text());
  }
}

}  // namespace
