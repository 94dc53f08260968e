/*
 * Turns option key presses and encoder turns into changes of the two ear levels. A press runs
 * through COptButton to OnOptionKey, which has the mode machine show both levels; a scroll counts
 * only in the binaural mode and goes through SetKeysetLevel to settings and mixer. No level is
 * cached here, so each read asks the settings.
 */
#include "ui/audio/binauralbalance.h"

#include <algorithm>

#include "twfc/fcevent.h"
#include "ui/display/uimodes.h"

namespace {

constexpr unsigned kFivePinHeadset = 1;

class COptButton : public CAppButton {
 public:
  COptButton(IKeyActivity& keys, CBinauralBalanceControl& owner)
      : CAppButton(keys, fcEventUI::dplShift), m_owner(owner) {}
  void OnButtonActive() override {
    if (IsEnabled()) m_owner.OnOptionKey();
  }
  void OnButtonInactive() override {}

 private:
  CBinauralBalanceControl& m_owner;
};

}  // namespace

CBinauralBalanceControl::CBinauralBalanceControl(IKeyActivity& keys, UIModeMachine& modes, IBinauralSettings& settings)
    : m_modes(modes), m_settings(settings), m_optButton(std::make_shared<COptButton>(keys, *this)) {}

// The button is shared and holds a plain reference back here, so it is disabled before that
// reference goes stale.
CBinauralBalanceControl::~CBinauralBalanceControl() { Disable(); }

void CBinauralBalanceControl::Enable() { m_optButton->Enable(); }

void CBinauralBalanceControl::Disable() { m_optButton->Disable(); }

void CBinauralBalanceControl::OnOptionKey() {
  if (m_settings.GetHeadsetConnector() != kFivePinHeadset) return;
  m_modes.ShowBinauralLevels(GetKeysetLevel(0) & 0xff, GetKeysetLevel(1) & 0xff);
}

void CBinauralBalanceControl::OnBinauralScroll(unsigned ear, int steps) {
  if (m_modes.GetMode() != kUIModeBinaural || ear > 1) return;
  // From level 28, +5 steps give 33, stored as 30; from level 2, -5 steps give 0.
  const int level = std::clamp(GetKeysetLevel(static_cast<int>(ear)) + steps, 0, kMaxLevel);
  SetKeysetLevel(static_cast<int>(ear), level);
  m_modes.RefreshBinauralLevels(GetKeysetLevel(0), GetKeysetLevel(1));
}

void CBinauralBalanceControl::SetKeysetLevel(int ear, int level) {
  m_settings.SetBinauralMode(ear, level);
  m_settings.SetMixerBalance(ear, level);
}

int CBinauralBalanceControl::GetKeysetLevel(int ear) const { return m_settings.GetBinauralMode(ear); }
