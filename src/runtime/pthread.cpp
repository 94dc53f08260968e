#include "runtime/pthread.h"

#include <errno.h>
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "platform/clock.h"
#include "runtime/pprocess.h"
#include "runtime/preport.h"
#include "runtime/pthreadregistry.h"
#include "runtime/threadstart.h"

namespace {

// EAGAIN and EINTR are passing conditions of the POSIX calls below: retry
// after 10 ms, at most 1000 attempts in all.
template <class Call>
int RetryPosix(Call call) {
  int rc = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    rc = call();
    if (rc != EAGAIN && rc != EINTR) return rc;
    platform::GetClock().SleepMicros(10000);
  }
  return rc;
}

thread_local PThread* t_currentThread = nullptr;

// How often a sleeping thread looks at its stop flag.
constexpr int64_t kSleepSliceMicros = 10000;

}  // namespace

// ---- thread registry --------------------------------------------------------

namespace pruntime {

namespace {
struct Registry {
  PTimedMutex mutex;
  std::unordered_map<pthread_t, PThread*> threads;
};

Registry& TheRegistry() {
  // Never destroyed: detached threads may end after static destruction began.
  static Registry* registry = new Registry;
  return *registry;
}
}  // namespace

PTimedMutex& ThreadMutex() { return TheRegistry().mutex; }

void RegisterThread(pthread_t id, PThread* thread) { TheRegistry().threads[id] = thread; }

void UnregisterThread(pthread_t id) { TheRegistry().threads.erase(id); }

PThread* FindThread(pthread_t id) {
  auto& threads = TheRegistry().threads;
  auto it = threads.find(id);
  return it == threads.end() ? nullptr : it->second;
}

}  // namespace pruntime

// ---- PTimedMutex ------------------------------------------------------------

PTimedMutex::PTimedMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  RetryPosix([&] { return pthread_mutex_init(&m_mutex, &attr); });
  pthread_mutexattr_destroy(&attr);
}

PTimedMutex::~PTimedMutex() {
  // A mutex still held by someone is released and destroyed anyway.
  for (int attempt = 0; attempt <= 20; ++attempt) {
    if (pthread_mutex_destroy(&m_mutex) != EBUSY) return;
    pthread_mutex_unlock(&m_mutex);
  }
}

void PTimedMutex::Wait() {
  RetryPosix([&] { return pthread_mutex_lock(&m_mutex); });
}

void PTimedMutex::Signal() {
  RetryPosix([&] { return pthread_mutex_unlock(&m_mutex); });
}

bool PTimedMutex::try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

// ---- PThread ----------------------------------------------------------------

PThread::PThread(int stackSize, bool autoDelete, int priority, const std::string& name)
    : m_autoDelete(autoDelete),
      m_name(name),
      m_stackSize(stackSize),
      m_priority(priority),
      m_suspendCount(1),
      m_firstStart(true) {
  RetryPosix([&] { return pthread_mutex_init(&m_startMutex, nullptr); });
  RetryPosix([&] { return pthread_mutex_init(&m_nameMutex, nullptr); });
}

PThread::PThread(AdoptCallingThread, const std::string& name)
    : m_autoDelete(false),
      m_name(name),
      m_stackSize(0),
      m_priority(NormalPriority),
      m_suspendCount(0),
      m_firstStart(false) {
  RetryPosix([&] { return pthread_mutex_init(&m_startMutex, nullptr); });
  RetryPosix([&] { return pthread_mutex_init(&m_nameMutex, nullptr); });
  const pthread_t self = pthread_self();
  m_threadId.store(self);
  std::lock_guard<PTimedMutex> lock(pruntime::ThreadMutex());
  pruntime::RegisterThread(self, this);
}

PThread::~PThread() {
  const pthread_t id = m_threadId.load();
  if (m_stackSize == 0) {
    // The process's own record.
    std::lock_guard<PTimedMutex> lock(pruntime::ThreadMutex());
    if (id != 0 && pruntime::FindThread(id) == this) pruntime::UnregisterThread(id);
  } else if (id != 0 && !pthread_equal(id, pthread_self()) && !IsTerminated()) {
    PThread::Terminate();
    if (!IsTerminated()) {
      P_REPORT_ERROR("PThread::~PThread() thread " << GetThreadName() << " ignores its stop request; waiting for it");
      WaitForTermination();
    }
  }
  if (pthread_mutex_trylock(&m_startMutex) == 0) pthread_mutex_unlock(&m_startMutex);
  pthread_mutex_destroy(&m_startMutex);
  pthread_mutex_destroy(&m_nameMutex);
}

void PThread::Resume() {
  pthread_mutex_lock(&m_startMutex);
  if (m_firstStart) {
    if (m_suspendCount > 0) --m_suspendCount;
    if (m_suspendCount == 0) {
      m_firstStart = false;
      Restart();
    }
  } else if (!IsTerminated() && m_suspendCount > 0) {
    --m_suspendCount;
  }
  pthread_mutex_unlock(&m_startMutex);
}

void PThread::Restart() {
  if (!IsTerminated()) return;
  m_stopRequested.store(false, std::memory_order_release);

  // The OS thread keeps the name the kernel gives it; the object's name is
  // the runtime's own (with its address suffix).
  std::lock_guard<PTimedMutex> lock(pruntime::ThreadMutex());
  pruntime::Thread thread = pruntime::StartThread(pruntime::ThreadOptions().StackBytes(kStackBytes).Detached(),
                                                  [this] { ThreadStart(this); });
  if (thread.Started()) {
    m_threadId.store(thread.NativeHandle());
    pruntime::RegisterThread(thread.NativeHandle(), this);
  } else {
    P_REPORT_ERROR("PThread::Restart() cannot create thread " << GetThreadName() << ": " << thread.CreateError());
  }
}

