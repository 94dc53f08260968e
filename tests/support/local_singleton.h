// Builds a private instance of a singleton class for one test. Destroying
// any instance marks the class's singleton as destroyed; this holder undoes
// that, so later tests (and the station code under test) can still use
// Instance().
#pragma once

#include <memory>
#include <utility>

#include "twfc/singleton.h"

template <class T>
class LocalSingleton {
 public:
  template <class... Args>
  explicit LocalSingleton(Args&&... args) : m_object(new T(std::forward<Args>(args)...)) {}
  ~LocalSingleton() { Reset(); }
  void Reset() {
    if (!m_object) return;
    const bool wasDestructed = Singleton<T>::is_destructed;
    m_object.reset();
    Singleton<T>::is_destructed = wasDestructed;
  }
  T& operator*() { return *m_object; }
  T* operator->() { return m_object.get(); }
  T* get() { return m_object.get(); }

 private:
  std::unique_ptr<T> m_object;
};
