/*
 * Moves work onto the UI thread by wrapping it in an executable event, which RunExecutable runs
 * while a CUIExecutableEvents object keeps it subscribed. CallOnUIThread builds on this to return
 * a result: it posts a wrapper that fills a shared PendingCall, then sleeps until that is finished
 * or the time is up.
 */
#include "ui/keysets/uithreadcall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/threadannotations.h"
#include "runtime/threadrole.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {

void RunExecutable(void*, const fcEvent& event) {
  if (event.getKey() != fcEventUI::uiExecutableEvent || event.GetEventClass() != fcEvent::CLASS_UI) return;
  const fcExecutableUIEvent* executable = dynamic_cast<const fcExecutableUIEvent*>(&event);
  if (executable != nullptr) executable->Execute();
}

// What a call and its waiter share; the work may finish after the waiter
// gave up, so neither side owns it alone.
struct PendingCall {
  ZelMutex mutex;
  std::condition_variable done;
  bool finished ZEL_GUARDED_BY(mutex) = false;
  std::string result ZEL_GUARDED_BY(mutex);
};

}  // namespace

void PostExecutableToUIThread(std::function<void()> work) { fcPostEvent(NewExecutableOnUIMethod(std::move(work))); }

// The int's value is not used; its address identifies the subscription when the destructor removes
// it.
CUIExecutableEvents::CUIExecutableEvents() : m_subscriber(std::make_shared<int>(0)) {
  fcEventManager::SubscribeUIEvent(fcEventUI::uiExecutableEvent, &RunExecutable, m_subscriber);
}

CUIExecutableEvents::~CUIExecutableEvents() {
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiExecutableEvent, &RunExecutable, m_subscriber.get());
}

bool IsUIDispatcherThread() { return OnThreadOfRole(ThreadRole::kUiDispatcher); }

bool CallOnUIThread(const std::function<std::string()>& work, int timeoutMs, std::string& result) {
  // Waiting here would block the very thread that has to run the work.
  if (IsUIDispatcherThread()) {
    result = work();
    return true;
  }
  std::shared_ptr<PendingCall> call = std::make_shared<PendingCall>();
  PostExecutableToUIThread([call, work] {
    // The work runs before the lock is taken, so slow work cannot hold up the waiter's time-out.
    std::string text = work();
    ZelLockGuard lock(call->mutex);
    call->result = std::move(text);
    call->finished = true;
    call->done.notify_all();
  });
  ZelUniqueLock lock(call->mutex);
  // One fixed deadline keeps early wake-ups from extending the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!call->finished) {
    // Work that finishes just as the time runs out still counts as success.
    if (call->done.wait_until(lock.Native(), deadline) == std::cv_status::timeout && !call->finished) {
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "CallOnUIThread: no answer from the UI thread within " << timeoutMs << " ms");
      return false;
    }
  }
  result = std::move(call->result);
  return true;
}
