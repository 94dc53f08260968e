// The client manager's loop, the tasks' state machine, and the creation and
// destruction of connections.
#include "core/hostlink/iclientmanager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/connectionevents.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcmd5.h"
#include "twfc/fctrace.h"

namespace {
// Keeps connections as tasks that one loop moves forward. Callers add tasks or mark them with a
// request under m_listMutex and then wake the loop; RunPass takes the active tasks one step at a
// time through ProcessTask, from login over call set-up to hang-up or a new attempt. The steps
// hand logins to the login service and call work to the Oxp service, and later passes act on the
// task status that results. A step that returns false retires its task to the inactive list, where
// its status stays readable until it is trimmed. Init must come before Start, which holds its
// thread until a shutdown ends the loop.
const char* const kClientManagerCategory = "ICL-MGR";

// The reason of the authentication-failed event for a matrix login result.
uint32_t FailureReason(int32_t result) {
  // Reason 0 is a value of its own here, given for result 153, and does not mean "no reason". A
  // result without a line falls through to 1, so a new login result is reported as 1 until it gets
  // its own line.
  if (result == 143) return 2;
  if (result == 148) return 4;
  if (result == 153) return 0;
  return 1;
}
}  // namespace

// Event posting, clock and random source are function members with defaults set here, and the rest
// of the class goes through them. The config pointer may be null; Config() then falls back to the
// shared instance.
IClientManager::IClientManager(IClientConfig* config)
    : m_config(config), m_random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  m_post = [](fcEvent* event) { fcPostEvent(event); };
  // The steady clock does not jump when the system time is changed, so the inactivity and
  // authentication waits measured with it stay correct.
  m_clockUs = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  // The generator is used from more than one thread: CreateTask draws reconnect delays on the
  // caller's thread and StartNewAttempt on the loop's thread. Hence the lock around each draw.
  m_randomSource = [this] {
    ZelLockGuard lock(m_randomMutex);
    return static_cast<uint32_t>(m_random());
  };
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
           "-------[ IClientManager Version = \"" << IClientConfig::GetVersionText(".") << "\" ]------");
}

// The manager owns the tasks of both lists and the listeners still registered, and deletes them
// here. The loop must have left Start() before, since a running pass works on the same tasks.
IClientManager::~IClientManager() {
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory, "IClientManager::DTOR");
  {
    ZelLockGuard lock(m_listMutex);
    for (IClientTask* task : m_active) delete task;
    for (IClientTask* task : m_inactive) delete task;
    m_active.clear();
    m_inactive.clear();
  }
  {
    ZelLockGuard lock(m_listenerMutex);
    for (IClientEventListener* listener : m_listeners) delete listener;
    m_listeners.clear();
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory, "IClientManager::DTOR leaving");
}

// Replaces the clock-based seed of the constructor, so that the default random source gives a
// repeatable series of reconnect delays.
void IClientManager::SeedRandom(uint32_t seed) {
  ZelLockGuard lock(m_randomMutex);
  m_random.seed(seed);
}

IClientConfig& IClientManager::Config() { return m_config != nullptr ? *m_config : IClientConfig::Instance(); }

uint64_t IClientManager::NowUs() const { return m_clockUs(); }

void IClientManager::Post(fcEvent* event) { m_post(event); }

// The flag is set under the lock that the loop holds while it tests the flag. Without that, a
// wake-up could fall between the loop's test and its wait and be lost until the wait runs out.
void IClientManager::Wake() {
  {
    ZelLockGuard lock(m_listMutex);
    m_wakeRequested = true;
  }
  m_wakeup.notify_all();
}

// The caller must hold m_listMutex, and may use the returned pointer only while holding it: a pass
// can retire the task and later delete it.
IClientTask* IClientManager::FindActive(int32_t connectionId) {
  for (IClientTask* task : m_active) {
    if (task->GetTaskId() == connectionId) return task;
  }
  return nullptr;
}

// Needs m_listMutex held, like FindActive. It also finds retired tasks, so a caller can still ask
// about a connection that has ended, until RunPass trims it.
IClientTask* IClientManager::FindAny(int32_t connectionId) {
  IClientTask* task = FindActive(connectionId);
  if (task != nullptr) return task;
  for (IClientTask* t : m_inactive) {
    if (t->GetTaskId() == connectionId) return t;
  }
  return nullptr;
}

// The common path for commands on a running connection. The effect runs under the list lock, then
// the loop is woken to act on it. A retired task counts as not found. The call counts as activity
// even when the id is -1 or unknown; a null notFound text keeps the miss out of the trace.
bool IClientManager::OnTask(int32_t connectionId, const char* notFound, uint32_t level,
                            const std::function<void(IClientTask&)>& effect) {
  TouchActivity();
  if (connectionId == -1) return false;
  {
    ZelLockGuard lock(m_listMutex);
    IClientTask* task = FindActive(connectionId);
    if (task == nullptr) {
      if (notFound != nullptr) FC_TRACE(level, kClientManagerCategory, notFound << connectionId);
      return false;
    }
    effect(*task);
    m_wakeRequested = true;
  }
  m_wakeup.notify_all();
  return true;
}

