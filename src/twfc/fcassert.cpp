// Where every failed BOOST_ASSERT and every exception a library hands to
// boost::throw_exception ends.
#include "twfc/fcassert.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <boost/assert.hpp>
#include <boost/throw_exception.hpp>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {
// Atomic because a failing thread reads it without a lock while another may be installing or
// removing the hook.
std::atomic<void (*)()> g_stopHook{nullptr};

// Used only for the log text. If the file cannot be opened, getline stores nothing and the name
// stays empty.
std::string OwnCommandName() {
  std::ifstream comm(platform::BoardPath("/proc/self/comm"));
  std::string name;
  std::getline(comm, name);
  return name;
}
}  // namespace

const char* const kFCStarRow =
    "***************************************************************************************************************";

void FCSetSchedulerStopHook(void (*hook)()) { g_stopHook.store(hook); }

// Order matters here: the stack is logged first, then the hook stops the scheduler, and the kill
// comes last because nothing can run after it.
void twfc_print_stack_trace() {
  // At most 100 frames are captured; a deeper stack loses its outermost callers.
  void* frames[100];
  const int count = ::backtrace(frames, 100);
  FC_TRACE(FC_TRACE_ERROR, "General", "twfc_print_stack_trace --> backtrace() returned " << count << " functions !!!");
  FC_TRACE(FC_TRACE_ERROR, "General", kFCStarRow);
  if (FCTraceEnabled(FC_TRACE_ERROR)) {
    // The result is null when memory runs out, and the frames are then left out. The strings live
    // in the same allocation as the array, so one free releases them all.
    if (char** symbols = ::backtrace_symbols(frames, count)) {
      for (int i = 0; i < count; ++i) FC_TRACE(FC_TRACE_ERROR, "General", "--> " << symbols[i]);
      std::free(symbols);
    }
  }
  FC_TRACE(FC_TRACE_ERROR, "General", kFCStarRow);
  FC_TRACE(FC_TRACE_ERROR, "General", "Irrecoverable error so stopping main scheduler !!!");

  // Loaded once into a local, so the null test and the call see the same pointer even if the hook
  // is removed in between.
  if (auto hook = g_stopHook.load()) hook();

  // By our own process id: a kill by name could hit other processes of that
  // name and would need a shell.
  FC_TRACE(FC_TRACE_ERROR, "General",
           "Irrecoverable error so calling this --> kill -KILL " << ::getpid() << " (" << OwnCommandName() << ")");
  platform::KillOwnProcess();
}

namespace boost {

// Boost declares this handler and leaves its definition to the program. The expression and its
// place are logged first, since the stack trace does not carry them.
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  FC_TRACE(FC_TRACE_ERROR, "General",
           "boost::assertion_failed in " << function << " " << file << ":" << line << " " << expr);
  twfc_print_stack_trace();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  FC_TRACE(FC_TRACE_ERROR, "General",
           "boost::assertion_failed in " << function << " " << file << ":" << line << " " << expr << " " << msg);
  twfc_print_stack_trace();
}

// Nothing is actually thrown, so no catch block sees the exception and what() must be logged here.
// Boost's callers rely on this function not returning.
void throw_exception(std::exception const& e) {
  FC_TRACE(FC_TRACE_ERROR, "General",
           "\n" << kFCStarRow << "\nboost::throw_exception\n"
                << kFCStarRow << "\nexception --> " << e.what() << "\n"
                << kFCStarRow);
  twfc_print_stack_trace();
}

// Newer Boost callers pass a source location; it is dropped and the report is the same as from the
// overload above.
void throw_exception(std::exception const& e, boost::source_location const&) { throw_exception(e); }

}  // namespace boost
