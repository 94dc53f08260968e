// Handing work to the UI dispatcher thread: posting it as an executable UI
// event ("uiExecutableEvent"), and calling it there from another thread and
// waiting for the result with a bound (the REST live status and the screen
// dumps read UI state this way, so they always see a consistent snapshot).
// Thread rules: any thread. The work runs on the UI dispatcher; it must
// capture by value or only what outlives the call, since after a time-out it
// may still run later.
#pragma once

#include <functional>
#include <memory>
#include <string>

// Posts the work as an executable UI event (normal priority).
void PostExecutableToUIThread(std::function<void()> work);

// Runs "uiExecutableEvent" events on the UI dispatcher for the life of the
// object: the station creates one at start-up.
class CUIExecutableEvents {
 public:
  CUIExecutableEvents();
  ~CUIExecutableEvents();
  CUIExecutableEvents(const CUIExecutableEvents&) = delete;
  CUIExecutableEvents& operator=(const CUIExecutableEvents&) = delete;

 private:
  std::shared_ptr<int> m_subscriber;
};

// Whether the calling thread is the UI dispatcher.
bool IsUIDispatcherThread();

// Runs work on the UI dispatcher and waits at most timeoutMs for it: the text
// it produced, or false on a time-out (logged; the work may still run later
// and its result is then dropped). On the UI dispatcher itself the work runs
// at once.
bool CallOnUIThread(const std::function<std::string()>& work, int timeoutMs, std::string& result);
