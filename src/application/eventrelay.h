// The subscriber an object hands the event manager in its place: the
// manager keeps the relay alive while it calls it, and the relay calls the
// owner only while it is attached. Detach waits for a call in progress, so
// the owner may go right after it (a handler that detaches its own relay
// does not wait for itself).
// Thread rules: Invoke on any dispatcher thread; Detach on the owner's.
#pragma once

#include <mutex>

#include "runtime/threadannotations.h"

class fcEvent;

template <class T>
class EventRelay {
 public:
  explicit EventRelay(T* owner) : m_owner(owner) {}
  void Detach() {
    ZelRecursiveLockGuard lock(m_mutex);
    m_owner = nullptr;
  }
  // The event manager's invoker of a member of the owner.
  template <void (T::*Method)(const fcEvent&)>
  static void Invoke(void* self, const fcEvent& event) {
    auto* relay = static_cast<EventRelay*>(self);
    ZelRecursiveLockGuard lock(relay->m_mutex);
    if (relay->m_owner != nullptr) (relay->m_owner->*Method)(event);
  }
  // Whether the owner's subscriptions are in place (the owner's thread).
  bool subscribed = false;

 private:
  ZelRecursiveMutex m_mutex;
  T* m_owner ZEL_GUARDED_BY(m_mutex);
};
