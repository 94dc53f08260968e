#include "http/response_writer.h"

#include <boost/assert.hpp>

namespace http {

AsyncTask::AsyncTask(AsyncHandler* handler, std::function<void()> wake) : m_handler(handler), m_wake(std::move(wake)) {
  BOOST_ASSERT(handler != nullptr);
}

AsyncTask::~AsyncTask() = default;

void AsyncTask::Complete() {
  m_handler->OnCompleted();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == CANCELLED) return;
  m_state = COMPLETED;
  // Under the lock, so a task cancelled by its closing connection never
  // reaches a server that may already be gone.
  if (m_wake) m_wake();
}

AsyncTask::State AsyncTask::GetState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

void AsyncTask::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == CANCELLED) return;
    m_state = CANCELLED;
    m_wake = nullptr;
  }
  m_handler->OnCancelled();
}

}  // namespace http
