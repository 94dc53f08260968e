// The process-wide thread dictionary: OS thread id to thread object, for every
// thread this runtime started and for the process's own thread. Internal to
// the runtime.
// Thread rules: hold ThreadMutex() around every other call.
#pragma once

#include <pthread.h>

#include "runtime/pthread.h"

namespace pruntime {
PTimedMutex& ThreadMutex();
void RegisterThread(pthread_t id, PThread* thread);
void UnregisterThread(pthread_t id);
PThread* FindThread(pthread_t id);
}  // namespace pruntime
