// The front-panel keys outside the keysets: the menu key (a hold of 5 s
// after opening the menu opens the hidden menu), the mic-on control that
// pauses and resumes the voice clients' outgoing audio with the talk state,
// and the all-talk setting's facade.
// Thread rules: UI dispatcher thread only; the hidden-menu timer fires on
// the scheduler thread and only posts a UI event.
#pragma once

#include <cstdint>
#include <memory>

#include "twfc/fcevent.h"
#include "twfc/fctimer.h"
#include "ui/keysets/buttons.h"

class IKeysetRoleSettings;
class IMenuKeyUI;
class IMicOnVoiceClient;

class CAppMenuButton : public CAppButton {
 public:
  static constexpr int64_t kHiddenMenuDelayMs = 5000;

  class Facade {
   public:
    // Creates the menu key and enables it.
    explicit Facade(IMenuKeyUI& ui);
    ~Facade();
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;
    void UpdateLED();
    void OnMenuEnter();
    void OnMenuExit();
    CAppMenuButton& Key() const { return *m_key; }

   private:
    std::shared_ptr<CAppMenuButton> m_key;
  };

  CAppMenuButton(Facade* facade, IMenuKeyUI& ui);
  ~CAppMenuButton() override;

  // Also follows "timMenuInactivity" and "timHiddenMenuDelay".
  void Enable() override;
  void Disable() override;
  void OnButtonActive() override;
  void OnButtonInactive() override;
  void UpdateLED() override;

  bool IsHiddenMenuTimerRunning() const { return hiddenMenuTimer.IsRunning(); }

 private:
  friend class Facade;
  static void OnMenuInactivity(void* self, const fcEvent& event);
  static void OnHiddenMenuDelayEvent(void* self, const fcEvent& event);

  Facade* facade;
  IMenuKeyUI& m_ui;
  fcEventUI m_hiddenMenuEvent{fcEventUI::timHiddenMenuDelay};
  FCTimer hiddenMenuTimer;
  bool m_subscribed = false;
};

class CAppVirtualMicOnButton : public CAppButton {
 public:
  static constexpr int32_t kLatchTimeMs = 2500;
  enum Flag : uint32_t {
    kOn = 1u << 0,
    kTalking = 1u << 1,
    kForced = 1u << 2,
    kMediaControl3 = 1u << 3,
    kMediaControl4 = 1u << 4,
  };

  explicit CAppVirtualMicOnButton(IKeyActivity& ui);

  void Enable() override;
  void OnButtonActive() override;
  void OnButtonInactive() override;

  void SetVoiceClients(std::shared_ptr<IMicOnVoiceClient> primary, std::shared_ptr<IMicOnVoiceClient> secondary);
  void UpdateMedia();
  // A talk state changed somewhere.
  void OnTalkStateChanged();
  void SetOn();
  void SetOff();
  void SetBit3();
  void ClearBit3();
  void SetBit4();
  void ClearBit4();
  uint32_t GetFlags() const { return flags; }

 private:
  uint32_t flags = 0;
  std::shared_ptr<IMicOnVoiceClient> primaryClient;
  std::shared_ptr<IMicOnVoiceClient> secondaryClient;
};

class CAppAllTalkButton {
 public:
  class Facade {
   public:
    explicit Facade(IKeysetRoleSettings& settings) : m_settings(settings) {}
    void SetAllTalkOnAllChannels(bool all);
    bool GetAllTalkOnAllChannels() const;

   private:
    IKeysetRoleSettings& m_settings;
  };
};
