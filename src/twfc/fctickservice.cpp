/*
 * Drives four UI events from one timer: each event's own counter decides whether the next slower
 * one is posted too.
 */
#include "twfc/fctickservice.h"

#include <boost/assert.hpp>

#include "twfc/fceventmanager.h"

FCTickService::FCTickService() : m_timer(0) {}

FCTickService::~FCTickService() { m_timer.Stop(); }

void FCTickService::SetTickEvents(fcEventUI* event250ms, fcEventUI* event500ms, fcEventUI* event1000ms,
                                  fcEventUI* event2000ms) {
  my250msEvent = event250ms;
  my500msEvent = event500ms;
  my1000msEvent = event1000ms;
  my2000msEvent = event2000ms;
}

void FCTickService::Start() {
  BOOST_ASSERT(my250msEvent != NULL);
  BOOST_ASSERT(my500msEvent != NULL);
  BOOST_ASSERT(my1000msEvent != NULL);
  BOOST_ASSERT(my2000msEvent != NULL);
  m_timer.SetNotifier(PCREATE_NOTIFIER(OnTickTimeout250MS));
  // The timer stays one-shot, since SetInterval keeps the mode; OnTickTimeout250MS re-arms it.
  m_timer.SetInterval(kTickMs);
  m_timer.Restart();
}

void FCTickService::Stop() { m_timer.Stop(); }

bool FCTickService::PostTick(fcEventUI* event) {
  // Counts before cloning, so the posted clone carries the new value.
  event->SetData(event->GetData() + 1);
  fcEventManager::PostEvent(event->Clone(), true);
  return event->GetData() % 2 == 0;
}

void FCTickService::OnTickTimeout250MS(PObject&, intptr_t) {
  // An odd counter ends the chain. From zero, tick 2 reaches the 500 ms event, tick 4 the 1000 ms
  // one and tick 8 the 2000 ms one.
  if (PostTick(my250msEvent) && PostTick(my500msEvent) && PostTick(my1000msEvent)) PostTick(my2000msEvent);
  m_timer.Restart();
}