// The counterpart of OnTask for reading: it also reaches retired tasks, does not wake the loop and
// does not count as activity. An effect that the loop should act on at once belongs in OnTask.
bool IClientManager::WithTask(int32_t connectionId, const std::function<void(IClientTask&)>& fn) {
  ZelLockGuard lock(m_listMutex);
  IClientTask* task = FindAny(connectionId);
  if (task == nullptr) return false;
  fn(*task);
  return true;
}

size_t IClientManager::GetActiveTaskCount() {
  ZelLockGuard lock(m_listMutex);
  return m_active.size();
}

size_t IClientManager::GetInactiveTaskCount() {
  ZelLockGuard lock(m_listMutex);
  return m_inactive.size();
}

// Returns 0 when there is no such task, which a caller cannot tell from a task whose key is 0.
uint32_t IClientManager::GetParticipantKey(int32_t connectionId) {
  uint32_t key = 0;
  WithTask(connectionId, [&](IClientTask& task) { key = task.GetParticipantKey(); });
  return key;
}

// --- loop ---

void IClientManager::Init(IClientOxpServices* oxp, int32_t option, int32_t inactivityTimeoutSeconds) {
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory, "IClientManager::Init( " << inactivityTimeoutSeconds << " )");
  m_oxp.store(oxp);
  m_initOption.store(option);
  // A value below 1 switches the inactivity check off, as 0 is the "disabled" mark in
  // TouchActivity and RunPass. The cast comes before the multiplication because 3000 seconds
  // already make 3,000,000,000 microseconds, more than a signed 32-bit number holds.
  m_inactivityTimeoutUs = inactivityTimeoutSeconds < 1 ? 0 : static_cast<uint64_t>(inactivityTimeoutSeconds) * 1000000u;
  if (m_inactivityTimeoutUs != 0) {
    FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
             "Init() Inactivity Timeout enabled, timeout[usec]=" << m_inactivityTimeoutUs);
  }
  m_inactivityDivider = kInactivityCheckDivider;
  m_running.store(true);
  m_shutdown.store(false);
  m_shutdownCountdown.store(kDefaultShutdownPasses);
  // Comes last, so that the service receives a manager whose flags, countdown and timeout are
  // already set.
  if (oxp != nullptr) oxp->Init(*this);
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory, "IClientManager::Init() leaving");
}

// Runs the loop on the calling thread and returns when RunPass reports the end. A service that
// fails to start is only traced; the loop runs all the same, so tasks can still be finished.
void IClientManager::Start() {
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
           "IClientManager::Start() - the main application process is starting !!!");
  if (Oxp() != nullptr && !Oxp()->Start()) {
    FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory, "IClientManager::Start() the client OXP thread did not start");
  }
  // Starts the idle time at the loop's start. Otherwise the time between Init and Start would
  // count towards the inactivity timeout.
  TouchActivity();
  m_loopActive.store(true);
  m_passWaitMs.store(kPassWaitMs);
  ProcessTaskList();
  m_loopActive.store(false);
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory, "IClientManager::Start() leaving");
}

// Stops the Oxp service only. The loop goes on until ShutDownApplication makes a pass clear
// m_running.
void IClientManager::Stop() {
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory, "IClientManager::Stop()");
  if (Oxp() != nullptr) Oxp()->Stop();
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory, "IClientManager::Stop() OxpClient stopped");
}

void IClientManager::TouchActivity() {
  if (m_inactivityTimeoutUs != 0) m_lastActivityUs.store(NowUs());
}

// With a timeout of 60 seconds and the last activity at 5,000,000 microseconds, this turns true
// just after 65,000,000; at exactly that value it is still false.
bool IClientManager::IsInactivityElapsed() const { return m_lastActivityUs.load() + m_inactivityTimeoutUs < NowUs(); }

void IClientManager::ProcessTaskList() {
  while (RunPass()) {
    const int32_t waitMs = m_passWaitMs.load();
    ZelUniqueLock lock(m_listMutex);
    // A wake-up given while the pass ran is kept, so a command is picked up
    // at once, not after the pass wait.
    if (waitMs > 0) {
      // The predicate form of wait_for, written out so that the lock
      // analysis sees the flag read under the lock.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      // Waits against a fixed end time, so a spurious wake-up goes back to waiting for the rest
      // and does not start the full wait again.
      while (!m_wakeRequested && m_wakeup.wait_until(lock.Native(), until) != std::cv_status::timeout) {
      }
    }
    // Cleared under the same lock, before the next pass starts. A request made from here on sets
    // it again and shortens the next wait.
    m_wakeRequested = false;
  }
}

