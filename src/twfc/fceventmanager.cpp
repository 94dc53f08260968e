#include "twfc/fceventmanager.h"

#include <pthread.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/thread.hpp>
#include <condition_variable>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "runtime/threadrole.h"
#include "runtime/threadstart.h"
#include "twfc/fcassert.h"
#include "twfc/fcfifo.h"
#include "twfc/fclogger.h"
#include "twfc/fctrace.h"

namespace {

constexpr size_t kUrgentSlots = 255;
constexpr size_t kNormalSlots = 1023;
constexpr uint32_t kBackupLogThreshold = 320;
constexpr uint64_t kDropReportGapUs = 4000000;
constexpr uint64_t kQueuedExcessUs = 5000000;
constexpr uint64_t kHandlingExcessUs = 1000000;
constexpr size_t kDispatcherStackBytes = 131072;

// The event class whose dispatcher runs on this thread (null elsewhere): an
// unregistration from inside a handler must not wait for the delivery it is
// part of.
thread_local const void* t_dispatchingClass = nullptr;

template <class T>
void RaiseMax(std::atomic<T>& max, T value) {
  T seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

bool ValidClass(int classId) { return classId >= 0 && classId < fcEvent::kEventClassCount; }
bool ValidId(int eventId) { return eventId >= 0 && eventId < fcEvent::kMaximumEventIds; }

std::string ThreadIdText() {
  std::ostringstream s;
  s << std::hex << std::setw(8) << std::setfill('0') << static_cast<uint32_t>(pthread_self());
  return s.str();
}

}  // namespace

void fcEventLogTypeMismatch(int eventId) {
  FC_TRACE(FC_TRACE_ERROR, "eventStats", "UIEventHandler::Invoke() event " << eventId << " is not of the handled type");
}

// Figures are atomics: posting threads and the dispatcher update them at
// once. A name is set once, by the first registration, under the class's
// handler mutex, and read under it.
struct fcEventManager::eventStats {
  static constexpr int kMaximumEventIds = fcEvent::kMaximumEventIds;
  struct PerId {
    std::string name;
    std::atomic<uint64_t> totalPostUs{0};
    std::atomic<uint32_t> maxPostUs{0};
    std::atomic<uint64_t> totalHandleUs{0};
    std::atomic<uint32_t> maxHandleUs{0};
    std::atomic<uint32_t> posts{0};
  };
  std::atomic<uint32_t> maxQueued{0};
  PerId ids[kMaximumEventIds];
};

class fcEventManager::fcEventClass {
 public:
  fcEventClass(int classId, eventStats* stats) : m_classId(classId), m_stats(stats) {}

  ~fcEventClass() {
    std::unique_ptr<pruntime::Thread> thread;
    {
      std::lock_guard<std::mutex> lock(m_handlerMutex);
      thread = std::move(m_thread);
    }
    if (thread) {
      if (thread->IsCurrent()) {
        FC_TRACE(FC_TRACE_ERROR, "eventStats", "boost thread: trying joining itself");
        twfc_print_stack_trace();
      }
      {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopping = true;
      }
      m_queueCond.notify_all();
      thread->join();
    }
    std::lock_guard<std::mutex> lock(m_queueMutex);
    while (!m_urgent.empty()) delete m_urgent.pop();
    while (!m_normal.empty()) delete m_normal.pop();
  }

  // Queues the event; false when its ring is full (the caller still owns
  // it). Every attempt counts in the statistics of the id.
  bool Enqueue(fcEvent* event, bool urgent) {
    // The event may be dispatched and deleted as soon as it is in the ring,
    // so everything needed of it is read first.
    const int eventId = event->getKey();
    const fcEventTimestamp start;
    const uint32_t n = static_cast<uint32_t>(GetQueuedCount()) + 1;
    bool queued;
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      queued = urgent ? m_urgent.push(event) : m_normal.push(event);
    }
    if (queued) {
      m_queueCond.notify_one();
    } else {
      FC_TRACE(FC_TRACE_ERROR, "eventStats",
               "Event (" << m_classId << " ) Queue is full!!!!! Urgent: " << (urgent ? 1 : 0));
    }
    eventStats::PerId& stats = m_stats->ids[eventId];
    const uint64_t postUs = start.ElapsedUs();
    stats.totalPostUs.fetch_add(postUs, std::memory_order_relaxed);
    RaiseMax(stats.maxPostUs, static_cast<uint32_t>(postUs));
    stats.posts.fetch_add(1, std::memory_order_relaxed);

