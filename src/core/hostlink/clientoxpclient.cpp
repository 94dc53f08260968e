/*
 * Connects a client OXP manager to the client manager and to the scheduler thread it runs on. Init
 * makes the registrations and initialises the manager, Start launches the thread, and the queueing
 * methods create actions that read the task's state only when they run. Client and actions share
 * one context: the call handler, the ended flag and the set of tasks that have a conference-link
 * action. An action's Run returns false when it has finished and true to be run again. Shutdown
 * depends on its order: clear the handler, stop and join the thread, then mark the context ended.
 */
#include "core/hostlink/clientoxpclient.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <iomanip>

#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/iclientmanager.h"
#include "platform/system.h"
#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kOxpClientCategory = "IClient-OXP";
}

// The insert tests and claims in one step under the lock, so two callers cannot both win. The
// first call for a task gives true, a second gives false until ReleaseConfLink has run. The
// pointers serve as identities and are not dereferenced here.
bool IClientOxpActionContext::ClaimConfLink(const IClientTask& task) {
  ZelLockGuard lock(m_mutex);
  return m_confLinkTasks.insert(&task).second;
}

void IClientOxpActionContext::ReleaseConfLink(const IClientTask& task) {
  ZelLockGuard lock(m_mutex);
  m_confLinkTasks.erase(&task);
}

bool IClientOxpActionContext::HasConfLink(const IClientTask& task) const {
  ZelLockGuard lock(m_mutex);
  return m_confLinkTasks.count(&task) != 0;
}

// ---- Client --------------------------------------------------------------

IClientOxpClient::IClientOxpClient(IClientOxpManager* manager, IClientOxpCallHandler* handler)
    : m_manager(manager),
      m_context(std::make_shared<IClientOxpActionContext>(handler != nullptr ? handler : manager)) {}

IClientOxpClient::~IClientOxpClient() {
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::DTOR");
  // Goes first so that actions starting from now on finish at once. An action that fetched the
  // handler earlier may use it until the join below, so the handler must outlive this destructor.
  m_context->ClearHandler();
  if (m_initialised) {
    IClient::Manager::Instance().SetConnectionEvents(nullptr);
    OxpCommandForwarder::Uninstall();
  }
  if (m_threadStarted) {
    FCScheduler::Instance().Stop();
    FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::DTOR joining OXP thread");
    if (m_thread.Join()) {
      FC_TRACE(FC_TRACE_VERBOSE, kOxpClientCategory, "IClientOxpClient::DTOR OXP thread ended");
    } else {
      FC_TRACE(FC_TRACE_ERROR, kOxpClientCategory, "IClientOxpClient::DTOR join OXP thread failed");
    }
  }
  // Marked only after the join: until then actions may still be finishing on the scheduler thread
  // and must give back their task references, which they no longer do once this flag is set.
  m_context->MarkEnded();
}

void IClientOxpClient::Init(IClientManager& manager) {
  OxpCommandForwarder::Install(&manager);
  // Registered by plain pointer below, so it is static: it outlives the client, and a later Init
  // hands in the same object.
  static ConnectionEventPoster poster;
  IClient::Manager::Instance().SetConnectionEvents(&poster);
  // Set whatever Initialise returns, because both registrations above are already in place and the
  // destructor has to undo them.
  m_initialised = true;
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::Init() IClientOxpManager CREATED");
  if (m_manager != nullptr && m_manager->Initialise(false)) {
    FC_TRACE(FC_TRACE_LIFE, kOxpClientCategory, "IClientOxpClient::Init() SUCCESSFULLY initialized IClientOxpManager");
  } else {
    FC_TRACE(FC_TRACE_ERROR, kOxpClientCategory, "IClientOxpClient::Init() FAILED to  initialize IClientOxpManager");
  }
}

// Thread entry; the argument is the client itself. The plain pointer stays valid because the
// destructor joins this thread before the members are destroyed. Without a manager the thread ends
// at once.
void* IClientOxpClient::ThreadMain(void* argument) {
  auto* client = static_cast<IClientOxpClient*>(argument);
  FC_TRACE(FC_TRACE_BANNER, kOxpClientCategory,
           "IClientOxpClient::OxpThread - PID:" << getpid() << " - TID:0x" << std::hex << std::setw(8)
                                                << std::setfill('0') << static_cast<uint32_t>(pthread_self()));
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "OxpProcessing() entered\n");
  if (client->m_manager != nullptr) client->m_manager->RunThread();
  FC_TRACE(FC_TRACE_VERBOSE, kOxpClientCategory, "OxpProcessing() scheduler terminated\n");
  return nullptr;
}