// One turn of the loop: inactivity check, one step for each active task, trimming of retired
// tasks, then the shutdown check. The return value tells ProcessTaskList whether to go on.
bool IClientManager::RunPass() {
  if (!m_running.load()) return false;
  if (m_inactivityTimeoutUs != 0 && !m_shutdown.load()) {
    // The clock is compared only once in a while. With a divider of 3, three passes count down to
    // 0 and the fourth makes the check and sets the divider back.
    if (m_inactivityDivider > 0) {
      --m_inactivityDivider;
    } else {
      m_inactivityDivider = kInactivityCheckDivider;
      if (IsInactivityElapsed()) {
        FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
                 "ProcessTaskList() Activity Timeout ELAPSED, shutting down application");
        ShutDownApplication(kDefaultShutdownPasses);
      }
    }
  }
  bool trimDue = false;
  {
    // The lock is held while all tasks take their step, so the steps and what they call run under
    // m_listMutex, and commands from other threads take effect between passes.
    ZelLockGuard lock(m_listMutex);
    for (auto it = m_active.begin(); it != m_active.end();) {
      IClientTask* task = *it;
      if (ProcessTask(*task)) {
        ++it;
        continue;
      }
      FC_TRACE(FC_TRACE_VERBOSE, kClientManagerCategory,
               "ProcessTaskList() removing task from list, taskID=" << task->GetTaskId());
      // The task changes lists within one locked section, so FindAny on another thread finds it in
      // one or the other. erase returns the next position, which is why the loop header has no
      // increment.
      it = m_active.erase(it);
      m_inactive.push_back(task);
      if (m_inactive.size() > kKeptInactiveTasks) trimDue = true;
    }
  }
  if (trimDue) {
    ZelLockGuard lock(m_listMutex);
    // Retired tasks go oldest first. One that is still referenced ends the trimming, even if
    // younger ones could go, and the list may then stay above the limit until another task retires
    // and sets trimDue again.
    while (m_inactive.size() > kKeptInactiveTasks) {
      IClientTask* oldest = m_inactive.front();
      if (oldest->HasReferences()) {
        FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
                 "ProcessTaskList() not removing task " << oldest->GetTaskId() << " because it still has references");
        break;
      }
      m_inactive.pop_front();
      delete oldest;
    }
    FC_TRACE(FC_TRACE_VERBOSE, kClientManagerCategory,
             "ProcessTaskList() after list cleanup: activeTaskListSize=" << m_active.size() << ", inactiveTaskListSize="
                                                                         << m_inactive.size());
  }
  if (m_shutdown.load()) {
    ZelLockGuard lock(m_listMutex);
    // ProcessTask has already turned the remaining tasks towards clearing, and the loop ends as
    // soon as the last one is gone. The countdown bounds that: with a period of 3, three passes
    // count down to 0 and the fourth stops the loop with tasks still active.
    if (m_active.empty()) {
      m_running.store(false);
      FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
               "ProcessTaskList() Shutdown prepared, all tasks cleared, STOP processing");
    } else if (m_shutdownCountdown.load() > 0) {
      m_shutdownCountdown.fetch_sub(1);
    } else {
      m_running.store(false);
      FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory, "ProcessTaskList() Shutdown Countdown elapsed!! STOP processing");
    }
  }
  return m_running.load();
}

bool IClientManager::ShutDownApplication(int32_t shutdownPeriod) {
  FC_TRACE(FC_TRACE_LIFE, kClientManagerCategory,
           "ShutDownApplication() shutdownPeriod[processingUnits]=" << shutdownPeriod);
  // Stored before the shutdown flag, so that a pass which sees the flag does not work with the old
  // countdown.
  m_shutdownCountdown.store(shutdownPeriod);
  m_shutdown.store(true);
  Wake();
  return true;
}

// --- state machine ---

bool IClientManager::Finish(IClientTask& task) {
  task.SetTaskStatus(IClientTask::TaskStatus_CallCleared, IClientTask::kResultNone);
  return false;
}

// Reached when a step cannot handle the life cycle it finds. The task is retired rather than left
// in a state that no later pass would move on.
bool IClientManager::Invalid(IClientTask& task, uint32_t level) {
  const int32_t status = task.GetTaskStatus();
  FC_TRACE(level, kClientManagerCategory,
           "ProcessTask() taskId=" << task.GetTaskId() << " taskStatus=" << IClientTask::TaskStatusName(status) << "["
                                   << status << "] INVALID lifecycleActionStatus (" << task.GetLifeCycle()
                                   << ") !! deactivating task");
  return Finish(task);
}

uint16_t IClientManager::NewCallNumber() { return Oxp() != nullptr ? Oxp()->NewCallNumber() : 0; }

// A new attempt starts with a login again, not with the old call key. The life cycle has to return
// to StayConnected, because StepToBeAuthenticated treats Reconnecting as invalid and would finish
// the task.
void IClientManager::StartNewAttempt(IClientTask& task) {
  task.SetTaskStatus(IClientTask::TaskStatus_ToBeAuthenticated, IClientTask::kResultNone);
  task.SetStayConnected();
  task.RandomizeReconnectDelays(m_randomSource);
}

void IClientManager::QueueHangUp(IClientTask& task, bool reconnect) {
  FC_TRACE(FC_TRACE_VERBOSE, kClientManagerCategory,
           "ProcessTask() taskId=" << task.GetTaskId()
                                   << (reconnect ? ", call to be RECONNECTED, processing hangup, taskStatus="
                                                 : ", call to be CLEARED, processing hangup, taskStatus=")
                                   << IClientTask::TaskStatusName(task.GetTaskStatus()));
  // The mark is set before the action is queued. It changes the request into one under way, so
  // StepCallUp waits on the next passes and does not queue a second hang-up.
  if (reconnect) {
    task.MarkReconnecting();
  } else {
    task.MarkClearing();
  }
  if (Oxp() != nullptr) Oxp()->QueueCallAction(task);
}

