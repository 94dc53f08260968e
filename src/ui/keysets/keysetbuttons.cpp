/*
 * Turns presses of talk and call keys into reports to the keyset list and the UI controller, and
 * shows the resulting state on the keys' LEDs. A key derives its keyset index from its event id
 * and sends that index with its reports. A talk press goes to the list through OnButtonActive; a
 * release goes through ReleaseTalk, where the list's answer decides whether the key goes on
 * talking. The LED variants extend the plain keys through virtual methods, and UI ticks do the
 * blinking from flags those methods leave behind. Keys that subscribe to events must be owned by a
 * shared_ptr before Enable, and Disable undoes the subscriptions.
 */
#include "ui/keysets/keysetbuttons.h"

#include <boost/assert.hpp>

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/keysetservices.h"

namespace {

// Knows the four keyset talk ids only. Another id asserts and, where asserts are compiled out,
// yields a placeholder string rather than null.
const char* TalkLedPath(int eventId) {
  switch (eventId) {
    case fcEventUI::dplTalk1:
      return GetGpoPath(GPO_LED_TALK_A);
    case fcEventUI::dplTalk2:
      return GetGpoPath(GPO_LED_TALK_B);
    case fcEventUI::dplTalk3:
      return GetGpoPath(GPO_LED_TALK_C);
    case fcEventUI::dplTalk4:
      return GetGpoPath(GPO_LED_TALK_D);
    default:
      BOOST_ASSERT_MSG(false, "talk key event id");
      return "???";
  }
}

// Accepts fewer ids than IndexOfCallId: a key on dplCall5 or above has an index but no LED path
// here.
const char* CallLedPath(int eventId) {
  switch (eventId) {
    case fcEventUI::dplCall1:
      return GetGpoPath(GPO_LED_CALL_A);
    case fcEventUI::dplCall2:
      return GetGpoPath(GPO_LED_CALL_B);
    case fcEventUI::dplCall3:
      return GetGpoPath(GPO_LED_CALL_C);
    case fcEventUI::dplCall4:
      return GetGpoPath(GPO_LED_CALL_D);
    default:
      BOOST_ASSERT_MSG(false, "call key event id");
      return "???";
  }
}

}  // namespace

// ---- Talk key -------------------------------------------------------------

CAppTalkButton::CAppTalkButton(IKeysetUI& controller, CKeysetList& list, int eventId)
    : CAppButton(controller, eventId), m_ui(controller), keysetList(list) {
  // The settings are read once, at construction. The tally flag can still change later through
  // SetInUseTallyEnabled; the latch time isn't touched again by this class.
  const int index = static_cast<int>(IndexOfTalkId(eventId));
  if (list.Settings().GetKeysetTalkBtnMode(index) == ZEL::LATCHING) SetLatchTime(kLatchTimeMs);
  inUseTallyEnabled = list.Settings().GetKeysetInUseTally(index);
}

CAppTalkButton::~CAppTalkButton() = default;

unsigned CAppTalkButton::IndexOfTalkId(int eventId) {
  switch (eventId) {
    case fcEventUI::dplTalk1:
      return 0;
    case fcEventUI::dplTalk2:
      return 1;
    case fcEventUI::dplTalk3:
      return 2;
    case fcEventUI::dplTalk4:
      return 3;
    default:
      BOOST_ASSERT_MSG(false, "talk key event id");
      return 0;
  }
}

// Worked out from the current event id at each call, so it follows SetEventId. The flippable
// variant overrides it to keep the keyset index steady while the id changes.
unsigned CAppTalkButton::GetIndex() const { return IndexOfTalkId(GetEventId()); }

// Static because the event manager calls a plain function with the subscriber as a void pointer.
// The flag keeps its value until the next event, and a release hands it to the list.
void CAppTalkButton::OnAnnouncementEvent(void* self, const fcEvent& event) {
  static_cast<CAppTalkButton*>(self)->announcementCompleted = event.GetData() != 0;
}

void CAppTalkButton::Enable() {
  // Keeps a repeated Enable from subscribing twice.
  if (IsEnabled()) return;
  CAppButton::Enable();
  // shared_from_this needs an existing shared_ptr owner, so Enable can't be called from a
  // constructor.
  fcEventManager::SubscribeUIEvent(fcEventUI::completedAnnc, &CAppTalkButton::OnAnnouncementEvent, shared_from_this());
}

void CAppTalkButton::Disable() {
  if (!IsEnabled()) return;
  fcEventManager::UnsubscribeUIEvent(fcEventUI::completedAnnc, &CAppTalkButton::OnAnnouncementEvent, this);
  CAppButton::Disable();
}