    uint32_t seen = m_stats->maxQueued.load(std::memory_order_relaxed);
    while (n > seen) {
      if (m_stats->maxQueued.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        if (n >= kBackupLogThreshold) {
          FC_TRACE(FC_TRACE_PROTOCOL, "eventStats",
                   "Excessive backup detected in m_qEvents(" << m_classId << "), now at " << n << " of "
                                                             << (kUrgentSlots + kNormalSlots));
        }
        break;
      }
    }
    return queued;
  }

  size_t GetQueuedCount() const {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_urgent.size() + m_normal.size();
  }

  // Blocks until an event is queued; urgent ones first. Null once the
  // class is being destroyed.
  fcEvent* Dequeue() {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    while (!m_stopping && m_urgent.empty() && m_normal.empty()) m_queueCond.wait(lock);
    if (m_stopping) return nullptr;
    return !m_urgent.empty() ? m_urgent.pop() : m_normal.pop();
  }

  struct HandlerRecord {
    fcEventInvoker invoker;
    std::shared_ptr<void> subscriber;
  };

  uint64_t GetDispatchedCount() const { return m_dispatched.load(std::memory_order_acquire); }

  // False once the class is being destroyed.
  bool WaitAndProcessOneEvent() {
    std::unique_ptr<fcEvent> event(Dequeue());
    if (!event) return false;
    DispatchOne(std::move(event));
    m_dispatched.fetch_add(1, std::memory_order_release);
    return true;
  }

  void DispatchOne(std::unique_ptr<fcEvent> event) {
    const int eventId = event->getKey();
    BOOST_ASSERT(eventId < eventStats::kMaximumEventIds);

    const uint64_t queuedUs = event->GetCreationTime().ElapsedUs();
    if (queuedUs > kQueuedExcessUs) {
      FC_TRACE(FC_TRACE_DETAIL, "eventStats",
               "Event " << eventId << ":" << NameOf(eventId) << " was queued in excess --> " << queuedUs << " us");
    }

    std::vector<HandlerRecord> handlers;
    {
      std::lock_guard<std::mutex> lock(m_handlerMutex);
      auto it = m_handlers.find(eventId);
      if (it != m_handlers.end()) handlers = it->second;
    }
    if (handlers.empty()) return;

    const fcEventTimestamp start;
    for (const HandlerRecord& h : handlers) {
      // A handler unregistered since the copy (by another thread, or by a
      // handler before it) is not called: its subscriber may be gone.
      {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        if (!IsRegisteredLocked(eventId, h)) continue;
        m_delivering = h.subscriber.get();
        ++m_deliveries;
      }
      h.invoker(h.subscriber.get(), *event);
      {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        m_delivering = nullptr;
      }
      m_deliveryDone.notify_all();
    }
    const uint64_t handleUs = start.ElapsedUs();
    if (handleUs > kHandlingExcessUs) {
      FC_TRACE(FC_TRACE_DETAIL, "eventStats",
               "Event " << eventId << ":" << NameOf(eventId) << " takes CPU in excess --> " << handleUs << " us");
    }
    eventStats::PerId& stats = m_stats->ids[eventId];
    stats.totalHandleUs.fetch_add(handleUs, std::memory_order_relaxed);
    RaiseMax(stats.maxHandleUs, static_cast<uint32_t>(handleUs));
  }

  void ProcessEvents() {
    FC_TRACE(FC_TRACE_BANNER, "eventStats",
             "fcEventManager::fcEventClass::ProcessEvents - PID:"
                 << getpid() << " - TID:0x" << ThreadIdText() << " - FCEvent Class ID " << m_classId << " is running");
    t_dispatchingClass = this;
    FC_TRACE(FC_TRACE_VERBOSE, "eventStats", "Run( ) sched_priority(FIFO)=" << DispatcherPriority());
    // The stop is an explicit flag under the queue mutex rather than a
    // thread interruption, so it cannot be lost however it races with the
    // dispatcher's wait.
    while (WaitAndProcessOneEvent()) {
    }
    FC_TRACE(FC_TRACE_VERBOSE, "eventStats", "FCEvent Class ID " << m_classId << " has stopped");
  }

