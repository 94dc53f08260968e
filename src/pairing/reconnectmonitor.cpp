/*
 * Tells a disconnect that pairing itself causes from a real loss, and brings the keysets in line
 * with each change. A bind notes whether a connection exists that will be dropped; the next
 * disconnect, connect or interface status uses up that note. The two flags are the shared state,
 * and the static Invoke functions lead the subscribed events to the handlers.
 */
#include "pairing/reconnectmonitor.h"

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "Reconnect";
}

CReconnectMonitor::CReconnectMonitor(Services services) : m_services(std::move(services)) {}

CReconnectMonitor::~CReconnectMonitor() = default;

void CReconnectMonitor::OnConnected() {
  m_connected.store(true);
  // Reading and clearing are one step. A note left standing would make the next real loss look
  // expected.
  if (m_disconnectExpected.exchange(false)) {
    FC_TRACE(FC_TRACE_BANNER, kCategory,
             "CReconnectMonitor::OnConnected: A disconnect was expected but it never occured");
  }
  if (m_services.showConnectionStatus) m_services.showConnectionStatus(true);
  // The event goes to exactly one of the two posting paths; nothing here deletes it.
  fcEvent* stacking = new fcEventUI(fcEventUI::uiRsStackingChanged, 0);
  if (m_services.postEvent) {
    m_services.postEvent(stacking);
  } else {
    fcPostEvent(stacking);
  }
}

bool CReconnectMonitor::OnDisconnected() {
  m_connected.store(false);
  const bool expected = m_disconnectExpected.exchange(false);
  if (expected) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "CReconnectMonitor::OnDisconnected: Ignore disconnect caused by reconnection.");
  }
  // Keysets and indicator are updated for an expected disconnect too; only the return value
  // differs.
  m_services.keysets.OnConnectionDestroyed();
  if (m_services.showConnectionStatus) m_services.showConnectionStatus(false);
  return !expected;
}

void CReconnectMonitor::OnBindToStationInProgress() {
  // Copies the state instead of setting true: while connected, the next OnDisconnected returns
  // false; while not connected, no disconnect is due and an older note is cleared.
  m_disconnectExpected.store(m_connected.load());
  m_services.keysets.ResetKeysetConferences();
}

void CReconnectMonitor::OnNetworkInterfaceStatusChanged(int status) {
  // Cleared ahead of the switch, so even an unknown status ends the wait for an expected
  // disconnect.
  m_disconnectExpected.store(false);
  switch (status) {
    case 0:
      // Does not wait for OnDisconnected, so a bind that follows expects no disconnect.
      m_connected.store(false);
      m_services.keysets.OnConnectionDestroyed();
      break;
    case 1:
      m_services.keysets.ResetKeysetConferences();
      break;
    case 2:
    case 3:
      // Without a mainStationConfigured callback a main station counts as configured, and the
      // keysets are reset rather than unbound.
      if (m_services.mainStationConfigured && !m_services.mainStationConfigured()) {
        m_services.keysets.OnConnectionDestroyed();
      } else {
        m_services.keysets.ResetKeysetConferences();
      }
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CReconnectMonitor::OnNetworkInterfaceStatusChanged: unknown value " << status);
      break;
  }
}

void CReconnectMonitor::InvokeBind(void* self, const fcEvent&) {
  static_cast<CReconnectMonitor*>(self)->OnBindToStationInProgress();
}

void CReconnectMonitor::InvokeInterface(void* self, const fcEvent& event) {
  static_cast<CReconnectMonitor*>(self)->OnNetworkInterfaceStatusChanged(event.GetData());
}

void CReconnectMonitor::Subscribe() {
  if (m_subscribed) return;
  // The monitor must already be owned by a shared_ptr, so this cannot be called from its
  // constructor.
  std::shared_ptr<CReconnectMonitor> self = shared_from_this();
  fcEventManager::SubscribeUIEvent(fcEventUI::uiBindToStationInProgress, &CReconnectMonitor::InvokeBind, self);
  fcEventManager::SubscribeUIEvent(fcEventUI::uiNetworkInterfaceStatusChanged, &CReconnectMonitor::InvokeInterface,
                                   self);
  m_subscribed = true;
}

void CReconnectMonitor::Unsubscribe() {
  if (!m_subscribed) return;
  // Names the same event, function and object as Subscribe, so a change to one must be made in
  // both.
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiBindToStationInProgress, &CReconnectMonitor::InvokeBind, this);
  fcEventManager::UnsubscribeUIEvent(fcEventUI::uiNetworkInterfaceStatusChanged, &CReconnectMonitor::InvokeInterface,
                                     this);
  m_subscribed = false;
}