bool CAppTalkButton::IsBlocked() { return keysetList.IsKeySetTalkBusy(GetIndex()); }

// A disabled or unassigned key answers false without telling the list, so no latch is reported for
// it.
bool CAppTalkButton::ShouldDeactivate(bool latched) {
  if (!IsEnabled() || !assigned) return false;
  return keysetList.OnTalkLatch(GetIndex(), latched);
}

void CAppTalkButton::OnButtonActive() {
  if (!IsEnabled() || !assigned) return;
  // Set before the list is told, so that anything called back from OnTalkActive already finds the
  // key talking.
  talking = true;
  keysetList.OnTalkActive(GetIndex());
  ShowTalkLED(true);
}

void CAppTalkButton::OnButtonInactive() { ReleaseTalk(true); }

// The list's answer overwrites talking instead of merely clearing it: after a refused release the
// key counts as talking even if it didn't before, and its LED is left alone.
void CAppTalkButton::ReleaseTalk(bool updateLED) {
  if (!IsEnabled() || !assigned) return;
  // False while the channel is permanently latched: the key keeps talking.
  const bool released = keysetList.OnTalkInactive(talking, announcementCompleted, GetIndex());
  talking = !released;
  if (released && updateLED) ShowTalkLED(false);
}

void CAppTalkButton::ForceRelease(bool updateLED) {
  if (!IsEnabled() || !assigned) return;
  // Both states are cleared, so a later ForceActive(false) finds them equal and doesn't bring the
  // killed talk back. The latch is then dropped before the release is asked for.
  m_state = kInactive;
  savedState = kInactive;
  keysetList.OnTalkLatch(GetIndex(), false);
  ReleaseTalk(updateLED);
}

// Only stores a state decided elsewhere. Unlike OnButtonActive it reports nothing to the list, so
// a change coming from there isn't echoed as a key press.
void CAppTalkButton::SetTalkState(bool latched, bool nowTalking) {
  talking = nowTalking;
  m_state = nowTalking ? kActive : kInactive;
  m_notLatched = latched ? 0 : 1;
}

void CAppTalkButton::SetAssigned(bool a) {
  assigned = a;
  // Only a key that holds talk releases it: a release from an idle key
  // would end the talk of another keyset on the same conference.
  if (talking) talking = !keysetList.OnTalkInactive(talking, announcementCompleted, GetIndex());
  // Reset even when the list refused the release: a permanently latched key can be kInactive here
  // while talking stays true.
  m_state = kInactive;
  savedState = kInactive;
}

// Forces talk on and later restores what was there before. An idle key saves kInactive, becomes
// kActive and reports a press; switching off restores kInactive and releases. A key that was
// already active saves kActive, reports no second press, and goes on talking afterwards. Calls
// must come in on/off pairs, since a second "on" would save the forced state.
void CAppTalkButton::ForceActive(bool on) {
  if (on) {
    savedState = m_state;
    if (m_state == kInactive) {
      m_state = kActive;
      OnButtonActive();
    }
    return;
  }
  // Nothing to restore: the key was active before the force, or ForceRelease or SetAssigned has
  // meanwhile set both states to kInactive.
  if (m_state == savedState) return;
  m_state = savedState;
  if (m_state == kInactive) {
    OnButtonInactive();
  } else {
    // The key was active before the force and lost that state in between, for instance through
    // SetTalkState(false, false), so its talk is taken up again.
    OnButtonActive();
  }
}

// The plain key has no lamp; the calls from OnButtonActive and ReleaseTalk reach the LED variant
// through this virtual.
void CAppTalkButton::ShowTalkLED(bool) {}

void CAppTalkButton::SetInUse() { inUse = true; }
void CAppTalkButton::ClearInUse() { inUse = false; }
void CAppTalkButton::SetInUseTallyEnabled(bool enabled) { inUseTallyEnabled = enabled; }

// ---- Talk key with LED ----------------------------------------------------

CAppTalkButtonWithLED::CAppTalkButtonWithLED(IKeysetUI& controller, CKeysetList& list, int eventId, int ledEventId)
    : CAppTalkButton(controller, list, eventId) {
  m_led.SetFullLook(10, 0, 0);
  m_led.SetAltLook(1, 0, 0);
  m_led.SetFixedColours(true);
  // The LED's id is separate from the key's own event id, so a key can listen to one physical key
  // and light another.
  OpenLED(ledEventId);
}

void CAppTalkButtonWithLED::OpenLED(int ledEventId) { m_led.Open(TalkLedPath(ledEventId)); }

