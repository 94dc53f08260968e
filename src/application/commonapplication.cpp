/*
 * Carries out reboot requests, tracks the pair status and serves three debug dumps, each over its
 * own pipe. Events come in through UiRelay, which holds the application pointer under a mutex; a
 * reboot event then goes through RequestReboot to a separate thread that waits and reboots. Two
 * further locks divide the rest: m_stopMutex covers the stop flag and the threads, m_dumpMutex the
 * gate before DumpVoiceClients. Shutdown depends on order: stop and join the threads, detach the
 * relay, then unsubscribe.
 */
#include "application/commonapplication.h"

#include <pthread.h>
#include <unistd.h>

#include <ostream>
#include <sstream>

#include "core/hostlink/calldumpfifo.h"
#include "core/roles/rolesettings.h"
#include "message/sxmsgstatistics.h"
#include "platform/runner.h"
#include "presence/itemdata.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "twfc/zelrebootevent.h"
#include "ui/keysets/uithreadcall.h"

namespace {

constexpr const char* kCollections = "Collections";
constexpr int kPairedStatus = 3;
const int kRebootEvents[] = {fcEventUI::uiReboot, fcEventUI::uiRebootAll, fcEventUI::uiRebootOxr};

// Writes one framed dump: the reader sees where it starts and ends.
// The markers stand on lines of their own, so that a reader can cut out the
// dump (the JSON dumps end without a line feed).
void WriteFramed(std::ostream& out, const char* name, const std::string& dump) {
  out << "\n*** Start of " << name << " Dump ***\n\n" << dump;
  if (!dump.empty() && dump.back() != '\n') out << '\n';
  out << "*** End of " << name << " Dump ***\n\n";
}

// The returned function logs the id of the thread that calls it, so it has to run on the pipe's
// own thread. It captures just the pointer: body must be a literal or live as long.
std::function<void()> ThreadStartLine(const char* body) {
  return [body] {
    FC_TRACE(FC_TRACE_BANNER, kCollections,
             "CCommonApplication::" << body << " - PID:" << ::getpid() << " - TID:0x" << std::hex
                                    << static_cast<unsigned long>(::pthread_self()));
  };
}

}  // namespace

// Sits between the event manager and the application: the manager keeps the
// relay alive while a handler runs, and the application detaches from it
// before it goes, so a late event never reaches a destroyed application.
struct CCommonApplication::UiRelay {
  ZelMutex mutex;
  CCommonApplication* app ZEL_GUARDED_BY(mutex) = nullptr;

  template <void (CCommonApplication::*Handler)(const fcEvent&)>
  static void Invoke(void* self, const fcEvent& event) {
    UiRelay* relay = static_cast<UiRelay*>(self);
    // Held while the handler runs, so the destructor's detach waits for a call in progress. A
    // handler must therefore return quickly and leave waiting to another thread.
    ZelLockGuard lock(relay->mutex);
    if (relay->app != nullptr) (relay->app->*Handler)(event);
  }
};

CCommonApplication::CCommonApplication() : CCommonApplication(FifoPaths()) {}

CCommonApplication::CCommonApplication(const FifoPaths& paths) : m_uiRelay(std::make_shared<UiRelay>()) {
  // Set before the subscription, while no other thread knows the relay, so no lock is taken.
  m_uiRelay->app = this;
  fcEventManager::SubscribeUIEvent(fcEventUI::uiPairStatusUpdate,
                                   &UiRelay::Invoke<&CCommonApplication::OnPairStatusEvent>, m_uiRelay);
  StartDebugFifos(paths);
}

CCommonApplication::~CCommonApplication() {
  StopBackgroundWork();
  {
    ZelLockGuard lock(m_uiRelay->mutex);
    m_uiRelay->app = nullptr;
  }
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiPairStatusUpdate,
                                     &UiRelay::Invoke<&CCommonApplication::OnPairStatusEvent>, m_uiRelay.get());
  // In a destructor the virtual call stays at this class: an override of Deinit in a level above
  // does not run here.
  Deinit();
  // The pipes' threads end with their objects (members, in reverse order).
}

