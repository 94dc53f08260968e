// The station's one volume scale: every listen level (keyset, program,
// sidetone) is a step 0 to 29 of a fixed logarithmic table. Twelve tables
// exist: the normal one and eleven copies lowered by a fixed number of dB.
// A step turns into a dB value, a Q15 gain (audio path) and a percent value
// in hundredths of a percent (network).
// Thread rules: the tables are filled once during static initialisation,
// before any thread exists, and only read afterwards.
#pragma once

#include <cstdint>

struct VolumeTableRow {
  float dB;
  uint16_t gain;          // Q15, 32767 = 0 dB
  uint16_t percentValue;  // 10000 = 100 %
  uint32_t barSegment;    // 0 to 4
};

class CVolumeTables {
 public:
  static constexpr int MAX_VOLUME = 29;
  static constexpr int kSteps = MAX_VOLUME + 1;
  static constexpr int kTableCount = 12;

  // Fills gain and percent value of every table; a second run is fatal.
  static bool InitVolumeTables();
  // The normal table's percent value at min(step, 29); 0 below step 0.
  static int GetPercentValue(int step);
  // The percent value at the step of the table the attenuation class
  // selects; 0 for a step outside 0 to 29.
  static int GetDimmedPercentValue(int step, int attenuation);
  // The table lowered by exactly that many dB (3, 6, ... 30 and 80); the
  // normal table for any other value.
  static const VolumeTableRow* GetTableForAttenuation(int attenuationDb);
  // The dB class of a dim level: 0, 6, 12, 18, 24, 80 or 128.
  static int AttenuationClass(int attenuation);
  static const VolumeTableRow* NormalTable();
};

// Receives the limit changes of a volume limiter.
class CVolumeLimiterDelegate {
 public:
  virtual ~CVolumeLimiterDelegate() = default;
  virtual void OnMinimumLimitChanged(int minimum) = 0;
  virtual void OnMaximumLimitChanged(int maximum) = 0;
};

// Clamps a volume step between the role's minimum and maximum; limits
// outside the table's range do not limit.
class CVolumeLimiter {
 public:
  explicit CVolumeLimiter(CVolumeLimiterDelegate* delegate = nullptr, int minimum = 0,
                          int maximum = CVolumeTables::MAX_VOLUME)
      : myDelegate(delegate), m_minimum(minimum), m_maximum(maximum) {}
  virtual ~CVolumeLimiter() = default;

  virtual int Limit(int step) const;
  // Each keeps minimum <= maximum by moving the other limit along (that one
  // is reported first). REQUIRES: a delegate.
  void SetMinimum(int minimum);
  void SetMaximum(int maximum);
  void SetDelegate(CVolumeLimiterDelegate* delegate) { myDelegate = delegate; }
  int GetMinimum() const { return m_minimum; }
  int GetMaximum() const { return m_maximum; }

 private:
  CVolumeLimiterDelegate* myDelegate;
  int m_minimum;
  int m_maximum;
};
