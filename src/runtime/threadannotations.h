// Lock annotations that clang checks at compile time (-Wthread-safety): a
// member marked ZEL_GUARDED_BY(m_mutex) may only be touched with m_mutex
// held, a function marked ZEL_REQUIRES(m_mutex) only called with it held,
// ZEL_EXCLUDES(m_mutex) only without it. The header comments keep saying the
// rule in words; the annotations make clang hold every change to it. Other
// compilers see nothing.
//
// The standard library's std::mutex carries no capability attribute outside
// libc++, so annotated members use ZelMutex and ZelLockGuard / ZelUniqueLock
// below: the same std::mutex, std::lock_guard and std::unique_lock, declared
// as capabilities.
//
// Thread rules: none of its own (compile-time only).
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ZEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEL_THREAD_ANNOTATION(x)
#endif

#define ZEL_CAPABILITY(x) ZEL_THREAD_ANNOTATION(capability(x))
#define ZEL_SCOPED_CAPABILITY ZEL_THREAD_ANNOTATION(scoped_lockable)
#define ZEL_GUARDED_BY(x) ZEL_THREAD_ANNOTATION(guarded_by(x))
#define ZEL_PT_GUARDED_BY(x) ZEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZEL_ACQUIRED_BEFORE(...) ZEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ZEL_ACQUIRED_AFTER(...) ZEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ZEL_REQUIRES(...) ZEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZEL_REQUIRES_SHARED(...) ZEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ZEL_ACQUIRE(...) ZEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZEL_ACQUIRE_SHARED(...) ZEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZEL_RELEASE(...) ZEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZEL_RELEASE_SHARED(...) ZEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZEL_TRY_ACQUIRE(...) ZEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZEL_EXCLUDES(...) ZEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZEL_ASSERT_CAPABILITY(x) ZEL_THREAD_ANNOTATION(assert_capability(x))
#define ZEL_RETURN_CAPABILITY(x) ZEL_THREAD_ANNOTATION(lock_returned(x))
#define ZEL_NO_THREAD_SAFETY_ANALYSIS ZEL_THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex that clang knows as a lock.
class ZEL_CAPABILITY("mutex") ZelMutex {
 public:
  void lock() ZEL_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZEL_RELEASE() { m_mutex.unlock(); }
  bool try_lock() ZEL_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  // For a condition variable's wait (ZelUniqueLock::Native).
  std::mutex& Native() ZEL_RETURN_CAPABILITY(this) { return m_mutex; }

 private:
  std::mutex m_mutex;
};

// std::lock_guard over a ZelMutex.
class ZEL_SCOPED_CAPABILITY ZelLockGuard {
 public:
  explicit ZelLockGuard(ZelMutex& mutex) ZEL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~ZelLockGuard() ZEL_RELEASE() { m_mutex.unlock(); }
  ZelLockGuard(const ZelLockGuard&) = delete;
  ZelLockGuard& operator=(const ZelLockGuard&) = delete;

 private:
  ZelMutex& m_mutex;
};

// std::unique_lock over a ZelMutex, for condition variables: Native() is
// the std::unique_lock a std::condition_variable waits with (the wait gives
// the mutex back before it returns, so the analysis still holds it).
class ZEL_SCOPED_CAPABILITY ZelUniqueLock {
 public:
  explicit ZelUniqueLock(ZelMutex& mutex) ZEL_ACQUIRE(mutex) : m_lock(mutex.Native()) {}
  ~ZelUniqueLock() ZEL_RELEASE() {}
  ZelUniqueLock(const ZelUniqueLock&) = delete;
  ZelUniqueLock& operator=(const ZelUniqueLock&) = delete;

  void lock() ZEL_ACQUIRE() { m_lock.lock(); }
  void unlock() ZEL_RELEASE() { m_lock.unlock(); }
  std::unique_lock<std::mutex>& Native() { return m_lock; }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// A std::shared_mutex that clang knows as a reader/writer lock: readers hold
// it shared (ZelReadLock), writers exclusively (ZelWriteLock).
class ZEL_CAPABILITY("mutex") ZelSharedMutex {
 public:
  void lock() ZEL_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZEL_RELEASE() { m_mutex.unlock(); }
  void lock_shared() ZEL_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() ZEL_RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

// std::shared_lock over a ZelSharedMutex.
class ZEL_SCOPED_CAPABILITY ZelReadLock {
 public:
  explicit ZelReadLock(ZelSharedMutex& mutex) ZEL_ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lock_shared(); }
  ~ZelReadLock() ZEL_RELEASE() {
    if (m_held) m_mutex.unlock_shared();
  }
  ZelReadLock(const ZelReadLock&) = delete;
  ZelReadLock& operator=(const ZelReadLock&) = delete;

  // Gives the lock back before the scope ends.
  void unlock() ZEL_RELEASE() {
    m_mutex.unlock_shared();
    m_held = false;
  }

 private:
  ZelSharedMutex& m_mutex;
  bool m_held = true;
};

// std::unique_lock over a ZelSharedMutex (the writer's side).
class ZEL_SCOPED_CAPABILITY ZelWriteLock {
 public:
  explicit ZelWriteLock(ZelSharedMutex& mutex) ZEL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~ZelWriteLock() ZEL_RELEASE() { m_mutex.unlock(); }
  ZelWriteLock(const ZelWriteLock&) = delete;
  ZelWriteLock& operator=(const ZelWriteLock&) = delete;

 private:
  ZelSharedMutex& m_mutex;
};

// A std::recursive_mutex that clang knows as a lock, for the rare owner whose
// holder may take it again through a call it cannot see (clang checks no
// nesting across calls; a nested take inside one function is reported).
class ZEL_CAPABILITY("mutex") ZelRecursiveMutex {
 public:
  void lock() ZEL_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZEL_RELEASE() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// std::lock_guard over a ZelRecursiveMutex.
class ZEL_SCOPED_CAPABILITY ZelRecursiveLockGuard {
 public:
  explicit ZelRecursiveLockGuard(ZelRecursiveMutex& mutex) ZEL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~ZelRecursiveLockGuard() ZEL_RELEASE() { m_mutex.unlock(); }
  ZelRecursiveLockGuard(const ZelRecursiveLockGuard&) = delete;
  ZelRecursiveLockGuard& operator=(const ZelRecursiveLockGuard&) = delete;

 private:
  ZelRecursiveMutex& m_mutex;
};
