/*
 * Turns an encoder's rotation and push into the listen level and mute of one keyset. A turn runs
 * from OnEncoderEvent through SetLevel, which limits and stores the level, sends it and tells the
 * view; a push runs through OnPush to SetMute. An open menu takes both inputs first. The level
 * lives here, the mute flag in the keyset, and both are written to the settings on change. The
 * list's volume limiter for the slot must be ready before the encoder is used.
 */
#include "ui/keysets/keysetencoder.h"

#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "ui/keysets/keysetlist.h"
#include "ui/keysets/keysetservices.h"
#include "ui/keysets/uikeyset.h"

namespace {
const char* const kKeysetencoderCategory = "ZEL-UI";
}

CAppKeysetEncoder::CAppKeysetEncoder(IKeysetSidetone* sidetone, IKeysetUI& controller, CUIKeyset* keyset,
                                     CKeysetList* keysetList, int pushEventId, int rotationEventId)
    : CAppEncoder(controller, pushEventId, rotationEventId),
      m_sidetone(sidetone),
      m_ui(controller),
      m_keyset(keyset),
      m_list(keysetList) {
  // Toggle: every press flips the mute.
  SetLatchTime(0);
  // The stored level is taken as it is; the limiter sees it only when Enable passes it to
  // SetLevel.
  m_level = m_list->Settings().GetKeysetLevel(KeysetIndex());
}

int CAppKeysetEncoder::KeysetIndex() const { return static_cast<int>(m_keyset->GetIndex()); }

// Flipping swaps encoders 0 and 1 for the view only; settings and list calls use the keyset's own
// index.
unsigned CAppKeysetEncoder::GetIndex() const {
  const unsigned index = CAppEncoder::GetIndex();
  if (!m_flipped) return index;
  return index == 0 ? 1 : 0;
}

void CAppKeysetEncoder::Enable() {
  CAppEncoder::Enable();
  // Level before mute: UpdateConferenceVolume sends nothing for a muted keyset, so the reverse
  // order would hold back the volume.
  SetLevel(m_level, false);
  EncoderSetMute(m_list->Settings().GetKeysetMute(KeysetIndex()));
}

void CAppKeysetEncoder::ResendState() {
  m_list->OnMuteKey(m_keyset->GetIndex(), m_keyset->IsMuted());
  UpdateConferenceVolume();
}

void CAppKeysetEncoder::SetLevelValue(int step) {
  m_level = m_list->GetVolumeLimiter(m_keyset->GetIndex()).Limit(step);
  m_list->Settings().SetKeysetLevel(KeysetIndex(), m_level);
}

void CAppKeysetEncoder::UpdateConferenceVolume() {
  // The sidetone is told before the early return, so it hears of changes on muted or unassigned
  // keysets too.
  if (m_sidetone) m_sidetone->OnTalkStateChanged();
  if (m_keyset->IsMuted() || !m_keyset->IsAssigned()) return;
  FC_TRACE(FC_TRACE_PROTOCOL, kKeysetencoderCategory,
           "CAppKeysetEncoder::UpdateConferenceVolume():  myState:" << (IsActive() ? "Active" : "Inactive")
                                                                    << " myVal:" << m_level);
  m_list->OnConferenceVolumeUpdate(m_keyset->GetIndex(), static_cast<uint16_t>(GetPercentValue(m_level)));
}

int CAppKeysetEncoder::GetListenLevelPercent() const { return GetPercentValue(m_level); }

bool CAppKeysetEncoder::AllowedMute(bool mute) {
  // With a minimum of 0 a mute passes; with 1 it comes back as false, which callers then apply as
  // an unmute.
  return mute && m_list->GetVolumeLimiter(m_keyset->GetIndex()).GetMinimum() < 1;
}

void CAppKeysetEncoder::EncoderSetMute(bool mute) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetencoderCategory, "CAppKeysetEncoder::EncoderSetMute " << mute);
  const bool m = AllowedMute(mute);
  m_keyset->SetMuted(m);
  m_list->Settings().SetKeysetMute(KeysetIndex(), m);
}

