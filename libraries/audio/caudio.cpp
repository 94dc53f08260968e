/*
 * Turns levels in dB and routing choices into fixed-point numbers and hands them to the audio
 * driver as little-endian records. The stream gain, limiter and contour setters each fill an array
 * of 32-bit values for WriteRecord, while the mixer packs its own 16-bit record. Mixer changes
 * share one path: SetGain and SetBalance pick the cells, SetCell stores the gain, and
 * RefreshDriverCoefficients recomputes the coefficients from the stored gains and writes the whole
 * matrix.
 */
#include "audio/caudio.h"

#include <boost/assert.hpp>
#include <cmath>

#include "platform/boardio.h"
#include "twfc/fctrace.h"

const char* const kAudioDriverCoefficientsPath = "/proc/audio/driver_coefficients";
const char* const kAudioLimiterValuesPath = "/proc/audio/limiter_values";
const char* const kAudioGainValuesPath = "/proc/audio/gain_values";
const char* const kAudioContourCoefficientsPath = "/proc/audio/contour_coefficients";

namespace {

void PutLe32(int32_t value, uint8_t* p) {
  // Shifting the unsigned form gives the same byte order on any host, negative values included: -2
  // becomes FE FF FF FF.
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes 32-bit values as one little-endian record.
template <size_t N>
void WriteRecord(const char* path, const int32_t (&values)[N]) {
  // The size follows from the array passed in, so an added value lengthens the record: 3 values
  // make 12 bytes, 21 make 84.
  uint8_t bytes[N * 4];
  for (size_t i = 0; i < N; ++i) PutLe32(values[i], bytes + 4 * i);
  platform::WriteDriverFile(path, bytes, sizeof(bytes));
}

// The contour filter: four second-order sections of five coefficients.
const double kContour[CPanelMic::kContourCoefficients] = {
    0.575924754142761, 1.15184962749481,  0.575924754142761, 0.871728539466858, 0.431970596313477,
    0.94073,           -1.641662,         0.708096,          -1.637284,         0.653205,
    0.945976853370667, -1.89195370674133, 0.945976853370667, -1.88903307914734, 0.894874334335327,
    0.963652729988098, -1.92730557918549, 0.963652729988098, -1.92598402500153, 0.928627133369446,
};

// Attenuation of the far side of a balance, in dB, by distance from the edge.
const int kBalanceDb[16] = {-80, -42, -39, -36, -33, -30, -27, -24, -21, -18, -15, -12, -9, -6, -3, 0};

}  // namespace

int16_t DbToGain(int dB) {
  if (dB < -80) return 0;
  // The straight line meets the curve below without a step back: -74 dB gives 6 here and -73 dB
  // gives 7 there.
  if (dB <= -74) return static_cast<int16_t>(dB + 80);
  // Above 0 dB the Q15 value would wrap to a negative gain: unity is the top.
  if (dB >= 0) return CMixer::kUnity;
  return static_cast<int16_t>(static_cast<int32_t>(0.5 + 32767.0 * std::pow(10.0, dB / 20.0)));
}

int32_t CTDMStream::LinearGain(float dB) {
  return static_cast<uint16_t>(static_cast<int32_t>(0.5 + 32.0 * std::pow(10.0, dB / 20.0)));
}

void CTDMStream::SetGainBydB(CTDMStream& stream, float dB) {
  stream.m_gainDb = dB;
  // The offset goes into the record only; the stored gain stays as the caller gave it.
  const int32_t record[3] = {stream.m_direction, stream.m_index, LinearGain(dB + stream.m_offsetDb)};
  WriteRecord(kAudioGainValuesPath, record);
  FC_TRACE(
      FC_TRACE_DETAIL, "General",
      "CTDMStream::SetGainBydB() new gain values received are " << record[0] << ", " << record[1] << ", " << record[2]);
}

void CLimiter::SetLimit(int32_t threshold, int32_t parameter) {
  m_enabled = 1;
  m_threshold = threshold;
  m_parameter = parameter;
  SetDriverLimiterValues();
}

void CLimiter::SetDriverLimiterValues() {
  // Before the first SetLimit this sends the id followed by three zeros, a disabled limiter.
  const int32_t record[4] = {m_id, m_enabled, m_threshold, m_parameter};
  WriteRecord(kAudioLimiterValuesPath, record);
  FC_TRACE(FC_TRACE_DETAIL, "General",
           "CLimiter::SetDriverLimiterValues() new limiter values received are " << m_id << ", " << m_enabled << ", "
                                                                                 << m_threshold << ", " << m_parameter);
}

// Scaled by 2^30, a coefficient fits 32 bits only from -2 to just under 2; the largest here in
// magnitude is about -1.927.
int32_t CPanelMic::ContourCoefficient(int i) { return static_cast<int32_t>(0.5 + kContour[i] * kContourScale); }

void CPanelMic::SetContourFilterState(int mode) {
  const bool enable = mode == 2;
  // Zeroed first, so that disabling sends a record of the same length with flag and coefficients
  // 0.
  int32_t record[1 + kContourCoefficients] = {};
  if (enable) {
    record[0] = 1;
    for (int i = 0; i < kContourCoefficients; ++i) record[1 + i] = ContourCoefficient(i);
  }
  WriteRecord(kAudioContourCoefficientsPath, record);
  if (FCTraceEnabled(FC_TRACE_DETAIL)) {
    FC_TRACE(FC_TRACE_DETAIL, "General",
             "CPanelMic::SetContourFilterState() new contour coefficients written into driver (enable="
                 << (enable ? "yes" : "no") << " --> " << kContourCoefficients << " coefficients)");
    for (int row = 0; row < 4; ++row) {
      const int32_t* c = record + 1 + 5 * row;
      FC_TRACE(FC_TRACE_DETAIL, "General", c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4]);
    }
  }
}

