/*
 * Turns the UI events of one key and its opto inputs into activation and deactivation calls on a
 * subclass. Enable subscribes Invoke, which hands each UI event to OnKeyEvent; there the sources
 * are merged into one level, repeats are dropped, and the latch rules decide whether a release
 * ends the activation. The latch timer is just a stored deadline that is compared with the clock
 * when an event arrives.
 */
#include "ui/keysets/buttons.h"

#include "platform/clock.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetservices.h"

namespace {

constexpr int kKindPress = 1;
constexpr int kKindRelease = 2;
constexpr int kOptoButtonKind = 4;
// Opto input n holds bit n + 1 of the 32-bit source mask.
constexpr int kMaxOptoIndex = 30;

int64_t NowUs() { return platform::GetClock().NowMicros(); }

}  // namespace

CAppButton::CAppButton(IKeyActivity& controller, int eventId) : ui(controller), m_eventId(eventId) {}

CAppButton::~CAppButton() = default;

void CAppButton::Invoke(void* subscriber, const fcEvent& event) {
  // The cast below is valid only for UI events, so other classes are dropped first.
  if (event.GetEventClass() != fcEvent::CLASS_UI) return;
  static_cast<CAppButton*>(subscriber)->OnKeyEvent(static_cast<const fcEventUI&>(event));
}

void CAppButton::Enable() {
  // A second subscription would run the state machine twice per event.
  if (m_enabled.exchange(true)) return;
  fcEventManager::SubscribeUIEvent(m_eventId, &CAppButton::Invoke, shared_from_this());
}

void CAppButton::Disable() {
  if (!m_enabled.exchange(false)) return;
  fcEventManager::UnsubscribeUIEvent(m_eventId, &CAppButton::Invoke, this);
}

bool CAppButton::ShouldDeactivate(bool) { return true; }
bool CAppButton::IsBlocked() { return false; }
bool CAppButton::IsSuppressed() { return false; }

// With kLevelNone as the last level, the next press or release counts as a change whichever it is.
void CAppButton::ResetState() {
  m_lastLevel = kLevelNone;
  m_sources = 0;
  m_state = kInactive;
  m_notLatched = 1;
  StopLatchTimer();
}

void CAppButton::OnButtonEvent() {
  if (m_state == kActive) {
    OnButtonActive();
  } else if (m_state == kInactive) {
    OnButtonInactive();
  } else {
    FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "CAppButton::OnButtonEvent: Unknown state");
  }
}

void CAppButton::ForceRefresh() { m_forceRefresh = true; }

void CAppButton::UpdateLED() {
  // The LED's own lit state decides here, not m_state.
  if (m_led.IsLit()) {
    m_led.ShowActive();
  } else {
    m_led.ShowIdle();
  }
}

void CAppButton::SetEventId(int eventId) {
  if (eventId == m_eventId) return;
  // Re-subscribing keeps the key's life tied to its subscription, so a
  // disabled key only changes the id it will listen to.
  if (m_enabled) fcEventManager::UnsubscribeUIEvent(m_eventId, &CAppButton::Invoke, this);
  m_eventId = eventId;
  if (m_enabled) fcEventManager::SubscribeUIEvent(m_eventId, &CAppButton::Invoke, shared_from_this());
}

void CAppButton::SetLatchTime(int32_t milliseconds) {
  m_latchTimeMs = milliseconds;
  m_latching = true;
  m_latchTimerEnabled = milliseconds != 0;
}

bool CAppButton::IsLatchTimerRunning() const { return m_latchDeadlineUs != 0 && NowUs() < m_latchDeadlineUs; }

// The time is widened to 64 bits before the multiplication, so long latch times do not overflow;
// 250 ms adds 250000 microseconds.
void CAppButton::StartLatchTimer() {
  // A deadline of 0 means stopped; a clock at 0 with a 0 ms time cannot
  // arise because a 0 ms latch time disables the timer.
  m_latchDeadlineUs = NowUs() + static_cast<int64_t>(m_latchTimeMs) * 1000;
  if (m_latchDeadlineUs == 0) m_latchDeadlineUs = 1;
}

void CAppButton::OnKeyEvent(const fcEventUI& event) {
  if (IsBlocked() || IsSuppressed()) return;

  switch (event.GetData2()) {
    case kKindPress:
      m_sources |= 1u;
      break;
    case kKindRelease:
      m_sources &= ~1u;
      break;
    case kOptoButtonKind: {
      const int value = event.GetData();
      // The second byte is the input and the low byte its level: 0x0300 is input 3 at level 0,
      // which sets bit 4. Input 30 uses bit 31, the last one; a higher input would shift past the
      // word.
      const int opto = (value >> 8) & 0xff;
      const int inputLevel = value & 0xff;
      if (opto > kMaxOptoIndex) {
        FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "CAppButton::OnKeyEvent: opto input " << opto << " out of range, ignored");
        break;
      }
      const uint32_t bit = 1u << (opto + 1);
      if (inputLevel == 0) {
        m_sources |= bit;  // the input is active low
      } else {
        m_sources &= ~bit;
      }
      break;
    }
    default:
      break;
  }

  // One source is enough to hold the key pressed, so it counts as released only when the key and
  // all its opto inputs are off.
  const int level = m_sources != 0 ? kLevelPressed : kLevelReleased;
  if (!m_forceRefresh && level == m_lastLevel) return;
  m_lastLevel = level;

  if (m_latching) {
    if (m_state == kActive) {
      // A latched key ignores the press that will unlatch it.
      if (level == kLevelPressed) return;
      // With 250 ms, a release at 100 ms finds the timer running and latches: m_state stays
      // active. A release at 400 ms falls through and deactivates. After a latch the timer is
      // stopped and m_notLatched is 0, so the next release falls through too, also in toggle mode.
      if ((!m_latchTimerEnabled && m_notLatched == 1) || IsLatchTimerRunning()) {
        m_notLatched = 0;
        StopLatchTimer();
        ShouldDeactivate(true);
        ui.WakeUp(false);
        return;
      }
    } else if (level == kLevelPressed && m_latchTimerEnabled) {
      StartLatchTimer();
    }
  }

  ui.WakeUp(IsLatchTimerRunning());

  if (level == kLevelReleased) {
    if (m_state == kActive) {
      // The state is already inactive when the subclass is asked; a false answer holds back only
      // OnButtonInactive.
      m_state = kInactive;
      m_notLatched = 1;
      if (ShouldDeactivate(false)) OnButtonInactive();
    }
  } else if (m_state == kInactive) {
    m_state = kActive;
    OnButtonActive();
  }
}
