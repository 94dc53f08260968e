/*
 * Creates POSIX threads and manages ownership of their handles. StartThread copies the options
 * into a heap record and hands it to pthread_create; StartTrampoline, on the new thread, applies
 * role, name and scheduling from it, then runs the body. The record belongs to the starter until
 * creation succeeds, and to the new thread afterwards. The Thread handle tracks whether a join or
 * detach is still owed, and a move passes that duty on.
 */
#include "runtime/threadstart.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <utility>

#include "platform/clock.h"
#include "platform/system.h"
#include "runtime/preport.h"

namespace pruntime {

namespace {

// The kernel's limit on a thread name, without the terminating zero.
constexpr size_t kThreadNameMax = 15;

// A shortage of threads or memory (EAGAIN) often passes: the start is tried
// again every 10 ms, for at most 10 s in all.
constexpr int kCreateAttempts = 1000;
constexpr int64_t kCreateRetryMicros = 10000;

size_t RoundUpStack(size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
  // Integer division rounds up to whole pages: with 4096-byte pages, 131073 becomes 135168, while
  // 131072 stays as it is.
  size_t rounded = (bytes + p - 1) / p * p;
  if (rounded < static_cast<size_t>(PTHREAD_STACK_MIN)) rounded = PTHREAD_STACK_MIN;
  return rounded;
}

// Everything the new thread needs; it owns it from its first instruction.
struct StartRecord {
  ThreadRole role;
  std::string name;
  bool setScheduling;
  int policy;
  int priority;
  std::function<void()> body;
};

void* StartTrampoline(void* argument) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
  SetCurrentThreadRole(record->role);
  if (!record->name.empty()) pthread_setname_np(pthread_self(), record->name.c_str());
  // A refused policy is only reported; the body still runs.
  if (record->setScheduling && !platform::SetRealtimePolicy(pthread_self(), record->policy, record->priority)) {
    P_REPORT_ERROR("pruntime::StartThread() thread " << record->name << " runs without policy " << record->policy
                                                     << " priority " << record->priority);
  }
  // The record goes before the body runs: a body that never returns (or
  // leaves by pthread_exit) holds nothing of it.
  std::function<void()> body = std::move(record->body);
  record.reset();
  body();
  return nullptr;
}

}  // namespace

size_t ThreadOptions::StackBytesInForce() const {
  if (m_stackBytes != 0) return RoundUpStack(m_stackBytes);
  pthread_attr_t defaults;
  pthread_attr_init(&defaults);
  size_t size = 0;
  pthread_attr_getstacksize(&defaults, &size);
  pthread_attr_destroy(&defaults);
  return size;
}

Thread::~Thread() {
  if (m_joinable) std::terminate();
}

Thread::Thread(Thread&& other) noexcept
    : m_id(other.m_id), m_started(other.m_started), m_joinable(other.m_joinable), m_createError(other.m_createError) {
  // The source must stop being joinable, or its destructor would end the process.
  other.m_id = 0;
  other.m_started = false;
  other.m_joinable = false;
  other.m_createError = 0;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this == &other) return *this;
  if (m_joinable) std::terminate();
  m_id = std::exchange(other.m_id, 0);
  m_started = std::exchange(other.m_started, false);
  m_joinable = std::exchange(other.m_joinable, false);
  m_createError = std::exchange(other.m_createError, 0);
  return *this;
}

bool Thread::join() {
  if (!m_joinable) return true;
  const int rc = pthread_join(m_id, nullptr);
  if (rc != 0) {
    P_REPORT_ERROR("pruntime::Thread::join() " << strerror(rc));
    // The handle stays joinable after a refused join, so destroying it would still end the
    // process.
    return false;
  }
  m_joinable = false;
  return true;
}

void Thread::detach() {
  if (!m_joinable) return;
  pthread_detach(m_id);
  m_joinable = false;
}

// Testing m_started first keeps the zero id of an empty handle out of the comparison.
bool Thread::IsCurrent() const { return m_started && pthread_equal(m_id, pthread_self()) != 0; }

Thread StartThread(const ThreadOptions& options, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, options.IsDetached() ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  if (options.RequestedStackBytes() != 0) pthread_attr_setstacksize(&attributes, options.StackBytesInForce());

  // The name is cut to the kernel's 15 characters because pthread_setname_np refuses longer names
  // instead of shortening them.
  auto* record = new StartRecord{options.GetRole(),        options.Name().substr(0, kThreadNameMax),
                                 options.SetsScheduling(), options.Policy(),
                                 options.Priority(),       std::move(body)};
  Thread thread;
  int rc = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    rc = pthread_create(&thread.m_id, &attributes, &StartTrampoline, record);
    // Success and errors other than EAGAIN both leave the loop at once; rc tells them apart below.
    if (rc != EAGAIN) break;
    platform::GetClock().SleepMicros(kCreateRetryMicros);
  }
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    P_REPORT_ERROR("pruntime::StartThread() cannot create thread " << options.Name() << ": " << strerror(rc));
    // No thread took the record, so it is deleted here, and the body with it.
    delete record;
    thread.m_id = 0;
    thread.m_createError = rc;
    return thread;
  }
  // The new thread may already have freed the record, so from here on only the options and the
  // handle are read.
  thread.m_started = true;
  thread.m_joinable = !options.IsDetached();
  return thread;
}

}  // namespace pruntime
