/*
 * Starts one thread for its owner with a chosen stack size and turns a creation failure into a
 * logged reason and a false result. The handle of the last start is kept for Join, and the next
 * New lets go of it.
 */
#include "twfc/fcthread.h"

#include <errno.h>

#include "twfc/fctrace.h"

bool FCThread::New(EntryFunction entry, void* argument) {
  // A thread of an earlier New nobody joined runs on unowned.
  m_thread.detach();
  // Works on a copy, so the stack size set here does not alter the stored options.
  pruntime::ThreadOptions options = m_options;
  options.StackBytes(m_stackSize);
  FC_TRACE(FC_TRACE_VERBOSE, "General",
           "Starting new FC thread with stack size of " << options.StackBytesInForce() << " bytes");

  // Entry and argument are captured by value because New may return before the thread runs;
  // whatever argument points to must outlive that use. The entry's return value is dropped.
  m_thread = pruntime::StartThread(options, [entry, argument] { entry(argument); });
  if (m_thread.Started()) return true;
  const int result = m_thread.CreateError();
  switch (result) {
    case EPERM:
      FC_TRACE(FC_TRACE_ERROR, "General",
               "New(): The caller does not have appropriate permission to set the "
                   << "required scheduling parameters or scheduling policy.");
      break;
    case EAGAIN:
      FC_TRACE(FC_TRACE_ERROR, "General",
               "New(): The system lacked the necessary resources to create another "
                   << "thread, or the system-imposed limit on the total number of threads in a "
                   << "process PTHREAD_THREADS_MAX would be exceeded.");
      break;
    case EINVAL:
      FC_TRACE(FC_TRACE_ERROR, "General", "New(): The value specified by attr is invalid.");
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, "General", "New(): Unrecognized failure occured with a value of: " << result);
      break;
  }
  return false;
}

bool FCThread::Join() { return m_thread.join(); }
