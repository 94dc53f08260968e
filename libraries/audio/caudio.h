// Control of the board's audio driver: its routing matrix, gains, limiters
// and the microphone contour filter, set by writing fixed-layout records
// (32- and 16-bit little-endian) to the driver's files under "/proc/audio/".
// No audio sample passes here; the PCM devices belong to the voice engine.
// The driver keeps the last record written and nothing is read back, so the
// in-memory state is updated even when a file cannot be opened (skipped
// without a message) and the next successful write carries every change.
// Thread rules: no lock. The UI dispatcher thread is the only writer once
// the UI runs; before that, the application's start-up sets the routing.
#pragma once

#include <cstddef>
#include <cstdint>

// Q15 gain of a level in dB: 0 below -80 dB, dB + 80 (0 to 6) from -80 to
// -74 dB, else 0.5 + 32767 * 10^(dB/20) truncated; 0 dB and above give the
// unity gain 32767.
int16_t DbToGain(int dB);

// A stream of the driver.
class CTDMStream {
 public:
  CTDMStream(int32_t index, int32_t direction) : m_index(index), m_direction(direction) {}
  virtual ~CTDMStream() = default;
  CTDMStream(const CTDMStream&) = delete;
  CTDMStream& operator=(const CTDMStream&) = delete;

  int32_t GetIndex() const { return m_index; }
  int32_t GetDirection() const { return m_direction; }  // 1 input, 0 output
  float GetOffsetDb() const { return m_offsetDb; }
  float GetGainDb() const { return m_gainDb; }  // the last gain set

  // Stores the gain and writes the gain record {direction, index, linear
  // gain} with the linear gain 0.5 + 32 * 10^((dB + offset)/20) truncated to
  // 16 bits (0 dB gives 32, +6 dB 64, +12 dB 127).
  static void SetGainBydB(CTDMStream& stream, float dB);
  static int32_t LinearGain(float dB);

 private:
  int32_t m_index;
  int32_t m_direction;
  float m_offsetDb = 0.0f;
  float m_gainDb = 0.0f;
};

// The limiter of a headset output.
class CLimiter {
 public:
  explicit CLimiter(int32_t id) : m_id(id) {}
  // Enables it with the values and writes the limiter record.
  void SetLimit(int32_t threshold, int32_t parameter);
  // Writes {id, enabled, threshold, parameter}.
  void SetDriverLimiterValues();
  int32_t GetId() const { return m_id; }
  bool IsEnabled() const { return m_enabled != 0; }
  int32_t GetThreshold() const { return m_threshold; }
  int32_t GetParameter() const { return m_parameter; }

 private:
  int32_t m_id;
  int32_t m_enabled = 0;
  int32_t m_threshold = 0;
  int32_t m_parameter = 0;
};

class CHeadsetOutputStream : public CTDMStream {
 public:
  CHeadsetOutputStream(int32_t index, int32_t limiterId) : CTDMStream(index, 0), m_limiter(limiterId) {}
  CLimiter& Limiter() { return m_limiter; }

 private:
  CLimiter m_limiter;
};

class CNetworkOutputStream : public CTDMStream {
 public:
  explicit CNetworkOutputStream(int32_t index) : CTDMStream(index, 0) {}
};

// The panel (headset) microphone with its contour filter.
class CPanelMic : public CTDMStream {
 public:
  CPanelMic() : CTDMStream(0, 1) {}
  static constexpr int kContourCoefficients = 20;        // four sections of five
  static constexpr double kContourScale = 1073741824.0;  // 2^30
  // Mode 2 enables the filter (flag 1 and the 20 coefficients), any other
  // mode disables it (84 zero bytes).
  void SetContourFilterState(int mode);
  static int32_t ContourCoefficient(int i);  // 0 to 19, scaled by 2^30
};

class CMicInput : public CTDMStream {
 public:
  CMicInput() : CTDMStream(1, 1) {}
};

class CTDMInputStream : public CTDMStream {
 public:
  explicit CTDMInputStream(int32_t index) : CTDMStream(index, 1) {}
};