void IClientManager::PostAuthenticationFailed(IClientTask& task) {
  const uint32_t id = static_cast<uint32_t>(task.GetTaskId());
  std::unique_ptr<IClientSlvAuthticationFailed> payload(
      new IClientSlvAuthticationFailed(id, FailureReason(task.GetLastResult()), true));
  Post(new CIClientEventWrapperEvent<IClientSlvAuthticationFailed>(id, std::move(payload)));
}

// Returns false only when the connection type needs the login service and none is installed. A
// refused request is not a failure: the task is kept, and while it still waits for authentication
// a later pass asks again.
bool IClientManager::StartLogin(IClientTask& task) {
  const int32_t type = task.GetConnectionTypeValue();
  switch (type) {
    case IClientTask::ConnectionType_User:
    case IClientTask::ConnectionType_OndrelChannel:
    case IClientTask::ConnectionType_Matrix: {
      IClientLoginService* login = m_login.load();
      if (login == nullptr) {
        FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
                 "ProcessTask() taskId=" << task.GetTaskId() << " connection type " << type
                                         << " needs the login client, which is not installed: task finished");
        return Finish(task);
      }
      if (login->SendAuthenticationRequest(task, NewCallNumber())) {
        FC_TRACE(FC_TRACE_VERBOSE, kClientManagerCategory,
                 "ProcessTask() taskId=" << task.GetTaskId() << ", auth requested SUCCESSFULLY "
                                         << "taskStatus=" << IClientTask::TaskStatusName(task.GetTaskStatus()));
      } else {
        FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory,
                 "ProcessTask() taskId=" << task.GetTaskId() << " taskStatus="
                                         << IClientTask::TaskStatusName(task.GetTaskStatus()) << " Login Client BUSY");
      }
      return true;
    }
    case IClientTask::ConnectionType_NoLogin:
      task.SetCallNumber(NewCallNumber());
      task.SetCallKey(Config().GetOxpCallKey());
      // The login port decides whether the application must confirm. With port 5000 the task waits
      // in Authenticating until SetAuthenticationResult is called; with port 0 it counts as
      // authenticated at once. The status is set before the event goes out, because an answer is
      // accepted only in Authenticating.
      if (task.GetLoginPort() != 0) {
        task.SetTaskStatus(IClientTask::TaskStatus_Authenticating, IClientTask::kResultAuthenticating);
      } else {
        task.SetTaskStatus(IClientTask::TaskStatus_Authenticated, IClientTask::kResultAuthenticated);
      }
      // Zero makes ProcessTaskList go on without waiting. ProcessTask puts the normal wait back
      // when it handles the next task.
      m_passWaitMs.store(0);
      Post(new fcEventConnectionOXP(static_cast<uint32_t>(task.GetTaskId()), 0, fcEventConnectionOXP::kAuthenticate));
      return true;
    // Needs no login service and no answer: the call key is computed here from user name and
    // password, so the task is authenticated within this step.
    case IClientTask::ConnectionType_Md5Key: {
      task.SetCallNumber(NewCallNumber());
      const std::string user = task.GetUserName();
      const std::string password = task.GetPassword();
      task.SetCallKey(FCMD5HexDigest(password.c_str(), user.c_str(), true));
      task.SetTaskStatus(IClientTask::TaskStatus_Authenticated, IClientTask::kResultNone);
      m_passWaitMs.store(0);
      return true;
    }
    default:
      FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
               "ProcessTask() taskId=" << task.GetTaskId() << " Unknown connection type = " << type);
      return true;
  }
}

// A task's status and what its life cycle asks for, read once per step.
struct IClientManager::TaskState {
  int32_t status;
  int32_t life;
  // At most one of these is true, as they compare the same life value. A step keeps using this
  // snapshot even after it has changed the task's life cycle.
  bool stay, toBeReconnected, reconnecting, toBeCleared, clearing;
};

// Picks the step by status and passes on its answer: true keeps the task active, false retires it.
// A new status that needs work must get a row, or its tasks wait without end.
bool IClientManager::ProcessTask(IClientTask& task) {
  using T = IClientTask;
  // The step of each task status; a status without a row waits.
  static const struct {
    int32_t status;
    bool (IClientManager::*step)(IClientTask&, const TaskState&);
  } kSteps[] = {
      {T::TaskStatus_Idle, &IClientManager::StepIdle},
      {T::TaskStatus_ToBeAuthenticated, &IClientManager::StepToBeAuthenticated},
      {T::TaskStatus_Authenticating, &IClientManager::StepAuthenticating},
      {T::TaskStatus_Authenticated, &IClientManager::StepAuthenticated},
      {T::TaskStatus_AuthenticationFailed, &IClientManager::StepAuthenticationFailed},
      {T::TaskStatus_ToDoCallSetup, &IClientManager::StepWait},
      {T::TaskStatus_SettingUpCall, &IClientManager::StepCallUp},
      {T::TaskStatus_CallInProgress, &IClientManager::StepCallUp},
      {T::TaskStatus_ClearingCall, &IClientManager::StepWait},
      {T::TaskStatus_CallCleared, &IClientManager::StepCallCleared},
      {T::TaskStatus_CallSetupFailed, &IClientManager::StepCallSetupFailed},
      {T::TaskStatus_ToBeReconnected, &IClientManager::StepToBeReconnected},
  };
  m_passWaitMs.store(kPassWaitMs);
  int32_t life = task.GetLifeCycle();
  // A shutdown turns other life cycles into a clear request, including a reconnect under way, so
  // no task starts a new attempt. The value is read again because RequestClear has just changed
  // it.
  if (m_shutdown.load() && life != T::LifeCycleActionStatus_ToBeCleared && life != T::LifeCycleActionStatus_Clearing) {
    task.RequestClear();
    life = task.GetLifeCycle();
  }
  const TaskState state{task.GetTaskStatus(),
                        life,
                        life == T::LifeCycleActionStatus_StayConnected,
                        life == T::LifeCycleActionStatus_ToBeReconnected,
                        life == T::LifeCycleActionStatus_Reconnecting,
                        life == T::LifeCycleActionStatus_ToBeCleared,
                        life == T::LifeCycleActionStatus_Clearing};
  // Zero means that no clear wait is running. Resetting it in other states keeps a later login
  // from inheriting the start time of an earlier one.
  if (state.status != T::TaskStatus_Authenticating) task.m_clearWaitStartMs = 0;
  for (const auto& row : kSteps) {
    if (row.status == state.status) return (this->*row.step)(task, state);
  }
  return true;
}

