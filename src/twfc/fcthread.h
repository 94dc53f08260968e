// A POSIX thread with an explicit stack size, embedded in its owner (the
// thread that runs the host connection's scheduler, the REST server thread).
// It starts through the runtime's one start routine (runtime/threadstart.h):
// the name, role and scheduling of SetOptions are in force before the entry
// function runs.
// Thread rules: New and Join are called by the owner's controlling thread;
// the object is not shared.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/threadstart.h"

class FCThread {
 public:
  using EntryFunction = void* (*)(void*);

  FCThread() = default;
  // A thread nobody joined runs on unowned.
  ~FCThread() { m_thread.detach(); }
  FCThread(const FCThread&) = delete;
  FCThread& operator=(const FCThread&) = delete;

  // Name, role and scheduling of the next New; SetStackSize's size applies
  // over the options' own.
  void SetOptions(const pruntime::ThreadOptions& options) { m_options = options; }
  // 0 keeps the system's default stack size.
  void SetStackSize(uint32_t bytes) { m_stackSize = bytes; }
  uint32_t GetStackSize() const { return m_stackSize; }

  // Creates the thread running entry(argument) with the stack size; logs the
  // stack size in force. False (logged with the reason) when it cannot be
  // created. Requires: no thread of an earlier New is left unjoined.
  bool New(EntryFunction entry, void* argument);
  // Waits for the thread to end. True when there is no thread or the join
  // succeeded.
  bool Join();

 private:
  pruntime::ThreadOptions m_options;
  pruntime::Thread m_thread;
  uint32_t m_stackSize = 0;
};
