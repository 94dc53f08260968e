// The client OXP thread's actions, run by the scheduler cycle by cycle on a
// fake clock against a fake client OXP manager.
#include "core/hostlink/clientoxpclient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"

namespace {

// Stands in for the client OXP manager: each callback appends a short name to `calls`, so a test
// can compare both which callbacks ran and their order. The two flags choose the outcome of
// placing and hanging up a call. The queue callbacks empty the task's queues, since an action
// decides by what is still queued whether it has work left.
class FakeHandler : public IClientOxpCallHandler {
 public:
  bool MakeCall(IClientTask& task) override {
    calls.push_back("make");
    // A failed call leaves the task's status alone, so the CallCleared a test sees afterwards was
    // set by the action, not by this fake.
    if (makeSucceeds) task.SetTaskStatus(IClientTask::TaskStatus_SettingUpCall, IClientTask::kResultNone);
    return makeSucceeds;
  }
  bool HangupCall(IClientTask&) override {
    calls.push_back("hangup");
    return hangupSucceeds;
  }
  void RunConferenceAction(IClientTask& task) override {
    calls.push_back("conf");
    while (auto a = task.DequeueConferenceAction()) task.UpdateRequestedConferences(std::move(a));
  }
  void RunOtherCallAction(IClientTask& task) override {
    calls.push_back("other");
    while (task.DequeueOtherCallAction()) {
    }
  }
  void RunConfConferenceActions(IClientTask& task) override {
    calls.push_back("link");
    while (task.DequeueConfConferenceAction()) {
    }
  }
  void RefreshConnectionStatistics(bool) override { calls.push_back("stats"); }

  bool makeSucceeds = true;
  bool hangupSucceeds = true;
  std::vector<std::string> calls;
};

class ClientOxpActionTest : public ::testing::Test {
 protected:
  // Queued actions still refer to m_task, which is destroyed right after this. Clearing the
  // handler makes them finish, and the cycles give the scheduler time to delete them.
  void TearDown() override {
    m_context->ClearHandler();
    Cycles(5);  // every action finishes and is deleted
    EXPECT_FALSE(m_task.HasReferences());
  }
  // The clock moves before each cycle, so n cycles at the default step cover 3n ms: Cycles(10) is
  // 30 ms.
  void Cycles(int n, int stepMs = 3) {
    for (int i = 0; i < n; ++i) {
      m_clock.AdvanceMs(stepMs);
      FCScheduler::Instance().RunCycle();
    }
  }
  void Status(int32_t status) { m_task.SetTaskStatus(status, IClientTask::kResultNone); }
  // The scheduler deletes the action once it has finished; tests see that through HasReferences()
  // turning false.
  void QueueCall() { (new IClientOxpCallAction(m_context, m_task))->RegisterToScheduler(true); }