// CreateTask sets ToBeAuthenticated before it lists a task, so an idle task has nothing to wait
// for.
bool IClientManager::StepIdle(IClientTask& task, const TaskState&) { return Finish(task); }

// For states that end through a status change made elsewhere. Clear and reconnect requests are not
// lost: they stay in the life cycle until a status comes whose step looks at them.
bool IClientManager::StepWait(IClientTask&, const TaskState&) { return true; }

bool IClientManager::StepToBeAuthenticated(IClientTask& task, const TaskState& s) {
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory,
           "ProcessTask() taskId=" << task.GetTaskId()
                                   << " TaskStatus_ToBeAuthenticated, lifeCycleActionStatus= " << s.life);
  // No call exists yet, so a reconnect request is already met by the login about to start and is
  // turned back into StayConnected.
  if (s.stay || s.toBeReconnected) {
    task.SetStayConnected();
    return StartLogin(task);
  }
  if (s.toBeCleared) return Finish(task);
  return Invalid(task, FC_TRACE_PROTOCOL);
}

bool IClientManager::StepAuthenticating(IClientTask& task, const TaskState& s) {
  if (s.toBeCleared || s.clearing) {
    // The login thread or the application answers; one that never does
    // must not keep the task for ever.
    const uint64_t nowMs = NowUs() / 1000 + 1;
    if (task.m_clearWaitStartMs == 0) {
      task.m_clearWaitStartMs = nowMs;
    } else if (nowMs - task.m_clearWaitStartMs >= kAuthenticationWaitMs) {
      FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
               "ProcessTask() taskId=" << task.GetTaskId()
                                       << " no authentication result while being cleared: task finished");
      return Finish(task);
    }
  }
  return true;
}

bool IClientManager::StepAuthenticated(IClientTask& task, const TaskState& s) {
  using T = IClientTask;
  FC_TRACE(
      FC_TRACE_LINK, kClientManagerCategory,
      "ProcessTask() taskId=" << task.GetTaskId() << " TaskStatus_Authenticated, lifeCycleActionStatus= " << s.life);
  // As before the login, there is no call to hang up, so a reconnect request simply goes on with
  // the call set-up.
  if (s.stay || s.toBeReconnected) {
    task.SetStayConnected();
    if (task.GetConnectionTypeValue() == T::ConnectionType_OndrelChannel) {
      FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
               "Support for IClientCommandIF::ConnectionType_OndrelChannel has been dropped.");
    }
    ResolveNamedMediaServer(task);
    // The status is set before the action is queued, so the scheduler thread finds it in place.
    // From here StepWait holds the task until the status changes.
    task.SetTaskStatus(T::TaskStatus_ToDoCallSetup, task.GetLastResult());
    if (Oxp() != nullptr) Oxp()->QueueCallAction(task);
    return true;
  }
  if (s.toBeCleared) return Finish(task);
  return Invalid(task, FC_TRACE_VERBOSE);
}

// The call is made on the scheduler thread, which never waits for a DNS-SD
// look-up (it would hold up every voice packet): a media server configured
// by name is resolved here, once per call attempt, and the call goes to the
// task's media address and port. The look-up is bounded (the resolver's
// time-out); an unresolved name leaves the address empty and the call
// attempt fails and is retried like any other. The port comes with the
// answer: a voice client that connected before the name resolved created
// its task with none, and a call to port 0 is refused.
void IClientManager::ResolveNamedMediaServer(IClientTask& task) {
  // A matrix connection keeps the media address it has; the configured server name does not apply
  // to it.
  if (task.GetConnectionTypeValue() == IClientTask::ConnectionType_Matrix) return;
  if (Config().GetMediaServerName().empty()) return;
  uint16_t port = 0;
  const std::string host = Config().GetMediaServerAddress(port);
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
           "ResolveNamedMediaServer() taskId=" << task.GetTaskId() << " " << Config().GetMediaServerName() << " --> "
                                               << host << ":" << port);
  // A failed look-up empties the address but hands the task its own port back. A task with port
  // 5000 thus keeps 5000 until a later attempt gets an answer.
  task.SetMediaServer(host, host.empty() ? task.GetMediaPort() : port);
}