class CNetworkInputStream : public CTDMStream {
 public:
  explicit CNetworkInputStream(int32_t index) : CTDMStream(index, 1) {}
};

class CTone : public CTDMStream {
 public:
  CTone() : CTDMStream(6, 0) {}
};

// The routing matrix: 6 destination rows (the output streams 0 to 5) by 7
// source columns (the input streams 0 to 5 and the tone). Every path is off
// after construction.
class CMixer {
 public:
  static constexpr int kRows = 6;
  static constexpr int kColumns = 7;
  static constexpr int kCells = kRows * kColumns;
  static constexpr int16_t kUnity = 32767;
  static constexpr size_t kRecordBytes = kCells * 2;  // 84

  // Stores the gain of the cell (destination, source) and refreshes the
  // driver. Requires: destination an output stream, source an input or the
  // tone (fatal otherwise).
  void SetGain(const CTDMStream& destination, const CTDMStream& source, int16_t gain);
  // Balances a source between headset outputs 2 and 3: position 15 is the
  // centre (both at unity), 0 output 2 only, 30 output 3 only; the far side
  // follows a 3 dB table down to -80 dB. Requires: position 0 to 30.
  void SetBalance(const CTDMStream& source, int position);
  // Every path off, then refresh.
  void ClearGains();
  // Computes every coefficient ((32767 * gain) >> 15) and writes the 84-byte
  // record with one write.
  void RefreshDriverCoefficients();

  int16_t GetGain(int row, int column) const { return m_gains[row * kColumns + column]; }
  int16_t GetCoefficient(int row, int column) const { return m_coefficients[row * kColumns + column]; }

 private:
  // The headset outputs a balance moves a source between.
  static constexpr int kBalanceLeftRow = 2;
  static constexpr int kBalanceRightRow = 3;
  // Stores one gain and refreshes the driver.
  void SetCell(int row, int column, int16_t gain);

  int16_t m_coefficients[kCells] = {};
  int16_t m_gains[kCells] = {};
};

// The one aggregate of the driver's streams, limiters and mixer.
class CAudio {
 public:
  // Created on first use, never destroyed.
  static CAudio& Instance();
  // Tests and benchmarks build their own.
  CAudio();
  CAudio(const CAudio&) = delete;
  CAudio& operator=(const CAudio&) = delete;

  // Headset outputs 0 to 3 (limiters 4, 5, 2, 3), network outputs 4 and 5.
  CHeadsetOutputStream& HeadsetOutput(int index) { return *m_headset[index]; }
  CNetworkOutputStream& NetworkOutput(int index) { return index == 4 ? m_networkOutput4 : m_networkOutput5; }
  CPanelMic& PanelMic() { return m_panelMic; }
  CMicInput& MicInput() { return m_micInput; }
  CTDMInputStream& TDMInput(int index) { return index == 2 ? m_tdmInput2 : m_tdmInput3; }
  CNetworkInputStream& NetworkInput(int index) { return index == 4 ? m_networkInput4 : m_networkInput5; }
  CTone& Tone() { return m_tone; }
  CMixer& Mixer() { return m_mixer; }

 private:
  CHeadsetOutputStream m_headsetOutput0{0, 4};
  CHeadsetOutputStream m_headsetOutput1{1, 5};
  CHeadsetOutputStream m_headsetOutput2{2, 2};
  CHeadsetOutputStream m_headsetOutput3{3, 3};
  CNetworkOutputStream m_networkOutput4{4};
  CNetworkOutputStream m_networkOutput5{5};
  CPanelMic m_panelMic;
  CMicInput m_micInput;
  CTDMInputStream m_tdmInput2{2};
  CTDMInputStream m_tdmInput3{3};
  CNetworkInputStream m_networkInput4{4};
  CNetworkInputStream m_networkInput5{5};
  CTone m_tone;
  CMixer m_mixer;
  CHeadsetOutputStream* m_headset[4];
};

// The driver's control files.
extern const char* const kAudioDriverCoefficientsPath;
extern const char* const kAudioLimiterValuesPath;
extern const char* const kAudioGainValuesPath;
extern const char* const kAudioContourCoefficientsPath;
