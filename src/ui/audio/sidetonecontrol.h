// The sidetone: the user's own headset microphone fed back into the
// earpiece while talking. Its level is a step of a volume table chosen by
// the role's sidetone gain, picked by the role's sidetone mode from the talk
// keys and keyset encoders, and set as the panel microphone's gain on the
// headset outputs in the audio driver's mixer (output 3 too while a binaural
// headset is connected).
// Thread rules: UI dispatcher thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/keysets/keysetservices.h"

class CAppEncoder;
class CAppTalkButton;
class CAudio;
class ZELConfig;
struct VolumeTableRow;

class CSideToneControl : public IKeysetSidetone {
 public:
  enum Mode { kDisabled = 0, kTracking = 1, kNonTracking = 2 };
  // The gains the volume tables exist for; -80 is "Off".
  static constexpr int kOffGainDb = -80;

  // Reads the role's sidetone gain for the table; nothing is applied yet.
  CSideToneControl(ZELConfig& config, CAudio& audio);
  ~CSideToneControl() override = default;
  CSideToneControl(const CSideToneControl&) = delete;
  CSideToneControl& operator=(const CSideToneControl&) = delete;

  // The audio settings controller's start: the headset kind, the stored
  // gain's table (applied) and the stored mode.
  void Init(ZELConfig& config, bool binaural);
  // Stores the flag and rewrites the mixer.
  void SetBinaural(bool binaural);
  // Stores a new gain and rewrites the mixer, even when the step stays the
  // same; the stored gain changes nothing.
  void SetSidetoneGain(ZELConfig& config, int gain);
  // Stores a new mode and applies it; the stored mode changes nothing.
  void SetSidetoneControl(ZELConfig& config, int mode);
  int GetSidetoneGain(ZELConfig& config) const;
  int GetSidetoneControl(ZELConfig& config) const;

  // A talk state or keyset volume changed.
  void OnTalkStateChanged() override;
  void AddTalkButton(const std::shared_ptr<CAppTalkButton>& button) override;
  void AddEncoder(const std::shared_ptr<CAppEncoder>& encoder) override;

  int GetMode() const { return m_mode; }
  int GetLevel() const { return m_level; }
  bool IsBinaural() const { return m_binaural; }
  const VolumeTableRow* GetVolumeTable() const { return m_volumeTable; }
  // The table of a role gain: the table of its attenuation, or for a gain
  // without a table the next quieter one (-80 dB below -30 dB), never the
  // 0 dB table.
  static const VolumeTableRow* TableForGain(int gain);

 protected:
  virtual int ComputeTrackingLevel() = 0;
  virtual int ComputeNonTrackingLevel() = 0;
  // Keyset i's talk key is down (or latched) on an assigned conference.
  bool IsTalking(size_t i) const;

  std::vector<std::shared_ptr<CAppEncoder>> m_encoders;
  std::vector<std::shared_ptr<CAppTalkButton>> m_talkButtons;

 private:
  void SetMode(int mode);
  // Recomputes the level; writes the mixer when it changed or when forced.
  void Apply(bool force);

  CAudio& m_audio;
  int m_mode = kDisabled;
  const VolumeTableRow* m_volumeTable;
  int m_level = 0;
  bool m_binaural = false;
};

// Tracking follows the loudest keyset that is talking; non-tracking is the
// top step while any keyset talks.
class CLoudestEncoderSideToneControl : public CSideToneControl {
 public:
  using CSideToneControl::CSideToneControl;

 protected:
  int ComputeTrackingLevel() override;
  int ComputeNonTrackingLevel() override;
};