// The callbacks capture this without owning it. The pipes are members declared after m_dumpMutex
// and so are destroyed before it, which their threads rely on.
void CCommonApplication::StartDebugFifos(const FifoPaths& paths) {
  m_presenceFifo =
      std::make_unique<CallDumpFifo>([this](std::ostream& out) { WritePresenceDump(out); }, paths.presence);
  m_presenceFifo->SetThreadStart("PresenceFifo", ThreadStartLine("PresenceThread"));
  m_eventsFifo = std::make_unique<CallDumpFifo>([this](std::ostream& out) { WriteEventsDump(out); }, paths.events);
  m_eventsFifo->SetThreadStart("EventsFifo", ThreadStartLine("EventsThread"));
  m_messagesFifo =
      std::make_unique<CallDumpFifo>([this](std::ostream& out) { WriteMessagesDump(out); }, paths.messages);
  m_messagesFifo->SetThreadStart("MessagesFifo", ThreadStartLine("MessagesThread"));
  // A pipe that cannot be made is logged by the pipe; the station runs on.
  m_presenceFifo->Start();
  m_eventsFifo->Start();
  m_messagesFifo->Start();
}

void CCommonApplication::WritePresenceDump(std::ostream& out) {
  // Rendered into text first: a reader that never reads must not hold the
  // presence locks (the pipe writes the text after this returns).
  std::ostringstream dump;
  {
    // The gate matters from the first moment: the pipes start in the constructor, before the part
    // of the object that implements DumpVoiceClients exists. Holding the lock through the dump
    // makes StopBackgroundWork wait for it.
    ZelLockGuard lock(m_dumpMutex);
    if (m_presenceDumpOpen) {
      DumpVoiceClients(dump);
    } else {
      dump << "(the application is not running)\n";
    }
  }
  WriteFramed(out, "Presence Model", dump.str());
}

void CCommonApplication::WriteEventsDump(std::ostream& out) {
  std::ostringstream dump;
  fcEventManager::Instance().GetStatistics(dump);
  WriteFramed(out, "Events", dump.str());
}

void CCommonApplication::WriteMessagesDump(std::ostream& out) {
  std::ostringstream dump;
  sxMsgStatistics::Instance().ToJson(dump);
  WriteFramed(out, "Messages", dump.str());
}

void CCommonApplication::Init(ZELConfig& /*config*/) {
  platform::Runner().Run(platform::ProgramCommand("rm", {"-f", "/mnt/flash/logs.1.tar.gz"}));
  Presence::SetRoleSettingsFactory(&Config::RoleSettings::KestrovaRoleSettingsFactory);
  // This test and the flag below let Init run twice without a second object or double
  // subscriptions.
  if (!m_executableEvents) m_executableEvents = std::make_unique<CUIExecutableEvents>();
  if (!m_rebootSubscribed) {
    for (int id : kRebootEvents) {
      fcEventManager::SubscribeUIEvent(id, &UiRelay::Invoke<&CCommonApplication::OnRebootEvent>, m_uiRelay);
    }
    m_rebootSubscribed = true;
  }
}

void CCommonApplication::OpenPresenceDump() {
  ZelLockGuard lock(m_dumpMutex);
  m_presenceDumpOpen = true;
}

void CCommonApplication::Deinit() {
  // The flag makes a second call harmless; the destructor calls Deinit again after the normal life
  // cycle has done so.
  if (m_rebootSubscribed) {
    for (int id : kRebootEvents) {
      fcEventManager::UnsubscribeUIEvent(id, &UiRelay::Invoke<&CCommonApplication::OnRebootEvent>, m_uiRelay.get());
    }
    m_rebootSubscribed = false;
  }
  m_executableEvents.reset();
}

void CCommonApplication::OnPairStatusEvent(const fcEvent& event) { m_paired.store(event.GetData() == kPairedStatus); }