void CAppKeysetEncoder::SetMute(bool mute) {
  const bool m = AllowedMute(mute);
  const unsigned index = m_keyset->GetIndex();
  m_list->OnMuteKey(index, m);
  m_keyset->SetMuted(m);
  m_list->Settings().SetKeysetMute(KeysetIndex(), m);
  m_list->SyncKeysetMute(index, m);
  // Needs the SetMuted above: the volume is sent only once the keyset no longer counts as muted.
  if (!m) UpdateConferenceVolume();
}

void CAppKeysetEncoder::OnMinimumChanged(int minimum) {
  m_list->Settings().SetKeysetMinimumVolume(KeysetIndex(), minimum);
  if (minimum < 1) return;
  const bool wasMuted = m_keyset->IsMuted();
  SetMute(false);
  // A keyset that was muted comes back at the minimum even from a higher level: muted at 7 with a
  // new minimum of 3, it asks for 3.
  if (wasMuted || minimum > m_level) SetLevel(minimum, true);
}

void CAppKeysetEncoder::OnMaximumChanged(int maximum) {
  m_list->Settings().SetKeysetMaximumVolume(KeysetIndex(), maximum);
  if (maximum < m_level) SetLevel(maximum, true);
}

void CAppKeysetEncoder::SetLevel(int step, bool remote) {
  SetLevelValue(step);
  UpdateConferenceVolume();
  if (remote) {
    m_ui.DispatchScroll(GetIndex(), m_level, true);
  } else if (m_ui.IsInMenu()) {
    m_ui.RestartMenuTimeout();
  } else {
    m_ui.DispatchScroll(GetIndex(), m_level, false);
  }
}

void CAppKeysetEncoder::OnEncoderEvent(int steps) {
  if (m_ui.IsInMenu()) {
    m_ui.DispatchScroll(GetIndex(), steps, false);
    if (steps != 0) m_ui.RestartMenuTimeout();
    return;
  }
  if (m_ui.GetUIMode() == kModeBinaural) {
    m_ui.OnBinauralScroll(GetIndex(), steps);
    return;
  }
  const unsigned index = m_keyset->GetIndex();
  if (m_keyset->IsMuted()) {
    // A turn does not change a muted keyset's level; the host hears the
    // mute again.
    m_list->OnMuteKey(index, true);
    return;
  }
  const int wanted = m_level + steps;
  // Compares after limiting, so a turn against the end of the range sends nothing: at level 10, if
  // the limiter cuts 11 to 10, the step is dropped.
  if (m_list->GetVolumeLimiter(index).Limit(wanted) == m_level) {
    FC_TRACE(FC_TRACE_PROTOCOL, kKeysetencoderCategory, " No volume change detected" << wanted);
    return;
  }
  SetLevel(wanted, false);
  m_list->SyncKeysetVolume(index, m_level);
}

// Press and release both land here because the zero latch time makes the button a toggle. The new
// mute is the opposite of the keyset's current one, not the button's state, so a mute changed
// elsewhere does not put them out of step.
void CAppKeysetEncoder::OnPush(bool released) {
  if (!IsEnabled()) return;
  m_ui.DispatchKey(GetRotationEventId(), released, false);
  if (m_ui.IsInMenu()) {
    m_ui.RestartMenuTimeout();
    return;
  }
  const int mode = m_ui.GetUIMode();
  if (mode != kModeKeysets && mode != kModeProgramLevel && mode != kModeBinaural) return;
  const bool mute = !m_keyset->IsMuted();
  FC_TRACE(FC_TRACE_DETAIL, kKeysetencoderCategory,
           (released ? "CAppKeysetEncoder::OnButtonInactive --> mute=" : "CAppKeysetEncoder::OnButtonActive --> mute=")
               << mute);
  SetMute(mute);
}

void CAppKeysetEncoder::OnButtonActive() { OnPush(false); }
void CAppKeysetEncoder::OnButtonInactive() { OnPush(true); }