void CAppTalkButtonWithLED::OnTickEvent(void* self, const fcEvent& event) {
  static_cast<CAppTalkButtonWithLED*>(self)->OnTallyTick(event.GetData());
}

void CAppTalkButtonWithLED::Enable() {
  CAppTalkButton::Enable();
  // A flag of its own is needed, as the base Enable returns without a sign when the key is already
  // enabled.
  if (m_tickSubscribed) return;
  fcEventManager::SubscribeUIEvent(fcEventUI::ui250msTick, &CAppTalkButtonWithLED::OnTickEvent, shared_from_this());
  m_tickSubscribed = true;
}

void CAppTalkButtonWithLED::Disable() {
  if (m_tickSubscribed) {
    fcEventManager::UnsubscribeUIEvent(fcEventUI::ui250msTick, &CAppTalkButtonWithLED::OnTickEvent, this);
    m_tickSubscribed = false;
  }
  CAppTalkButton::Disable();
}

// Reads mode and brightness afresh, so calling it again from UpdateLED picks up changed settings.
void CAppTalkButtonWithLED::ApplyDarkWhenIdle() {
  const bool disabled =
      keysetList.Settings().GetKeysetTalkBtnMode(static_cast<int>(GetIndex())) == ZEL::LATCHING_DISABLED;
  m_led.SetDarkWhenIdle(disabled || m_ui.GetKeyBrightnessChoice() != 0);
}

void CAppTalkButtonWithLED::SetTalkState(bool latched, bool nowTalking) {
  CAppTalkButton::SetTalkState(latched, nowTalking);
  // Where talk isn't allowed the lamp keeps its look, but the hook below still runs.
  if (keysetList.IsTalkAllowed(GetIndex())) {
    if (nowTalking) {
      m_led.ShowActive();
    } else {
      m_led.ShowIdle();
    }
  }
  OnTalkLEDHook(nowTalking);
}

void CAppTalkButtonWithLED::SetAssigned(bool a) {
  CAppTalkButton::SetAssigned(a);
  ApplyDarkWhenIdle();
  const unsigned index = GetIndex();
  if (keysetList.IsTalkAllowed(index)) {
    // Asks the list rather than the key's own state, which the base call has just reset to
    // inactive.
    if (keysetList.IsPermanentlyLatched(index)) {
      m_led.ShowActive();
    } else {
      m_led.ShowIdle();
    }
  }
  OnTalkLEDHook(false);
}

void CAppTalkButtonWithLED::ShowTalkLED(bool on) {
  if (keysetList.IsTalkAllowed(GetIndex())) {
    if (on) {
      m_led.ShowActive();
    } else {
      m_led.ShowIdle();
    }
  }
  OnTalkLEDHook(on);
}

void CAppTalkButtonWithLED::SetInUse() {
  CAppTalkButton::SetInUse();
  // With the tally disabled, inUse is still recorded but nothing blinks. A pending restore is
  // dropped, or the next dim phase would draw the normal look instead.
  tallyBlinking = inUseTallyEnabled;
  tallyRestore = false;
}

void CAppTalkButtonWithLED::ClearInUse() {
  CAppTalkButton::ClearInUse();
  tallyBlinking = false;
  // The lamp isn't redrawn here; the next tick that gets through does it once.
  tallyRestore = true;
}

void CAppTalkButtonWithLED::SetInUseTallyEnabled(bool enabled) {
  CAppTalkButton::SetInUseTallyEnabled(enabled);
  // Since inUse is kept while the tally is disabled, enabling it in mid-use starts the blink
  // without another SetInUse.
  tallyBlinking = enabled && inUse;
  tallyRestore = tallyBlinking ? false : !talking;
}

void CAppTalkButtonWithLED::ShowKeyState() {
  if (keysetList.IsPermanentlyLatched(GetIndex()) || IsActive()) {
    m_led.ShowActive();
  } else {
    m_led.ShowIdle();
  }
}

void CAppTalkButtonWithLED::UpdateLED() {
  if (assigned) ApplyDarkWhenIdle();
  if (keysetList.IsTalkAllowed(GetIndex())) ShowKeyState();
  CAppButton::UpdateLED();
}

