#include "oxp/oxp_processor_action.h"

#include <cstdio>

OXPProcessorAction::OXPProcessorAction(const std::string& name, oxp_processor* call)
    : FCAction(name, kLowPriority, -1, true), m_call(call), m_idleTimer(PCREATE_NOTIFIER(OnIdleTimeout), OXP_IDLE_MS) {
  oxp_frame_list_init(&m_posted);
  if (m_call != nullptr) oxp_processor_set_action(m_call, this);
}

OXPProcessorAction::~OXPProcessorAction() {
  m_idleTimer.Stop();
  while (oxp_frame* f = oxp_frame_list_take(&m_posted, 0)) destroy_oxp_frame(f, 0);
  if (m_call != nullptr) {
    oxp_processor_set_action(m_call, nullptr);
    destroy_oxp_processor(m_call);
  }
}

IOXPCallDriver* OXPProcessorAction::CreateForIncomingCall(oxp_processor* call, void*) {
  char name[48];
  std::snprintf(name, sizeof(name), "OXPProc_protocolframe%d", call->callno);
  auto* action = new OXPProcessorAction(name, call);
  action->RegisterToScheduler(false);
  return action;
}

void OXPProcessorAction::AbandonCall() {
  if (m_call != nullptr) oxp_processor_set_action(m_call, nullptr);
  m_call = nullptr;
  Finish();
}

void OXPProcessorAction::PostData(oxp_frame* frame) {
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    oxp_frame_list_append(&m_posted, frame);
  }
  m_hasPosted.store(true, std::memory_order_release);
  Wake();
}

void OXPProcessorAction::SendPostedData() {
  // The lock only moves the frames over; the list is intrusive, so nothing
  // is allocated here.
  if (!m_hasPosted.exchange(false, std::memory_order_acq_rel)) return;
  oxp_frame_list batch;
  oxp_frame_list_init(&batch);
  {
    std::lock_guard<std::mutex> lock(m_postedMutex);
    while (oxp_frame* f = oxp_frame_list_take(&m_posted, 0)) oxp_frame_list_append(&batch, f);
  }
  while (oxp_frame* f = oxp_frame_list_take(&batch, 0)) oxp_processor_send_data_frame(m_call, f);
}

void OXPProcessorAction::OnIdleTimeout(PObject&, intptr_t) { Wake(); }

void OXPProcessorAction::ArmIdleTimer(int64_t ms) {
  // A deadline of the call (no answer, parked frames) must fire on time even
  // when no frame arrives to wake the call.
  const int64_t toDeadline = oxp_processor_ms_to_deadline(m_call);
  if (toDeadline >= 0 && toDeadline + 1 < ms) ms = toDeadline + 1;
  m_idleTimer.SetInterval(ms > 0 ? ms : 1);
}

bool OXPProcessorAction::Run() {
  if (m_call == nullptr) return false;
  // Asleep unless the step says otherwise; a wake-up during the step (a
  // frame queued, the owner's destroy request) is kept.
  SetSuspended(true);
  SendPostedData();
  // As many frames per cycle as the receiver reads, so that a busy call
  // keeps up with its peer instead of queueing.
  int result = oxp_processor_run(m_call);
  for (int steps = 1; result > 0 && steps < OXP_STEPS_PER_RUN; ++steps) result = oxp_processor_run(m_call);
  if (result > 0) {
    SetSuspended(false);
    ArmIdleTimer(OXP_IDLE_MS);
    return true;
  }
  if (result == 0) {
    // A call that can end now ends in the next cycle, not at its idle time.
    const int state = m_call->state;
    if (oxp_processor_get_destroy(m_call) && (state == OXP_STATE_NEW || state == OXP_STATE_TERMINATED)) {
      SetSuspended(false);
    }
    ArmIdleTimer(OXP_IDLE_MS);
    return true;
  }
  if (oxp_processor_get_destroy(m_call)) {
    m_idleTimer.Stop();
    return false;
  }
  ArmIdleTimer(OXP_TERMINATED_IDLE_MS);
  return true;
}