  void RegisterHandler(int eventId, const char* name, HandlerRecord record) {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (!m_delayedStart && !m_thread) StartThreadLocked();
    std::string& statsName = m_stats->ids[eventId].name;
    if (statsName.empty() && name != nullptr) statsName = name;
    m_handlers[eventId].push_back(std::move(record));
  }

  // Once this returns, the subscriber is not called for this registration
  // again, and no call to the subscriber is running on the dispatcher (unless
  // the caller is that call: then it finishes after the return).
  void UnregisterHandler(int eventId, fcEventInvoker invoker, const void* subscriber) {
    std::shared_ptr<void> released;  // dropped after the mutex
    std::unique_lock<std::mutex> lock(m_handlerMutex);
    auto it = m_handlers.find(eventId);
    if (it != m_handlers.end()) {
      auto& list = it->second;
      for (auto r = list.begin(); r != list.end(); ++r) {
        if (r->invoker == invoker && r->subscriber.get() == subscriber) {
          released = std::move(r->subscriber);
          list.erase(r);
          break;
        }
      }
      if (list.empty()) m_handlers.erase(it);
    }
    if (subscriber == nullptr || t_dispatchingClass == this) return;
    // Waits for the delivery in progress only: the next one to the same
    // subscriber (through another registration) may start at once.
    const uint64_t delivery = m_deliveries;
    m_deliveryDone.wait(lock, [&] { return m_delivering != subscriber || m_deliveries != delivery; });
  }

  void DelayedStart() {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_thread) {
      FC_TRACE(FC_TRACE_ERROR, "eventStats", "DelayedStart called on already started thread");
      return;
    }
    m_delayedStart = true;
  }

  void Start() {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (!m_thread) StartThreadLocked();
  }

  // The name of an id for log lines and the statistics.
  std::string NameOf(int eventId) const {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    return m_stats->ids[eventId].name;
  }

 private:
  // Requires m_handlerMutex.
  bool IsRegisteredLocked(int eventId, const HandlerRecord& record) const {
    auto it = m_handlers.find(eventId);
    if (it == m_handlers.end()) return false;
    for (const HandlerRecord& r : it->second) {
      if (r.invoker == record.invoker && r.subscriber == record.subscriber) return true;
    }
    return false;
  }

  // Requires m_handlerMutex.
  void StartThreadLocked() {
    if (GetQueuedCount() > 0) {
      // Events posted before the start wait for it; that is expected.
      FC_TRACE(FC_TRACE_LIFE, "eventStats", "FCEvent Manager: Delayed start with at least one event queued");
    }
    // Each dispatcher carries the role its class's entry points check for.
    pruntime::ThreadOptions options(std::string("EventClass_") + fcEventClassShortName(m_classId));
    options.StackBytes(kDispatcherStackBytes).Scheduling(SCHED_FIFO, DispatcherPriority());
    if (m_classId == fcEvent::CLASS_UI) options.Role(ThreadRole::kUiDispatcher);
    if (m_classId == fcEvent::CLASS_IP) options.Role(ThreadRole::kIpDispatcher);
    if (m_classId == fcEvent::CLASS_OXR) options.Role(ThreadRole::kOxrDispatcher);
    m_thread = std::make_unique<pruntime::Thread>(pruntime::StartThread(options, [this] { ProcessEvents(); }));
    if (!m_thread->Started()) {
      FC_TRACE(FC_TRACE_ERROR, "eventStats", "the dispatcher of event class " << m_classId << " cannot start");
      twfc_print_stack_trace();
    }
  }

  int DispatcherPriority() const { return sched_get_priority_max(SCHED_FIFO) - m_classId - 3; }

  const int m_classId;
  eventStats* const m_stats;

  mutable std::mutex m_queueMutex;  // guards both rings; pairs with m_queueCond
  std::condition_variable m_queueCond;
  FCFifoImpl<fcEvent*, kUrgentSlots> m_urgent;
  FCFifoImpl<fcEvent*, kNormalSlots> m_normal;
  bool m_stopping = false;

  std::atomic<uint64_t> m_dispatched{0};

  mutable std::mutex m_handlerMutex;  // guards the handler map, the names, the thread start, the delivery
  std::map<int, std::vector<HandlerRecord>> m_handlers;
  // The subscriber the dispatcher is calling (null between calls) and the
  // number of calls begun; unregistering threads wait on m_deliveryDone.
  const void* m_delivering = nullptr;
  uint64_t m_deliveries = 0;
  std::condition_variable m_deliveryDone;
  bool m_delayedStart = false;
  std::unique_ptr<pruntime::Thread> m_thread;
};

