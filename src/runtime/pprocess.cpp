/*
 * Drives timers from one housekeeping thread and ties the process object to signals. Starting a
 * timer or receiving a handled signal writes a byte to a pipe; the housekeeper polls that pipe,
 * runs a pass over the timer list and sleeps for at most the smallest time left that the pass
 * reported. PProcess publishes itself and the pipe before installing its handlers, and its
 * destructor stops the thread before withdrawing them. The list mutex guards membership and the
 * pass cursor, the processing mutex guards timer state, and the housekeeper mutex guards the
 * thread pointer.
 */
#include "runtime/pprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/system.h"
#include "runtime/ptimerlist.h"

namespace {

// The timer-change pipe, the timer list and the housekeeper. They live in a
// process-wide object rather than in the process object so that timers and
// bounded thread waits also work in programs that have no process object.
struct TimerService {
  TimerService() {
    if (::pipe(pipeFds) != 0) {
      // WakeHousekeeper checks for this negative descriptor and then writes nothing.
      pipeFds[0] = pipeFds[1] = -1;
      return;
    }
    // Both ends non-blocking: a flood of signals fills the pipe and the
    // surplus bytes are dropped instead of blocking a thread or a handler.
    for (int fd : pipeFds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }

  PTimerList timers;
  int pipeFds[2];
  std::mutex housekeeperMutex;
  PHouseKeepingThread* housekeeper = nullptr;
};

TimerService& Service() {
  // Never destroyed: the housekeeper may run until the program ends.
  static TimerService* service = new TimerService;
  return *service;
}

// Written by signal handlers, so only the descriptor is read there.
std::atomic<int> g_wakeWriteFd{-1};
std::atomic<PProcess*> g_process{nullptr};

void WakeHousekeeper() {
  const int fd = g_wakeWriteFd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  ssize_t rc = ::write(fd, &byte, 1);
  (void)rc;
}

// The default OnAsyncSignal acts on SIGHUP, SIGINT and SIGTERM; the rest only wake the
// housekeeper. Catching SIGPIPE makes a write to a closed pipe or socket fail with EPIPE instead
// of ending the process.
const int kHandledSignals[] = {SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGTERM, SIGWINCH, SIGPROF};

}  // namespace

// ---- PTimerList and the housekeeper -----------------------------------------

void PTimerList::Append(PTimer* timer) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  m_timers.push_back(timer);
}

void PTimerList::Remove(PTimer* timer) {
  std::unique_lock<std::mutex> lock(m_listMutex);
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (*it == timer) {
      auto next = m_timers.erase(it);
      // A pass may be running with the list unlocked, so its cursor must not be left on a timer
      // that is going away.
      if (m_nextTimer == timer) m_nextTimer = next == m_timers.end() ? nullptr : *next;
      break;
    }
  }
  // Waits until a pass has finished with this timer, after which the caller may destroy it. A
  // timer must therefore not remove itself from inside its own Process, as the wait would never
  // end.
  m_timerDone.wait(lock, [&] { return m_currentTimer != timer; });
}

PTimeInterval PTimerList::Process() {
  PTimeInterval minLeft(PTimeInterval::kNoLimitMs);
  std::unique_lock<std::mutex> lock(m_listMutex);
  const PTimeInterval now(PTime().GetMilliSeconds());
  // The first pass has no earlier sample, so it charges no time.
  const PTimeInterval elapsed = m_lastSample == 0 ? PTimeInterval(0) : now - m_lastSample;
  m_lastSample = now;
  m_nextTimer = m_timers.empty() ? nullptr : m_timers.front();
  while (m_nextTimer != nullptr) {
    PTimer* timer = m_nextTimer;
    // The list may have changed while it was unlocked, so the position is looked up afresh. The
    // timer is still there, because Remove moves the cursor off any timer it erases.
    auto it = std::find(m_timers.begin(), m_timers.end(), timer);
    m_nextTimer = it + 1 == m_timers.end() ? nullptr : *(it + 1);
    m_currentTimer = timer;
    // Unlocked so that other threads can add or remove timers during the call; m_currentTimer
    // tells Remove which one is busy.
    lock.unlock();
    timer->Process(elapsed, minLeft);
    lock.lock();
    m_currentTimer = nullptr;
    m_timerDone.notify_all();
  }
  return minLeft;
}