void CCommonApplication::OnRebootEvent(const fcEvent& event) {
  const ZELRebootEvent* reboot = dynamic_cast<const ZELRebootEvent*>(&event);
  // A plain event of a reboot id (no delay given) reboots at once.
  const uint32_t delay = reboot != nullptr ? reboot->GetDelaySeconds() : 0;
  const bool expansion = reboot != nullptr && reboot->GetExpansion();
  if (event.getKey() == fcEventUI::uiRebootAll) {
    FC_TRACE(FC_TRACE_LIFE, kCollections, "Received request to reboot all!");
    RequestReboot(true, delay, expansion);
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCollections, "Received request for shutdown!");
    RequestReboot(false, delay, expansion);
  }
}

void CCommonApplication::RequestReboot(bool all, uint32_t delaySeconds, bool expansion) {
  // A request for 90 s becomes 60 s, which also keeps the later conversion at 60000 ms, well
  // inside an int.
  if (delaySeconds > kMaxRebootDelaySeconds) {
    FC_TRACE(FC_TRACE_ERROR, kCollections,
             "reboot delay of " << delaySeconds << " s cut to " << kMaxRebootDelaySeconds << " s");
    delaySeconds = kMaxRebootDelaySeconds;
  }
  // Held from the stop test until the thread is stored, so StopBackgroundWork either finds the
  // thread to join or prevents its start.
  ZelLockGuard lock(m_stopMutex);
  if (m_stopping) return;
  // The first request wins: a uiRebootAll arriving during a 60 s wait changes nothing.
  if (m_rebootThread.joinable()) {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "a reboot is already under way; request ignored");
    return;
  }
  m_rebootThread = pruntime::StartThread(pruntime::ThreadOptions("RebootWait"), [this, all, delaySeconds, expansion] {
    if (all) {
      RebootAll(delaySeconds, expansion);
    } else {
      Reboot(delaySeconds, expansion);
    }
  });
}

void CCommonApplication::RebootAll(uint32_t delaySeconds, bool expansion) { Reboot(delaySeconds, expansion); }

void CCommonApplication::Reboot(uint32_t delaySeconds, bool /*expansion*/) {
  FC_TRACE(FC_TRACE_BANNER, kCollections, "Reboot in " << delaySeconds << " seconds ...");
  if (!WaitUnlessStopping(static_cast<int>(delaySeconds) * 1000)) return;
  SystemUtils::Reboot(0);
}

bool CCommonApplication::WaitUnlessStopping(int milliseconds) {
  ZelUniqueLock lock(m_stopMutex);
  // A fixed deadline, so after a spurious wake-up only the remaining time is waited. On time-out
  // the flag is read again under the lock; with 0 ms the result is true unless a stop has begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_stopping) {
    if (m_stopWake.wait_until(lock.Native(), deadline) == std::cv_status::timeout) return !m_stopping;
  }
  return false;
}

void CCommonApplication::AdoptBackgroundThread(pruntime::Thread thread) {
  ZelLockGuard lock(m_stopMutex);
  m_adoptedThreads.push_back(std::move(thread));
}

void CCommonApplication::StopBackgroundWork() {
  std::vector<pruntime::Thread> threads;
  {
    // The threads are taken out under the lock but joined without it: a waiter in
    // WaitUnlessStopping needs m_stopMutex to wake up and return, so joining under it would hang.
    ZelLockGuard lock(m_stopMutex);
    m_stopping = true;
    threads.swap(m_adoptedThreads);
    threads.push_back(std::move(m_rebootThread));
  }
  m_stopWake.notify_all();
  for (pruntime::Thread& thread : threads) {
    // Not joinable when no reboot was requested or an earlier call took the thread.
    if (thread.joinable()) thread.join();
  }
  // Waits for a running dump; afterwards the pipe no longer enters DumpVoiceClients, and the
  // derived levels may go.
  ZelLockGuard lock(m_dumpMutex);
  m_presenceDumpOpen = false;
}