// A failed login does not end the connection. The failure event is posted once, since the status
// changes in the same step, and the task then joins the reconnect countdown.
bool IClientManager::StepAuthenticationFailed(IClientTask& task, const TaskState& s) {
  if (s.stay || s.toBeReconnected) {
    PostAuthenticationFailed(task);
    task.SetTaskStatus(IClientTask::TaskStatus_ToBeReconnected, task.GetLastResult());
    return true;
  }
  if (s.toBeCleared) return Finish(task);
  return Invalid(task, FC_TRACE_VERBOSE);
}

// Setting up a call and a call in progress.
bool IClientManager::StepCallUp(IClientTask& task, const TaskState& s) {
  const bool inProgress = s.status == IClientTask::TaskStatus_CallInProgress;
  // A call that came up gives the reconnect tries back, so the limit counts failures in a row and
  // not those over the life of the connection.
  if (inProgress) task.RestoreTries();
  if (s.stay) {
    // Pending actions and conference links are sent only over a call in progress. Those requested
    // during set-up keep their flag until then; testing and clearing in one go makes each batch go
    // out once.
    if (inProgress && Oxp() != nullptr) {
      if (task.TestAndClearActionsPending()) Oxp()->QueueCallAction(task);
      if (task.TestAndClearConfLinksPending()) Oxp()->QueueConferenceLinkAction(task);
    }
    return true;
  }
  // The hang-up is already queued; the task waits here for the status to leave the call states.
  if (s.reconnecting || s.clearing) return true;
  if (s.toBeReconnected) {
    QueueHangUp(task, true);
    return true;
  }
  if (s.toBeCleared) {
    QueueHangUp(task, false);
    return true;
  }
  return Invalid(task, FC_TRACE_VERBOSE);
}

bool IClientManager::StepCallCleared(IClientTask& task, const TaskState& s) {
  // StayConnected here means that the call ended without a request from this side, which leads to
  // a new attempt just as a reconnect does.
  if (s.stay || s.toBeReconnected || s.reconnecting) {
    task.SetTaskStatus(IClientTask::TaskStatus_ToBeReconnected, task.GetLastResult());
    // The conference state of the ended call is dropped, while the requested conferences and audio
    // routes are marked for the next call. In the clearing branch below the routes are dropped
    // too, as no call follows.
    task.ClearConferenceStatus();
    task.RejoinRequestedConferences();
    task.ReactivateCurrentAudioRoutes();
    return true;
  }
  if (s.toBeCleared || s.clearing) {
    task.ClearConferenceStatus();
    task.ClearCurrentAudioRoutes();
    return Finish(task);
  }
  return Invalid(task, FC_TRACE_VERBOSE);
}

bool IClientManager::StepCallSetupFailed(IClientTask& task, const TaskState& s) {
  if (s.stay || s.toBeReconnected || s.reconnecting) {
    task.SetTaskStatus(IClientTask::TaskStatus_ToBeReconnected, task.GetLastResult());
    return true;
  }
  if (s.toBeCleared || s.clearing) return Finish(task);
  return Invalid(task, FC_TRACE_VERBOSE);
}

// Two waits lead to a new attempt. After a failure or a lost call the long countdown runs and a
// try is used up; with none left the task is finished. After a requested reconnect, whose life
// cycle is still Reconnecting, the short countdown runs and no try is used.
bool IClientManager::StepToBeReconnected(IClientTask& task, const TaskState& s) {
  if (s.stay || s.toBeReconnected) {
    if (task.CountDownReconnect() > 0) return true;
    if (!task.ConsumeReconnectTry()) return Finish(task);
    StartNewAttempt(task);
    return true;
  }
  if (s.reconnecting) {
    if (task.CountDownShort() > 0) return true;
    StartNewAttempt(task);
    return true;
  }
  if (s.toBeCleared || s.clearing) return Finish(task);
  return Invalid(task, FC_TRACE_VERBOSE);
}

// --- creation and destruction ---

bool IClientManager::CreateConnection(int32_t& connectionId, const std::string& userName,
                                      const std::string& displayName, const uint32_t& participantKey,
                                      const std::string& serverAddress, uint16_t serverPort,
                                      const std::string& playbackDevice, const std::string& recordDevice) {
  return CreateTask(connectionId, userName, displayName, std::string(), serverAddress, serverPort, participantKey,
                    serverAddress, serverPort, IClientTask::ConnectionType_NoLogin, Config().GetMaxAutoReconnectTries(),
                    Config().GetAutoReconnectInterval(), playbackDevice, recordDevice);
}

bool IClientManager::CreateConnection(int32_t& connectionId, const std::string& userName, const std::string& password,
                                      const std::string& loginAddress, uint16_t loginPort,
                                      const uint32_t& participantKey, const std::string& mediaAddress,
                                      uint16_t mediaPort, int32_t connectionType, int32_t maxReconnectTries,
                                      int32_t reconnectIntervalMs, const std::string& playbackDevice,
                                      const std::string& recordDevice) {
  return CreateTask(connectionId, userName, "N/A", password, loginAddress, loginPort, participantKey, mediaAddress,
                    mediaPort, connectionType, maxReconnectTries, reconnectIntervalMs, playbackDevice, recordDevice);
}