// Odd ticks show the bright look and even ones the dim look: while blinking, tick 5 is bright and
// tick 6 dim. After ClearInUse the next tick of either parity falls through to the last branch and
// redraws the key's state.
void CAppTalkButtonWithLED::OnTallyTick(int tickCount) {
  if (!tallyBlinking && !tallyRestore) return;
  if (!keysetList.IsTalkAllowed(GetIndex())) return;
  const int choice = m_ui.GetKeyBrightnessChoice();
  // Returning here leaves tallyRestore set, so the redraw is made up for on a tick after the
  // choice has changed.
  if (choice == 2 || choice == 3) return;
  if ((tickCount & 1) != 0 && tallyBlinking) {
    m_led.SetTalkingMark(talking);
    m_led.ShowTallyBright();
  } else if (!tallyRestore) {
    m_led.ShowTallyDim();
  } else {
    tallyRestore = false;
    if (IsActive()) {
      m_led.ShowActive();
    } else {
      m_led.ShowIdle();
    }
  }
}

// Each call toggles the flip, even for an unchanged id, so it must run exactly once per display
// flip. A key on dplTalk1 that moves to dplTalk2 becomes flipped, and GetIndex still gives 0;
// moving back clears the flip and gives 0 again.
void CFlippableAppTalkButton::SetEventId(int eventId) {
  IndexOfTalkId(eventId);  // only the talk ids
  flipped = !flipped;
  CAppTalkButtonWithLED::SetEventId(eventId);
  m_led.Close();
  OpenLED(eventId);
}

// Only the first two keys trade places; dplTalk3 and dplTalk4 keep their index whatever the flip.
unsigned CFlippableAppTalkButton::GetIndex() const {
  switch (GetEventId()) {
    case fcEventUI::dplTalk1:
      return flipped ? 1 : 0;
    case fcEventUI::dplTalk2:
      return flipped ? 0 : 1;
    default:
      return CAppTalkButtonWithLED::GetIndex();
  }
}

// ---- Call key -------------------------------------------------------------

CAppCallButton::CAppCallButton(IKeysetUI& controller, CKeysetList& list, int eventId)
    : CAppButton(controller, eventId), m_ui(controller), keysetList(list) {
  // The result is dropped: the call is there for its assert on a wrong id.
  IndexOfCallId(eventId);
}

CAppCallButton::~CAppCallButton() = default;

unsigned CAppCallButton::IndexOfCallId(int eventId) {
  switch (eventId) {
    case fcEventUI::dplCall1:
      return 0;
    case fcEventUI::dplCall2:
      return 1;
    case fcEventUI::dplCall3:
      return 2;
    case fcEventUI::dplCall4:
      return 3;
    default:
      break;
  }
  const bool extended = eventId >= fcEventUI::dplCall5 && eventId <= fcEventUI::dplCall40;
  BOOST_ASSERT_MSG(extended, "call key event id");
  // Relies on the extended ids being consecutive: dplCall5 gives 4 and dplCall7 gives 6.
  return extended ? static_cast<unsigned>(eventId - fcEventUI::dplCall5 + 4) : 0;
}

unsigned CAppCallButton::GetIndex() const { return IndexOfCallId(GetEventId()); }

void CAppCallButton::OnButtonActive() {
  if (!IsEnabled()) return;
  // A true answer diverts the key to the menu, and the press isn't passed to the list.
  if (m_ui.OnUserActivity()) {
    OnCallKeyInMenu(true);
    return;
  }
  if (!callEnabled) return;
  pressed = true;
  // While the keyset holds the call on, the signal is already out, so the press is only
  // remembered.
  if (!callHeld) SendCall(true);
}

void CAppCallButton::OnButtonInactive() {
  if (!IsEnabled()) return;
  if (m_ui.OnUserActivity()) {
    OnCallKeyInMenu(false);
    return;
  }
  if (!callEnabled) {
    // With call disabled, SendCall tells the controller only and leaves the list out.
    SendCall(false);
    return;
  }
  pressed = false;
  if (!callHeld) SendCall(false);
}

void CAppCallButton::SendCall(bool on) {
  const unsigned index = GetIndex();
  m_ui.OnCallKey(index, on);
  if (callEnabled) keysetList.OnCallKey(index, on);
}

void CAppCallButton::OnCallKeyInMenu(bool isPressed) {
  pressed = false;
  const unsigned index = GetIndex();
  m_ui.OnCallKey(index, isPressed);
  // Ends a call signal that began before the menu took the key over, unless the keyset itself
  // holds it on.
  if (!isPressed && !callHeld) keysetList.OnCallKey(index, false);
}

void CAppCallButton::SetCallHold(bool hold) {
  if (hold == callHeld) return;
  callHeld = hold;
  // Press and hold share one signal, which goes off when both have ended. If a hold starts during
  // a press, nothing is sent; the key's release then sends nothing either, and ending the hold
  // sends the "off".
  if (callEnabled && !pressed) SendCall(hold);
}