bool IClientOxpClient::Start() {
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::Start() - Starting OXP thread");
  // One step below the highest real-time priority: where the SCHED_FIFO maximum is 99, as on
  // Linux, the thread asks for 98.
  m_thread.SetOptions(pruntime::ThreadOptions("OxpProcessing")
                          .Role(ThreadRole::kOxpProcessing)
                          .Scheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 1));
  m_threadStarted = m_thread.New(&IClientOxpClient::ThreadMain, this);
  if (!m_threadStarted)
    FC_TRACE(FC_TRACE_ERROR, kOxpClientCategory, "IClientOxpClient::Start() failed to start OXP thread");
  // No pointer is kept: a registered action belongs to the scheduler, here and in the queueing
  // methods.
  auto* statistics = new IClientOxpStatisticsAction(m_context);
  statistics->RegisterToScheduler(true);
  return m_threadStarted;
}

void IClientOxpClient::Stop() { FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::Stop()"); }

uint16_t IClientOxpClient::NewCallNumber() { return m_manager != nullptr ? m_manager->AllocateCallNumber() : 0; }

// Requests are not merged: two calls give two actions, and each decides from the status it finds
// at its run. The constructor takes the task reference here, before the scheduler can see the
// action.
void IClientOxpClient::QueueCallAction(IClientTask& task) {
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpClient::ProcessCallAction()");
  auto* action = new IClientOxpCallAction(m_context, task);
  action->RegisterToScheduler(true);
}

void IClientOxpClient::QueueConferenceLinkAction(IClientTask& task) {
  // The running action picks the new requests up from the queue.
  if (!m_context->ClaimConfLink(task)) return;
  // The action's destructor gives the claim back, so a successful claim must always be followed by
  // creating the action.
  auto* action = new IClientOxpConfConfLinkAction(m_context, task);
  action->RegisterToScheduler(true);
}

bool IClientOxpClient::StopCommunication() { return m_manager != nullptr && m_manager->StopSocketCommunication(); }

bool IClientOxpClient::StartCommunication(uint16_t listenPort) {
  if (m_manager == nullptr) return false;
  // Set first, because the start call below takes no port of its own.
  m_manager->SetListenPort(listenPort);
  return m_manager->StartSocketCommunication();
}

bool IClientOxpClient::CheckTransmitError() { return m_manager != nullptr && m_manager->ClearTransmitError(); }

std::shared_ptr<OXPConnection> IClientOxpClient::GetConnectionByRemoteAddress(uint64_t remoteOxpAddress) {
  return m_manager != nullptr ? m_manager->GetConnectionByRemoteAddress(remoteOxpAddress) : nullptr;
}

bool IClientOxpClient::GetStatistics(uint16_t localCallNumber, IClientConnectionStatistics& statistics) {
  return m_manager != nullptr && m_manager->GetStatistics(localCallNumber, statistics);
}

// ---- Call action ---------------------------------------------------------

IClientOxpCallAction::IClientOxpCallAction(std::shared_ptr<IClientOxpActionContext> context, IClientTask& task)
    : FCPeriodicAction("OxpClientCallAction", PTimeInterval(0), kLowPriority, -1, true),
      m_context(std::move(context)),
      m_task(task) {
  m_task.AddRef();
}

IClientOxpCallAction::~IClientOxpCallAction() {
  // Pairs with the AddRef in the constructor. Once the client has ended, the task itself may be
  // gone, so the reference is left uncounted.
  if (!m_context->Ended()) m_task.RemoveRef();
}

// For ends that no disconnect report will follow. The false it returns lets a caller set the final
// status and finish the action in one statement.
bool IClientOxpCallAction::Clear() {
  m_task.SetTaskStatus(IClientTask::TaskStatus_CallCleared, IClientTask::kResultNone);
  return false;
}

// The status tells how far the call has got, the life cycle whether it is still wanted, and the
// pair selects the step. CallInProgress with StayConnected drains the queues; the same status
// without it hangs up.
bool IClientOxpCallAction::Run() {
  IClientOxpCallHandler* handler = m_context->GetHandler();
  if (handler == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kOxpClientCategory, "IClientOxpCallAction::Run() ERROR oxpMgr is NULL");
    return false;
  }
  const int32_t status = m_task.GetTaskStatus();
  if (status == IClientTask::TaskStatus_CallCleared) return false;
  const int32_t lifecycle = m_task.GetLifeCycle();
  const int32_t id = m_task.GetTaskId();
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory,
           "IClientOxpCallAction() ProcessTaskBasedOperation taskId=" << id << " taskStatus = " << status
                                                                      << " lifeCycleActionStatus = " << lifecycle);
  const bool stay = lifecycle == IClientTask::LifeCycleActionStatus_StayConnected;
  switch (status) {
    case IClientTask::TaskStatus_ToDoCallSetup:
      if (!stay) {
        FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory,
                 "IClientOxpCallAction::Run() Call cleared already BEFORE initiated, taskId=" << id);
        return Clear();
      }
      FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpCallAction::Run() Making call, taskId=" << id);
      // Success means only that set-up has begun, and this action is then done. After a failure no
      // connection will report an end, so the task is cleared here.
      return handler->MakeCall(m_task) ? false : Clear();
    case IClientTask::TaskStatus_SettingUpCall:
      return stay ? false : HangUp(*handler);
    case IClientTask::TaskStatus_CallInProgress:
      return stay ? Drain(*handler) : HangUp(*handler);
    default:
      FC_TRACE(FC_TRACE_ERROR, kOxpClientCategory,
               "IClientOxpCallAction::Run() taskStatus invalid, taskId="
                   << id << ", status=" << IClientTask::TaskStatusName(status) << "(" << status << ")");
      return false;
  }
}

