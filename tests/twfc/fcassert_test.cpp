/*
 * Runs the fatal path in child processes and matches how each child ends and what it leaves on
 * standard error. PrepareChild() sets the trace mask and the scheduler-stop hook inside the child,
 * and then a failed assertion, an exception given to boost::throw_exception or a direct
 * twfc_print_stack_trace() call ends it. The report comes first, then the scheduler stop, then the
 * kill. The trace mask silences the report but neither the stop nor the kill.
 */
#include "twfc/fcassert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <cstdio>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {

// The scheduler's stop, as the fatal path sees it.
void FakeSchedulerStop() {
  const char line[] = "SCHEDULER STOPPED\n";
  // write() bypasses stdio buffering, so the line is out before a SIGKILL, which flushes nothing.
  // The minus one leaves out the terminating null.
  ssize_t rc = ::write(STDERR_FILENO, line, sizeof line - 1);
  (void)rc;
}

// Death tests run in a child; lines reach its standard error because the
// child has no syslog listener.
void PrepareChild(uint32_t mask) {
  platform::SetBoardRootForTests("");
  g_fcTraceMask.store(mask);
  FCSetSchedulerStopHook(&FakeSchedulerStop);
}

class FatalPathTest : public testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child instead of going on from a bare
  // fork, so locks held by other threads of the parent cannot hang it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { FCSetSchedulerStopHook(nullptr); }
};

TEST_F(FatalPathTest, FailedAssertionLogsStackStopsSchedulerAndKillsByOwnId) {
  EXPECT_EXIT(
      {
        PrepareChild(FC_TRACE_ERROR);
        int value = 3;
        BOOST_ASSERT(value == 4);
      },
      testing::KilledBySignal(SIGKILL),
      "General:boost::assertion_failed in .*TestBody.* .*fcassert_test.cpp:[0-9]+ value == 4"
      "(.|\n)*twfc_print_stack_trace --> backtrace\\(\\) returned [0-9]+ functions !!!"
      "(.|\n)*General:--> "
      "(.|\n)*Irrecoverable error so stopping main scheduler !!!"
      "(.|\n)*SCHEDULER STOPPED"
      "(.|\n)*Irrecoverable error so calling this --> kill -KILL [0-9]+ \\(");
}

// The anchors make the pattern cover the whole output, so a single log line beside the hook's own
// would fail the test.
TEST_F(FatalPathTest, WithoutTheErrorLevelNothingIsLoggedYetTheProcessEnds) {
  EXPECT_EXIT(
      {
        PrepareChild(FC_TRACE_BANNER | FC_TRACE_LIFE);
        BOOST_ASSERT_MSG(false, "quiet");
      },
      testing::KilledBySignal(SIGKILL), "^SCHEDULER STOPPED\n$");
}

// Dereferencing the empty pointer trips the assertion inside operator*, before printf gets a
// value. Compilers print that function with T or with int, so the pattern takes both.
TEST_F(FatalPathTest, LibraryTemplateChecksNameTheTemplate) {
  EXPECT_EXIT(
      {
        PrepareChild(FC_TRACE_ERROR);
        boost::shared_ptr<int> empty;
        std::printf("%d", *empty);
      },
      testing::KilledBySignal(SIGKILL), "boost::assertion_failed in .*boost::shared_ptr<(T|int)>::operator\\*");
}

TEST_F(FatalPathTest, ExceptionsHandedToTheHookAreFramedAndFatal) {
  EXPECT_EXIT(
      {
        PrepareChild(FC_TRACE_ERROR);
        boost::throw_exception(std::runtime_error("mutex constructor failed"));
      },
      testing::KilledBySignal(SIGKILL),
      "General:\n\\*{111}\nboost::throw_exception\n\\*{111}\nexception --> mutex constructor failed\n\\*{111}\n"
      "(.|\n)*SCHEDULER STOPPED");
}

struct Orphan : boost::enable_shared_from_this<Orphan> {};

// No shared_ptr owns the local orphan, so its inner weak pointer is empty and shared_from_this()
// raises bad_weak_ptr through boost::throw_exception.
TEST_F(FatalPathTest, LibraryExceptionsGoToTheHookInsteadOfBeingThrown) {
  EXPECT_EXIT(
      {
        PrepareChild(FC_TRACE_ERROR);
        Orphan orphan;
        boost::shared_ptr<Orphan> self = orphan.shared_from_this();
      },
      testing::KilledBySignal(SIGKILL), "boost::throw_exception(.|\n)*exception --> .*bad_weak_ptr");
}

// The kill hook turns the end into an exit that the test can tell apart.
[[noreturn]] void ExitInsteadOfKill() { std::_Exit(42); }

TEST_F(FatalPathTest, KillGoesThroughThePlatformHook) {
  EXPECT_EXIT(
      {
        PrepareChild(0);
        platform::SetKillHookForTests(&ExitInsteadOfKill);
        twfc_print_stack_trace();
      },
      testing::ExitedWithCode(42), "SCHEDULER STOPPED");
}

}  // namespace
