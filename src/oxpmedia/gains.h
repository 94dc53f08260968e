// Input and output gains of a call's audio in dB, each the sum of a gain and
// an offset, kept as float totals, Q15 factors and factors in 1/10000.
// Thread rules: owned by one media processor; set and applied under its lock.
#pragma once

#include <cstdint>

struct oxpmedia_gain_record {
  float total_db;
  uint32_t factor_q15;  // 32767 is 0 dB
  uint16_t per_10000;   // 10000 is 0 dB
};

struct oxpmedia_gains {
  int input_gain;
  int output_gain;
  int input_offset;
  int output_offset;
  oxpmedia_gain_record input;
  oxpmedia_gain_record output;
};

constexpr uint32_t OXPMEDIA_GAIN_UNITY_Q15 = 32767;

// All four values 0 dB.
oxpmedia_gains* oxpmedia_gains_create();
void oxpmedia_gains_destroy(oxpmedia_gains* gains);
void oxpmedia_gains_set_input_gain(oxpmedia_gains* gains, int db);
void oxpmedia_gains_set_input_offset_gain(oxpmedia_gains* gains, int db);
void oxpmedia_gains_set_output_gain(oxpmedia_gains* gains, int db);
void oxpmedia_gains_set_output_offset_gain(oxpmedia_gains* gains, int db);
// The record of a total in dB.
oxpmedia_gain_record oxpmedia_gain_record_for(float total_db);
// Scales a block in place by a Q15 factor, limited to ±32767; 0 dB leaves it as it is.
void oxpmedia_gain_apply(uint32_t factor_q15, int16_t* samples, int count);
