// The owner of the "OxpProcessing" thread of the host connection manager: it
// binds the client OXP manager to the client manager, runs the scheduler on
// that thread and turns the client manager's decisions into scheduler
// actions: a task's call action (set up, hang up, run queued requests), its
// conference-link action and the periodic statistics action.
//
// Thread rules: the scheduling operations are called from the client
// manager's thread (under its list lock) and only hand actions to the
// scheduler's registration ring; the actions run on the scheduler thread.
// Clearing the handler (destruction) makes every action finish at its next
// run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/hostlink/clientoxpservices.h"
#include "runtime/threadannotations.h"
#include "twfc/fcscheduler.h"
#include "twfc/fcthread.h"

class IClientOxpCallHandler;
class IClientOxpClient;
class IClientOxpManager;
class IClientTask;

// What the actions share with the client; they hold it, so an action that
// outlives the client finds the handler cleared and finishes.
class IClientOxpActionContext {
 public:
  explicit IClientOxpActionContext(IClientOxpCallHandler* handler) : m_handler(handler) {}
  IClientOxpCallHandler* GetHandler() const { return m_handler.load(); }
  void ClearHandler() { m_handler.store(nullptr); }
  // The client has ended: its scheduler thread is joined, and the tasks its
  // queued actions name may go before those actions do (the scheduler
  // deletes what is still queued at exit, after the client manager has
  // deleted its tasks).
  void MarkEnded() { m_ended.store(true); }
  bool Ended() const { return m_ended.load(); }
  // False when the task already has a running conference-link action.
  bool ClaimConfLink(const IClientTask& task);
  void ReleaseConfLink(const IClientTask& task);
  bool HasConfLink(const IClientTask& task) const;

 private:
  std::atomic<IClientOxpCallHandler*> m_handler;
  std::atomic<bool> m_ended{false};
  mutable ZelMutex m_mutex;
  std::set<const IClientTask*> m_confLinkTasks ZEL_GUARDED_BY(m_mutex);
};

class IClientOxpClient : public IClientOxpServices {
 public:
  // handler null: the manager itself (tests hand in a fake).
  explicit IClientOxpClient(IClientOxpManager* manager, IClientOxpCallHandler* handler = nullptr);
  // Clears the handler, stops the scheduler and joins the thread.
  ~IClientOxpClient() override;
  IClientOxpClient(const IClientOxpClient&) = delete;
  IClientOxpClient& operator=(const IClientOxpClient&) = delete;

  void Init(IClientManager& manager) override;
  bool Start() override;
  void Stop() override;
  uint16_t NewCallNumber() override;
  void QueueCallAction(IClientTask& task) override;
  void QueueConferenceLinkAction(IClientTask& task) override;
  bool StopCommunication() override;
  bool StartCommunication(uint16_t listenPort) override;
  bool CheckTransmitError() override;
  std::shared_ptr<OXPConnection> GetConnectionByRemoteAddress(uint64_t remoteOxpAddress) override;
  bool GetStatistics(uint16_t localCallNumber, IClientConnectionStatistics& statistics) override;

  const std::shared_ptr<IClientOxpActionContext>& GetContext() const { return m_context; }

 private:
  static void* ThreadMain(void* argument);

  IClientOxpManager* m_manager;
  std::shared_ptr<IClientOxpActionContext> m_context;
  FCThread m_thread;
  bool m_threadStarted = false;
  bool m_initialised = false;
};

// A task's call action: set-up, hang-up, or the requests queued while the
// call is up. It re-runs every 50 ms while requests wait for the data link.
class IClientOxpCallAction : public FCPeriodicAction {
 public:
  static constexpr int64_t kRetryMs = 50;
  IClientOxpCallAction(std::shared_ptr<IClientOxpActionContext> context, IClientTask& task);
  ~IClientOxpCallAction() override;
  bool Run() override;

 private:
  bool Clear();
  bool HangUp(IClientOxpCallHandler& handler);
  bool Drain(IClientOxpCallHandler& handler);

  std::shared_ptr<IClientOxpActionContext> m_context;
  IClientTask& m_task;
};

// Sends a task's conference-link requests while its call lasts. One per task:
// the client lets a new burst ride the running action.
class IClientOxpConfConfLinkAction : public FCPeriodicAction {
 public:
  // Requires: the context's ClaimConfLink for the task succeeded.
  IClientOxpConfConfLinkAction(std::shared_ptr<IClientOxpActionContext> context, IClientTask& task);
  ~IClientOxpConfConfLinkAction() override;
  bool Run() override;

 private:
  std::shared_ptr<IClientOxpActionContext> m_context;
  IClientTask& m_task;
};

class IClientOxpStatisticsAction : public FCPeriodicAction {
 public:
  static constexpr int64_t kPeriodMs = 60000;
  explicit IClientOxpStatisticsAction(std::shared_ptr<IClientOxpActionContext> context);
  bool Run() override;

 private:
  std::shared_ptr<IClientOxpActionContext> m_context;
};
