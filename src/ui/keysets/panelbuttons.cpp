/*
 * Drives three front-panel controls. A menu press asks the UI to toggle the menu and may start a
 * timer, whose event goes back to the UI as the hidden-menu request; a release stops the timer.
 * The mic-on control folds key presses, talk state and outside requests into one flag word, from
 * which UpdateMedia pauses or resumes two voice clients. The all-talk facade passes straight
 * through to the role settings.
 */
#include "ui/keysets/panelbuttons.h"

#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetservices.h"

// ---- Menu key -------------------------------------------------------------

CAppMenuButton::Facade::Facade(IMenuKeyUI& ui) : m_key(std::make_shared<CAppMenuButton>(this, ui)) { m_key->Enable(); }

CAppMenuButton::Facade::~Facade() {
  // The key is shared and may outlive this facade, so its subscriptions and timer are ended first
  // and its back pointer is then cleared.
  m_key->Disable();
  m_key->facade = nullptr;
}

void CAppMenuButton::Facade::UpdateLED() { m_key->UpdateLED(); }

void CAppMenuButton::Facade::OnMenuEnter() {
  m_key->m_state = kActive;
  m_key->m_led.ShowIdle();
}

void CAppMenuButton::Facade::OnMenuExit() {
  m_key->m_state = kInactive;
  m_key->m_led.ShowIdle();
}

CAppMenuButton::CAppMenuButton(Facade* owner, IMenuKeyUI& ui)
    : CAppButton(ui, fcEventUI::dplMenu), facade(owner), m_ui(ui), hiddenMenuTimer(m_hiddenMenuEvent) {
  // No colour: the menu key stays dark.
  m_led.SetDarkWhenIdle(true);
  m_led.Open(GetGpoPath(GPO_LED_MENU));
}

CAppMenuButton::~CAppMenuButton() { hiddenMenuTimer.Stop(); }

void CAppMenuButton::OnMenuInactivity(void* self, const fcEvent&) {
  FC_TRACE(FC_TRACE_LIFE, "Collections", "OnMenuInactivityTimeout");
  static_cast<CAppMenuButton*>(self)->m_ui.ReturnToNormalMode();
}

void CAppMenuButton::OnHiddenMenuDelayEvent(void* self, const fcEvent&) {
  static_cast<CAppMenuButton*>(self)->m_ui.OnHiddenMenuDelay();
}

void CAppMenuButton::Enable() {
  CAppButton::Enable();
  if (m_subscribed) return;
  // shared_from_this needs a key already owned by a shared_ptr, so Enable is called after
  // construction and not from the key's constructor.
  fcEventManager::SubscribeUIEvent(fcEventUI::timMenuInactivity, &CAppMenuButton::OnMenuInactivity, shared_from_this());
  fcEventManager::SubscribeUIEvent(fcEventUI::timHiddenMenuDelay, &CAppMenuButton::OnHiddenMenuDelayEvent,
                                   shared_from_this());
  hiddenMenuTimer.SetInterval(kHiddenMenuDelayMs);
  hiddenMenuTimer.Stop();
  m_subscribed = true;
}

void CAppMenuButton::Disable() {
  if (m_subscribed) {
    fcEventManager::UnsubscribeUIEvent(fcEventUI::timMenuInactivity, &CAppMenuButton::OnMenuInactivity, this);
    fcEventManager::UnsubscribeUIEvent(fcEventUI::timHiddenMenuDelay, &CAppMenuButton::OnHiddenMenuDelayEvent, this);
    hiddenMenuTimer.Stop();
    m_subscribed = false;
  }
  CAppButton::Disable();
}

void CAppMenuButton::OnButtonActive() {
  if (!IsEnabled()) return;
  // The 5000 ms count starts only when the toggle returns true; an earlier release stops it in
  // OnButtonInactive.
  if (m_ui.MenuButtonToggle()) hiddenMenuTimer.Restart();
}

void CAppMenuButton::OnButtonInactive() {
  if (!IsEnabled()) return;
  hiddenMenuTimer.Stop();
}

void CAppMenuButton::UpdateLED() { m_led.ShowIdle(); }

// ---- Mic-on control -------------------------------------------------------

CAppVirtualMicOnButton::CAppVirtualMicOnButton(IKeyActivity& ui) : CAppButton(ui, fcEventUI::dplMicOn) {
  SetLatchTime(kLatchTimeMs);
}

