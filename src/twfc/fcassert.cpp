// The fatal path every failed BOOST_ASSERT ends in.
#include "twfc/fcassert.h"

#include <atomic>
#include <boost/assert.hpp>

#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {
std::atomic<void (*)()> g_stopHook{nullptr};
}

void FCSetSchedulerStopHook(void (*hook)()) { g_stopHook.store(hook); }

void twfc_print_stack_trace() {
  if (auto hook = g_stopHook.load()) hook();
  platform::KillOwnProcess();
}

namespace boost {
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
}  // namespace boost
