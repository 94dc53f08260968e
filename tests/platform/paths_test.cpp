/*
 * Checks how board paths are mapped below a root folder and which folders are accepted as that
 * root. BoardPath is tested with the root set directly by SetBoardRootForTests, InitBoardRoot with
 * the root taken from ZEL_ROOT. Both the variable and the root are process-wide, so the tests put
 * them back when they end.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>

#include "support/sim_root.h"

namespace {

TEST(BoardPath, MapsUnderTheRootAndPassesThroughSafePaths) {
  platform::SetBoardRootForTests("/tmp/r");
  const struct {
    const char* board;
    const char* mapped;
  } cases[] = {
      {"/mnt/flash/zel.ini", "/tmp/r/mnt/flash/zel.ini"},
      {"/tmp/r/mnt/flash/zel.ini", "/tmp/r/mnt/flash/zel.ini"},  // mapped twice, not nested
      {"/dev/null", "/dev/null"},
      {"/proc/self/comm", "/proc/self/comm"},
      {"relative", "relative"},
      {"", ""},
      // No path leads out of the root: ".." stops at the board's top.
      {"/../../etc/passwd", "/tmp/r/etc/passwd"},
      {"/sys/class/../../../../../etc/shadow", "/tmp/r/etc/shadow"},
      {"/proc/self/../../etc/hostname", "/tmp/r/etc/hostname"},
      {"/mnt/./flash//zel.ini", "/tmp/r/mnt/flash/zel.ini"},
      {"/..", "/tmp/r"},
      {"/etc/.hidden", "/tmp/r/etc/.hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::BoardPath(c.board), c.mapped) << c.board;
  platform::SetBoardRootForTests("");
}

TEST(BoardPath, WithoutARootNothingReachesThePcsFiles) {
  platform::SetBoardRootForTests("");
  for (const char* board : {"/etc/hostname", "/mnt/flash/zel.ini", "/../etc/passwd", "/"}) {
    const std::string mapped = platform::BoardPath(board);
    // A match of rfind at position 0 means "starts with". Nobody can create folders in /proc, so a
    // write through such a path fails instead of landing on the PC.
    EXPECT_EQ(mapped.rfind("/proc/zel-board-root-not-set", 0), 0u) << mapped;
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::create_directories(mapped + "/x", ec)) << mapped;
    // create_directories also returns false for a folder that already exists; only the error code
    // proves that the attempt failed.
    EXPECT_TRUE(ec) << mapped;
  }
  EXPECT_EQ(platform::BoardPath("/dev/null"), "/dev/null");
}

class BoardRootTest : public ::testing::Test {
 protected:
  // Cleaning up in the destructor also covers a test that an ASSERT left early.
  ~BoardRootTest() override {
    unsetenv("ZEL_ROOT");
    platform::SetBoardRootForTests("");
  }
  // A null root removes the variable, which is a different case from setting it to an empty
  // string.
  bool InitWith(const char* root) {
    if (root) {
      setenv("ZEL_ROOT", root, 1);
    } else {
      unsetenv("ZEL_ROOT");
    }
    m_error.clear();
    return platform::InitBoardRoot(&m_error);
  }
  std::string m_error;
};

TEST_F(BoardRootTest, RefusesUnsetSlashAndUnmarkedRoots) {
  testsupport::SimRoot sim;
  const std::string unmarked = sim.Path("/mnt");
  const std::string upToSlash = sim.root() + "/../../../../../../../..";
  std::filesystem::create_directories(sim.Path("/var/tmp/fake/.zel-sim-root"));  // a folder, not the marker
  const std::string folderMarker = sim.Path("/var/tmp/fake");
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. The strings behind the c_str() pointers are named variables so that they outlive the
  // loop.
  for (const char* root : {static_cast<const char*>(nullptr), "", "/", "//", "relative/root", unmarked.c_str(),
                           upToSlash.c_str(), folderMarker.c_str(), "/nonexistent-zel-root"}) {
    EXPECT_FALSE(InitWith(root)) << (root ? root : "(unset)");
    EXPECT_FALSE(m_error.empty());
  }
  // The loop left the message of its last root in m_error, so the unmarked folder is tried again
  // to check its own message.
  EXPECT_FALSE(InitWith(unmarked.c_str()));
  EXPECT_NE(m_error.find(".zel-sim-root"), std::string::npos) << m_error;
}

TEST_F(BoardRootTest, AcceptsAMarkedRootAndResolvesIt) {
  testsupport::SimRoot sim;
  const std::string indirect = sim.root() + "/mnt/../";
  ASSERT_TRUE(InitWith(indirect.c_str())) << m_error;
  // The temporary folder may itself be reached through a symbolic link, so the expected root is
  // resolved before the comparison.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(sim.root().c_str(), resolved), nullptr);
  EXPECT_EQ(platform::BoardRoot(), resolved);
  EXPECT_EQ(platform::BoardPath("/proc/cmdline"), std::string(resolved) + "/proc/cmdline");
}

}  // namespace
