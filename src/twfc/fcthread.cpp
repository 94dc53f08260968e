#include "twfc/fcthread.h"

#include <errno.h>

#include "twfc/fctrace.h"

FCThread::~FCThread() {
  if (m_attributes != nullptr) {
    pthread_attr_destroy(m_attributes);
    delete m_attributes;
  }
}

bool FCThread::New(EntryFunction entry, void* argument) {
  m_created = false;
  if (m_attributes != nullptr) {
    pthread_attr_destroy(m_attributes);
    delete m_attributes;
  }
  m_attributes = new pthread_attr_t;
  pthread_attr_init(m_attributes);
  if (m_stackSize != 0) pthread_attr_setstacksize(m_attributes, m_stackSize);
  size_t stackSize = 0;
  pthread_attr_getstacksize(m_attributes, &stackSize);
  FC_TRACE(FC_TRACE_VERBOSE, "General", "Starting new FC thread with stack size of " << stackSize << " bytes");

  const int result = pthread_create(&m_thread, m_attributes, entry, argument);
  if (result == 0) {
    m_created = true;
    return true;
  }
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

bool FCThread::Join() {
  if (!m_created) return true;
  const bool joined = pthread_join(m_thread, nullptr) == 0;
  if (joined) m_created = false;
  return joined;
}