fcEventManager::fcEventManager() {
  // The dispatcher threads trace until this manager joins them. Statics go
  // at exit in the reverse order of their construction, so the logger is
  // built first and outlives every manager (the station builds it first
  // anyway; a process whose first line is traced from a dispatcher would
  // otherwise have its logger go while the dispatchers still write to it).
  ThreadSafeSingleton<FCLogger>::Instance();
  for (int c = 0; c < fcEvent::kEventClassCount; ++c) {
    m_stats[c].reset(new eventStats);
    m_classes[c].reset(new fcEventClass(c, m_stats[c].get()));
  }
}

fcEventManager::~fcEventManager() {
  m_destroying = true;
  for (auto& c : m_classes) c.reset();
}

fcEventManager::fcEventClass* fcEventManager::ClassOf(int classId) const {
  return ValidClass(classId) ? m_classes[classId].get() : nullptr;
}

void fcEventManager::PostEvent(fcEvent* event, bool urgent) {
  if (event == nullptr) return;
  // Threads that live until the process ends (the scheduler monitor) may
  // still post while the manager is destroyed at exit.
  if (Singleton<fcEventManager>::is_destructed) {
    delete event;
    return;
  }
  Instance().Post(event, urgent);
}

void fcEventManager::Post(fcEvent* event, bool urgent) {
  if (event == nullptr) return;
  const int eventId = event->getKey();
  const int classId = event->GetEventClass();
  if (!ValidId(eventId) || !ValidClass(classId)) {
    FC_TRACE(FC_TRACE_ERROR, "eventStats",
             "fcEventManager::Post() refused event " << eventId << " of class " << classId);
    delete event;
    return;
  }
  const uint64_t createdUs = event->GetCreationTime().GetMicros();
  if (m_classes[classId]->Enqueue(event, urgent)) {
    std::lock_guard<std::mutex> lock(m_dropMutex);
    if (m_dropsPending) {
      LogDroppedEvents();
      m_dropsPending = false;
    }
    return;
  }
  delete event;
  std::lock_guard<std::mutex> lock(m_dropMutex);
  if (createdUs > m_lastDropReportUs + kDropReportGapUs) {
    m_lastDropReportUs = createdUs;
    if (!LogDroppedEvents()) {
      FC_TRACE(FC_TRACE_ERROR, "eventStats",
               "Dropping event " << fcEventClassName(classId) << ", " << eventId << ", " << (urgent ? 1 : 0));
      m_dropsPending = false;
      return;
    }
  }
  ++m_drops[classId][eventId];
  m_dropsPending = true;
}

bool fcEventManager::LogDroppedEvents() {
  std::ostringstream text;
  for (int c = 0; c < fcEvent::kEventClassCount; ++c) {
    bool first = true;
    for (int id = 0; id < fcEvent::kMaximumEventIds; ++id) {
      if (m_drops[c][id] == 0) continue;
      if (first) {
        text << "\nDropping events " << fcEventClassName(c) << ":  ";
        first = false;
      } else {
        text << ", ";
      }
      text << "(" << id << ":" << m_drops[c][id] << ")";
      m_drops[c][id] = 0;
    }
  }
  const std::string report = text.str();
  if (report.empty()) return false;
  FC_TRACE(FC_TRACE_ERROR, "eventStats", report);
  return true;
}

bool fcEventManager::RegisterEvent(int eventId, const char* eventName, int classId, fcEventInvoker invoker,
                                   std::shared_ptr<void> subscriber) {
  fcEventClass* eventClass = ClassOf(classId);
  if (eventClass == nullptr || !ValidId(eventId) || invoker == nullptr || !subscriber) {
    FC_TRACE(FC_TRACE_ERROR, "eventStats",
             "fcEventManager::RegisterEvent() refused event " << eventId << " of class " << classId);
    return false;
  }
  eventClass->RegisterHandler(eventId, eventName, fcEventClass::HandlerRecord{invoker, std::move(subscriber)});
  FC_TRACE(FC_TRACE_PROTOCOL, "eventStats",
           "FCEvent Manager: event registered successfully: evt_id:" << (eventName ? eventName : "")
                                                                     << " evt_class:" << std::hex << classId);
  return true;
}