// After a successful request the status stays ClearingCall until the manager's OnDisconnected sets
// CallCleared. After a failed one the task is cleared at once, or it would stay in ClearingCall.
bool IClientOxpCallAction::HangUp(IClientOxpCallHandler& handler) {
  const int32_t id = m_task.GetTaskId();
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpCallAction::Run() Hanging up call, taskId=" << id);
  m_task.SetTaskStatus(IClientTask::TaskStatus_ClearingCall, IClientTask::kResultNone);
  if (handler.HangupCall(m_task)) return false;
  FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory, "IClientOxpCallAction() HANGUP FAILED, taskID=" << id);
  return Clear();
}

// Other call requests go before conference requests. The link is checked again before each one, so
// a drop leaves the rest queued. The handler must take a request off the queue at every call, or
// these loops would not end while the link is up.
bool IClientOxpCallAction::Drain(IClientOxpCallHandler& handler) {
  const int32_t id = m_task.GetTaskId();
  while (m_task.HasOtherCallActions() && m_task.IsDataLinkUp()) {
    FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory,
             "IClientOxpCallAction::Run() Running Other Call action, taskId=" << id);
    handler.RunOtherCallAction(m_task);
  }
  while (m_task.HasConferenceActions() && m_task.IsDataLinkUp()) {
    FC_TRACE(FC_TRACE_PROTOCOL, kOxpClientCategory,
             "IClientOxpCallAction::Run() Running Conference action, taskId=" << id);
    handler.RunConferenceAction(m_task);
  }
  IClientTask::AudioRouteRecord route;
  while (m_task.DequeueAudioRouteAction(route)) {
    FC_TRACE(FC_TRACE_VERBOSE, kOxpClientCategory,
             "ProcessTaskBasedOperation() set audio route, token="
                 << m_task.GetRemoteOxpAddress() << ", devId=" << route.deviceIndex << ", portId=" << route.portIndex
                 << ", dir=" << (route.playback ? "Playback" : "Capture") << ", level=" << route.level);
  }
  // Conference requests still queued here normally wait for the data link. The action began with
  // period 0 and now slows to 50 ms: a link that comes up after 120 ms is noticed at the third
  // retry, at about 150 ms. Each retry reads status and life cycle afresh, so a hang-up asked for
  // meanwhile takes precedence.
  if (m_task.HasConferenceActions()) {
    SetPeriod(PTimeInterval(kRetryMs));
    return true;
  }
  return false;
}

// ---- Conference-link action ----------------------------------------------

IClientOxpConfConfLinkAction::IClientOxpConfConfLinkAction(std::shared_ptr<IClientOxpActionContext> context,
                                                           IClientTask& task)
    : FCPeriodicAction("OxpClientConfConfLinkActionn", PTimeInterval(0), kLowPriority, -1, true),
      m_context(std::move(context)),
      m_task(task) {
  m_task.AddRef();
}

IClientOxpConfConfLinkAction::~IClientOxpConfConfLinkAction() {
  if (m_context->Ended()) return;
  // Released while the reference is still held, so the set does not keep the address of a task
  // this action no longer holds on to.
  m_context->ReleaseConfLink(m_task);
  m_task.RemoveRef();
}

bool IClientOxpConfConfLinkAction::Run() {
  IClientOxpCallHandler* handler = m_context->GetHandler();
  if (handler == nullptr || m_task.GetTaskStatus() == IClientTask::TaskStatus_CallCleared) return false;
  while (m_task.HasConfConferenceActions()) handler->RunConfConferenceActions(m_task);
  // Stays registered even with an empty queue, which is why a later request needs no new action. A
  // cleared call or a cleared handler ends it.
  return true;
}

// ---- Statistics action ---------------------------------------------------

IClientOxpStatisticsAction::IClientOxpStatisticsAction(std::shared_ptr<IClientOxpActionContext> context)
    : FCPeriodicAction("IClientOxpStatisticsAction", PTimeInterval(kPeriodMs), kLowPriority, -1, true),
      m_context(std::move(context)) {}

bool IClientOxpStatisticsAction::Run() {
  IClientOxpCallHandler* handler = m_context->GetHandler();
  if (handler == nullptr) return false;
  // With true the manager also zeroes its raw message and byte counts, so these cover the time
  // since the last pass, about 60 seconds, and not the whole call.
  handler->RefreshConnectionStatistics(true);
  return true;
}
