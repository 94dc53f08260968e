/*
 * Turns changes of the panel's opto inputs into key events and announces relay setting changes,
 * once for a whole postponed block. Init builds the handler and subscribes it; an opto event then
 * arrives through Invoke at OnOptoEvent, which caches the value, looks up the input's action codes
 * and posts one event for each code that maps to a key. The static CRelays methods share two
 * file-level flags, so postpone and didPostpone calls must come in strict pairs.
 */
#include "ui/keysets/optosrelays.h"

#include <boost/assert.hpp>

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {

constexpr int kOptoEventKind = 4;

void PostToManager(int id, int value, int kind) { fcPostEvent(new fcEventUI(id, value, kind)); }

// Both only on the UI thread and the role update it runs.
bool isInPostPoneBlock = false;
bool updatePostponed = false;
OptosRelaysIO::EventPoster relayPoster;

}  // namespace

int OptoActionEventId(int actionCode) {
  switch (actionCode) {
    case ZEL::GPIO_CALL1:
      return fcEventUI::dplCall1;
    case ZEL::GPIO_TALK1:
      return fcEventUI::dplTalk1;
    case ZEL::GPIO_CALL2:
      return fcEventUI::dplCall2;
    case ZEL::GPIO_TALK2:
      return fcEventUI::dplTalk2;
    case ZEL::GPIO_CALL3:
      return fcEventUI::dplCall3;
    case ZEL::GPIO_TALK3:
      return fcEventUI::dplTalk3;
    case ZEL::GPIO_CALL4:
      return fcEventUI::dplCall4;
    case ZEL::GPIO_TALK4:
      return fcEventUI::dplTalk4;
    case ZEL::GPIO_MIC:
      return fcEventUI::dplMicOn;
    case ZEL::GPIO_HSET:
      return fcEventUI::dplHSSelectInput;
    default:
      return fcEventUI::dplInvalidType;
  }
}

// Each input starts at 1, inactive, so CacheRead has a value for it before its first event.
OptosRelaysIO::OptoHandler::OptoHandler(int optoCount, ActionSource actions, EventPoster post)
    : m_optoCount(optoCount), m_actions(std::move(actions)), m_post(std::move(post)), m_values(optoCount, 1) {}

void OptosRelaysIO::OptoHandler::CacheWrite(int index, int value) {
  BOOST_ASSERT_MSG(index >= 0 && index < m_optoCount, "optoIndex < N");
  ZelLockGuard lock(m_mutex);
  m_values[index] = value;
}

std::vector<int> OptosRelaysIO::OptoHandler::CacheRead() const {
  ZelLockGuard lock(m_mutex);
  return m_values;
}

void OptosRelaysIO::OptoHandler::OnOptoEvent(const fcEventUI& event) {
  const int n = event.getKey() - fcEventUI::dplOpto1;
  BOOST_ASSERT_MSG(n >= 0 && n < kMaxOptos, "false");
  // The value is stored before the key events go out, so a reader reacting to them sees the new
  // state. The cache lock is already released when posting starts.
  CacheWrite(n, event.GetData());
  std::vector<int> ids;
  if (n < m_optoCount && m_actions) {
    for (ZEL::gpio_state code : m_actions(n)) ids.push_back(OptoActionEventId(code));
  }
  FC_TRACE(FC_TRACE_PROTOCOL, "ZELApp",
           "OptosRelaysIO::OnOptoEvent " << event.getKey() << " event subclass=" << event.GetData2()
                                         << " val=" << event.GetData());
  // The input index is packed above the value, from bit 8 up: value 1 on index 2 gives 1 | 512 =
  // 513. The two stay separable only while the value fits in 8 bits.
  const int value = event.GetData() | (n << 8);
  for (int id : ids) {
    if (id != fcEventUI::dplInvalidType) m_post(id, value, kOptoEventKind);
  }
}

OptosRelaysIO::~OptosRelaysIO() {
  // Unsubscribing uses the same id, callback and handler as Init did. Without an Init the list is
  // empty, so the null handler is not passed on.
  for (int id : m_subscribed) fcEventManager::UnsubscribeUIEvent(id, &OptosRelaysIO::Invoke, m_handler.get());
}

void OptosRelaysIO::Invoke(void* subscriber, const fcEvent& event) {
  static_cast<OptoHandler*>(subscriber)->OnOptoEvent(static_cast<const fcEventUI&>(event));
}

void OptosRelaysIO::Init(ActionSource actions, EventPoster post) {
  if (!post) post = PostToManager;
  m_handler = std::make_shared<OptoHandler>(m_optoCount, std::move(actions), std::move(post));
  const int count = m_optoCount < kMaxOptos ? m_optoCount : kMaxOptos;
  for (int n = 0; n < count; ++n) {
    const int id = fcEventUI::dplOpto1 + n;
    // Only accepted ids are recorded, so the destructor undoes just those.
    if (fcEventManager::SubscribeUIEvent(id, &OptosRelaysIO::Invoke, m_handler)) m_subscribed.push_back(id);
  }
  CRelays::SendGPO_UpdateEvent();
}

void CRelays::SendGPO_UpdateEvent() {
  if (isInPostPoneBlock) {
    // However many requests arrive inside the block, they collapse into this one flag.
    updatePostponed = true;
    return;
  }
  if (relayPoster) {
    relayPoster(fcEventUI::gpioConfigEvent, 0, 0);
  } else {
    PostToManager(fcEventUI::gpioConfigEvent, 0, 0);
  }
}

void CRelays::postponeGPO_UpdateEvent() {
  BOOST_ASSERT_MSG(isInPostPoneBlock == false, "isInPostPoneBlock == false");
  isInPostPoneBlock = true;
}

bool CRelays::didPostponeGPO_UpdateEvent() {
  BOOST_ASSERT_MSG(isInPostPoneBlock == true, "isInPostPoneBlock == true");
  // The block must be closed before the caller acts on the result, or its SendGPO_UpdateEvent
  // would only set the flag again.
  isInPostPoneBlock = false;
  const bool postponed = updatePostponed;
  updatePostponed = false;
  return postponed;
}

void CRelays::SetPosterForTests(OptosRelaysIO::EventPoster post) { relayPoster = std::move(post); }
