// Filter objects by type for the direct audio driver. Processing passes the
// samples through unchanged: the board's codec does the filtering, and the
// coefficient tables are kept for the day a software path needs them.
// Thread rules: one filter per driver direction, used by one thread.
#pragma once

#include <cstdint>

struct oxpaudio_filter;

enum : int {
  OXPAUDIO_FILTER_TYPE_0 = 0,
  OXPAUDIO_FILTER_TYPE_3 = 3,
};
constexpr int OXPAUDIO_FILTER_MAX_TAPS = 131;

// None for a type other than 0 and 3.
oxpaudio_filter* oxpaudio_filter_create(int type);
// Scales every coefficient (16-bit arithmetic).
void oxpaudio_filter_coeff_factor(oxpaudio_filter* filter, int16_t factor);
// -> count, or -1 without a filter.
int oxpaudio_filter_process(oxpaudio_filter* filter, int16_t* samples, int count);
void oxpaudio_filter_destroy(oxpaudio_filter* filter);

// Read access for tests and diagnostics.
int oxpaudio_filter_taps(const oxpaudio_filter* filter);
const int16_t* oxpaudio_filter_coefficients(const oxpaudio_filter* filter);