void CMixer::SetCell(int row, int column, int16_t gain) {
  BOOST_ASSERT(row >= 0 && row < kRows && column >= 0 && column < kColumns);
  m_gains[row * kColumns + column] = gain;
  RefreshDriverCoefficients();
}

void CMixer::SetGain(const CTDMStream& destination, const CTDMStream& source, int16_t gain) {
  // Rows are the output streams, columns the input streams and the tone.
  BOOST_ASSERT(destination.GetDirection() == 0 && destination.GetIndex() < kRows);
  // The tone has direction 0 like an output, so it is recognised by its index 6, the last column.
  BOOST_ASSERT(source.GetDirection() == 1 || source.GetIndex() == kColumns - 1);
  SetCell(destination.GetIndex(), source.GetIndex(), gain);
}

void CMixer::SetBalance(const CTDMStream& source, int position) {
  BOOST_ASSERT(position >= 0 && position <= 30);
  BOOST_ASSERT(source.GetDirection() == 1 || source.GetIndex() == kColumns - 1);
  const int column = source.GetIndex();
  if (position >= 15) {
    // Position 20 reads entry 10, -15 dB, giving output 2 a gain of 5827 while output 3 stays at
    // unity. Each SetCell writes a full record, so the driver briefly holds the new left gain with
    // the old right one.
    SetCell(kBalanceLeftRow, column, DbToGain(position == 15 ? 0 : kBalanceDb[30 - position]));
    SetCell(kBalanceRightRow, column, DbToGain(0));
  } else {
    SetCell(kBalanceLeftRow, column, DbToGain(0));
    SetCell(kBalanceRightRow, column, DbToGain(kBalanceDb[position]));
  }
}

void CMixer::ClearGains() {
  // Cleared directly instead of through SetCell, which would write the record once per cell.
  for (int16_t& gain : m_gains) gain = 0;
  RefreshDriverCoefficients();
}

void CMixer::RefreshDriverCoefficients() {
  uint8_t record[kRecordBytes];
  for (int i = 0; i < kCells; ++i) {
    // The product of two Q15 values is shifted back to Q15, so a unity gain comes out as 32766,
    // not 32767.
    m_coefficients[i] = static_cast<int16_t>((int32_t{kUnity} * m_gains[i]) >> 15);
    const uint16_t c = static_cast<uint16_t>(m_coefficients[i]);
    record[2 * i] = static_cast<uint8_t>(c);
    record[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  platform::WriteDriverFile(kAudioDriverCoefficientsPath, record, sizeof(record));
  FC_TRACE(
      FC_TRACE_VERBOSE, "General",
      "CMixer::RefreshDriverCoefficients() all mixer coefficients written into driver (" << kRecordBytes << " bytes)");
}

CAudio::CAudio() : m_headset{&m_headsetOutput0, &m_headsetOutput1, &m_headsetOutput2, &m_headsetOutput3} {}

CAudio& CAudio::Instance() {
  // Initialisation of the static runs once even if threads race to it; later use of the object is
  // not locked.
  static CAudio* audio = new CAudio;
  return *audio;
}
