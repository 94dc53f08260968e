// The balance of the two ears on a binaural (5-pin) headset. The option key
// opens (and closes) the balance view showing both ears' levels; while it is
// open the two keyset encoders move each ear's level, 0 to 30 with 15 the
// centre, stored in the settings and applied to the mixer at once.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <memory>

#include "ui/keysets/buttons.h"

class UIModeMachine;

// The headset settings and the mixer (configuration, audio driver).
class IBinauralSettings {
 public:
  virtual ~IBinauralSettings() = default;
  // 1: a 5-pin (binaural) headset.
  virtual unsigned GetHeadsetConnector() const = 0;
  // The stored level of an ear (0 left, 1 right).
  virtual int GetBinauralMode(int ear) const = 0;
  virtual void SetBinauralMode(int ear, int level) = 0;
  // The balance of the ear's headphone stream, 0 to 30.
  virtual void SetMixerBalance(int ear, int position) = 0;
};

class CBinauralBalanceControl {
 public:
  static constexpr int kMaxLevel = 30;

  CBinauralBalanceControl(IKeyActivity& keys, UIModeMachine& modes, IBinauralSettings& settings);
  ~CBinauralBalanceControl();
  CBinauralBalanceControl(const CBinauralBalanceControl&) = delete;
  CBinauralBalanceControl& operator=(const CBinauralBalanceControl&) = delete;

  // The option key listens from Enable to Disable.
  void Enable();
  void Disable();
  void OnOptionKey();
  // An encoder turn of the ear's keyset while the balance view is open.
  void OnBinauralScroll(unsigned ear, int steps);
  void SetKeysetLevel(int ear, int level);
  int GetKeysetLevel(int ear) const;
  CAppButton& OptionKey() { return *m_optButton; }

 private:
  UIModeMachine& m_modes;
  IBinauralSettings& m_settings;
  std::shared_ptr<CAppButton> m_optButton;
};