// Returns false for a duplicate of an active task; connectionId then names the existing task,
// which is asked to reconnect, and the new one is discarded. Retired tasks are not compared, so an
// ended connection can be created again.
bool IClientManager::CreateTask(int32_t& connectionId, const std::string& userName, const std::string& displayName,
                                const std::string& password, const std::string& loginAddress, uint16_t loginPort,
                                uint32_t participantKey, const std::string& mediaAddress, uint16_t mediaPort,
                                int32_t connectionType, int32_t maxReconnectTries, int32_t reconnectIntervalMs,
                                const std::string& playbackDevice, const std::string& recordDevice) {
  TouchActivity();
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory, "CreateConnection()");
  std::unique_ptr<IClientTask> task(new IClientTask());
  task->SetTaskStatus(IClientTask::TaskStatus_ToBeAuthenticated, IClientTask::kResultNone);
  task->SetUserName(userName);
  task->SetDisplayName(displayName);
  task->SetPassword(password);
  task->SetLoginServer(loginAddress, loginPort);
  task->SetParticipantKey(participantKey);
  task->SetMediaServer(mediaAddress, mediaPort);
  task->SetConnectionType(connectionType);
  task->SetCreatorOption(0);
  task->SetDeviceNames(playbackDevice, recordDevice);
  task->SetReconnectTiming(reconnectIntervalMs, maxReconnectTries, m_randomSource);
  {
    // The search for a duplicate and the insertion share one locked section. With a gap between
    // them, two callers could both find nothing and add the same connection twice.
    ZelUniqueLock lock(m_listMutex);
    for (IClientTask* existing : m_active) {
      if (!existing->IsDuplicateOf(*task)) continue;
      FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
               "CreateConnection() duplicate !! new task could NOT be created !!");
      connectionId = existing->GetTaskId();
      existing->RequestReconnect();
      m_wakeRequested = true;
      lock.unlock();
      m_wakeup.notify_all();
      return false;
    }
    FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
             "IClientManager::CreateConnection() created new task:"
                 << task->GetTaskId() << "\n\tuserName     = " << userName
                 << "\n\tDisplayName  = " << task->GetDisplayName() << "\n\tloginAddress = " << loginAddress << ":"
                 << loginPort << "\n\tmediaAddress = " << mediaAddress << ":" << mediaPort);
    connectionId = task->GetTaskId();
    // Ownership passes to the list here. Once the lock is released the loop may work on the task
    // or retire it, so the event below uses the copied id and not the task.
    m_active.push_back(task.release());
    m_wakeRequested = true;
  }
  m_wakeup.notify_all();
  Post(new CNewConnectionEvent(static_cast<uint32_t>(connectionId), userName));
  return true;
}

void IClientManager::PostDestroyEvents(int32_t connectionId) {
  const uint32_t id = static_cast<uint32_t>(connectionId);
  Post(new fcEventCommandOXP(id, fcEventCommandOXP::kDestroyConnection));
  Post(new fcEventConnectionOXP(id, 0, fcEventConnectionOXP::kDestroyConnection));
}

// Only asks for the clearing; the loop hangs up and retires the task later. Id 0 stands for all
// active connections and returns true even if there are none.
bool IClientManager::DestroyConnection(int32_t connectionId) {
  TouchActivity();
  if (connectionId == 0) {
    FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory, "DestroyConnection() destroying ALL connections");
    // The ids are collected under the lock and the events posted after it is released, when the
    // tasks themselves may no longer be touched.
    std::vector<int32_t> ids;
    {
      ZelLockGuard lock(m_listMutex);
      for (IClientTask* task : m_active) {
        task->RequestClear();
        ids.push_back(task->GetTaskId());
      }
      m_wakeRequested = true;
    }
    m_wakeup.notify_all();
    for (int32_t id : ids) PostDestroyEvents(id);
    return true;
  }
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
           "DestroyConnection() destroying connection with ID " << connectionId);
  bool found = false;
  {
    ZelLockGuard lock(m_listMutex);
    IClientTask* task = FindActive(connectionId);
    if (task != nullptr) {
      task->RequestClear();
      found = true;
      m_wakeRequested = true;
    }
  }
  if (found) m_wakeup.notify_all();
  // The events go out even when no active task has this id; the return value tells the two cases
  // apart.
  PostDestroyEvents(connectionId);
  return found;
}

bool IClientManager::DestroyAllConnections() {
  TouchActivity();
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory, "DestroyAllConnections(): Destroying ALL connections...");
  bool any = false;
  {
    ZelLockGuard lock(m_listMutex);
    for (IClientTask* task : m_active) {
      FC_TRACE(FC_TRACE_VERBOSE, kClientManagerCategory,
               "DestroyAllConnections(): Destroying task :" << task->GetTaskId());
      task->RequestClear();
      PostDestroyEvents(task->GetTaskId());
      any = true;
    }
    if (any) m_wakeRequested = true;
  }
  if (any) m_wakeup.notify_all();
  return true;
}

