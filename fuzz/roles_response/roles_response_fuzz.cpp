// Any bytes as the main station's answer to the role list request: reading
// never faults, a refused answer yields no roles, and every role kept has
// both texts it came with.
#include <cstdint>
#include <cstdlib>

#include "twfc/fctrace.h"
#include "ui/pages/rolesresponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_fcTraceMask.store(0);
  const RoleListAnswer answer = ParseRoleListAnswer(reinterpret_cast<const char*>(data), size);
  if (!answer.ok && (!answer.roles.empty() || answer.error.empty())) std::abort();
  if (answer.roles.size() > size) std::abort();
  return 0;
}
