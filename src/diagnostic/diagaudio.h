// The audio factory test: guides an operator through the audio measurement
// of the station (the unit under test, "UUT") against a main station ("TSX")
// with an external audio analyzer ("AP"), in 29 steps of instructions and
// yes/no questions. The station itself sets its keyset volumes (top, then
// middle step) and talks on its first keyset at two points; it measures
// nothing: the limits are only shown to the operator.
// Thread rules: as CDiagnostic (diagnostics.h): Setup on the UI dispatcher
// thread, Diagnose on the test thread. The talk LED is written from the test
// thread while the station's key handling is suspended; the keyset volumes
// and the voice client are reached through IAudioTestStation, which hands
// them to the threads that own them.
#pragma once

#include <cstdint>

#include "diagnostic/diagnostics.h"

class CAudio;

// What the audio test changes of the station (the application implements
// it over its keyset list and its primary voice client).
class IAudioTestStation {
 public:
  virtual ~IAudioTestStation() = default;
  // The keyset list's conference volume update of keyset index (0 based)
  // with a percent value (10000 = 100 %).
  virtual void SetKeysetVolume(unsigned index, uint16_t percentValue) = 0;
  // The primary voice client.
  virtual void ResumeOutgoingMedia() = 0;
  virtual void PauseOutgoingMedia() = 0;
  // Joins the conference of keyset index with a request (1 listen, 2
  // talk-listen).
  virtual void JoinKeysetConference(unsigned index, int32_t request) = 0;
};

class CDiagAudio : public CDiagnostic {
 public:
  enum Kind { kInfo, kQuestion, kTalk };
  struct Step {
    Kind kind;
    const char* line1;
    const char* line2;
  };
  static constexpr int kSteps = 29;
  static const Step kTable[kSteps];
  enum { kKeyOption = 2, kKeyMenu = 3, kKeyTalkA = 8 };
  static constexpr int kLimiterThreshold = -13;
  static constexpr int kLimiterParameter = 12;
  static constexpr int kMaxVolumeStep = 29;
  static constexpr int kMidVolumeStep = 14;

  // audio: the driver's streams whose headset limiters the test sets.
  CDiagAudio(IDiagnosticOwner& owner, IAudioTestStation& station, CAudio& audio);

  void Setup() override;
  void Diagnose() override;
  void TearDown() override;
  int GetStep() const { return m_step; }

 private:
  void SetVolumes(int volumeStep);
  void Talk(bool talk);
  // Polls until one of the keys was pressed since the step showed (the
  // presses are cleared before, as for WaitForKey).
  void WaitForEither(int first, int second);

  IAudioTestStation& m_station;
  CAudio& m_audio;
  int m_step = 0;
};
