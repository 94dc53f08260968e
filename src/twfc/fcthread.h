// A POSIX thread with an explicit stack size, embedded in its owner (the
// thread that runs the scheduler, the media audio driver thread). The entry
// function names the thread and sets its priority itself.
// Thread rules: New and Join are called by the owner's controlling thread;
// the object is not shared.
#pragma once

#include <pthread.h>

#include <cstdint>

class FCThread {
 public:
  using EntryFunction = void* (*)(void*);

  FCThread() = default;
  ~FCThread();
  FCThread(const FCThread&) = delete;
  FCThread& operator=(const FCThread&) = delete;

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
  pthread_t m_thread = 0;
  bool m_created = false;
  pthread_attr_t* m_attributes = nullptr;
  uint32_t m_stackSize = 0;
};