// False for -1, for an unknown id and for a connection that has already been retired, which cannot
// be revived this way.
bool IClientManager::ReConnect(int32_t connectionId) {
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory, "ReConnect() connectionId=" << connectionId);
  return OnTask(connectionId, nullptr, 0, [](IClientTask& task) { task.RequestReconnect(); });
}

bool IClientManager::ReconnectAllConnections(bool onlyIfRequiredBySettingChange) {
  TouchActivity();
  const bool required = m_reconnectionRequired.load();
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
           "ReconnectAllConnections() onlyIfRequiredBySettingChange="
               << (onlyIfRequiredBySettingChange ? "TRUE" : "FALSE")
               << ", m_bIsReconnectionRequired=" << (required ? "TRUE" : "FALSE"));
  if (onlyIfRequiredBySettingChange && !required) return false;
  {
    ZelLockGuard lock(m_listMutex);
    for (IClientTask* task : m_active) {
      const int32_t status = task->GetTaskStatus();
      // Only tasks with a call need the request. The others have none to hang up and are left to
      // go on with the attempt they are in.
      if (status == IClientTask::TaskStatus_SettingUpCall || status == IClientTask::TaskStatus_CallInProgress) {
        task->RequestReconnect();
      }
    }
    // The flag is reset by a forced reconnect too, so a following call with
    // onlyIfRequiredBySettingChange set returns false until the flag is set again.
    m_reconnectionRequired.store(false);
    m_wakeRequested = true;
  }
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory,
           "ReconnectAllConnections() induced reconnection of all tasks status \"CallInProgress\"");
  m_wakeup.notify_all();
  return true;
}

void IClientManager::SetAuthenticationResult(int32_t connectionId, bool accepted) {
  ZelLockGuard lock(m_listMutex);
  IClientTask* task = FindActive(connectionId);
  // Only a task that is waiting takes an answer. A second or late one is dropped and cannot pull a
  // running call back to an earlier status.
  if (task == nullptr || task->GetTaskStatus() != IClientTask::TaskStatus_Authenticating) return;
  if (accepted) {
    task->SetTaskStatus(IClientTask::TaskStatus_Authenticated, IClientTask::kResultAuthenticated);
  } else {
    task->SetTaskStatus(IClientTask::TaskStatus_AuthenticationFailed, IClientTask::kResultRefusedByApplication);
  }
}

// Goes through OnTask, so the query counts as activity and wakes the loop. The text is empty for
// an unknown or retired connection.
std::string IClientManager::GetConnectionLastActionError(int32_t connectionId) {
  std::string text;
  OnTask(connectionId, nullptr, 0, [&](IClientTask& task) { text = task.GetLastActionResultAsString(); });
  FC_TRACE(FC_TRACE_DETAIL, kClientManagerCategory, "GetConnectionLastActionError() lastActionError=" << text);
  return text;
}

// Retired tasks are found as well, so a caller still sees the final status of an ended connection.
// Two results are not task statuses: 13 means no such task, 12 a status outside the known range.
int32_t IClientManager::GetConnectionStatus(int32_t connectionId) {
  ZelLockGuard lock(m_listMutex);
  IClientTask* task = FindAny(connectionId);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kClientManagerCategory,
             "GetConnectionStatus() connectionId=" << connectionId << ", task not found !!");
    return 13;
  }
  const int32_t status = task->GetTaskStatus();
  return status >= 0 && status <= IClientTask::TaskStatus_ToBeReconnected ? status : 12;
}

// Takes ownership, as the destructor deletes what is still listed. Adding a listener twice is
// ignored, which also keeps it from being deleted twice.
void IClientManager::AddEventListener(IClientEventListener* listener) {
  if (listener == nullptr) return;
  ZelLockGuard lock(m_listenerMutex);
  for (IClientEventListener* l : m_listeners) {
    if (l == listener) return;
  }
  m_listeners.push_back(listener);
}

// Takes the listener off the list without deleting it, so ownership goes back to the caller.
void IClientManager::RemoveEventListener(IClientEventListener* listener) {
  ZelLockGuard lock(m_listenerMutex);
  for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
    if (*it == listener) {
      m_listeners.erase(it);
      return;
    }
  }
}

void IClientManager::DispatchEvent(const IClientEvent& event) {
  FC_TRACE(FC_TRACE_PROTOCOL, kClientManagerCategory, "IClientManager: Received Event:" << typeid(event).name());
  // Held during the callbacks, so once RemoveEventListener has returned on another thread, its
  // listener is no longer being called. A listener must not add or remove listeners from
  // OnClientEvent, as that needs this lock and would change the list being walked.
  ZelLockGuard lock(m_listenerMutex);
  for (IClientEventListener* listener : m_listeners) listener->OnClientEvent(event);
}

// The text is a copy made by strdup, which the caller must release with free().
char* IClientManager::GetVersion() { return strdup(IClientConfig::GetVersionText(".").c_str()); }
bool IClientManager::IsOxpSupported() { return IClientConfig::SupportsOxpCalls(); }
bool IClientManager::IsSipSupported() { return IClientConfig::SupportsSipCalls(); }
bool IClientManager::IsVideoSupported() { return IClientConfig::SupportsVideo(); }
bool IClientManager::IsPresenceSupported() { return IClientConfig::SupportsPresence(); }
