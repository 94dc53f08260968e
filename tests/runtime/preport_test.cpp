/*
 * Checks where the runtime's error reports go: to a sink function if one is installed, otherwise
 * to standard error. A dictionary given a key it cannot copy provokes a real report, and
 * CollectReport stores it in g_reports for the test to read.
 */
#include "runtime/preport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/pcontainers.h"

namespace {

// A key the dictionary cannot store: it has no copy of itself.
class UncopyableKey : public PObject {};

struct Report {
  std::string file;
  int line;
  std::string text;
};
// Global because the sink is a plain function pointer and cannot carry a test's state.
std::vector<Report> g_reports;
void CollectReport(const char* sourcePath, int line, const std::string& text) {
  g_reports.push_back({sourcePath, line, text});
}

class ReportSinkTest : public testing::Test {
 protected:
  void SetUp() override { g_reports.clear(); }
  // The sink is shared by the whole program, so it must not stay installed for later tests.
  void TearDown() override { PSetReportSink(nullptr); }
};

TEST_F(ReportSinkTest, InstalledSinkReceivesTheRuntimesOwnFileLineAndText) {
  PSetReportSink(&CollectReport);
  testing::internal::CaptureStderr();
  PDictionary<UncopyableKey, PObject> dictionary;
  UncopyableKey key;
  PObject value;
  // The value is on the stack, which works only because the failed SetAt doesn't take it over.
  dictionary.SetAt(key, &value);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  ASSERT_EQ(1u, g_reports.size());
  EXPECT_NE(std::string::npos, g_reports[0].file.find("pcontainers.cpp")) << g_reports[0].file;
  EXPECT_GT(g_reports[0].line, 0);
  EXPECT_EQ("PAbstractDictionary::SetAt() key cannot be copied: PObject", g_reports[0].text);
  EXPECT_EQ(nullptr, dictionary.GetAt(key));
}

TEST_F(ReportSinkTest, WithoutSinkReportsGoToStandardError) {
  // Installing first shows that null really takes a sink out again.
  PSetReportSink(&CollectReport);
  PSetReportSink(nullptr);
  testing::internal::CaptureStderr();
  PReportError("/src/runtime/pthread.cpp", 42, "PThread::Restart() cannot create thread T: 11");
  // The directory is cut off, leaving only the file's name.
  EXPECT_EQ("runtime: pthread.cpp(42) PThread::Restart() cannot create thread T: 11\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
