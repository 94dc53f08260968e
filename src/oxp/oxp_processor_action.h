// The scheduler action that drives one call: it runs one step of the call
// per cycle while frames are queued and sleeps otherwise, woken by a queued
// frame or by its idle timer, which never sleeps past the call's next
// deadline. It owns the call: deleting the action destroys the call.
//
// Thread rules: scheduler thread, except Wake and PostData, which any thread
// may call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "oxp/oxp_processor.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

class OXPProcessorAction : public FCAction, public IOXPCallDriver {
 public:
  // Takes over the call (which may be null) and links it to this action.
  OXPProcessorAction(const std::string& name, oxp_processor* call);
  ~OXPProcessorAction() override;
  // The action of a call that a frame from an unknown peer created, named
  // after its call number and registered suspended (the frame wakes it).
  // Fits the engine's new-call handler.
  static IOXPCallDriver* CreateForIncomingCall(oxp_processor* call, void* context);

  bool Run() override;
  // Clears the suspension so the call runs in the next cycle.
  void Wake() override { SetSuspended(false); }
  // Unlinks the call (the engine destroys it) and finishes.
  void AbandonCall() override;
  // Takes a data frame whose payload and length are filled in and wakes the
  // call; the next run numbers and sends it. Data links send from their own
  // threads, and only the scheduler thread may touch the call's sequence
  // numbers.
  void PostData(oxp_frame* frame);
  oxp_processor* GetCall() const { return m_call; }

 private:
  PDECLARE_NOTIFIER(OXPProcessorAction, OnIdleTimeout);
  void ArmIdleTimer(int64_t ms);
  void SendPostedData();

  oxp_processor* m_call;
  std::mutex m_postedMutex;
  oxp_frame_list m_posted;  // guarded by m_postedMutex
  // Set after a post: the call's runs skip the lock while nothing waits.
  std::atomic<bool> m_hasPosted{false};
  FCTimer m_idleTimer;
};
