// The base of every front-panel key handler (talk, call, menu, mic-on,
// option and program-level keys, encoder push keys). A button listens to one
// UI event id, merges the key itself and any opto inputs assigned to it into
// one pressed/released level, runs the press/release state machine with
// optional latching, reports key activity to the UI controller and owns the
// key's RGB LED. Subclasses say what activation and deactivation mean.
//
// Gestures with latching on and a latch time T: a press released within T
// latches the key (it stays active); a press held longer is momentary; a
// latched key ignores the next press and deactivates on its release. With a
// latch time of 0 (toggle) the first release latches and the second
// unlatches.
// Thread rules: UI dispatcher thread only, but for Enable and Disable, which
// the application's start and stop also call on the main thread while the UI
// dispatcher runs (the enabled flag is atomic for them). The latch timer is
// a deadline on the platform clock, set and read there; nothing runs when it
// passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "iolib/cgpo.h"

class fcEvent;
class fcEventUI;
class IKeyActivity;

class CAppButton : public std::enable_shared_from_this<CAppButton> {
 public:
  enum State { kActive = 0, kInactive = 1 };
  enum Level { kLevelNone = 0, kLevelPressed = 1, kLevelReleased = 2 };
  static constexpr int32_t kDefaultLatchTimeMs = 250;

  CAppButton(IKeyActivity& ui, int eventId);
  virtual ~CAppButton();
  CAppButton(const CAppButton&) = delete;
  CAppButton& operator=(const CAppButton&) = delete;

  // Subscribes to the event id (the subscription keeps the button alive
  // until Disable). REQUIRES: the button is owned by a shared pointer.
  virtual void Enable();
  virtual void Disable();
  virtual void OnButtonActive() = 0;
  virtual void OnButtonInactive() = 0;
  // Asked before a deactivation (latched false; only a true answer calls
  // OnButtonInactive) and when the key latches (latched true; the answer is
  // ignored).
  virtual bool ShouldDeactivate(bool latched);
  // A blocked or suppressed key ignores presses and releases alike.
  virtual bool IsBlocked();
  virtual bool IsSuppressed();
  // Back to inactive without telling the subclass.
  virtual void ResetState();
  // Re-announces the current state (OnButtonActive or OnButtonInactive).
  virtual void OnButtonEvent();
  // From now on every event is processed, even one that changes no level.
  virtual void ForceRefresh();
  // Re-applies the LED look at the current key brightness.
  virtual void UpdateLED();
  // Listens to another id from now on (enabled or not).
  virtual void SetEventId(int eventId);
  // The key state machine; events of other kinds than press, release and
  // opto change only re-run it with the current sources.
  virtual void OnKeyEvent(const fcEventUI& event);

  // Switches latching on with this latch time; 0 gives toggle behaviour.
  void SetLatchTime(int32_t milliseconds);
  // Switches latching off (the latch time is kept).
  void ClearLatching() { m_latching = false; }

  int GetState() const { return m_state; }
  bool IsActive() const { return m_state == kActive; }
  // Latched: active through a latch, not a held key.
  bool IsLatched() const { return m_notLatched == 0; }
  int GetEventId() const { return m_eventId; }
  bool IsEnabled() const { return m_enabled.load(); }
  int GetLastLevel() const { return m_lastLevel; }
  uint32_t GetSources() const { return m_sources; }
  bool IsLatching() const { return m_latching; }
  int32_t GetLatchTimeMs() const { return m_latchTimeMs; }
  // The latch timer is armed and its time has not passed.
  bool IsLatchTimerRunning() const;

 protected:
  IKeyActivity& ui;
  int m_state = kInactive;
  int m_notLatched = 1;
  C3LEDButton m_led;

 private:
  static void Invoke(void* subscriber, const fcEvent& event);
  void StartLatchTimer();
  void StopLatchTimer() { m_latchDeadlineUs = 0; }

  int m_eventId;
  std::atomic<bool> m_enabled{false};
  int m_lastLevel = kLevelNone;
  bool m_forceRefresh = false;
  bool m_latching = false;
  bool m_latchTimerEnabled = true;
  int32_t m_latchTimeMs = kDefaultLatchTimeMs;
  int64_t m_latchDeadlineUs = 0;  // 0: stopped
  uint32_t m_sources = 0;         // bit 0 the key, bit n + 1 opto input n
};
