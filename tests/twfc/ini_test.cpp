/*
 * Covers the INI store from text to disk: the parser's line rules, typed getters and setters over
 * stored text, the dirty flag, writing through a temporary file, trace level lists and use from
 * several threads. Values live in memory as text in sorted sections, and the getters convert on
 * each call. Setters raise the dirty flag only when the text changes, and the store's own writer
 * thread or a direct WriteToFile() saves it. Many tests call StopFileMgt() first, since that
 * thread would otherwise clear the flag or write the file while they look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "support/checker.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"
#include "twfc/fcconfig.h"

namespace {

// Feeds the parser from memory, so the line rules are tested without a file or a writer thread.
FCConfig::Sections ParseText(const std::string& text) {
  FCConfig::Sections sections;
  std::istringstream in(text);
  FCConfig::Parse(in, &sections);
  return sections;
}

// A line is trimmed and split at its first '=', so "  b = two = 2  " gives key b with value "two =
// 2". Only a # or ; at the start of a line makes a comment; inside a value both are kept. A key
// before the first section has nowhere to go and is dropped, while an empty section or an empty
// value is kept.
TEST(FCConfigParseTest, LineRulesTable) {
  struct Case {
    const char* name;
    std::string text;
    FCConfig::Sections expected;
  } cases[] = {
      {"keys before a section, lines without = or starting with =, comments",
       "a=1\n[S]\n  b = two = 2  \nc\n=x\n# d=4\n; e=5\n",
       {{"S", {{"b", "two = 2"}}}}},
      {"missing ] names the section all the same", "[S\nk=v\n", {{"S", {{"k", "v"}}}}},
      {"repeated sections merge and a later key wins",
       "[S]\na=1\n[T]\nx=1\n[S]\nb=2\na=3\n",
       {{"S", {{"a", "3"}, {"b", "2"}}}, {"T", {{"x", "1"}}}}},
      {"CRLF lines, tabs, a last line without a line feed",
       "[S]\r\n\tk\t=\tv w\t\r\nlast=1",
       {{"S", {{"k", "v w"}, {"last", "1"}}}}},
      {"value keeps =, # and ; and inner spaces",
       "[S]\nurl = http://h/?a=1#x ; y\n",
       {{"S", {{"url", "http://h/?a=1#x ; y"}}}}},
      {"section names are trimmed, an empty section stays",
       "[ Net ]\n[Empty]\n[Net]\nip=1\n",
       {{"Empty", {}}, {"Net", {{"ip", "1"}}}}},
      {"empty value", "[S]\nk=\n", {{"S", {{"k", ""}}}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseText(c.text), c.expected) << c.name;
}

// The tests name files by their board paths, such as /mnt/flash/zel.ini; Path() turns one into the
// real place below the temporary root when the file system is used directly.
class FCConfigTest : public TempBoardRoot {};

// The station reads a file a person may have edited: each line it cannot
// read is logged with the file, the line and what became of it, at warning
// level; a file not written yet is no fault.
TEST_F(FCConfigTest, UnreadableLinesAreLoggedWithTheirPlaceAndAMissingFileIsNoFault) {
  Write("/mnt/flash/zel.ini", "early=1\n[Settings]\nok=1\nno equals here\n = v\n[Half\nk=v\n");
  {
    TraceCapture trace;
    FCConfig config("/mnt/flash/zel.ini", "Settings");
    EXPECT_EQ(config.GetString("Settings", "ok", ""), "1");
    EXPECT_EQ(config.GetString("Half", "k", ""), "v");
    for (const char* line : {"/mnt/flash/zel.ini line 1: 'early=1' comes before the first section: ignored",
                             "/mnt/flash/zel.ini line 4: 'no equals here' is neither a section nor key=value: ignored",
                             "/mnt/flash/zel.ini line 5: '= v' has no key before '=': ignored",
                             "/mnt/flash/zel.ini line 6: no ']' after the section name: read as section [Half]"}) {
      EXPECT_TRUE(trace.Contains(line)) << line;
    }
    EXPECT_FALSE(trace.Contains("line 3")) << "a good line is not reported";
  }
  TraceCapture trace(FC_TRACE_ERROR);
  FCConfig fresh("/mnt/flash/twm.ini", "General");
  EXPECT_FALSE(trace.Contains("twm.ini")) << "no warning for a file not written yet";
}

// The default stands in for a missing key, not for text that converts badly. Numbers follow the C
// library: "12abc" gives 12, "abc" gives 0, and 99999999999 sticks at INT32_MAX.
TEST_F(FCConfigTest, TypedGettersFollowTheStoredText) {
  Write("/mnt/flash/zel.ini",
        "[Settings]\nflagT=True\nflagt=true\nflag1=1\nnum=12abc\nalpha=abc\nempty=\nneg=-1\nbig=99999999999\n");
  FCConfig config("/mnt/flash/zel.ini", "Settings");

  EXPECT_TRUE(config.GetBool("Settings", "flagT", false));
  // Only the exact text "True" is true. Anything else that is stored reads as false, even when the
  // default is true.
  EXPECT_FALSE(config.GetBool("Settings", "flagt", true));
  EXPECT_FALSE(config.GetBool("Settings", "flag1", true));
  EXPECT_TRUE(config.GetBool("Settings", "missing", true));
  EXPECT_FALSE(config.GetBool("Other", "flagT", false));

  EXPECT_EQ(config.GetInt("Settings", "num", 7), 12);
  EXPECT_EQ(config.GetInt("Settings", "alpha", 7), 0);
  EXPECT_EQ(config.GetInt("Settings", "empty", 7), 0) << "an empty stored value is 0, not the default";
  EXPECT_EQ(config.GetInt("Settings", "missing", 7), 7);
  EXPECT_EQ(config.GetInt("Settings", "big", 0), INT32_MAX);

  EXPECT_EQ(config.GetUInt64("Settings", "missing", static_cast<uint64_t>(-1)), UINT64_MAX);
  // An empty value gives the default passed here, unlike GetInt() above, which gives 0.
  EXPECT_EQ(config.GetUInt64("Settings", "empty", static_cast<uint64_t>(-1)), UINT64_MAX);
  // The sign wraps modulo 2^64, so "-1" reads as the largest value.
  EXPECT_EQ(config.GetUInt64("Settings", "neg", 0), UINT64_MAX);
  EXPECT_EQ(config.GetUInt64("Settings", "num", 0), 12u);

  EXPECT_EQ(config.GetString("Settings", "num", "d"), "12abc");
  EXPECT_EQ(config.GetString("Settings", "missing", "d"), "d");
  EXPECT_EQ(config.GetStringInDefaultSection("alpha", "d"), "abc");
}

TEST_F(FCConfigTest, SettersStoreTextThatReadsBack) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  const uint64_t values[] = {0, 1, UINT64_MAX, UINT64_MAX - 1, 0x8000000000000000ull, 1234567890123ull};
  for (uint64_t v : values) {
    ASSERT_TRUE(config.SetUInt64("S", "u", v));
    // The default 5 is not among the values, so a getter falling back to it would be noticed.
    EXPECT_EQ(config.GetUInt64("S", "u", 5), v);
  }
  config.SetUInt64("S", "u", UINT64_MAX);
  // The largest value is stored in signed form. It survives the round trip because the getter
  // wraps "-1" back to 2^64 - 1.
  EXPECT_EQ(config.GetString("S", "u", ""), "-1");
  config.SetInt("S", "i", -42);
  EXPECT_EQ(config.GetString("S", "i", ""), "-42");
  EXPECT_EQ(config.GetInt("S", "i", 0), -42);
  config.SetBool("S", "b", true);
  EXPECT_EQ(config.GetString("S", "b", ""), "True");
  config.SetBool("S", "b", false);
  EXPECT_EQ(config.GetString("S", "b", ""), "False");
}

TEST_F(FCConfigTest, DirtyOnlyWhenTheStoredTextChanges) {
  Write("/mnt/flash/zel.ini", "[S]\nk=v\n");
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.StopFileMgt();  // keeps the flag for the test to see
  EXPECT_FALSE(config.IsDirty());
  config.SetString("S", "k", "v");
  EXPECT_FALSE(config.IsDirty()) << "same value";
  // A missing key and an empty value count as the same text when looking for a change, so the key
  // is added in memory without asking for a write.
  config.SetString("S", "new", "");
  EXPECT_FALSE(config.IsDirty()) << "a new key with an empty value";
  EXPECT_EQ(config.GetString("S", "new", "absent"), "") << "but it exists in memory";
  config.RemoveSection("Nope");
  EXPECT_FALSE(config.IsDirty()) << "removing a missing section";
  config.SetString("S", "k", "w");
  EXPECT_TRUE(config.IsDirty());

  FCConfig other("/mnt/flash/other.ini", "Settings");
  other.StopFileMgt();
  other.SetString("S", "a", "1");
  FCConfig third("/mnt/flash/third.ini", "Settings");
  third.SetString("S", "a", "1");
  // Written directly, so that the file is complete before the next store reads it.
  ASSERT_TRUE(third.WriteToFile());
  FCConfig reread("/mnt/flash/third.ini", "Settings");
  reread.StopFileMgt();
  reread.RemoveSection("S");
  EXPECT_TRUE(reread.IsDirty()) << "removing a section that existed";
  EXPECT_EQ(reread.GetString("S", "a", "gone"), "gone");
}

// Stored as it stands, the first value would come back from the file as a section [Admin] with a
// key of its own. Value, key and section name are each tried with a line break, and a carriage
// return counts as one. The refusal comes before anything is touched: no section appears and the
// store stays unchanged.
TEST_F(FCConfigTest, LineBreaksAreRefusedSoNoKeyCanBeInjected) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  TraceCapture capture;
  EXPECT_FALSE(config.SetString("Settings", "name", "x\n[Admin]\npassword=1"));
  EXPECT_FALSE(config.SetString("Settings", "na\rme", "x"));
  EXPECT_FALSE(config.SetString("Set\ntings", "name", "x"));
  EXPECT_EQ(capture.Count("FCConfig::SetString() refused"), 3);
  EXPECT_FALSE(config.IsDirty());
  EXPECT_EQ(config.GetString("Settings", "name", "none"), "none");
  EXPECT_TRUE(config.GetSections().empty());
}

TEST_F(FCConfigTest, WritesSortedSectionsAndKeysThatConfigparserReadsBack) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.StopFileMgt();  // only this test writes the file
  config.SetString("Settings", "z", "last");
  config.SetString("Settings", "a", "first = with equals");
  config.SetString("Network", "ipAddress", "10.0.0.7");
  config.SetString("Network", "Mode", "#1 ; not a comment");
  // Setting a text first and then clearing it shows that an existing key with an empty value is
  // written as "empty=" and not left out.
  config.SetString("Network", "empty", "x");
  config.SetString("Network", "empty", "");
  ASSERT_TRUE(config.WriteToFile());
  // Names are ordered by byte value, so Mode comes before empty because capitals sort before small
  // letters. A blank line closes each section.
  EXPECT_EQ(Read("/mnt/flash/zel.ini"),
            "[Network]\nMode=#1 ; not a comment\nempty=\nipAddress=10.0.0.7\n\n"
            "[Settings]\na=first = with equals\nz=last\n\n");
  // The temporary file is gone because it was renamed over the real one.
  EXPECT_FALSE(Exists("/mnt/flash/zel.ini.new"));

  // The options make configparser follow the same rules: only '=' separates, % is not expanded,
  // and optionxform = str keeps the case of keys, which would otherwise be lowered. The strict
  // mode also refuses repeated sections and keys.
  const char* script =
      "import configparser, sys\n"
      "cp = configparser.RawConfigParser(delimiters=('=',), interpolation=None, strict=True)\n"
      "cp.optionxform = str\n"
      "cp.read(sys.argv[1])\n"
      "for s in cp.sections():\n"
      "    for k, v in cp.items(s):\n"
      "        print(s + '\\t' + k + '\\t' + v)\n";
  std::string output;
  int status = RunChecker({"python3", "-c", script, Path("/mnt/flash/zel.ini")}, &output);
  // A status of -1 means that the checker could not be run, which says nothing about the file, so
  // the test is skipped and not failed.
  if (status == -1) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(status, 0) << output;
  std::string expected;
  for (const auto& section : config.GetSections()) {
    for (const auto& key : section.second) expected += section.first + "\t" + key.first + "\t" + key.second + "\n";
  }
  EXPECT_EQ(output, expected);
}

TEST_F(FCConfigTest, ConstructionCreatesDirectoryAndFileAndReadsThem) {
  {
    TraceCapture capture;
    // The missing directories deep/er are made by the constructor; without them the empty file
    // could not be created.
    FCConfig config("/mnt/flash/deep/er/zel.ini", "Settings");
    // The file is read before it is created: a file not written yet is
    // reported as such, not as an error.
    EXPECT_EQ(capture.Count("FCConfig::ReadFromFile() no /mnt/flash/deep/er/zel.ini yet: defaults apply"), 1)
        << capture.Text();
    EXPECT_EQ(capture.Count("Could not read config file"), 0) << capture.Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("/mnt/flash/deep/er/zel.ini")));
    EXPECT_EQ(Read("/mnt/flash/deep/er/zel.ini"), "");
    config.SetString("Settings", "k", "v");
  }
  // Destruction wrote the change.
  EXPECT_EQ(Read("/mnt/flash/deep/er/zel.ini"), "[Settings]\nk=v\n\n");
  FCConfig again("/mnt/flash/deep/er/zel.ini", "Settings");
  EXPECT_EQ(again.GetStringInDefaultSection("k", ""), "v");
}

TEST_F(FCConfigTest, AStoreWithoutAPathNeverTouchesTheFileSystem) {
  // Starts from a bare root, because whatever the fixture had put there would spoil the emptiness
  // check at the end.
  std::filesystem::remove_all(m_root);
  std::filesystem::create_directories(m_root);
  {
    // The inner scope ends the store before the check, so a write made by its destructor would be
    // seen as well.
    FCConfig config("", "Settings");
    config.SetString("S", "k", "v");
    EXPECT_EQ(config.GetString("S", "k", ""), "v");
    EXPECT_FALSE(config.WriteToFile());
    EXPECT_FALSE(config.ReadFromFile());
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_root));
}

TEST_F(FCConfigTest, WriteFailuresKeepTheOldFile) {
  Write("/mnt/flash/zel.ini", "[S]\nk=old\n");
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.StopFileMgt();
  config.SetString("S", "k", "new");

  // The temporary file cannot be created.
  std::filesystem::create_directories(Path("/mnt/flash/zel.ini.new/x"));
  {
    TraceCapture capture;
    EXPECT_FALSE(config.WriteToFile());
    EXPECT_EQ(capture.Count("FCConfig::WriteToFile() Cannot open/create temporary config file !!!"), 1);
  }
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[S]\nk=old\n");
  std::filesystem::remove_all(Path("/mnt/flash/zel.ini.new"));

  // The rename fails: the new contents stay complete beside the old file.
  std::filesystem::rename(Path("/mnt/flash/zel.ini"), Path("/mnt/flash/keep.ini"));
  // A directory with something in it now holds the target name, and a file cannot be renamed over
  // a directory.
  std::filesystem::create_directories(Path("/mnt/flash/zel.ini/x"));
  {
    TraceCapture capture;
    EXPECT_FALSE(config.WriteToFile());
    EXPECT_EQ(capture.Count("FCConfig::WriteToFile() Cannot rename config file !!!"), 1);
  }
  EXPECT_EQ(Read("/mnt/flash/zel.ini.new"), "[S]\nk=new\n\n");
}

// The path exists but is a directory, so this is a real read error and is logged as one, unlike a
// file that is just not there yet. The store stays usable, and getters fall back to their
// defaults.
TEST_F(FCConfigTest, UnreadableFileLeavesTheStoreEmpty) {
  std::filesystem::create_directories(Path("/mnt/flash/dir.ini"));
  TraceCapture capture;
  FCConfig config("/mnt/flash/dir.ini", "Settings");
  config.StopFileMgt();
  EXPECT_EQ(capture.Count("ERROR: Could not read config file: /mnt/flash/dir.ini"), 1) << capture.Text();
  EXPECT_TRUE(config.GetSections().empty());
  EXPECT_EQ(config.GetInt("S", "k", 9), 9);
}

// The tests change the process-wide trace mask, so each one saves it and puts it back. It is
// restored before the base class tears down.
class TraceLevelTest : public FCConfigTest {
 protected:
  void SetUp() override {
    FCConfigTest::SetUp();
    m_savedMask = g_fcTraceMask.load();
  }
  void TearDown() override {
    g_fcTraceMask.store(m_savedMask);
    FCConfigTest::TearDown();
  }
  uint32_t m_savedMask = 0;
};

TEST_F(TraceLevelTest, LevelListsAreReadRewrittenAndApplied) {
  Write("/mnt/flash/zel.ini", "[Settings]\ntraceLevel=0,2,5\n");
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.StopFileMgt();
  // Reading has a side effect: the list "0,2,5" becomes 1 + 4 + 32 = 37, and the stored text is
  // rewritten with dashes. The second read shows that the new form gives the same mask.
  EXPECT_EQ(config.GetTraceLevels(), 37u);
  EXPECT_EQ(config.GetString("Settings", "traceLevel", ""), "0-2-5");
  EXPECT_EQ(config.GetTraceLevels(), 37u);

  // Setting does two things: it stores the list and applies the mask to the running process. 15 is
  // bits 0 to 3.
  config.SetTraceLevels(15);
  EXPECT_EQ(config.GetString("Settings", "traceLevel", ""), "0-1-2-3");
  EXPECT_EQ(g_fcTraceMask.load(), 15u);
  config.SetTraceLevels(0x80000001u);
  EXPECT_EQ(config.GetString("Settings", "traceLevel", ""), "0-31");

  // Nothing is stored here, so the getter uses levels 0 to 3, which make 1 + 2 + 4 + 8 = 15.
  FCConfig fresh("", "Settings");
  EXPECT_EQ(fresh.GetTraceLevels(), 15u) << "the default list";
}

// A missing key and the stored word "empty" both count as no list. The default is then stored with
// commas and applied at once. A list that is there stays untouched, mask included, unless force is
// set.
TEST_F(TraceLevelTest, ResetOnlyWhenEmptyUnlessForced) {
  FCConfig config("", "Settings");
  struct Case {
    const char* stored;  // nullptr: key missing
    bool force;
    const char* after;
    bool applied;
  } cases[] = {
      {nullptr, false, "0,1,2,3", true},
      {"empty", false, "0,1,2,3", true},
      {"1-4", false, "1-4", false},
      {"1-4", true, "0,1,2,3", true},
  };
  for (const auto& c : cases) {
    config.RemoveSection("Settings");
    if (c.stored) config.SetString("Settings", "traceLevel", c.stored);
    // A mask that none of the lists produces, so an unwanted change to it would be seen.
    g_fcTraceMask.store(0x40);
    config.ResetTraceLevelsIfEmpty(c.force);
    EXPECT_EQ(config.GetString("Settings", "traceLevel", "none"), c.after) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(g_fcTraceMask.load(), c.applied ? 15u : 0x40u);
  }
}

TEST_F(FCConfigTest, TheLoggerReadsItsSettingsThroughTheStore) {
  Write("/mnt/flash/zel.ini", "[Error]\ntraceLevel=1,4\nfilesize=131072\n");
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.StopFileMgt();
  FCConfigLogSource source(config);
  EXPECT_EQ(source.GetMainSection(), "Settings");
  // Each setting comes from the section if the key is there and from the arguments if not. Levels
  // 1 and 4 give 2 + 16 = 0x12 and filesize replaces 1000, while the file name and the count of 2
  // have no key and stay as passed.
  auto settings = FCLogger::ReadLogSettings(&source, "Error", "1", "/mnt/flash/error.log", 1000, 2);
  EXPECT_EQ(settings->m_levelMask, 0x12u);
  EXPECT_EQ(settings->m_fileSize, 131072);
  EXPECT_EQ(settings->m_numberOfFiles, 2);
  EXPECT_EQ(settings->m_fileName, "/mnt/flash/error.log");
  EXPECT_EQ(config.GetString("Error", "traceLevel", ""), "1-4") << "the list is stored back with -";
}

// Readers poll while the main thread sets 2000 values and saves from time to time. The counter is
// never negative and a missing key reads as 0, so a negative result could only come from a torn or
// broken read.
TEST_F(FCConfigTest, GettersAndSettersFromManyThreads) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        int v = config.GetInt("S", "counter", 0);
        // Failures are only counted here and checked once the threads have joined.
        if (v < 0) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    config.SetInt("S", "counter", i);
    // Saves at 0, 500, 1000 and 1500, so direct writes also meet the store's own writer thread.
    if (i % 500 == 0) config.WriteToFile();
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The last direct save was at 1500; the final pass made by the stop is what guarantees 1999 in
  // the file.
  config.StopFileMgt();
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[S]\ncounter=1999\n\n");
}

}  // namespace
