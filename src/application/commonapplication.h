// The lowest level of the station's application object: reboot and shutdown
// requests, work handed to the UI thread, the pair status, and the three
// debug pipes. The levels above (CApplication, the client application, the
// beltpack application) add the station's parts; the process creates the
// deepest one in a shared pointer and runs Init, Start, Deinit, Stop.
// Thread rules: the life-cycle calls on the main thread; the event handlers
// on the UI dispatcher; the debug pipes on their own threads, which the
// object owns and ends when it is destroyed.
#pragma once

#include <rapidjson/fwd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"

class CallDumpFifo;
class CUIExecutableEvents;
class TarnwickMemoryPoolAllocator;
class ZELConfig;
class fcEvent;
typedef rapidjson::GenericValue<rapidjson::UTF8<char>, TarnwickMemoryPoolAllocator> JSONValue;

class CCommonApplication : public std::enable_shared_from_this<CCommonApplication> {
 public:
  // The longest wait a reboot request may ask for; a longer one is cut to
  // this (logged).
  static constexpr uint32_t kMaxRebootDelaySeconds = 60;
  static constexpr const char* kPresenceFifo = "/var/tmp/presence.fifo";
  static constexpr const char* kEventsFifo = "/var/tmp/events.fifo";
  static constexpr const char* kMessagesFifo = "/var/tmp/messages.fifo";

  // Starts the debug pipes (presence, events, messages).
  CCommonApplication();
  // Ends the debug pipes and a reboot wait that has not run out.
  virtual ~CCommonApplication();
  CCommonApplication(const CCommonApplication&) = delete;
  CCommonApplication& operator=(const CCommonApplication&) = delete;

  // Removes the old log archive, gives the presence model the role settings
  // factory, subscribes the executable event (UI 59) and the reboot requests
  // (UI 22, 23 and 145). The presence pipe still answers that the
  // application is not running (see OpenPresenceDump).
  virtual void Init(ZELConfig& config);
  // Returns only when the station shuts down.
  virtual void Start() = 0;
  // Unsubscribes what Init subscribed.
  virtual void Deinit();
  virtual void Stop() = 0;
  // Applies sections and keys of a JSON object to the station's settings.
  virtual void ApplyConfigs(const JSONValue& configs) = 0;
  // The presence model and the voice clients as text (the presence pipe).
  virtual void DumpVoiceClients(std::ostream& out) = 0;
  // Calls Reboot with the same arguments.
  virtual void RebootAll(uint32_t delaySeconds, bool expansion);
  // Waits the delay, writes pending settings and reboots the board; never
  // returns on the station, unless the object is destroyed during the wait.
  // Runs on a thread of its own, never on the UI dispatcher. The expansion
  // flag is unused.
  virtual void Reboot(uint32_t delaySeconds, bool expansion);

  // Whether the last pair status posted (UI 34) was 3 (paired).
  bool IsPaired() const { return m_paired.load(); }

  // The UI handlers, public for the event manager's invokers.
  void OnRebootEvent(const fcEvent& event);
  void OnPairStatusEvent(const fcEvent& event);

 protected:
  // The debug pipes' board paths, for tests that serve them elsewhere.
  struct FifoPaths {
    std::string presence = kPresenceFifo;
    std::string events = kEventsFifo;
    std::string messages = kMessagesFifo;
  };
  explicit CCommonApplication(const FifoPaths& paths);

  // Waits up to the given time; false as soon as the object is being
  // destroyed, so a thread that sleeps on it never outlives the object.
  bool WaitUnlessStopping(int milliseconds);
  // Wakes every WaitUnlessStopping, joins the reboot waiter and the threads
  // handed over below, and stops the presence pipe from calling
  // DumpVoiceClients. The final class's destructor calls it first, before
  // any level's members go; idempotent.
  void StopBackgroundWork();
  // A thread of a level above that calls into the object (and waits with
  // WaitUnlessStopping): joined by StopBackgroundWork.
  void AdoptBackgroundThread(pruntime::Thread thread);
  // From now on the presence pipe dumps the voice clients. The level that
  // implements DumpVoiceClients calls it at the end of its Init: the pipe's
  // thread reads the presence model and the voice clients, which the main
  // thread is still making during the levels' Init.
  void OpenPresenceDump();

 private:
  void StartDebugFifos(const FifoPaths& paths);
  void WriteEventsDump(std::ostream& out);
  void WriteMessagesDump(std::ostream& out);
  void WritePresenceDump(std::ostream& out);
  // Runs Reboot on a thread of its own, so the UI dispatcher never waits.
  void RequestReboot(bool all, uint32_t delaySeconds, bool expansion);

  struct UiRelay;

  std::atomic<bool> m_paired{false};
  // The UI subscriptions hold this relay, never the application itself.
  std::shared_ptr<UiRelay> m_uiRelay;
  std::unique_ptr<CUIExecutableEvents> m_executableEvents;
  bool m_rebootSubscribed = false;
  // Held while the presence pipe runs DumpVoiceClients.
  ZelMutex m_dumpMutex;
  bool m_presenceDumpOpen ZEL_GUARDED_BY(m_dumpMutex) = false;
  std::unique_ptr<CallDumpFifo> m_presenceFifo;
  std::unique_ptr<CallDumpFifo> m_eventsFifo;
  std::unique_ptr<CallDumpFifo> m_messagesFifo;

  ZelMutex m_stopMutex;
  std::condition_variable m_stopWake;
  bool m_stopping ZEL_GUARDED_BY(m_stopMutex) = false;
  pruntime::Thread m_rebootThread ZEL_GUARDED_BY(m_stopMutex);
  std::vector<pruntime::Thread> m_adoptedThreads ZEL_GUARDED_BY(m_stopMutex);
};
