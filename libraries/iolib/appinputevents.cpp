/*
 * Turns front-panel inputs into urgent UI events through one process-wide handler, which
 * StartInputEvents hands to the input thread.
 */
#include "iolib/appinputevents.h"

#include <boost/assert.hpp>

#include "twfc/fceventmanager.h"

fcEventUI* NewInputUIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) {
  BOOST_ASSERT(id >= 0 && id <= kMaxInputEventId);
  const int32_t word = kind >= 1 && kind <= 7 ? static_cast<int32_t>(kind) : 0;
  // A press of input 2 becomes event 61 + 2 = 63 with value 0 and second word 1.
  return new fcEventUI(kFirstInputUiEventId + id, value, word);
}

void CGPIHandler::OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) {
  fcEventManager::PostEvent(NewInputUIEvent(id, value, kind), true);
}

CGPIHandler& CGPIHandler::Instance() {
  // Never destroyed: the detached input thread may still call it at exit.
  static CGPIHandler* handler = new CGPIHandler;
  return *handler;
}

void StartInputEvents() { StartEventThread(&CGPIHandler::Instance()); }

void InitGPIOInputs() {}
