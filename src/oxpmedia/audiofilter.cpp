/*
 * Designs two fixed low-pass coefficient tables and hands out heap-allocated filter objects that
 * each carry a private copy of one. Creation picks the table by type, and the accessors expose the
 * copy held in the object. The caller owns the object until it passes it to destroy.
 */
#include "oxpmedia/audiofilter.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "twfc/fctrace.h"

namespace {

const char* const kAudioFilterCategory = "Collections";

struct Table {
  int taps;
  std::array<int16_t, OXPAUDIO_FILTER_MAX_TAPS> coefficients;
};

// Windowed-sinc low-pass designs in Q15 (Hamming window): type 0 cuts at a
// quarter of the sampling rate with the full 131 taps, type 3 at an eighth
// with 63 taps.
Table Design(int taps, double cutoff) {
  // The empty braces zero every slot, so a 63-tap design leaves the remaining 68 entries at 0.
  Table t{taps, {}};
  int mid = taps / 2;
  for (int i = 0; i < taps; ++i) {
    double x = i - mid;
    // At the centre tap the quotient would be 0/0, so its limit is used: cutoff 0.125 gives 0.25,
    // which at window 1.0 is stored as 8192.
    double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
    double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1));
    t.coefficients[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(sinc * window * 32767.0));
  }
  return t;
}

// The first call builds both tables, whichever type is asked for. Any type but 0 gets the 63-tap
// table, so callers must check the type beforehand.
const Table& TableFor(int type) {
  static const Table kType0 = Design(131, 0.25);
  static const Table kType3 = Design(63, 0.125);
  return type == OXPAUDIO_FILTER_TYPE_0 ? kType0 : kType3;
}

}  // namespace

struct oxpaudio_filter {
  uint16_t taps;
  int16_t coefficients[OXPAUDIO_FILTER_MAX_TAPS];
  int16_t* coefficient_cursor;
  int16_t* history_cursor;
  uint32_t mode;
};

oxpaudio_filter* oxpaudio_filter_create(int type) {
  if (type != OXPAUDIO_FILTER_TYPE_0 && type != OXPAUDIO_FILTER_TYPE_3) {
    FC_TRACE(FC_TRACE_ERROR, kAudioFilterCategory, "oxpaudio_filter_create: could not create filter type " << type);
    return nullptr;
  }
  auto* f = new (std::nothrow) oxpaudio_filter();
  if (f == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kAudioFilterCategory, "oxpaudio_filter_create: could not allocate memory");
    return nullptr;
  }
  const Table& table = TableFor(type);
  f->taps = static_cast<uint16_t>(table.taps);
  // Copies the full array, zero tail included; scaling one filter then leaves the shared table
  // intact.
  std::memcpy(f->coefficients, table.coefficients.data(), sizeof(f->coefficients));
  // Points into the object itself, so a bytewise copy of the struct would still refer to the
  // original's array.
  f->coefficient_cursor = f->coefficients;
  f->mode = static_cast<uint32_t>(type);
  return f;
}

void oxpaudio_filter_coeff_factor(oxpaudio_filter* filter, int16_t factor) {
  if (filter == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kAudioFilterCategory, "oxpaudio_filter_coeff_factor: NULL filter passed");
    return;
  }
  for (int i = 0; i < filter->taps; ++i) {
    filter->coefficients[i] =
        static_cast<int16_t>(static_cast<uint16_t>(filter->coefficients[i]) * static_cast<uint16_t>(factor));
  }
}

int oxpaudio_filter_process(oxpaudio_filter* filter, int16_t*, int count) {
  if (filter == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kAudioFilterCategory, "oxpaudio_filter_process: NULL filter passed");
    return -1;
  }
  return count;
}

void oxpaudio_filter_destroy(oxpaudio_filter* filter) { delete filter; }

int oxpaudio_filter_taps(const oxpaudio_filter* filter) { return filter == nullptr ? 0 : filter->taps; }
// The pointer refers to storage inside the filter and dangles once it is destroyed.
const int16_t* oxpaudio_filter_coefficients(const oxpaudio_filter* filter) {
  return filter == nullptr ? nullptr : filter->coefficients;
}