PHouseKeepingThread::PHouseKeepingThread(int wakeFd)
    : PThread(1000, false, NormalPriority, "Housekeeper"), m_wakeFd(wakeFd) {}

void PHouseKeepingThread::Main() {
  while (!m_closing.load()) {
    const PTimeInterval next = Service().timers.Process();
    struct pollfd fd = {m_wakeFd, POLLIN, 0};
    const int64_t ms = next.GetMilliSeconds();
    // With no running timer the wait has no limit and only a byte in the pipe ends it. A byte
    // written between the pass and the poll stays in the pipe, so the change is not missed.
    const int timeout = ms >= PTimeInterval::kNoLimitMs ? -1 : static_cast<int>(ms < 0 ? 0 : ms);
    if (::poll(&fd, 1, timeout) == 1) {
      char buffer[64];
      // Drains what has piled up: one pass serves them all.
      while (::read(m_wakeFd, buffer, sizeof buffer) > 0) {
      }
    }
  }
}

// ---- PTimer -----------------------------------------------------------------

PTimer::PTimer(int64_t milliseconds) : PTimeInterval(0), m_state(Stopped), m_list(&Service().timers) {
  // Joins the list while still Stopped, so a pass that meets it before the state is set below
  // skips it.
  m_list->Append(this);
  bool starting;
  {
    std::lock_guard<PTimedMutex> lock(m_list->ProcessingMutex());
    m_resetTime = PTimeInterval(milliseconds);
    m_milliseconds = milliseconds;
    starting = static_cast<int32_t>(milliseconds) != 0;
    m_state = starting ? Starting : Stopped;
  }
  // Signalled after the state is set; an earlier wake-up could be used up by a pass that still saw
  // the timer as Stopped.
  if (starting) PProcess::SignalTimerChange();
}

PTimer::~PTimer() { m_list->Remove(this); }

// Gives the time left as of the last pass, not counted down to this moment.
int64_t PTimer::GetMilliSeconds() const {
  std::lock_guard<PTimedMutex> lock(m_list->ProcessingMutex());
  return m_milliseconds;
}

PTimer::State PTimer::GetState() const {
  std::lock_guard<PTimedMutex> lock(m_list->ProcessingMutex());
  return m_state;
}

void PTimer::Process(const PTimeInterval& elapsed, PTimeInterval& minLeft) {
  std::lock_guard<PTimedMutex> lock(m_list->ProcessingMutex());
  switch (m_state) {
    case Starting:
      m_state = Running;
      // The elapsed time covers a period before this timer was started, so it is not charged. A
      // 100 ms timer reports 100 here; if the next pass comes 30 ms later it reports 70.
      if (m_resetTime < minLeft) minLeft = m_resetTime;
      break;
    case Running:
      m_milliseconds -= elapsed.GetMilliSeconds();
      if (m_milliseconds < 1) {
        m_milliseconds = 0;
        m_state = Stopped;
      } else if (m_milliseconds < minLeft.GetMilliSeconds()) {
        minLeft = PTimeInterval(m_milliseconds);
      }
      break;
    case Stopped:
      break;
  }
}

// ---- PProcess ---------------------------------------------------------------

