#include "application/ownedparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parts that write what they do into one shared log.
class OwnedPartsTest : public ::testing::Test {
 protected:
  void AddPart(const std::string& name, bool starts = true, bool stops = true) {
    parts.Add(name, starts ? COwnedParts::Step([this, name] { log.push_back("start " + name); }) : nullptr,
              stops ? COwnedParts::Step([this, name] { log.push_back("stop " + name); }) : nullptr);
  }
  COwnedParts parts;
  std::vector<std::string> log;
};

TEST_F(OwnedPartsTest, PartsStartInTheirOrderAndStopInReverse) {
  AddPart("network");
  AddPart("optos", true, false);  // nothing to undo
  AddPart("ui");
  AddPart("statistics", false, true);  // only taken down
  EXPECT_EQ((std::vector<std::string>{"network", "optos", "ui", "statistics"}), parts.Names());

  parts.StartAll();
  EXPECT_TRUE(parts.Started());
  parts.StopAll();
  EXPECT_FALSE(parts.Started());
  EXPECT_EQ((std::vector<std::string>{"start network", "start optos", "start ui", "stop statistics", "stop ui",
                                      "stop network"}),
            log);
}

TEST_F(OwnedPartsTest, OnlyStartedPartsStopAndOnlyOnce) {
  AddPart("network");
  AddPart("ui");
  // Deinit before Init (a level that never started): nothing to stop.
  parts.StopAll();
  EXPECT_TRUE(log.empty());

  parts.StartAll();
  parts.StopAll();
  // The destructor's Deinit after the process's.
  parts.StopAll();
  EXPECT_EQ((std::vector<std::string>{"start network", "start ui", "stop ui", "stop network"}), log);

  // A stopped list starts again, in the same order.
  log.clear();
  parts.StartAll();
  parts.StopAll();
  EXPECT_EQ((std::vector<std::string>{"start network", "start ui", "stop ui", "stop network"}), log);
}

TEST(OwnedPartsDeathTest, StartingTwiceOrAddingAfterTheStartIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  COwnedParts parts;
  parts.Add(
      "network", [] {}, [] {});
  parts.StartAll();
  EXPECT_DEATH(parts.StartAll(), "");
  EXPECT_DEATH(parts.Add(
                   "ui", [] {}, [] {}),
               "");
}

}  // namespace