void CAppVirtualMicOnButton::Enable() {
  CAppButton::Enable();
  // Flags may have changed while the key was disabled, when UpdateMedia returns at once; this
  // applies them.
  UpdateMedia();
}

void CAppVirtualMicOnButton::OnButtonActive() {
  if (!IsEnabled()) return;
  // A toggle, so a press and its release cancel out: with kOn already set by talk, the press
  // clears it and the release sets it again.
  flags ^= kOn;
  UpdateMedia();
}

void CAppVirtualMicOnButton::OnButtonInactive() {
  if (!IsEnabled()) return;
  flags ^= kOn;
  UpdateMedia();
}

void CAppVirtualMicOnButton::SetVoiceClients(std::shared_ptr<IMicOnVoiceClient> primary,
                                             std::shared_ptr<IMicOnVoiceClient> secondary) {
  primaryClient = std::move(primary);
  secondaryClient = std::move(secondary);
  OnTalkStateChanged();
}

// Audio resumes when kMediaControl4 is set together with kOn or kMediaControl3, and pauses
// otherwise: flags 17 (kOn and kMediaControl4) resume, flags 1 or 16 pause. Only clients that are
// talking are resumed and only clients that are not are paused, so losing a flag does not cut a
// talk in progress.
void CAppVirtualMicOnButton::UpdateMedia() {
  if (!IsEnabled()) return;
  const bool micOn = (flags & (kOn | kMediaControl3)) != 0;
  const bool mediaControl = (flags & kMediaControl4) != 0;
  if (micOn && (flags & ~kMediaControl3) != 0 && mediaControl) {
    for (const auto& client : {primaryClient, secondaryClient}) {
      if (client && client->IsTalkingInAnyConference()) client->ResumeOutgoingMedia();
    }
    return;
  }
  if (micOn && mediaControl) return;
  for (const auto& client : {primaryClient, secondaryClient}) {
    if (client && !client->IsTalkingInAnyConference()) client->PauseOutgoingMedia();
  }
}

// kTalking marks the edge: kOn changes here only when talk starts or ends, so a key press in
// between keeps its effect. From flags 16, talk gives 19 and its end 16 again; with kForced, 21
// becomes 23 and then 21, keeping kOn.
void CAppVirtualMicOnButton::OnTalkStateChanged() {
  if (IsEnabled() && primaryClient) {
    const bool someoneTalks =
        primaryClient->IsTalkingInAnyConference() || (secondaryClient && secondaryClient->IsTalkingInAnyConference());
    if (!someoneTalks) {
      if ((flags & kTalking) != 0) flags &= (flags & kForced) != 0 ? ~kTalking : ~(kOn | kTalking);
    } else if ((flags & kTalking) == 0) {
      flags |= kOn | kTalking;
    }
  }
  UpdateMedia();
}

void CAppVirtualMicOnButton::SetOn() {
  flags |= kOn | kForced;
  UpdateMedia();
}

void CAppVirtualMicOnButton::SetOff() {
  flags &= ~kForced;
  if (IsEnabled() && primaryClient && !primaryClient->IsTalkingInAnyConference()) flags &= ~(kOn | kTalking);
  UpdateMedia();
}

void CAppVirtualMicOnButton::SetBit3() {
  // Counts as mic on in UpdateMedia without touching kOn, so key presses and talk changes do not
  // undo it.
  flags |= kMediaControl3;
  UpdateMedia();
}

void CAppVirtualMicOnButton::ClearBit3() {
  flags &= ~kMediaControl3;
  UpdateMedia();
}

void CAppVirtualMicOnButton::SetBit4() {
  flags |= kMediaControl4;
  UpdateMedia();
}

void CAppVirtualMicOnButton::ClearBit4() {
  flags &= ~kMediaControl4;
  UpdateMedia();
}

// ---- All-talk setting -----------------------------------------------------

void CAppAllTalkButton::Facade::SetAllTalkOnAllChannels(bool all) {
  FC_TRACE(FC_TRACE_DETAIL, "Collections", "CAppAllTalkButton::Facade::SetAllTalkOnAllChannels " << all);
  m_settings.SetAllTalkBtnModeAll(all);
}

bool CAppAllTalkButton::Facade::GetAllTalkOnAllChannels() const { return m_settings.IsAllTalkBtnModeAll(); }