PProcess::PProcess(const char* /*manufacturer*/, const char* name, uint16_t majorVersion, uint16_t minorVersion,
                   uint32_t codeStatus, uint16_t buildNumber, uint16_t extraNumber)
    : PThread(AdoptCallingThread(), name ? name : ""),
      m_productName(name ? name : ""),
      m_majorVersion(majorVersion),
      m_minorVersion(minorVersion),
      m_codeStatus(codeStatus),
      m_buildNumber(buildNumber),
      m_extraNumber(extraNumber),
      m_maxHandles(0) {
  g_process.store(this);

  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // An unlimited setting is stored as 1048576, which fits the int.
    m_maxHandles = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : static_cast<int>(limit.rlim_cur);
  }

  g_wakeWriteFd.store(Service().pipeFds[1]);

  struct sigaction action = {};
  action.sa_handler = &PProcess::HandleSignal;
  sigemptyset(&action.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kHandledSignals) ::sigaction(signalNumber, &action, nullptr);
}

PProcess::~PProcess() {
  TimerService& service = Service();
  PHouseKeepingThread* housekeeper = nullptr;
  {
    std::lock_guard<std::mutex> lock(service.housekeeperMutex);
    // If the housekeeper itself runs this destructor, it must not wait for its own end.
    if (service.housekeeper != nullptr && !pthread_equal(service.housekeeper->GetThreadId(), pthread_self())) {
      housekeeper = service.housekeeper;
      service.housekeeper = nullptr;
    }
  }
  if (housekeeper != nullptr) {
    // Set before the wake-up, or the thread could find itself not closing and go back to sleep.
    housekeeper->SetClosing();
    WakeHousekeeper();
    housekeeper->WaitForTermination();
    delete housekeeper;
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kHandledSignals) ::sigaction(signalNumber, &action, nullptr);
  g_process.store(nullptr);
}

PProcess& PProcess::Current() {
  PProcess* process = g_process.load();
  if (process == nullptr) {
    std::fputs("Catastrophic failure, PProcess::Current() = NULL!!\n", stderr);
    ::_exit(1);
  }
  return *process;
}

std::string PProcess::GetName() const { return m_productName; }

std::string PProcess::GetVersion() const {
  return "zel-" + std::to_string(m_majorVersion) + "." + std::to_string(m_minorVersion) + "." +
         std::to_string(m_buildNumber) + "." + std::to_string(m_extraNumber);
}

int PProcess::InternalMain() {
  Main();
  return 0;
}

// Runs inside the signal handler, so an override may use only async-signal-safe calls.
void PProcess::OnAsyncSignal(int signalNumber) {
  if (signalNumber == SIGHUP || signalNumber == SIGINT || signalNumber == SIGTERM) platform::KillOwnProcess();
}

void PProcess::Terminate() { std::exit(0); }

std::string PProcess::GetThreadName() const { return m_productName; }

// The name stays the product name, so a new one is ignored.
void PProcess::SetThreadName(const std::string&) {}

std::string PProcess::GetOSClass() { return "Unix"; }

std::string PProcess::GetOSName() {
  struct utsname info;
  return ::uname(&info) == 0 ? info.sysname : "";
}

std::string PProcess::GetOSVersion() {
  struct utsname info;
  return ::uname(&info) == 0 ? info.release : "";
}

std::string PProcess::GetOSHardware() {
  struct utsname info;
  return ::uname(&info) == 0 ? info.machine : "";
}

void PProcess::SignalTimerChange() {
  TimerService& service = Service();
  {
    std::lock_guard<std::mutex> lock(service.housekeeperMutex);
    if (service.housekeeper == nullptr) {
      // Stored here as well, since a program without a process object never runs the constructor
      // that sets it.
      g_wakeWriteFd.store(service.pipeFds[1]);
      service.housekeeper = new PHouseKeepingThread(service.pipeFds[0]);
      service.housekeeper->Resume();
    }
  }
  WakeHousekeeper();
}

PTimerList& PProcess::GetTimerList() { return Service().timers; }

void PProcess::HandleSignal(int signalNumber) {
  // The interrupted code may be about to read errno, which the write to the pipe can change.
  const int savedErrno = errno;
  if (PProcess* process = g_process.load()) process->OnAsyncSignal(signalNumber);
  WakeHousekeeper();
  errno = savedErrno;
}
