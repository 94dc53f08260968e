// Process-wide services: created on first use from any thread, living until
// the process exits, refusing use after their destruction.
// Thread rules: Instance() is safe from any thread; the object's own data
// needs its own locks.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>

template <class T>
class Singleton {
 public:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  virtual ~Singleton() { is_destructed = true; }

  // Atomic: first use and exit may race with readers on other threads.
  static std::atomic<bool> is_destructed;

 protected:
  Singleton() { is_destructed = false; }

  // The function-local static object: built on the first call, destroyed with
  // the other statics at exit.
  static T& StaticInstance() {
    static T instance;
    return instance;
  }
};

template <class T>
std::atomic<bool> Singleton<T>::is_destructed{false};

// A singleton class T derives from ThreadSafeSingleton<T> and befriends
// Singleton<T> (its constructor may stay private).
// Requires: not called after T's destruction at exit (the C library assertion
// "!Singleton<T>::is_destructed" aborts then). Guarantees: concurrent first
// callers get the one object, built once.
template <class T>
class ThreadSafeSingleton : public Singleton<T> {
 public:
  static T& Instance() {
    assert(!Singleton<T>::is_destructed);
    std::call_once(s_once, [] { Singleton<T>::StaticInstance(); });
    return Singleton<T>::StaticInstance();
  }

 protected:
  ThreadSafeSingleton() = default;

 private:
  static std::once_flag s_once;
};

template <class T>
std::once_flag ThreadSafeSingleton<T>::s_once;