  // Declared first and so destroyed last: the fake time outlasts the other members.
  platform::ScopedFakeClock m_clock{5000000000};
  FakeHandler m_handler;
  std::shared_ptr<IClientOxpActionContext> m_context = std::make_shared<IClientOxpActionContext>(&m_handler);
  IClientTask m_task;
};

TEST_F(ClientOxpActionTest, CallSetUpFinishesAndAFailedOneClearsTheTask) {
  Status(IClientTask::TaskStatus_ToDoCallSetup);
  QueueCall();
  Cycles(3);
  // Three cycles but one "make": the action does not place the call again while it waits for
  // removal.
  EXPECT_EQ(m_handler.calls, std::vector<std::string>{"make"});
  EXPECT_EQ(m_task.GetTaskStatus(), IClientTask::TaskStatus_SettingUpCall);
  EXPECT_FALSE(m_task.HasReferences());

  m_handler.calls.clear();
  m_handler.makeSucceeds = false;
  Status(IClientTask::TaskStatus_ToDoCallSetup);
  QueueCall();
  Cycles(3);
  EXPECT_EQ(m_handler.calls, std::vector<std::string>{"make"});
  EXPECT_EQ(m_task.GetTaskStatus(), IClientTask::TaskStatus_CallCleared);
}

TEST_F(ClientOxpActionTest, ATaskClearedBeforeItsCallGoesToCallClearedWithoutMakeCall) {
  Status(IClientTask::TaskStatus_ToDoCallSetup);
  m_task.RequestClear();
  QueueCall();
  Cycles(3);
  EXPECT_TRUE(m_handler.calls.empty());
  EXPECT_EQ(m_task.GetTaskStatus(), IClientTask::TaskStatus_CallCleared);
}

TEST_F(ClientOxpActionTest, AnActionForAClearedTaskFinishesAtItsFirstRun) {
  Status(IClientTask::TaskStatus_CallCleared);
  m_task.QueueConferenceAction(7, IClientTask::kConfStatusChange, 2);
  {
    // Run() is called directly on an unregistered action, where false means finished. The block
    // destroys it, so the reference check below concerns only the queued one.
    IClientOxpCallAction action(m_context, m_task);
    EXPECT_FALSE(action.Run());
  }
  QueueCall();
  Cycles(2);  // the run, then the removal
  EXPECT_TRUE(m_handler.calls.empty());
  EXPECT_FALSE(m_task.HasReferences());
  // The request is still there: the action ended without draining the queue.
  EXPECT_TRUE(m_task.HasConferenceActions());
}

TEST_F(ClientOxpActionTest, HangUpWhenTheLifecycleSaysSo) {
  const int32_t statuses[] = {IClientTask::TaskStatus_SettingUpCall, IClientTask::TaskStatus_CallInProgress};
  // One task goes through all four passes, so the recorded calls and the status are set afresh in
  // each.
  for (int32_t status : statuses) {
    for (bool succeeds : {true, false}) {
      SCOPED_TRACE(std::to_string(status) + (succeeds ? " ok" : " failed"));
      m_handler.calls.clear();
      m_handler.hangupSucceeds = succeeds;
      Status(status);
      m_task.RequestClear();
      QueueCall();
      Cycles(2);
      EXPECT_EQ(m_handler.calls, std::vector<std::string>{"hangup"});
      EXPECT_EQ(m_task.GetTaskStatus(),
                succeeds ? IClientTask::TaskStatus_ClearingCall : IClientTask::TaskStatus_CallCleared);
      m_task.SetStayConnected();
    }
  }
}

TEST_F(ClientOxpActionTest, ConferenceActionsWaitForTheLinkAndReRunEveryFiftyMilliseconds) {
  Status(IClientTask::TaskStatus_CallInProgress);
  m_task.QueueConferenceAction(7, IClientTask::kConfStatusChange, 2);
  m_task.QueueOtherCallAction(8, 0);
  auto* action = new IClientOxpCallAction(m_context, m_task);
  action->RegisterToScheduler(true);
  Cycles(2);
  // An assertion that stops the test, because the next line reads through `action`, which is
  // deleted once it finishes.
  ASSERT_TRUE(m_task.HasReferences());
  EXPECT_EQ(action->GetPeriod().GetMilliSeconds(), IClientOxpCallAction::kRetryMs);
  EXPECT_TRUE(m_handler.calls.empty());
  EXPECT_TRUE(m_task.HasConferenceActions());

  // The link comes up: the queued work runs within one retry period.
  m_task.SetDataLinkUp();
  // The first two cycles ended at 6 ms and these end at 36. A first run at 3 or 6 ms makes the
  // retry due at 53 or 56, which the next ten cycles, ending at 66, pass once.
  Cycles(10);  // 30 ms: not due yet
  EXPECT_TRUE(m_handler.calls.empty());
  Cycles(10);
  // Other-call requests run before conference requests, although the conference request was queued
  // first.
  EXPECT_EQ(m_handler.calls, (std::vector<std::string>{"other", "conf"}));
  EXPECT_FALSE(m_task.HasConferenceActions());
  Cycles(2);
  EXPECT_FALSE(m_task.HasReferences());
}

TEST_F(ClientOxpActionTest, OtherCallRequestsAloneDoNotKeepTheActionAlive) {
  Status(IClientTask::TaskStatus_CallInProgress);
  m_task.QueueOtherCallAction(8, 0);
  QueueCall();
  Cycles(2);
  EXPECT_FALSE(m_task.HasReferences());
  // The action is gone but its request stays queued on the task, in contrast to a conference
  // request, which holds the action until the link is up.
  EXPECT_TRUE(m_task.HasOtherCallActions());
  EXPECT_TRUE(m_handler.calls.empty());
}

TEST_F(ClientOxpActionTest, OneConferenceLinkActionPerTaskUntilTheCallIsCleared) {
  IClientOxpClient client(nullptr, &m_handler);
  // The client's own context; the fixture's stays for TearDown.
  Status(IClientTask::TaskStatus_CallInProgress);
  m_task.QueueConfConferenceAction(6, 1, 2, 10, 1);
  client.QueueConferenceLinkAction(m_task);
  // A second request while the task already has a link action adds no other one.
  client.QueueConferenceLinkAction(m_task);
  Cycles(2);
  EXPECT_EQ(m_handler.calls, std::vector<std::string>{"link"});
  m_task.QueueConfConferenceAction(6, 1, 3, 10, 1);
  client.QueueConferenceLinkAction(m_task);
  Cycles(2);
  EXPECT_EQ(m_handler.calls, (std::vector<std::string>{"link", "link"}));
  // Unlike the call action, the link action outlives its emptied queue: it served the later
  // request and stays listed in the context until the call is cleared.
  EXPECT_TRUE(client.GetContext()->HasConfLink(m_task));

  Status(IClientTask::TaskStatus_CallCleared);
  Cycles(2);
  EXPECT_FALSE(client.GetContext()->HasConfLink(m_task));
  EXPECT_FALSE(m_task.HasReferences());
}

TEST_F(ClientOxpActionTest, EveryActionFinishesOnceTheHandlerIsCleared) {
  IClientOxpClient client(nullptr, &m_handler);
  // The data link is never brought up here, so the call action keeps waiting with its conference
  // request.
  Status(IClientTask::TaskStatus_CallInProgress);
  m_task.QueueConferenceAction(7, IClientTask::kConfStatusChange, 2);
  client.QueueCallAction(m_task);
  client.QueueConferenceLinkAction(m_task);
  (new IClientOxpStatisticsAction(client.GetContext()))->RegisterToScheduler(true);
  Cycles(3);
  EXPECT_TRUE(m_task.HasReferences());
  // The scheduler is shared by the whole process, so the test compares against a count taken with
  // its three actions registered instead of expecting zero.
  const size_t before = FCScheduler::Instance().GetLowCount();
  client.GetContext()->ClearHandler();
  // The statistics action only comes due after its own period; without this jump it could still be
  // waiting when the count is checked.
  m_clock.AdvanceMs(IClientOxpStatisticsAction::kPeriodMs);
  Cycles(20);
  EXPECT_FALSE(m_task.HasReferences());
  EXPECT_EQ(FCScheduler::Instance().GetLowCount(), before - 3);
}

// At exit the client manager deletes its tasks before the scheduler deletes
// the actions still queued for them; once the client has ended, those
// actions go without touching their task.
TEST_F(ClientOxpActionTest, ActionsLeftQueuedAfterTheClientEndedGoWithoutTheirTask) {
  // On the heap, so that it can be deleted while actions for it are still queued.
  auto task = std::make_unique<IClientTask>();
  {
    IClientOxpClient client(nullptr, &m_handler);
    task->SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
    client.QueueCallAction(*task);
    client.QueueConferenceLinkAction(*task);
    // No cycle has run yet, so both actions are still pending when the client ends at the close of
    // this block.
    EXPECT_TRUE(task->HasReferences());
  }
  task.reset();
  // No expectation follows: the test is that these cycles get through the leftover actions
  // although their task no longer exists.
  Cycles(5);
}

}  // namespace