// ---- Call key with LED ----------------------------------------------------

CAppCallButtonWithLED::CAppCallButtonWithLED(IKeysetUI& controller, CKeysetList& list, int eventId, int ledEventId)
    : CAppCallButton(controller, list, eventId) {
  m_led.SetFullLook(14, 4, 0);
  m_led.SetAltLook(5, 1, 0);
  m_led.SetFixedColours(true);
  m_vibrator.Open();
  OpenLED(ledEventId);
  m_led.ShowIdle();
}

CAppCallButtonWithLED::~CAppCallButtonWithLED() = default;

void CAppCallButtonWithLED::OpenLED(int ledEventId) { m_led.Open(CallLedPath(ledEventId)); }

void CAppCallButtonWithLED::OnTickEvent(void* self, const fcEvent& event) {
  static_cast<CAppCallButtonWithLED*>(self)->OnBlinkTick(event.GetData());
}

void CAppCallButtonWithLED::Enable() {
  CAppCallButton::Enable();
  if (m_tickSubscribed) return;
  fcEventManager::SubscribeUIEvent(fcEventUI::ui500msTick, &CAppCallButtonWithLED::OnTickEvent, shared_from_this());
  m_tickSubscribed = true;
}

void CAppCallButtonWithLED::Disable() {
  if (m_tickSubscribed) {
    fcEventManager::UnsubscribeUIEvent(fcEventUI::ui500msTick, &CAppCallButtonWithLED::OnTickEvent, this);
    m_tickSubscribed = false;
  }
  CAppCallButton::Disable();
}

// Sets flags only; lamp and vibrator start on the next odd tick. The vibrate setting is read here,
// so a change counts from the next indication.
void CAppCallButtonWithLED::StartCallIndication() {
  callBlinking = true;
  callRestore = false;
  vibrate = hasVibrator && keysetList.Settings().IsVibrateOnCallEnabled();
}

void CAppCallButtonWithLED::StopCallIndication() {
  callBlinking = false;
  vibrate = false;
  // The lamp goes back to its normal state only if neither the key nor a hold keeps the call on.
  // The restoring tick also stops the vibrator.
  callRestore = pressed ? false : !callHeld;
}

void CAppCallButtonWithLED::SendCall(bool on) {
  CAppCallButton::SendCall(on);
  // Sending a call signal, on or off, also ends the blinking of an incoming call.
  callBlinking = false;
  m_vibrator.Off();
  OnCallLEDHook();
  if (keysetList.IsTalkAllowed(GetIndex())) {
    if (on) {
      m_led.ShowActive();
    } else {
      m_led.ShowIdle();
    }
  }
}

void CAppCallButtonWithLED::OnCallKeyInMenu(bool isPressed) {
  CAppCallButton::OnCallKeyInMenu(isPressed);
  if (isPressed) {
    m_led.ShowActive();
    return;
  }
  OnCallLEDHook();
  m_led.ShowIdle();
}

// Odd ticks light the lamp and run the vibrator, even ones stop both. Without vibration the even
// tick just shows idle and leaves the vibrator alone. A pending restore is served on either parity
// once blinking has ended, and clears its flag so that later ticks return at once.
void CAppCallButtonWithLED::OnBlinkTick(int tickCount) {
  if (!callBlinking && !callRestore) return;
  if (callBlinking && (tickCount & 1) != 0) {
    if (vibrate) m_vibrator.On();
    m_led.ShowActive();
  } else if (!vibrate && !callRestore) {
    m_led.ShowIdle();
  } else {
    m_vibrator.Off();
    if (!callRestore) {
      m_led.ShowIdle();
    } else {
      callRestore = false;
      if (IsActive()) {
        m_led.ShowActive();
      } else {
        m_led.ShowIdle();
      }
    }
  }
}

void CFlippableAppCallButton::SetEventId(int eventId) {
  // Checked with CallLedPath because IndexOfCallId would also accept the extended ids, which have
  // no LED to move to.
  CallLedPath(eventId);  // only the keyset call ids
  flipped = !flipped;
  CAppCallButtonWithLED::SetEventId(eventId);
  m_led.Close();
  OpenLED(eventId);
}

// Undoes the swap of the first two ids, as the talk key does: a flipped key on dplCall2 still
// reports index 0.
unsigned CFlippableAppCallButton::GetIndex() const {
  switch (GetEventId()) {
    case fcEventUI::dplCall1:
      return flipped ? 1 : 0;
    case fcEventUI::dplCall2:
      return flipped ? 0 : 1;
    default:
      return CAppCallButtonWithLED::GetIndex();
  }
}
