/*
 * Changes one listen level on key presses, held-key repeats, limit changes and direct sets.
 * Presses and repeats run through Step, the others through ProgramLevelSetValue; both clamp the
 * level and end in StoreShowSend, and both do nothing without a primary voice client. The repeat
 * is a small state machine over two held flags, a tick count and m_repeating, driven by a one-shot
 * timer that is armed again while a key is held. Dimming sends a lowered volume but leaves the
 * level itself alone.
 */
#include "ui/audio/programlevel.h"

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

const char kProgramlevelCategory[] = "ZEL-UI";

class FCProgramScrollTimer : public IProgramScrollTimer {
 public:
  FCProgramScrollTimer() : m_event(fcEventUI::timProgramLevelScroll), m_timer(0, m_event) {}
  // One-shot: the constructor's zero interval leaves the timer stopped in
  // one-shot mode, so SetInterval arms a single firing.
  void Arm(int milliseconds) override { m_timer.SetInterval(milliseconds); }
  void Stop() override { m_timer.Stop(); }
  bool IsArmed() const override { return m_timer.IsRunning(); }

 private:
  // Declared before m_timer, whose constructor takes it: members are built in declaration order.
  fcEventUI m_event;
  FCTimer m_timer;
};

// One class serves both keys: kEventId picks the key, the sign of kDirection picks Up or Down.
// Both callbacks check IsEnabled, so a disabled key no longer reaches the control.
template <int kEventId, int kDirection>
class ProgramLevelButton : public CAppButton {
 public:
  ProgramLevelButton(IKeyActivity& keys, CAppProgramLevelControl& control)
      : CAppButton(keys, kEventId), m_control(control) {}
  void OnButtonActive() override {
    if (!IsEnabled()) return;
    if (kDirection > 0) {
      m_control.Up();
    } else {
      m_control.Down();
    }
  }
  void OnButtonInactive() override {
    if (IsEnabled()) m_control.OnKeyReleased();
  }

 private:
  CAppProgramLevelControl& m_control;
};

}  // namespace

std::unique_ptr<IProgramScrollTimer> MakeProgramScrollTimer() { return std::make_unique<FCProgramScrollTimer>(); }

// Passes the timer's event on to OnScrollTimer. It is created in Start and destroyed in Stop.
class CAppProgramLevelControl::ScrollHandler {
 public:
  explicit ScrollHandler(CAppProgramLevelControl* control)
      : m_handler(this, fcEventUI::timProgramLevelScroll, &ScrollHandler::OnEvent), m_control(control) {}
  void OnEvent(const fcEventUI&) { m_control->OnScrollTimer(); }

 private:
  UIEventHandler<ScrollHandler, fcEventUI> m_handler;
  CAppProgramLevelControl* m_control;
};

CAppProgramLevelControl::CAppProgramLevelControl(IKeyActivity& keys, IProgramLevelDisplay& ui,
                                                 IProgramLevelSettings& settings, IProgramClientManager& clients,
                                                 std::unique_ptr<IProgramScrollTimer> timer)
    : m_keys(keys),
      m_ui(ui),
      m_settings(settings),
      m_clients(clients),
      m_timer(std::move(timer)),
      m_limiter(this, settings.GetProgramMinimumVolume(), settings.GetProgramMaximumVolume()) {}

CAppProgramLevelControl::~CAppProgramLevelControl() { Stop(); }

// Only stores the clients; they get the level with the next step, set or conference change.
void CAppProgramLevelControl::SetVoiceClients(KeysetVoiceClientPtr primary, KeysetVoiceClientPtr secondary) {
  m_primary = std::move(primary);
  m_secondary = std::move(secondary);
}

void CAppProgramLevelControl::Start() {
  // Loaded before the keys are enabled, so that the first press steps from the stored level and
  // not from 0.
  m_programLevelVal = m_settings.GetProgramLevel();
  m_upKey = std::make_shared<ProgramLevelButton<fcEventUI::dplProgramLevelUp, +1>>(m_keys, *this);
  m_downKey = std::make_shared<ProgramLevelButton<fcEventUI::dplProgramLevelDown, -1>>(m_keys, *this);
  m_upKey->Enable();
  m_downKey->Enable();
  m_scrollHandler = std::make_unique<ScrollHandler>(this);
}

// The destructor calls this too, possibly without a Start before it, hence the null checks on the
// keys.
void CAppProgramLevelControl::Stop() {
  if (m_upKey) m_upKey->Disable();
  if (m_downKey) m_downKey->Disable();
  m_scrollHandler.reset();
  if (m_timer) m_timer->Stop();
}

