/*
 * Adds turns to the push button of CAppButton: the push runs through the base's key state machine,
 * while turns arrive on a second event id and go straight to OnEncoderEvent. The two subscriptions
 * are kept separately, with m_rotationSubscribed guarding the second.
 */
#include "ui/keysets/encoder.h"

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetservices.h"

CAppEncoder::CAppEncoder(IKeyActivity& controller, int pushEventId, int rotationEventId)
    : CAppButton(controller, pushEventId), m_rotationEventId(rotationEventId) {}

CAppEncoder::~CAppEncoder() = default;

// Turns bypass OnKeyEvent, so IsBlocked and IsSuppressed are not consulted here.
void CAppEncoder::InvokeRotation(void* subscriber, const fcEvent& event) {
  if (event.GetEventClass() != fcEvent::CLASS_UI) return;
  CAppEncoder* encoder = static_cast<CAppEncoder*>(subscriber);
  // A turn is user activity: it leaves the screen saver or a dimmed display.
  encoder->ui.WakeUp(false);
  encoder->OnEncoderEvent(static_cast<int>(static_cast<const fcEventUI&>(event).GetData()));
}

void CAppEncoder::Enable() {
  CAppButton::Enable();
  // Keeps a repeated Enable from subscribing twice, which would count each turn double.
  if (m_rotationSubscribed) return;
  fcEventManager::SubscribeUIEvent(m_rotationEventId, &CAppEncoder::InvokeRotation, shared_from_this());
  m_rotationSubscribed = true;
}

void CAppEncoder::Disable() {
  if (m_rotationSubscribed) {
    fcEventManager::UnsubscribeUIEvent(m_rotationEventId, &CAppEncoder::InvokeRotation, this);
    m_rotationSubscribed = false;
  }
  CAppButton::Disable();
}

// The base only traces the call and leaves m_level as it is.
void CAppEncoder::SetDimLevel(int attenuation, const Presence::ConferenceKey& key) {
  FC_TRACE(FC_TRACE_DETAIL, "ZEL-UI", "CAppEncoder::SetDimLevel:" << attenuation << " " << key.GetId());
}

void CAppEncoder::UnSetDimLevel(const Presence::ConferenceKey& key) {
  FC_TRACE(FC_TRACE_DETAIL, "ZEL-UI", "CAppEncoder_UnSetDimLevel " << key.GetId());
}

void CAppEncoder::SetEventIds(int pushEventId, int rotationEventId) {
  if (rotationEventId != m_rotationEventId) {
    if (m_rotationSubscribed) {
      // Unsubscribing needs the old id, so it comes before the new one is stored.
      fcEventManager::UnsubscribeUIEvent(m_rotationEventId, &CAppEncoder::InvokeRotation, this);
    }
    m_rotationEventId = rotationEventId;
    // A disabled encoder only records the id; Enable subscribes it there.
    if (m_rotationSubscribed) {
      fcEventManager::SubscribeUIEvent(m_rotationEventId, &CAppEncoder::InvokeRotation, shared_from_this());
    }
  }
  SetEventId(pushEventId);
}

// Relies on consecutive rotation ids: dplEnc1 + 2 gives 2. An id below dplEnc1 would wrap to a
// very large index.
unsigned CAppEncoder::GetIndex() const { return static_cast<unsigned>(m_rotationEventId - fcEventUI::dplEnc1); }
