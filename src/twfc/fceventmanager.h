// The event manager: each event class (UI, IP, OXR) has two bounded queues
// (urgent and normal) and one dispatcher thread that calls, one event at a
// time, every handler registered for the event's id. Posting never blocks
// on a handler and allocates nothing; a full queue drops the event (logged,
// rate-limited). Per-id statistics of queueing and handling times are kept
// and written as JSON.
// Thread rules: any thread posts, registers and unregisters. Handlers of one
// class never run concurrently; they run without any manager lock held, so a
// handler may post, register or unregister. An unregistration takes effect at
// once: a handler not yet called for the event at hand is not called, and
// unregistering from another thread waits while the dispatcher is calling
// that subscriber, so the subscriber may be destroyed right after. A handler
// that unregisters itself finishes its own call; a handler must therefore
// never wait for a thread that is unregistering it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>

#include "twfc/fcevent.h"
#include "twfc/singleton.h"

// Calls the handler that a subscriber registered, with the event.
using fcEventInvoker = void (*)(void* subscriber, const fcEvent& event);

// The invoker of a member function: fcMemberInvoker<CFoo, &CFoo::OnEvent>.
template <class T, void (T::*Method)(const fcEvent&)>
void fcMemberInvoker(void* subscriber, const fcEvent& event) {
  (static_cast<T*>(subscriber)->*Method)(event);
}

class fcEventManager : public ThreadSafeSingleton<fcEventManager> {
 public:
  // The station uses Instance(); tests may build a manager of their own.
  fcEventManager();
  // Stops and joins every dispatcher thread and deletes the events still
  // queued. Requires: not called on a dispatcher thread of this manager.
  ~fcEventManager() override;

  // Hands an event to the singleton. The manager owns the event from now on,
  // whatever happens to it. A null event is ignored; once the singleton is
  // destroyed (at exit) the event is deleted.
  static void PostEvent(fcEvent* event, bool urgent);
  // The same on this manager: refuses (deletes) ids outside 0 to 147 and
  // events of an unknown class; queues the rest or drops them when their
  // queue is full.
  void Post(fcEvent* event, bool urgent);

  // Adds a handler for an id of a class; the dispatcher calls
  // invoker(subscriber, event) and keeps the subscriber alive while it runs.
  // The first registration of an id names it in the statistics, and the
  // first registration of a class starts its dispatcher (unless the class is
  // marked for delayed start). False for an id outside 0 to 147, an unknown
  // class or a missing invoker or subscriber.
  bool RegisterEvent(int eventId, const char* eventName, int classId, fcEventInvoker invoker,
                     std::shared_ptr<void> subscriber);
  // Removes the first handler of that id with the same invoker and
  // subscriber. Returns true (also when there was none), never while the
  // class's dispatcher is calling the subscriber on another thread.
  bool UnregisterEvent(int eventId, int classId, fcEventInvoker invoker, const void* subscriber);

  // RegisterEvent/UnregisterEvent on the singleton for the UI and IP classes,
  // under the id's name of that class. Unsubscribing does nothing once the
  // singleton is being destroyed or gone.
  static bool SubscribeUIEvent(int eventId, fcEventInvoker invoker, std::shared_ptr<void> subscriber);
  static bool SubscribeIPEvent(int eventId, fcEventInvoker invoker, std::shared_ptr<void> subscriber);
  static bool UnsubscribeUIEvent(int eventId, fcEventInvoker invoker, const void* subscriber);
  static bool UnsubscribeIPEvent(int eventId, fcEventInvoker invoker, const void* subscriber);

  // Before any registration of the class: registering does not start its
  // dispatcher; events wait in its queues until StartEventClass.
  void DelayedStart(int classId);
  // Starts the class's dispatcher if it is not running.
  void StartEventClass(int classId);

  // Writes the statistics as pretty-printed JSON: one member per class that
  // has queued anything, per id its posts and queueing/handling times.
  void GetStatistics(std::ostream& out) const;

  // Events waiting in both queues of a class.
  size_t GetQueuedCount(int classId) const;
  // Events the class's dispatcher has finished with (handled, counted and
  // deleted): when it equals what was queued, the dispatcher is idle.
  uint64_t GetDispatchedCount(int classId) const;

 private:
  class fcEventClass;
  struct eventStats;

  fcEventClass* ClassOf(int classId) const;
  // Appends the counted drops of every class to one line and clears them.
  // Requires m_dropMutex. Returns whether anything was reported.
  bool LogDroppedEvents();
  static bool Unsubscribe(int eventId, int classId, fcEventInvoker invoker, const void* subscriber);

  std::unique_ptr<eventStats> m_stats[fcEvent::kEventClassCount];
  std::unique_ptr<fcEventClass> m_classes[fcEvent::kEventClassCount];

  // Drop bookkeeping, shared by every posting thread.
  std::mutex m_dropMutex;
  uint32_t m_drops[fcEvent::kEventClassCount][fcEvent::kMaximumEventIds] = {};
  uint64_t m_lastDropReportUs = 0;
  bool m_dropsPending = false;

  std::atomic<bool> m_destroying{false};
};

// Posts with normal priority.
inline void fcPostEvent(fcEvent* event) { fcEventManager::PostEvent(event, false); }

// The log line of a UI handler that received an event of a type it does not
// handle.
void fcEventLogTypeMismatch(int eventId);

// Subscribes one UI id on the singleton for the life of this object and calls
// a member of the owner with each event of that id (on the UI dispatcher).
// The event is handed on as Event; an event of another type is skipped with
// a log line. Destroying the handler unsubscribes it and, from another
// thread, waits for a call in progress to finish, so the owner may be
// destroyed right after. The owner destroys it before it dies.
template <class T, class Event>
class UIEventHandler {
 public:
  using Method = void (T::*)(const Event&);

  UIEventHandler(T* owner, int eventId, Method method)
      : m_target(std::make_shared<Target>(owner, method)), m_eventId(eventId) {
    m_subscribed = fcEventManager::SubscribeUIEvent(m_eventId, &UIEventHandler::Invoke, m_target);
  }
  ~UIEventHandler() {
    if (m_subscribed) fcEventManager::UnsubscribeUIEvent(m_eventId, &UIEventHandler::Invoke, m_target.get());
    std::lock_guard<std::recursive_mutex> lock(m_target->mutex);
    m_target->owner = nullptr;
  }
  UIEventHandler(const UIEventHandler&) = delete;
  UIEventHandler& operator=(const UIEventHandler&) = delete;

  bool IsSubscribed() const { return m_subscribed; }

 private:
  struct Target {
    Target(T* o, Method m) : owner(o), method(m) {}
    std::recursive_mutex mutex;
    T* owner;
    Method method;
  };

  static void Invoke(void* subscriber, const fcEvent& event) {
    Target* target = static_cast<Target*>(subscriber);
    std::lock_guard<std::recursive_mutex> lock(target->mutex);
    if (target->owner == nullptr) return;
    const Event* typed = dynamic_cast<const Event*>(&event);
    if (typed == nullptr) {
      fcEventLogTypeMismatch(event.getKey());
      return;
    }
    (target->owner->*target->method)(*typed);
  }

  std::shared_ptr<Target> m_target;
  int m_eventId;
  bool m_subscribed = false;
};
