/*
 * Builds the volume tables in memory and answers lookups from them, and clamps steps to a pair of
 * limits. The dB column and bar segment come from the constructor of one shared object; gain and
 * percent are computed from dB in a second pass during static initialisation. Lookups then pick a
 * table by its attenuation and index it by step. The limiter keeps its two limits ordered and
 * reports changes to its delegate.
 */
#include "ui/keysets/volumetables.h"

#include <boost/assert.hpp>
#include <cmath>

namespace {

// The dB values of the normal table; the other tables lower each by their
// attenuation.
constexpr float kNormalDb[CVolumeTables::kSteps] = {
    -80.000f, -54.670f, -47.570f, -40.470f, -35.500f, -31.240f, -27.335f, -23.785f, -20.590f, -17.750f,
    -15.265f, -13.135f, -11.360f, -9.940f,  -8.520f,  -7.455f,  -6.745f,  -6.035f,  -4.615f,  -3.905f,
    -3.195f,  -2.840f,  -2.485f,  -2.130f,  -1.775f,  -1.420f,  -1.065f,  -0.710f,  -0.355f,  0.000f};

// The attenuation of table k, in the order the tables lie in memory.
constexpr int kTableAttenuation[CVolumeTables::kTableCount] = {9, 21, 3, 18, 0, 12, 24, 6, 30, 80, 27, 15};
// Must stay the position of the 0 entry in kTableAttenuation.
constexpr int kNormalIndex = 4;

struct Tables {
  Tables() {
    for (int k = 0; k < CVolumeTables::kTableCount; ++k) {
      for (int s = 0; s < CVolumeTables::kSteps; ++s) {
        VolumeTableRow& row = rows[k][s];
        row.dB = kNormalDb[s] - static_cast<float>(kTableAttenuation[k]);
        // Zero marks the row as not yet computed; InitVolumeTables asserts on it.
        row.gain = 0;
        row.percentValue = 0;
        row.barSegment = static_cast<uint32_t>(s / 6);
      }
    }
  }
  VolumeTableRow rows[CVolumeTables::kTableCount][CVolumeTables::kSteps];
};

Tables& AllTables() {
  static Tables tables;
  return tables;
}

const VolumeTableRow* TableWithAttenuation(int attenuation) {
  for (int k = 0; k < CVolumeTables::kTableCount; ++k) {
    if (kTableAttenuation[k] == attenuation) return AllTables().rows[k];
  }
  return AllTables().rows[kNormalIndex];
}

// Filled before main, while the process has one thread.
const bool kVolumeTablesReady = CVolumeTables::InitVolumeTables();

}  // namespace

bool CVolumeTables::InitVolumeTables() {
  Tables& tables = AllTables();
  BOOST_ASSERT_MSG(tables.rows[kNormalIndex][MAX_VOLUME].percentValue == 0,
                   "normalVolumeTable[MAX_VOLUME].percentValue == 0");
  const double ln10 = 2.302585092994046;
  for (auto& table : tables.rows) {
    for (VolumeTableRow& row : table) {
      // The 0.5 rounds the gain; dividing by 3.2767 maps 32767 to 10000. At -6 dB x is about
      // 16422.9, giving gain 16422 and percent value 5012.
      const double x = 0.5 + 32767.0 * std::exp(static_cast<double>(row.dB) * ln10 / 20.0);
      row.gain = static_cast<uint16_t>(static_cast<int>(x));
      row.percentValue = static_cast<uint16_t>(static_cast<int>(x / 3.2767));
    }
    // Makes step 0 truly silent: at -80 dB the formula would still give gain 3 and percent value
    // 1.
    table[0].gain = 0;
    table[0].percentValue = 0;
  }
  return true;
}

const VolumeTableRow* CVolumeTables::NormalTable() {
  (void)kVolumeTablesReady;
  return AllTables().rows[kNormalIndex];
}

int CVolumeTables::GetPercentValue(int step) {
  if (step < 0) return 0;
  return NormalTable()[step > MAX_VOLUME ? MAX_VOLUME : step].percentValue;
}

int CVolumeTables::AttenuationClass(int attenuation) {
  if (attenuation < 6) return 0;
  if (attenuation < 12) return 6;
  if (attenuation < 18) return 12;
  if (attenuation < 24) return 18;
  if (attenuation < 80) return 24;
  if (attenuation == 128) return 128;
  return 80;
}

int CVolumeTables::GetDimmedPercentValue(int step, int attenuation) {
  if (step < 0 || step > MAX_VOLUME) return 0;
  const int dimClass = AttenuationClass(attenuation);
  // Class 128 reads the undimmed table. Attenuation 14 falls in class 12 and reads the table
  // lowered by 12 dB.
  return TableWithAttenuation(dimClass == 128 ? 0 : dimClass)[step].percentValue;
}

const VolumeTableRow* CVolumeTables::GetTableForAttenuation(int attenuationDb) {
  (void)kVolumeTablesReady;
  return TableWithAttenuation(attenuationDb);
}

int CVolumeLimiter::Limit(int step) const {
  // The unsigned casts turn a negative limit into a huge value, so -1 counts as out of range and
  // falls back to 0 or 29.
  const int lower =
      static_cast<unsigned>(m_minimum) <= static_cast<unsigned>(CVolumeTables::MAX_VOLUME) ? m_minimum : 0;
  const int upper = static_cast<unsigned>(m_maximum) <= static_cast<unsigned>(CVolumeTables::MAX_VOLUME - 1)
                        ? m_maximum
                        : CVolumeTables::MAX_VOLUME;
  if (step < lower) return lower;
  return step < upper ? step : upper;
}

void CVolumeLimiter::SetMinimum(int minimum) {
  BOOST_ASSERT_MSG(myDelegate, "myDelegate");
  m_minimum = minimum;
  // The new minimum is stored first, so the nested call finds the limits equal and does not
  // recurse again. With limits 5 to 20, SetMinimum(25) reports maximum 25, then minimum 25.
  if (minimum > m_maximum) SetMaximum(minimum);
  myDelegate->OnMinimumLimitChanged(minimum);
}

void CVolumeLimiter::SetMaximum(int maximum) {
  BOOST_ASSERT_MSG(myDelegate, "myDelegate");
  m_maximum = maximum;
  if (maximum < m_minimum) SetMinimum(maximum);
  myDelegate->OnMaximumLimitChanged(maximum);
}