namespace {
// Runs the end-of-thread step however the body is left (return or
// pthread_exit, which unwinds the stack).
struct ThreadEndGuard {
  explicit ThreadEndGuard(void (*end)(PThread*), PThread* thread) : m_end(end), m_thread(thread) {}
  ~ThreadEndGuard() { m_end(m_thread); }
  void (*m_end)(PThread*);
  PThread* m_thread;
};
}  // namespace

void* PThread::ThreadStart(void* arg) {
  auto* thread = static_cast<PThread*>(arg);
  t_currentThread = thread;
  // Waits until the starter has left Resume.
  pthread_mutex_lock(&thread->m_startMutex);
  {
    pthread_mutex_lock(&thread->m_nameMutex);
    std::string name = thread->m_name;
    pthread_mutex_unlock(&thread->m_nameMutex);
    thread->SetThreadName(name);
  }
  pthread_mutex_unlock(&thread->m_startMutex);

  ThreadEndGuard guard([](PThread* t) { t->ThreadEnd(); }, thread);
  thread->Main();
  return nullptr;
}

void PThread::ThreadEnd() {
  t_currentThread = nullptr;
  PTimedMutex& mutex = pruntime::ThreadMutex();
  mutex.Wait();
  // Read before the id goes to 0: from then on the owner may delete us.
  const bool autoDelete = m_autoDelete;
  const pthread_t id = m_threadId.load();
  if (id != 0) {
    if (pruntime::FindThread(id) == this) pruntime::UnregisterThread(id);
    m_threadId.store(0);
  }
  mutex.Signal();
  if (autoDelete) delete this;
}

bool PThread::IsTerminated() const {
  const pthread_t id = m_threadId.load();
  if (id == 0) return true;
  std::lock_guard<PTimedMutex> lock(pruntime::ThreadMutex());
  // Only a registered id is handed to pthread_kill: its thread has not passed
  // its end step yet, so the handle is still valid.
  return !(pruntime::FindThread(id) == this && pthread_kill(id, 0) == 0);
}

void PThread::Terminate() {
  if (m_stackSize == 0) return;
  const pthread_t id = m_threadId.load();
  if (id != 0 && pthread_equal(id, pthread_self())) {
    RequestStop();
    pthread_exit(nullptr);
  }
  if (IsTerminated()) return;
  RequestStop();
  if (!WaitForTermination(PTimeInterval(kTerminateWaitMs))) {
    P_REPORT_ERROR("PThread::Terminate() thread " << GetThreadName() << " did not stop within " << kTerminateWaitMs
                                                  << " ms");
  }
}

void PThread::WaitForTermination() const {
  const pthread_t id = m_threadId.load();
  if (id != 0 && pthread_equal(id, pthread_self())) return;
  while (!IsTerminated()) Sleep(PTimeInterval(10));
}

bool PThread::WaitForTermination(const PTimeInterval& maxWait) const {
  const pthread_t id = m_threadId.load();
  if (id != 0 && pthread_equal(id, pthread_self())) return false;
  if (IsTerminated()) return true;
  PTimer limit(maxWait.GetMilliSeconds());
  while (!IsTerminated()) {
    if (limit == 0) return IsTerminated();
    Sleep(PTimeInterval(10));
  }
  return true;
}

std::string PThread::GetThreadName() const {
  pthread_mutex_lock(&m_nameMutex);
  std::string name = m_name;
  pthread_mutex_unlock(&m_nameMutex);
  return name;
}

void PThread::SetThreadName(const std::string& name) {
  // The base name is what precedes an earlier suffix, so a restarted thread
  // keeps one suffix.
  std::string base = name.empty() ? std::string("??? PThread ???") : name;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ":%08" PRIx32, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  if (base.size() > 9 && base.compare(base.size() - 9, 9, suffix) == 0) base.resize(base.size() - 9);
  pthread_mutex_lock(&m_nameMutex);
  m_name = base + suffix;
  pthread_mutex_unlock(&m_nameMutex);
}

pthread_t PThread::GetThreadId() const { return m_threadId.load(); }

void PThread::PrintOn(std::ostream& stream) const { stream << GetThreadName(); }

PThread* PThread::Current() {
  std::lock_guard<PTimedMutex> lock(pruntime::ThreadMutex());
  return pruntime::FindThread(pthread_self());
}

void PThread::Sleep(const PTimeInterval& interval) {
  PThread* self = t_currentThread;
  platform::Clock& clock = platform::GetClock();
  const bool forever = interval.GetMilliSeconds() == PTimeInterval::kNoLimitMs;
  const int64_t target = clock.NowMicros() + interval.GetMilliSeconds() * 1000;
  for (;;) {
    if (self != nullptr && self->IsStopRequested()) return;
    const int64_t remaining = forever ? kSleepSliceMicros : target - clock.NowMicros();
    if (remaining <= 0) return;
    // A thread of this runtime sleeps in slices so that a stop request ends
    // its sleep; other threads sleep in one go.
    clock.SleepMicros(self != nullptr && remaining > kSleepSliceMicros ? kSleepSliceMicros : remaining);
  }
}
