/*
 * Tests the rotating log file on a real file system, below a temporary board root. Tests write
 * through FCLogFile using board paths, then read the same files back through the host path and
 * check line layout, announcements and rotation. The files are read while the log object is still
 * open, so the tests also rely on a written line being visible to other readers as soon as Write
 * returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "log_fixture.h"
#include "platform/paths.h"
#include "support/regex_match.h"
#include "twfc/fclogfile.h"
#include "twfc/fctrace.h"

namespace {

// A file that cannot be opened gives an empty string, so a search in it simply finds nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The board root is process-wide state, so it is set before each test and reset afterwards. The
// temporary directory is a member and therefore outlives TearDown.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetBoardRootForTests(m_root.path()); }
  void TearDown() override { platform::SetBoardRootForTests(""); }
  // The board path "/log/x.log" lands below the test's root.
  std::string Host(const std::string& boardPath) { return m_root.path() + boardPath; }

  TempDir m_root;
};

// An array and not a pointer, so that sizeof counts the text, its newline and the NUL: minus 1 is
// the whole line, minus 2 the line as getline returns it.
const char kReinit[] = "----------->Log Reinitialized Here<-----------\n";

TEST_F(LogFileTest, OpenAnnouncesItselfAndLinesHaveTheirFields) {
  ::mkdir(Host("/log").c_str(), 0755);
  FCLogFile file;
  file.Open("/log/x.log", 100000, 2);
  // The level is printed as three hex digits, so 0x02 becomes L002 and 0x100 becomes L100.
  file.Write(0x02, "/src/twfc/some_module.cpp", 42, "MODULE: hello");
  file.Write(0x10, "plainname.cpp", 7, "two");
  file.Write(0x02, "C:\\\\win\\\\path.cpp", 12345, "three");
  // 30 characters exceed the 24-character name column, and the name must come out uncut.
  const std::string longName(30, 'n');
  file.Write(0x100, longName.c_str(), 1, "four");

  std::istringstream lines(ReadAll(Host("/log/x.log")));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(std::string(kReinit, sizeof kReinit - 2), line);

  char ids[64];
  std::snprintf(ids, sizeof ids, "TID=0x%08x PID=%d ", FCThreadId32(), static_cast<int>(::getpid()));
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ";
  // Pads on the left to 24 characters: path.cpp has 8, so 16 spaces come before it. Longer names
  // get no padding, since the subtraction would wrap below zero.
  auto field = [](const std::string& base) { return std::string(base.size() < 24 ? 24 - base.size() : 0, ' ') + base; };
  const std::string expected[] = {
      stamp + ids + field("some_module.cpp") + "\\(0042\\) L002 MODULE: hello",
      stamp + ids + field("plainname.cpp") + "\\(0007\\) L010 two",
      stamp + ids + field("path.cpp") + "\\(12345\\) L002 three",
      stamp + ids + longName + "\\(0001\\) L100 four",
  };
  for (const std::string& pattern : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(RegexMatch(line, pattern)) << line << "\n" << pattern;
  }
}

TEST_F(LogFileTest, ReopeningAppendsAnotherAnnouncement) {
  ::mkdir(Host("/log").c_str(), 0755);
  {
    // The inner scope ends the first log object before the second one opens the same path.
    FCLogFile file;
    file.Open("/log/x.log", 100000, 2);
    file.Write(1, "a.cpp", 1, "kept");
  }
  FCLogFile again;
  again.Open("/log/x.log", 100000, 2);
  const std::string text = ReadAll(Host("/log/x.log"));
  EXPECT_NE(std::string::npos, text.find("kept"));
  // The last announcement must end exactly at the end of the file, and the next check shows that
  // an earlier one exists too.
  EXPECT_EQ(text.rfind(kReinit), text.size() - (sizeof kReinit - 1));
  EXPECT_NE(text.find(kReinit), text.rfind(kReinit));
}

struct RotationCase {
  int files;
  std::vector<std::string> present, absent;
};

TEST_F(LogFileTest, RotationKeepsTheConfiguredNumberOfFiles) {
  const RotationCase cases[] = {
      {3, {"", ".0", ".1"}, {".2"}},
      {2, {"", ".0"}, {".1"}},
      {1, {""}, {".0"}},
      {0, {""}, {".0"}},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string dir = "/r" + std::to_string(c.files);
    ::mkdir(Host(dir).c_str(), 0755);
    const std::string name = dir + "/e.log";
    FCLogFile file;
    // Each line is about 100 bytes; the limit rotates after every third.
    file.Open(name, 250, c.files);
    for (int i = 0; i < 12; ++i) file.Write(2, "x.cpp", i, "line " + std::to_string(i));
    for (const std::string& suffix : c.present) EXPECT_TRUE(Exists(Host(name + suffix))) << suffix;
    for (const std::string& suffix : c.absent) EXPECT_FALSE(Exists(Host(name + suffix))) << suffix;
    const std::string current = ReadAll(Host(name));
    EXPECT_NE(std::string::npos, current.find("line 11"));
    if (c.files == 0) {
      EXPECT_NE(std::string::npos, current.find("line 0")) << "without rotation the file grows on";
    } else {
      EXPECT_EQ(std::string::npos, current.find("line 8"));
      EXPECT_EQ(std::string::npos, current.find(kReinit)) << "a rotated file is not announced";
    }
    if (c.files >= 2) {
      EXPECT_NE(std::string::npos, ReadAll(Host(name + ".0")).find("line 8"));
    }
    if (c.files == 3) {
      EXPECT_NE(std::string::npos, ReadAll(Host(name + ".1")).find("line 5"));
    }
  }
}

TEST_F(LogFileTest, FileAtTheLimitMovesToDotZeroBeforeTheNextLine) {
  ::mkdir(Host("/flash").c_str(), 0755);
  FCLogFile file;
  file.Open("/flash/error.log", 131072, 2);
  const std::string filler(1000, 'f');
  // Looks at the size before writing, so the loop ends with the file at or just over the limit and
  // no further write made.
  while (true) {
    struct stat st;
    ASSERT_EQ(0, ::stat(Host("/flash/error.log").c_str(), &st));
    if (st.st_size >= 131072) break;
    file.Write(2, "f.cpp", 1, filler);
  }
  EXPECT_FALSE(Exists(Host("/flash/error.log.0")));
  file.Write(2, "f.cpp", 2, "after the limit");
  EXPECT_TRUE(Exists(Host("/flash/error.log.0")));
  const std::string current = ReadAll(Host("/flash/error.log"));
  EXPECT_NE(std::string::npos, current.find("after the limit"));
  // A filler line has more than 1000 bytes, so this bound shows that none was carried over.
  EXPECT_LT(current.size(), 200u);
}

TEST_F(LogFileTest, UnwritablePlaceIsSilentlyIgnored) {
  FCLogFile file;
  file.Open("/no/such/dir/x.log", 1000, 2);
  file.Write(2, "x.cpp", 1, "nowhere");  // must not crash
  EXPECT_FALSE(Exists(Host("/no/such/dir/x.log")));
}

}  // namespace
