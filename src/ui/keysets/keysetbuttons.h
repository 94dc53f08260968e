// The talk and call keys of a keyset, their variants with an RGB LED, and
// the display-flip aware variants the station creates (after a flip each
// keyset's key listens to, and lights, the other physical key while keeping
// its keyset index). The keys report to the keyset list and the UI
// controller; the keyset control drives their assignment and looks.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "iolib/cgpo.h"
#include "ui/keysets/buttons.h"

class CKeysetList;
class IKeysetUI;

class CAppTalkButton : public CAppButton {
 public:
  static constexpr int32_t kLatchTimeMs = 400;

  CAppTalkButton(IKeysetUI& ui, CKeysetList& keysetList, int eventId);
  ~CAppTalkButton() override;

  // Also follows "completedAnnc".
  void Enable() override;
  void Disable() override;
  bool IsBlocked() override;
  bool ShouldDeactivate(bool latched) override;
  void OnButtonActive() override;
  void OnButtonInactive() override;

  virtual void SetTalkState(bool latched, bool talking);
  virtual void SetAssigned(bool assigned);
  virtual void ForceActive(bool on);
  virtual void ShowTalkLED(bool on);
  virtual void SetInUse();
  virtual void ClearInUse();
  virtual void SetInUseTallyEnabled(bool enabled);
  // The keyset index of the key.
  virtual unsigned GetIndex() const;

  // The release: talk ends unless the channel is permanently latched.
  void ReleaseTalk(bool updateLED);
  // A remote mic kill: inactive and unlatched, then released.
  void ForceRelease(bool updateLED);

  bool IsAssigned() const { return assigned; }
  bool IsTalking() const { return talking; }
  bool IsInUse() const { return inUse; }
  bool IsInUseTallyEnabled() const { return inUseTallyEnabled; }
  bool IsAnnouncementCompleted() const { return announcementCompleted; }

 protected:
  static unsigned IndexOfTalkId(int eventId);
  static void OnAnnouncementEvent(void* self, const fcEvent& event);

  IKeysetUI& m_ui;
  CKeysetList& keysetList;
  int savedState = kInactive;
  bool assigned = false;
  bool talking = false;
  bool announcementCompleted = false;
  bool inUse = false;
  bool inUseTallyEnabled = false;
};

class CAppTalkButtonWithLED : public CAppTalkButton {
 public:
  // ledEventId: the talk event id whose LED the key lights.
  CAppTalkButtonWithLED(IKeysetUI& ui, CKeysetList& keysetList, int eventId, int ledEventId);

  // Also follows "ui250msTick" for the in-use tally blink.
  void Enable() override;
  void Disable() override;
  void SetTalkState(bool latched, bool talking) override;
  void SetAssigned(bool assigned) override;
  void ShowTalkLED(bool on) override;
  void SetInUse() override;
  void ClearInUse() override;
  void SetInUseTallyEnabled(bool enabled) override;
  void UpdateLED() override;
  virtual void OnTalkLEDHook(bool) {}

  void OnTallyTick(int tickCount);
  bool IsTallyBlinking() const { return tallyBlinking; }

 protected:
  void OpenLED(int ledEventId);
  void ApplyDarkWhenIdle();
  void ShowKeyState();

 private:
  static void OnTickEvent(void* self, const fcEvent& event);
  bool tallyBlinking = false;
  bool tallyRestore = false;
  bool m_tickSubscribed = false;
};

class CFlippableAppTalkButton : public CAppTalkButtonWithLED {
 public:
  using CAppTalkButtonWithLED::CAppTalkButtonWithLED;
  // Toggles the flip and moves to the id and its LED.
  void SetEventId(int eventId) override;
  unsigned GetIndex() const override;
  bool IsFlipped() const { return flipped; }

 private:
  bool flipped = false;
};

class CAppCallButton : public CAppButton {
 public:
  CAppCallButton(IKeysetUI& ui, CKeysetList& keysetList, int eventId);
  ~CAppCallButton() override;

  void OnButtonActive() override;
  void OnButtonInactive() override;

  virtual void StartCallIndication() {}
  virtual void StopCallIndication() {}
  virtual void SetCallEnabled(bool enabled) { callEnabled = enabled; }
  virtual void OnCallKeyInMenu(bool pressed);
  virtual void SendCall(bool on);
  virtual unsigned GetIndex() const;
  virtual void OnCallLEDHook() {}

  // The keyset holds the call signal on (or no longer).
  void SetCallHold(bool hold);

  bool IsCallEnabled() const { return callEnabled; }
  bool IsPressed() const { return pressed; }
  bool IsCallHeld() const { return callHeld; }

 protected:
  static unsigned IndexOfCallId(int eventId);

  IKeysetUI& m_ui;
  CKeysetList& keysetList;
  bool callEnabled = false;
  bool pressed = false;
  bool callHeld = false;
};

class CAppCallButtonWithLED : public CAppCallButton {
 public:
  CAppCallButtonWithLED(IKeysetUI& ui, CKeysetList& keysetList, int eventId, int ledEventId);
  ~CAppCallButtonWithLED() override;

  // Also follows "ui500msTick" for the call blink.
  void Enable() override;
  void Disable() override;
  void StartCallIndication() override;
  void StopCallIndication() override;
  void OnCallKeyInMenu(bool pressed) override;
  void SendCall(bool on) override;

  void OnBlinkTick(int tickCount);
  bool IsCallBlinking() const { return callBlinking; }

 protected:
  void OpenLED(int ledEventId);

 private:
  static void OnTickEvent(void* self, const fcEvent& event);
  bool vibrate = false;
  Vibrator m_vibrator;
  bool hasVibrator = true;
  bool callBlinking = false;
  bool callRestore = false;
  bool m_tickSubscribed = false;
};

class CFlippableAppCallButton : public CAppCallButtonWithLED {
 public:
  using CAppCallButtonWithLED::CAppCallButtonWithLED;
  void SetEventId(int eventId) override;
  unsigned GetIndex() const override;
  bool IsFlipped() const { return flipped; }

 private:
  bool flipped = false;
};