void CAppProgramLevelControl::Step(int delta) {
  if (!m_primary) return;
  // At a limit the press still stores, shows and sends: with a maximum of 20, a step up from 20
  // asks for 21 and stays at 20.
  m_programLevelVal = m_limiter.Limit(m_programLevelVal + delta);
  if (delta > 0) {
    FC_TRACE(FC_TRACE_PROTOCOL, kProgramlevelCategory,
             "CAppProgramLevelUpButton::Up() m_programLevelVal = " << m_programLevelVal);
  } else {
    FC_TRACE(FC_TRACE_PROTOCOL, kProgramlevelCategory,
             "CAppProgramLevelDownButton::Down() m_programLevelVal = " << m_programLevelVal);
  }
  StoreShowSend();
  if (delta > 0) {
    m_upHeld = true;
  } else {
    m_downHeld = true;
  }
  // Arms one firing. When the step came from OnScrollTimer, this is what keeps the repeat going.
  m_timer->Arm(kScrollIntervalMs);
}

void CAppProgramLevelControl::StoreShowSend() {
  m_settings.SetProgramLevel(m_programLevelVal);
  m_ui.ShowProgramLevel(m_programLevelVal);
  // The level is a table step; the clients get the percentage that belongs to it.
  SendVolume(m_programKey, static_cast<uint16_t>(CVolumeTables::GetPercentValue(m_programLevelVal)));
}

// An empty client is skipped. The key is a parameter because UnSetDimLevel names its own
// conference instead of using m_programKey.
void CAppProgramLevelControl::SendVolume(const Presence::ConferenceKey& key, uint16_t percent) {
  for (const auto& client : {m_primary, m_secondary}) {
    if (client) m_clients.SetConferenceVolume(client->GetConnectionId(), key, percent, true);
  }
}

// The first eight firings, 50 to 400 ms after the press, only show the level again and count. The
// eighth sets m_repeating, so the first repeated step comes with the ninth, at 450 ms.
void CAppProgramLevelControl::OnScrollTimer() {
  if (!m_repeating) {
    // A firing already queued when both keys came up must not bring the
    // level view back for another round.
    if (!m_upHeld && !m_downHeld) return;
    m_ui.ShowProgramLevel(m_programLevelVal);
    m_timer->Arm(kScrollIntervalMs);
  } else if (m_downHeld) {
    // Step arms the next firing itself, so the repeating branches have no Arm call.
    Down();
  } else if (m_upHeld) {
    Up();
  } else {
    ++m_tickCount;
    return;
  }
  if (++m_tickCount >= kTicksBeforeRepeat) m_repeating = true;
}

// Releasing either key ends the hold of both: if one of two held keys is let go, the repeat stops
// until a new press, which waits the full eight ticks again.
void CAppProgramLevelControl::OnKeyReleased() {
  m_upHeld = false;
  m_downHeld = false;
  m_tickCount = 0;
  m_repeating = false;
  if (m_timer->IsArmed()) m_timer->Stop();
}

// Here step is an absolute level, not a change as in Step.
void CAppProgramLevelControl::ProgramLevelSetValue(int step) {
  if (!m_primary) return;
  m_programLevelVal = m_limiter.Limit(step);
  FC_TRACE(FC_TRACE_PROTOCOL, kProgramlevelCategory,
           "CAppProgramLevelControl::ProgramLevelSetValue() m_programLevelVal = " << m_programLevelVal);
  StoreShowSend();
}

void CAppProgramLevelControl::SetProgramConference(const Presence::ConferenceKey& programKey) {
  m_programKey = programKey;
  SendVolume(m_programKey, static_cast<uint16_t>(CVolumeTables::GetPercentValue(m_programLevelVal)));
}

// m_programLevelVal is not touched, so UnSetDimLevel can bring the normal volume back from it.
void CAppProgramLevelControl::SetDimLevel(int attenuation, const Presence::ConferenceKey& key) {
  const auto percent = static_cast<uint16_t>(CVolumeTables::GetDimmedPercentValue(m_programLevelVal, attenuation));
  for (const auto& client : {m_primary, m_secondary}) {
    if (client) m_clients.SetDimLevel(client->GetConnectionId(), key, percent);
  }
}

void CAppProgramLevelControl::UnSetDimLevel(const Presence::ConferenceKey& key) {
  SendVolume(key, static_cast<uint16_t>(CVolumeTables::GetPercentValue(m_programLevelVal)));
}

void CAppProgramLevelControl::OnMinimumLimitChanged(int minimum) {
  m_settings.SetProgramMinimumVolume(minimum);
  // With the level at 5, a new minimum of 8 raises it to 8; a level of 10 stays as it is.
  if (minimum > m_programLevelVal) ProgramLevelSetValue(minimum);
}

void CAppProgramLevelControl::OnMaximumLimitChanged(int maximum) {
  m_settings.SetProgramMaximumVolume(maximum);
  if (maximum < m_programLevelVal) ProgramLevelSetValue(maximum);
}
