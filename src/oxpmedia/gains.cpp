/*
 * Turns decibel settings into fixed-point factors and scales samples with them. Each setter stores
 * its value and has Recompute rebuild that direction's record from gain plus offset, so the two
 * settings can change in either order. The setters need a non-null object.
 */
#include "oxpmedia/gains.h"

#include <cmath>
#include <new>

#include "twfc/fctrace.h"

namespace {
const char* const kGainsCategory = "Collections";

void Recompute(oxpmedia_gains* g, bool input, const char* what) {
  int gain = input ? g->input_gain : g->output_gain;
  int offset = input ? g->input_offset : g->output_offset;
  oxpmedia_gain_record& record = input ? g->input : g->output;
  record = oxpmedia_gain_record_for(static_cast<float>(gain + offset));
  FC_TRACE(FC_TRACE_DETAIL, kGainsCategory,
           what << " - configured gain=" << gain << " offset=" << offset << " TOT:" << record.total_db);
}
}  // namespace

// 0 dB gives factor_q15 32767 and per_10000 10000; +6 dB gives 65379 and 19952. The limit is
// tested before the cast, since converting an out-of-range double is undefined.
oxpmedia_gain_record oxpmedia_gain_record_for(float total_db) {
  oxpmedia_gain_record r{};
  r.total_db = total_db;
  double scaled = std::pow(10.0, total_db / 20.0) * 32767.0 + 0.5;
  r.factor_q15 = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
  // The 1/10000 form is 16 bits wide: gains above about +16 dB saturate
  // rather than wrap to a small factor.
  double per = std::floor(scaled / 3.2767);
  r.per_10000 = per > 65535.0 ? 65535 : static_cast<uint16_t>(per);
  return r;
}

oxpmedia_gains* oxpmedia_gains_create() {
  auto* g = new (std::nothrow) oxpmedia_gains();
  if (g == nullptr) return nullptr;
  // Both directions start at 0 dB, usable before any setter runs.
  g->input = oxpmedia_gain_record_for(0.0f);
  g->output = g->input;
  return g;
}

void oxpmedia_gains_destroy(oxpmedia_gains* gains) { delete gains; }

void oxpmedia_gains_set_input_gain(oxpmedia_gains* g, int db) {
  g->input_gain = db;
  Recompute(g, true, "oxpmedia_set_input_gain()");
}
void oxpmedia_gains_set_input_offset_gain(oxpmedia_gains* g, int db) {
  g->input_offset = db;
  Recompute(g, true, "oxpmedia_set_input_offset_gain()");
}
void oxpmedia_gains_set_output_gain(oxpmedia_gains* g, int db) {
  g->output_gain = db;
  Recompute(g, false, "oxpmedia_set_output_gain()");
}
void oxpmedia_gains_set_output_offset_gain(oxpmedia_gains* g, int db) {
  g->output_offset = db;
  Recompute(g, false, "oxpmedia_set_output_offset_gain()");
}

void oxpmedia_gain_apply(uint32_t factor_q15, int16_t* samples, int count) {
  if (factor_q15 == OXPMEDIA_GAIN_UNITY_Q15) return;
  for (int i = 0; i < count; ++i) {
    // The product needs 64 bits, as the factor alone can fill 32. Factor 65379 takes a sample of
    // 20000 to 39904, which is clamped to 32767; the lower limit is -32767, keeping the range
    // symmetric.
    int64_t v = (static_cast<int64_t>(factor_q15) * samples[i]) >> 15;
    if (v > 32767) v = 32767;
    if (v < -32767) v = -32767;
    samples[i] = static_cast<int16_t>(v);
  }
}