bool fcEventManager::UnregisterEvent(int eventId, int classId, fcEventInvoker invoker, const void* subscriber) {
  if (fcEventClass* eventClass = ClassOf(classId)) eventClass->UnregisterHandler(eventId, invoker, subscriber);
  return true;
}

bool fcEventManager::SubscribeUIEvent(int eventId, fcEventInvoker invoker, std::shared_ptr<void> subscriber) {
  return Instance().RegisterEvent(eventId, fcEventName(fcEvent::CLASS_UI, eventId), fcEvent::CLASS_UI, invoker,
                                  std::move(subscriber));
}

bool fcEventManager::SubscribeIPEvent(int eventId, fcEventInvoker invoker, std::shared_ptr<void> subscriber) {
  return Instance().RegisterEvent(eventId, fcEventName(fcEvent::CLASS_IP, eventId), fcEvent::CLASS_IP, invoker,
                                  std::move(subscriber));
}

bool fcEventManager::Unsubscribe(int eventId, int classId, fcEventInvoker invoker, const void* subscriber) {
  if (Singleton<fcEventManager>::is_destructed) return false;
  fcEventManager& manager = Instance();
  if (manager.m_destroying) return false;
  return manager.UnregisterEvent(eventId, classId, invoker, subscriber);
}

bool fcEventManager::UnsubscribeUIEvent(int eventId, fcEventInvoker invoker, const void* subscriber) {
  return Unsubscribe(eventId, fcEvent::CLASS_UI, invoker, subscriber);
}

bool fcEventManager::UnsubscribeIPEvent(int eventId, fcEventInvoker invoker, const void* subscriber) {
  return Unsubscribe(eventId, fcEvent::CLASS_IP, invoker, subscriber);
}

void fcEventManager::DelayedStart(int classId) {
  if (fcEventClass* eventClass = ClassOf(classId)) eventClass->DelayedStart();
}

void fcEventManager::StartEventClass(int classId) {
  if (fcEventClass* eventClass = ClassOf(classId)) eventClass->Start();
}

size_t fcEventManager::GetQueuedCount(int classId) const {
  const fcEventClass* eventClass = ClassOf(classId);
  return eventClass ? eventClass->GetQueuedCount() : 0;
}

uint64_t fcEventManager::GetDispatchedCount(int classId) const {
  const fcEventClass* eventClass = ClassOf(classId);
  return eventClass ? eventClass->GetDispatchedCount() : 0;
}

void fcEventManager::GetStatistics(std::ostream& out) const {
  rapidjson::OStreamWrapper stream(out);
  rapidjson::PrettyWriter<rapidjson::OStreamWrapper> writer(stream);
  writer.StartObject();
  for (int c = 0; c < fcEvent::kEventClassCount; ++c) {
    const eventStats& stats = *m_stats[c];
    const uint32_t maxQueued = stats.maxQueued.load(std::memory_order_relaxed);
    if (maxQueued == 0) continue;
    writer.Key(fcEventClassName(c));
    writer.StartObject();
    writer.Key("max_queued_events");
    writer.Uint(maxQueued);
    for (int id = 0; id < fcEvent::kMaximumEventIds; ++id) {
      const eventStats::PerId& s = stats.ids[id];
      const std::string name = m_classes[c]->NameOf(id);
      const uint32_t count = s.posts.load(std::memory_order_relaxed);
      if (name.empty() || count == 0) continue;
      writer.Key(name.c_str());
      writer.StartObject();
      writer.Key("count");
      writer.Uint(count);
      const uint64_t totalPost = s.totalPostUs.load(std::memory_order_relaxed);
      if (totalPost != 0) {
        writer.Key("queuing_avg_time(us)");
        writer.Uint64(totalPost / count);
        writer.Key("queuing_max_time(us)");
        writer.Uint(s.maxPostUs.load(std::memory_order_relaxed));
      }
      const uint64_t totalHandle = s.totalHandleUs.load(std::memory_order_relaxed);
      if (totalHandle != 0) {
        writer.Key("executing_avg_time(us)");
        writer.Uint64(totalHandle / count);
        writer.Key("executing_max_time(us)");
        writer.Uint(s.maxHandleUs.load(std::memory_order_relaxed));
      }
      writer.EndObject();
    }
    writer.EndObject();
  }
  writer.EndObject();
  out.flush();
}
