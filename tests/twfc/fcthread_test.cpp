/*
 * Checks that FCThread starts a thread with the requested stack and joins it, and that FcFileUtils
 * replaces whole files and reports failures. The thread tests let the new thread measure its own
 * stack and hand the size back through the argument pointer, which is read only after Join(). The
 * file tests work in a temporary directory made and removed around each test.
 */
#include "twfc/fcthread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/trace_capture.h"
#include "twfc/fcfileutils.h"

namespace {

void* ReportStack(void* argument) {
  pthread_attr_t attributes;
  // Reads the attributes of the running thread itself, so the size is what it really got and not
  // what was asked for.
  pthread_getattr_np(pthread_self(), &attributes);
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  *static_cast<size_t*>(argument) = size;
  return nullptr;
}

TEST(FCThreadTest, RunsWithTheStackSizeAskedForAndJoins) {
  FCThread thread;
  EXPECT_TRUE(thread.Join());  // nothing to join yet
  thread.SetStackSize(256 * 1024);
  size_t seen = 0;
  TraceCapture trace;
  ASSERT_TRUE(thread.New(&ReportStack, &seen));
  ASSERT_TRUE(thread.Join());
  EXPECT_GE(seen, 256u * 1024u);  // ThreadSanitizer adds room of its own
  EXPECT_TRUE(trace.Contains("Starting new FC thread with stack size of 262144 bytes"));
}

// No SetStackSize() call is made here, so the log must name the size that a freshly initialised
// attribute object carries.
TEST(FCThreadTest, ZeroStackSizeLogsTheSystemDefault) {
  pthread_attr_t defaults;
  pthread_attr_init(&defaults);
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&defaults, &defaultSize);
  pthread_attr_destroy(&defaults);
  TraceCapture trace;
  FCThread thread;
  size_t seen = 0;
  ASSERT_TRUE(thread.New(&ReportStack, &seen));
  ASSERT_TRUE(thread.Join());
  EXPECT_TRUE(trace.Contains("Starting new FC thread with stack size of " + std::to_string(defaultSize) + " bytes"));
}

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zel-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string m_dir;
};

TEST_F(FileUtilsTest, WritesReplaceTheFileAndReportFailures) {
  const std::string path = m_dir + "/file";
  EXPECT_FALSE(FcFileUtils::FileExists(path));
  // The explicit length keeps the zero byte in the middle from ending the string. The text has 17
  // characters, so 18 also takes in the terminating null, and the file must hold both zeros.
  ASSERT_TRUE(FcFileUtils::WriteStringToFile(path, std::string("a\0b\r\nlong content", 18)));
  EXPECT_EQ(Read(path), std::string("a\0b\r\nlong content", 18));
  // Shorter than the contents before it, so leftovers of the old file would show up.
  ASSERT_TRUE(FcFileUtils::WriteStringToFile(path, "short"));
  EXPECT_EQ(Read(path), "short");
  ASSERT_TRUE(FcFileUtils::WriteStringToFile(path, ""));  // an empty file, still there
  EXPECT_TRUE(FcFileUtils::FileExists(path));
  EXPECT_EQ(Read(path), "");
  EXPECT_TRUE(FcFileUtils::FileExists(m_dir));
  // A missing parent directory is not created; the write just fails.
  EXPECT_FALSE(FcFileUtils::WriteStringToFile(m_dir + "/missing/file", "x"));
  EXPECT_FALSE(FcFileUtils::WriteStringToFile(m_dir, "x"));  // a directory
}

}  // namespace
