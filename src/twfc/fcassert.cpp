// The fatal path every failed BOOST_ASSERT ends in.
#include <boost/assert.hpp>

#include "platform/system.h"
#include "twfc/fctrace.h"

namespace boost {
void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  FC_TRACE(FC_TRACE_ERROR, "General",
           "boost::assertion_failed in " << function << " " << file << ":" << line << " " << expr);
  platform::KillOwnProcess();
}
void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  FC_TRACE(FC_TRACE_ERROR, "General",
           "boost::assertion_failed in " << function << " " << file << ":" << line << " " << expr << " " << msg);
  platform::KillOwnProcess();
}
}  // namespace boost
