/*
 * Holds the role tag in thread-local storage, so access needs no lock.
 */
#include "runtime/threadrole.h"

namespace {
thread_local ThreadRole t_role = ThreadRole::kUntagged;
}  // namespace

void SetCurrentThreadRole(ThreadRole role) { t_role = role; }

ThreadRole CurrentThreadRole() { return t_role; }
