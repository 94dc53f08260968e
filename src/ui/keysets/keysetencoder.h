// A keyset's rotary encoder: turns set the keyset's listen level (its
// conference's volume), the push toggles its mute; in a menu the turns
// scroll it, in the binaural page they set the balance. Level and mute are
// stored per keyset, limited by the keyset's volume limiter, sent through
// the keyset list, and followed by the other keysets of the role channel.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "ui/keysets/encoder.h"

class CKeysetList;
class CUIKeyset;
class IKeysetSidetone;
class IKeysetUI;

class CAppKeysetEncoder : public CAppEncoder {
 public:
  static constexpr int kModeKeysets = 1;
  static constexpr int kModeProgramLevel = 5;
  static constexpr int kModeBinaural = 11;

  // sidetone may be null (no sidetone control).
  CAppKeysetEncoder(IKeysetSidetone* sidetone, IKeysetUI& ui, CUIKeyset* keyset, CKeysetList* keysetList,
                    int pushEventId, int rotationEventId);

  // Also applies the stored level and mute.
  void Enable() override;
  void OnButtonActive() override;
  void OnButtonInactive() override;
  void OnEncoderEvent(int steps) override;
  void SetLevel(int step) override { SetLevel(step, false); }
  // remote: the change came from elsewhere; the view is told directly.
  void SetLevel(int step, bool remote);
  unsigned GetIndex() const override;

  void ResendState();
  void SetLevelValue(int step);
  void UpdateConferenceVolume();
  int GetListenLevelPercent() const;
  // Mute without telling the host (at enable, from another keyset).
  void EncoderSetMute(bool mute);
  // Mute by the user: sent to the host and to the keysets of the channel.
  void SetMute(bool mute);
  void OnMinimumChanged(int minimum);
  void OnMaximumChanged(int maximum);

  void SetFlipped(bool flipped) { m_flipped = flipped; }
  bool IsFlipped() const { return m_flipped; }

 private:
  void OnPush(bool released);
  // A mute request while the role's minimum volume forbids muting is
  // refused.
  bool AllowedMute(bool mute);
  int KeysetIndex() const;

  IKeysetSidetone* m_sidetone;
  IKeysetUI& m_ui;
  CUIKeyset* m_keyset;
  CKeysetList* m_list;
  bool m_flipped = false;
};
