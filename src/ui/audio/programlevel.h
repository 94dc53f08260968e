// The program (PGM) feed's listen level: one volume step changed with the
// program level up and down keys, which repeat while held. The level is
// clamped by the role's program minimum and maximum, stored in the station
// settings, shown on the program-level view and sent as the program
// conference's volume on both voice connections.
// Auto-repeat: a press steps once at once; the 50 ms scroll timer then
// ticks; after 8 ticks (400 ms from the press) every tick steps again until
// the key is released. With both keys held, down wins.
// Thread rules: UI dispatcher thread only (keys, the scroll timer's event
// and the voice clients' delegates all arrive there).
#pragma once

#include <cstdint>
#include <memory>

#include "presence/keys.h"
#include "ui/keysets/buttons.h"
#include "ui/keysets/keysetservices.h"
#include "ui/keysets/volumetables.h"

// The station settings the program level keeps (configuration).
class IProgramLevelSettings {
 public:
  virtual ~IProgramLevelSettings() = default;
  virtual int32_t GetProgramLevel() const = 0;
  virtual void SetProgramLevel(int32_t level) = 0;
  virtual int32_t GetProgramMinimumVolume() const = 0;
  virtual void SetProgramMinimumVolume(int32_t value) = 0;
  virtual int32_t GetProgramMaximumVolume() const = 0;
  virtual void SetProgramMaximumVolume(int32_t value) = 0;
};

// The client manager's requests on the program conference (host connection
// manager).
class IProgramClientManager {
 public:
  virtual ~IProgramClientManager() = default;
  virtual bool SetConferenceVolume(int32_t connectionId, const Presence::ConferenceKey& key, uint16_t volume,
                                   bool absolute) = 0;
  virtual bool SetDimLevel(int32_t connectionId, const Presence::ConferenceKey& key, uint16_t volume) = 0;
};

// The UI controller's program-level view (switches the UI to it).
class IProgramLevelDisplay {
 public:
  virtual ~IProgramLevelDisplay() = default;
  virtual void ShowProgramLevel(int level) = 0;
};

// The one-shot repeat timer; its firing reaches the control as
// OnScrollTimer on the UI thread.
class IProgramScrollTimer {
 public:
  virtual ~IProgramScrollTimer() = default;
  virtual void Arm(int milliseconds) = 0;
  virtual void Stop() = 0;
  virtual bool IsArmed() const = 0;
};

// The scroll timer of the running station: a one-shot timer that posts the
// UI event "timProgramLevelScroll".
std::unique_ptr<IProgramScrollTimer> MakeProgramScrollTimer();

class CAppProgramLevelControl : public CVolumeLimiterDelegate {
 public:
  static constexpr int kScrollIntervalMs = 50;
  static constexpr int kTicksBeforeRepeat = 8;

  CAppProgramLevelControl(IKeyActivity& keys, IProgramLevelDisplay& ui, IProgramLevelSettings& settings,
                          IProgramClientManager& clients, std::unique_ptr<IProgramScrollTimer> timer);
  ~CAppProgramLevelControl() override;
  CAppProgramLevelControl(const CAppProgramLevelControl&) = delete;
  CAppProgramLevelControl& operator=(const CAppProgramLevelControl&) = delete;

  // The secondary may be empty.
  void SetVoiceClients(KeysetVoiceClientPtr primary, KeysetVoiceClientPtr secondary);
  // Reads the stored level, creates and enables the two keys and listens to
  // the scroll timer's event.
  void Start();
  void Stop();

  void Up() { Step(+1); }
  void Down() { Step(-1); }
  void OnKeyReleased();
  // One firing of the scroll timer.
  void OnScrollTimer();

  // Sets, stores, shows and sends a level (menu and limit changes); leaves
  // the repeat timer alone.
  void ProgramLevelSetValue(int step);
  void SetProgramConference(const Presence::ConferenceKey& programKey);
  void SetDimLevel(int attenuation, const Presence::ConferenceKey& key);
  void UnSetDimLevel(const Presence::ConferenceKey& key);

  void OnMinimumLimitChanged(int minimum) override;
  void OnMaximumLimitChanged(int maximum) override;

  CVolumeLimiter& Limiter() { return m_limiter; }
  int GetLevel() const { return m_programLevelVal; }
  const Presence::ConferenceKey& GetProgramKey() const { return m_programKey; }

 private:
  class ScrollHandler;
  void Step(int delta);
  void StoreShowSend();
  void SendVolume(const Presence::ConferenceKey& key, uint16_t percent);

  IKeyActivity& m_keys;
  IProgramLevelDisplay& m_ui;
  IProgramLevelSettings& m_settings;
  IProgramClientManager& m_clients;
  KeysetVoiceClientPtr m_primary;
  KeysetVoiceClientPtr m_secondary;
  std::shared_ptr<CAppButton> m_upKey;
  std::shared_ptr<CAppButton> m_downKey;
  Presence::ConferenceKey m_programKey{};
  std::unique_ptr<IProgramScrollTimer> m_timer;
  std::unique_ptr<ScrollHandler> m_scrollHandler;
  bool m_upHeld = false;
  bool m_downHeld = false;
  int m_tickCount = 0;
  bool m_repeating = false;
  int m_programLevelVal = 0;
  CVolumeLimiter m_limiter;
};
