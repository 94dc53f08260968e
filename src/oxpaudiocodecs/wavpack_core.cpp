// WavPack 4 coding core, one channel of 16-bit samples. All coder arithmetic
// is 32-bit with two's-complement wrap, done on unsigned values where a sum
// could overflow: the decoder reads outside data, and damaged data must not
// lead to undefined behaviour.
#include "oxpaudiocodecs/wavpack_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oxpaudiocodecs {
namespace wvcore {

namespace {

// Codes blocks of samples into WavPack sub-blocks and back. PackBlock() trains its prediction
// passes on the first block that is not silent, writes them as metadata, then sends each sample
// through the passes and codes the residual with SendWord(). UnpackInit() restores that state from
// the metadata, and UnpackSamples() reads residuals with GetWord() and runs the passes in reverse.
// Both directions adapt weights, histories and medians in a Stream, and must do so in the same
// steps or the output drifts apart. Encoding needs InitEncoder() and then ReserveBlock() before
// PackBlock().
const uint8_t kLog2Table[256] = {
    0x00, 0x01, 0x03, 0x04, 0x06, 0x07, 0x09, 0x0a, 0x0b, 0x0d, 0x0e, 0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x18, 0x19,
    0x1a, 0x1c, 0x1d, 0x1e, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2a, 0x2c, 0x2d, 0x2e, 0x2f, 0x31, 0x32,
    0x33, 0x34, 0x36, 0x37, 0x38, 0x39, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x41, 0x42, 0x43, 0x44, 0x45, 0x47, 0x48, 0x49,
    0x4a, 0x4b, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5c, 0x5d, 0x5e, 0x5f,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0x9b, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xa9, 0xaa, 0xab,
    0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xb9, 0xba, 0xbb, 0xbc,
    0xbd, 0xbe, 0xbf, 0xc0, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcb, 0xcc,
    0xcd, 0xce, 0xcf, 0xd0, 0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd8, 0xd9, 0xda, 0xdb, 0xdc,
    0xdc, 0xdd, 0xde, 0xdf, 0xe0, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe4, 0xe5, 0xe6, 0xe7, 0xe7, 0xe8, 0xe9, 0xea, 0xea,
    0xeb, 0xec, 0xed, 0xee, 0xee, 0xef, 0xf0, 0xf1, 0xf1, 0xf2, 0xf3, 0xf4, 0xf4, 0xf5, 0xf6, 0xf7, 0xf7, 0xf8, 0xf9,
    0xf9, 0xfa, 0xfb, 0xfc, 0xfc, 0xfd, 0xfe, 0xff, 0xff,
};

const uint8_t kExp2Table[256] = {
    0x00, 0x01, 0x01, 0x02, 0x03, 0x03, 0x04, 0x05, 0x06, 0x06, 0x07, 0x08, 0x08, 0x09, 0x0a, 0x0b, 0x0b, 0x0c, 0x0d,
    0x0e, 0x0e, 0x0f, 0x10, 0x10, 0x11, 0x12, 0x13, 0x13, 0x14, 0x15, 0x16, 0x16, 0x17, 0x18, 0x19, 0x19, 0x1a, 0x1b,
    0x1c, 0x1d, 0x1d, 0x1e, 0x1f, 0x20, 0x20, 0x21, 0x22, 0x23, 0x24, 0x24, 0x25, 0x26, 0x27, 0x28, 0x28, 0x29, 0x2a,
    0x2b, 0x2c, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x48, 0x49, 0x4a,
    0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c,
    0x5d, 0x5e, 0x5e, 0x5f, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e,
    0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81,
    0x82, 0x83, 0x84, 0x85, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x91, 0x92, 0x93, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa8, 0xa9, 0xaa, 0xab,
    0xac, 0xad, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbc, 0xbd, 0xbe, 0xbf, 0xc0, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc8, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf, 0xd0, 0xd2, 0xd3, 0xd4, 0xd6, 0xd7, 0xd8, 0xd9,
    0xdb, 0xdc, 0xdd, 0xde, 0xe0, 0xe1, 0xe2, 0xe4, 0xe5, 0xe6, 0xe8, 0xe9, 0xea, 0xec, 0xed, 0xee, 0xf0, 0xf1, 0xf2,
    0xf4, 0xf5, 0xf6, 0xf8, 0xf9, 0xfa, 0xfc, 0xfd, 0xff,
};

// Residuals whose log2 reaches this (19 significant bits) make the training
// drop half of its terms.
constexpr int32_t kTrainingLimit = (15 + 4) * 256;
// Sets how fast each median moves: the larger the divisor, the smaller the step.
constexpr uint32_t kMedianDivisor[3] = {128, 64, 32};

// Number of significant bits, for example 3 for 5. Zero is handled apart because __builtin_clz(0)
// is undefined.
inline int Nbits(uint32_t v) { return v != 0 ? 32 - __builtin_clz(v) : 0; }

inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Unsigned result, so the magnitude of INT32_MIN, 0x80000000, can be represented.
inline uint32_t Magnitude(int32_t a) { return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a); }

// Weights are fixed point with 1024 as 1.0, and 512 rounds the product: weight 512 on sample 101
// gives (51712 + 512) >> 10 = 51. The 64-bit product keeps large samples from overflowing.
inline int32_t ApplyWeight(int32_t weight, int32_t sample) {
  return static_cast<int32_t>((static_cast<int64_t>(weight) * sample + 512) >> 10);
}

// Moves the weight up when prediction input and residual have the same sign and down when they
// differ. If either is zero there is no direction to learn, and the weight stays.
inline void UpdateWeight(int32_t& weight, int32_t delta, int32_t source, int32_t result) {
  if (source != 0 && result != 0) weight = (source ^ result) < 0 ? Sub(weight, delta) : Add(weight, delta);
}

// Prediction input of a term-17 or term-18 pass from its two newest inputs.
inline int32_t Extrapolate(int32_t term, const int32_t* hist) {
  const uint32_t a = static_cast<uint32_t>(hist[0]);
  const uint32_t b = static_cast<uint32_t>(hist[1]);
  // Continues the line through the two newest inputs. With hist[0] = 10 and hist[1] = 6 this gives
  // 14, and the other form, which goes half as far, gives 12.
  if (term == 17) return static_cast<int32_t>(2 * a - b);
  return static_cast<int32_t>(3 * a - b) >> 1;
}

// One sample through one pass as the lossless encoder runs it: the input
// joins the pass's history and leaves it less the weighted prediction, and
// the weight adapts to the residual. m is the sample's position mod 8.
inline int32_t DecorrelateStep(DecorrPass& pass, int32_t c, uint32_t m) {
  int32_t p;
  if (pass.term > 8) {
    p = Extrapolate(pass.term, pass.hist);
    pass.hist[1] = pass.hist[0];
    pass.hist[0] = c;
  } else {
    // The history is a ring: an input stored at m + term is read again `term` samples later. The
    // read must come first, because for term 8 both positions are the same slot.
    p = pass.hist[m];
    pass.hist[(m + static_cast<uint32_t>(pass.term)) & 7] = c;
  }
  c = Sub(c, ApplyWeight(pass.weight, p));
  UpdateWeight(pass.weight, pass.delta, p, c);
  return c;
}

// After a block whose length is not a multiple of 8 the ring of a term 1..8
// pass is turned so that hist[0] is again the oldest input.
void RotateHistories(DecorrPass* passes, int num_terms, uint32_t count) {
  const uint32_t m = count & 7;
  if (m == 0) return;
  for (int i = 0; i < num_terms; ++i) {
    DecorrPass& pass = passes[i];
    if (pass.term < 1 || pass.term > 8) continue;
    int32_t turned[8];
    // For a count of 10, m is 2, so hist[2] moves to the front. The next block can then start
    // again at position 0.
    for (uint32_t j = 0; j < 8; ++j) turned[j] = pass.hist[(m + j) & 7];
    std::memcpy(pass.hist, turned, sizeof(turned));
  }
}

// --- Medians -----------------------------------------------------------------

inline uint32_t Med(const Words& w, int k) { return (w.median[k] >> 4) + 1; }
// Raises the median by 5 per started step: with k = 0, a median of 256 gives (256 + 128) / 128 = 3
// and grows by 15 to 271.
inline void Inc(Words& w, int k) { w.median[k] += ((w.median[k] + kMedianDivisor[k]) / kMedianDivisor[k]) * 5; }
// Lowers it by 2 per step: 256 gives (256 + 126) / 128 = 2 and falls to 252. Values 0 and 1 stay
// as they are, so the unsigned median cannot wrap below zero.
inline void Dec(Words& w, int k) { w.median[k] -= ((w.median[k] + kMedianDivisor[k] - 2) / kMedianDivisor[k]) * 2; }

// Finds the zone of magnitude `value` and its interval, adapting the medians.
uint32_t FindZone(Words& w, uint32_t value, uint32_t* low, uint32_t* high) {
  uint32_t k;
  // Each bound is taken from a median before that median adapts. ZoneBounds() repeats this order,
  // and a change in one of the two has to be made in the other.
  if (value < Med(w, 0)) {
    k = 0;
    *low = 0;
    *high = Med(w, 0) - 1;
    Dec(w, 0);
    return k;
  }
  *low = Med(w, 0);
  Inc(w, 0);
  if (value - *low < Med(w, 1)) {
    *high = *low + Med(w, 1) - 1;
    Dec(w, 1);
    return 1;
  }
  *low += Med(w, 1);
  Inc(w, 1);
  if (value - *low < Med(w, 2)) {
    *high = *low + Med(w, 2) - 1;
    Dec(w, 2);
    return 2;
  }
  // Above zone 1 the zones have equal width. With the three widths at 11, a value of 50 leaves 28
  // above 22, so k = 2 + 28 / 11 = 4 and the interval is 44 to 54.
  k = 2 + (value - *low) / Med(w, 2);
  *low += (k - 2) * Med(w, 2);
  *high = *low + Med(w, 2) - 1;
  Inc(w, 2);
  return k;
}

// The interval of zone `k` as the decoder knows it, adapting the medians.
void ZoneBounds(Words& w, uint32_t k, uint32_t* low, uint32_t* high) {
  // Same branches and adaptation as FindZone(), but steered by the zone number that was read
  // instead of the value.
  if (k == 0) {
    *low = 0;
    *high = Med(w, 0) - 1;
    Dec(w, 0);
    return;
  }
  *low = Med(w, 0);
  Inc(w, 0);
  if (k == 1) {
    *high = *low + Med(w, 1) - 1;
    Dec(w, 1);
    return;
  }
  *low += Med(w, 1);
  Inc(w, 1);
  if (k == 2) {
    *high = *low + Med(w, 2) - 1;
    Dec(w, 2);
    return;
  }
  *low += (k - 2) * Med(w, 2);
  *high = *low + Med(w, 2) - 1;
  Inc(w, 2);
}

// Clears medians, held bits and the level average, then sets the starting bit rate. With 1024 for
// `bits` the accumulator starts at 456 in its upper 16 bits.
void ResetWords(Stream* s) {
  std::memset(&s->words, 0, sizeof(s->words));
  if ((s->block_flags & BLOCK_HYBRID) && (s->block_flags & BLOCK_HYBRID_BITRATE)) {
    const int32_t acc = s->bits - 568 > 0 ? s->bits - 568 : 0;
    s->words.bitrate_acc = static_cast<uint32_t>(acc) << 16;
  }
}

// Takes away 1/256 of the level, rounded. As callers then add a new log value, the level settles
// near 256 times the average log.
inline void DecaySlowLevel(Words& w) { w.slow_level -= (w.slow_level + 128) >> 8; }

// Derives the permitted coding error for the next word. In bitrate mode it follows the average
// level, so loud passages get a wide limit and quiet ones a small one.
void UpdateErrorLimit(Words& w, bool bitrate_mode) {
  w.bitrate_acc += w.bitrate_delta;
  const int32_t br = static_cast<int32_t>(w.bitrate_acc >> 16);
  if (bitrate_mode) {
    const int32_t s = static_cast<int32_t>((w.slow_level + 128) >> 8);
    // Works in the log domain, where 256 is a factor of two. Once the level lies 256 or more below
    // the rate, the limit becomes 0 and words are coded exactly.
    w.error_limit = s - br > -256 ? static_cast<uint32_t>(Exp2s(s - br + 256)) : 0;
  } else {
    w.error_limit = static_cast<uint32_t>(Exp2s(br));
  }
}

// --- Encoder words -----------------------------------------------------------

inline void Pend(Words& w, uint64_t bits, int count) {
  // Later bits go above earlier ones, and the writer sends the lowest first, so the reader sees
  // them in the order they were added.
  w.pend_data |= bits << w.pend_count;
  w.pend_count += count;
}

// Codes 0..maxcode with one bit less for the first few values. For maxcode 5, b is 3 and extras is
// 2: codes 0 and 1 take two bits, while code 3 becomes 5, sent as 2 in two bits and then a 1.
void PendCode(Words& w, uint32_t code, uint32_t maxcode) {
  if (maxcode == 0) return;
  const int b = Nbits(maxcode);
  const uint32_t extras = static_cast<uint32_t>((uint64_t{1} << b) - maxcode - 1);
  if (code < extras) {
    Pend(w, code, b - 1);
  } else {
    Pend(w, (uint64_t{code} + extras) >> 1, b - 1);
    Pend(w, (uint64_t{code} + extras) & 1, 1);
  }
}

// Writes a count as its bit length in one-bits, a zero, then its bits below
// the top one.
void PutCount(BitWriter& bw, uint32_t count) {
  // A count of 5 is written as 1110 and then its two lower bits, lowest first: 1, 0. A count of 0
  // is a single zero bit.
  bw.PutOnes(static_cast<uint32_t>(Nbits(count)));
  bw.PutBit(0);
  for (uint32_t z = count; z > 1; z >>= 1) bw.PutBit(z & 1);
}

// Writes what is held back, in the order the reader expects: zero run, ones, closing zero, then
// the code bits of the word. Each part is cleared after it is written.
void FlushWords(Words& w, BitWriter& bw) {
  if (w.zeros_acc > 0) {
    PutCount(bw, w.zeros_acc);
    w.zeros_acc = 0;
  }
  if (w.holding_one > 0) {
    if (w.holding_one >= 16) {
      // Sixteen ones and a zero announce a long prefix, followed by the excess over 16. This zero
      // already closes the prefix, so the held one is dropped to keep it from being written twice.
      bw.PutOnes(16);
      bw.PutBit(0);
      PutCount(bw, w.holding_one - 16);
      w.holding_zero = 0;
    } else {
      bw.PutOnes(w.holding_one);
    }
    w.holding_one = 0;
  }
  if (w.holding_zero) {
    bw.PutBit(0);
    w.holding_zero = 0;
  }
  if (w.pend_count > 0) {
    bw.PutBits(w.pend_data, w.pend_count);
    w.pend_data = 0;
    w.pend_count = 0;
  }
}

// Codes one residual; returns the value the decoder will reconstruct.
int32_t SendWord(Words& w, BitWriter& bw, int32_t value, bool hybrid, bool bitrate_mode) {
  // With a tiny first median and no prefix held over, zeros are coded as a run. The decoder tests
  // the same state, so it knows that a run length comes next.
  if (w.median[0] < 2 && !w.holding_zero) {
    if (w.zeros_acc > 0) {
      if (value != 0) {
        // Writes the finished run. The value that ended it is then coded as an ordinary word, with
        // no further run length.
        FlushWords(w, bw);
      } else {
        if (hybrid) DecaySlowLevel(w);
        ++w.zeros_acc;
        return 0;
      }
    } else if (value != 0) {
      // A run length of zero, telling the decoder that an ordinary word follows.
      bw.PutBit(0);
    } else {
      if (hybrid) DecaySlowLevel(w);
      // GetWord() clears the medians at the same point when it reads a run, so both sides continue
      // from equal values.
      w.median[0] = w.median[1] = w.median[2] = 0;
      w.zeros_acc = 1;
      return 0;
    }
  }
  const bool sign = value < 0;
  // Uses the complement for negative values: -1 becomes 0 and -5 becomes 4. The sign bit then
  // tells 0 from -1, and no code is spent on a negative zero.
  const uint32_t magnitude = static_cast<uint32_t>(sign ? ~value : value);
  if (hybrid) UpdateErrorLimit(w, bitrate_mode);
  uint32_t low, high;
  uint32_t k = FindZone(w, magnitude, &low, &high);
  uint32_t mid = static_cast<uint32_t>((uint64_t{high} + low + 1) >> 1);

  // The previous word's prefix is still open, so its last bit can tell whether this zone is above
  // 0. Zones 2 and 3 in turn give 4 held ones, raised to 5 and written as 111110, after which the
  // second word holds (3 - 1) * 2 = 4 ones. Had the second zone been 0, the prefix would have been
  // 11110 and that word would need none of its own.
  if (w.holding_zero) {
    if (k > 0) ++w.holding_one;
    FlushWords(w, bw);
    if (k > 0) {
      w.holding_zero = 1;
      --k;
    } else {
      w.holding_zero = 0;
    }
  } else {
    w.holding_zero = 1;
  }
  w.holding_one = k * 2;

  if (!hybrid || w.error_limit == 0) {
    PendCode(w, magnitude - low, high - low);
    mid = magnitude;
  } else {
    // Halves the interval until it is within the limit, sending 1 for the upper part. From 0..10
    // with limit 3, magnitude 7 sends 1 for 5..10 and 0 for 5..7, and the decoder will use 6.
    while (high - low > w.error_limit) {
      if (magnitude < mid) {
        high = mid - 1;
        Pend(w, 0, 1);
      } else {
        low = mid;
        Pend(w, 1, 1);
      }
      mid = static_cast<uint32_t>((uint64_t{high} + low + 1) >> 1);
    }
  }
  Pend(w, sign ? 1 : 0, 1);
  // With no zero held, the next word cannot change this prefix, so everything can go out now.
  if (!w.holding_zero) FlushWords(w, bw);
  if (hybrid && bitrate_mode) {
    DecaySlowLevel(w);
    // Uses the reconstructed magnitude, not the real one, because that is what the decoder knows.
    w.slow_level += static_cast<uint32_t>(Log2(mid));
  }
  return sign ? static_cast<int32_t>(~mid) : static_cast<int32_t>(mid);
}

// --- Decoder words -----------------------------------------------------------

constexpr int64_t kEnd = INT64_MIN;

// Reverses PutCount(). A count has at most 32 bits, so 33 ones mean damaged or exhausted data;
// bits beyond the end read as ones and lead here too.
int64_t ReadCount(BitReader& br) {
  const uint32_t c = br.CountOnes(33);
  if (c == 33) return kEnd;
  if (c < 2) return c;
  return static_cast<int64_t>(br.GetBits(static_cast<int>(c) - 1)) + (int64_t{1} << (c - 1));
}

uint32_t GetCode(BitReader& br, uint32_t maxcode) {
  if (maxcode < 2) return maxcode ? br.GetBit() : 0;
  const int b = Nbits(maxcode);
  const uint32_t extras = static_cast<uint32_t>((uint64_t{1} << b) - maxcode - 1);
  uint32_t c = br.GetBits(b - 1);
  // For maxcode 5, the two bits 2 are not below extras, so with a following 1 the code is 2 * 2 -
  // 2 + 1 = 3, matching PendCode().
  if (c >= extras) c = 2 * c - extras + br.GetBit();
  return c;
}

// Returns the residual in 64 bits so that kEnd lies outside the possible values. Its state changes
// mirror SendWord() step by step.
int64_t GetWord(Words& w, BitReader& br, bool hybrid, bool bitrate_mode) {
  if (w.median[0] < 2 && !w.holding_zero && !w.holding_one) {
    if (w.zeros_acc > 0) {
      // A run of 3 returns a zero when it is read and two more as the counter falls to 2 and 1.
      // When the counter reaches 0, the word behind the run is read without another run length.
      if (--w.zeros_acc > 0) {
        if (hybrid) DecaySlowLevel(w);
        return 0;
      }
    } else {
      const int64_t z = ReadCount(br);
      if (z == kEnd) return kEnd;
      w.zeros_acc = static_cast<uint32_t>(z);
      if (z > 0) {
        if (hybrid) DecaySlowLevel(w);
        w.median[0] = w.median[1] = w.median[2] = 0;
        return 0;
      }
    }
  }
  uint32_t k;
  if (w.holding_zero) {
    k = 0;
    w.holding_zero = 0;
  } else {
    uint32_t n = br.CountOnes(17);
    // The longest valid prefix is 16 ones and a zero; 17 ones in a row mean the data has ended.
    if (n == 17) return kEnd;
    if (n == 16) {
      const int64_t z = ReadCount(br);
      if (z == kEnd) return kEnd;
      n = static_cast<uint32_t>(16 + z);
    }
    // An odd count in the last prefix promised a zone above 0 here, so 1 is added back. After 5
    // ones and then 4, the zones are 2 and 3.
    if (w.holding_one) {
      w.holding_one = n & 1;
      k = (n >> 1) + 1;
    } else {
      w.holding_one = n & 1;
      k = n >> 1;
    }
    // An even count means the next word is in zone 0 and has no prefix of its own.
    w.holding_zero = 1 - static_cast<int>(w.holding_one);
  }
  if (hybrid) UpdateErrorLimit(w, bitrate_mode);
  uint32_t low, high;
  ZoneBounds(w, k, &low, &high);
  // Damaged medians can give huge bounds. Cutting them to 31 bits keeps high + low + 1 within 32
  // bits.
  low &= 0x7FFFFFFF;
  high &= 0x7FFFFFFF;
  uint32_t mid = (high + low + 1) >> 1;
  if (!hybrid || w.error_limit == 0) {
    mid = low + GetCode(br, high - low);
  } else {
    while (high - low > w.error_limit) {
      if (br.GetBit()) {
        low = mid;
      } else {
        high = mid - 1;
      }
      mid = (high + low + 1) >> 1;
    }
  }
  const uint32_t sign = br.GetBit();
  if (hybrid && bitrate_mode) {
    DecaySlowLevel(w);
    w.slow_level += static_cast<uint32_t>(Log2(mid));
  }
  return sign ? static_cast<int32_t>(~mid) : static_cast<int32_t>(mid);
}

// --- Training ----------------------------------------------------------------

// Runs one pass as the lossless encoder would over in[0..count), forwards or
// backwards, writing the residuals to out (which may be in).
void TrainPass(DecorrPass& pass, const int32_t* in, int32_t* out, uint32_t count, bool backwards) {
  // Rounds weight and history to values the metadata can carry, so that training starts from a
  // state that could be transmitted.
  pass.weight = RestoreWeight(StoreWeight(pass.weight));
  for (int32_t& h : pass.hist) h = Exp2s(Log2s(h));
  uint32_t m = 0;
  for (uint32_t step = 0; step < count; ++step) {
    const uint32_t i = backwards ? count - 1 - step : step;
    out[i] = DecorrelateStep(pass, in[i], m);
    m = (m + 1) & 7;
  }
  RotateHistories(&pass, 1, count);
}

// Turns the history a backward run left into history for the forward run.
void ReverseHistory(DecorrPass& pass) {
  // After a backward run the newest inputs are the first two of the block. With term 17 and inputs
  // 10 and 12, the two samples before the block are guessed as 8 and 6, stored newest first.
  if (pass.term > 8) {
    const int32_t a = Extrapolate(pass.term, pass.hist);
    pass.hist[1] = pass.hist[0];
    pass.hist[0] = a;
    pass.hist[1] = Extrapolate(pass.term, pass.hist);
  } else if (pass.term > 1) {
    // Swaps the first `term` entries end for end, turning backward order into forward order. Term
    // 1 has a single entry and needs no swap.
    for (int i = 0, j = pass.term - 1; i < j; ++i, --j) {
      const int32_t t = pass.hist[i];
      pass.hist[i] = pass.hist[j];
      pass.hist[j] = t;
    }
  }
}

// Feeds the residuals through the zone search for its effect on the medians; the bounds are thrown
// away. Running from the end to the start leaves the medians fitted to where coding begins.
void PrimeMedians(Stream* s, const int32_t* residuals, uint32_t count) {
  Words& w = s->words;
  const bool bitrate = (s->block_flags & BLOCK_HYBRID) && (s->block_flags & BLOCK_HYBRID_BITRATE);
  for (int repeat = 0; repeat < s->priming_repeats; ++repeat) {
    for (uint32_t step = 0; step < count; ++step) {
      const uint32_t v = Magnitude(residuals[count - 1 - step]);
      if (bitrate) {
        DecaySlowLevel(w);
        w.slow_level += static_cast<uint32_t>(Log2(v));
      }
      uint32_t low, high;
      FindZone(w, v, &low, &high);
    }
  }
}

// Trains the passes of the configured row on this block. The results go into the stream as
// starting state, with the word coder primed on the residuals that are left.
void ChoosePasses(Stream* s, const int32_t* x, uint32_t n) {
  const TermRow& row = *s->row;
  int nterms = row.count;
  int32_t* buf = s->work_a;
  int32_t* scratch = s->work_b;
  DecorrPass saved[kMaxTerms];
  for (;;) {
    std::memcpy(buf, x, n * sizeof(int32_t));
    for (int j = 0; j < nterms; ++j) {
      DecorrPass pass = {};
      // Negative terms predict from a second channel. With one channel they are replaced by term
      // 1.
      pass.term = row.terms[j] < 0 ? 1 : row.terms[j];
      pass.delta = row.delta;
      // The backward run finds a starting weight from at most 2048 samples. Its residuals go to
      // the scratch buffer so that `buf` keeps the input for the forward run.
      TrainPass(pass, buf, scratch, n < 2048 ? n : 2048, true);
      // Just the first pass keeps its history, since WriteMetadata() stores that one and clears
      // the others.
      if (j == 0) {
        ReverseHistory(pass);
      } else {
        std::memset(pass.hist, 0, sizeof(pass.hist));
      }
      // Saved before the forward run adapts the pass further: coding must begin with the state
      // that fits the start of the block.
      saved[j] = pass;
      // Works in place, so the residuals of this pass are the input of the next.
      TrainPass(pass, buf, buf, n, false);
    }
    bool too_large = false;
    for (uint32_t i = 0; i < n && !too_large; ++i) too_large = Log2(Magnitude(buf[i])) >= kTrainingLimit;
    if (too_large && nterms > 0) {
      // Retries from the original input with half the passes, so 3 terms go to 1 and then to 0.
      // With none left, the block is accepted as it is.
      nterms >>= 1;
      continue;
    }
    break;
  }
  s->num_terms = nterms;
  for (int j = 0; j < nterms; ++j) s->passes[j] = saved[j];
  ResetWords(s);
  PrimeMedians(s, buf, n);
}

// --- Metadata ----------------------------------------------------------------

// Appends one sub-block with `length` data bytes already at out + head; the
// caller reserved a 2-byte head. Returns the bytes used.
size_t FinishSubBlock(uint8_t* out, uint8_t id, size_t length) {
  const size_t words = (length + 1) / 2;
  // Sizes are stored in 16-bit words. Five data bytes are written as 3 words with ID_ODD_SIZE set
  // and a zero byte added, 8 bytes in total.
  out[0] = static_cast<uint8_t>((id & 0x3F) | ((length & 1) ? ID_ODD_SIZE : 0));
  out[1] = static_cast<uint8_t>(words);
  if (length & 1) out[2 + length] = 0;
  return 2 + words * 2;
}

inline void Put16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline int32_t GetS16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline int32_t GetU16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Writes the sub-blocks before the bit stream, replacing the coder's state by
// what a decoder restores from them. Returns the bytes used. The largest
// possible set (16 terms, 16 weights, 8 history values, medians, profile and
// configuration) takes well under 100 bytes.
size_t WriteMetadata(Stream* s, uint8_t* out) {
  uint8_t* p = out;
  const int nt = s->num_terms;

  for (int i = 0; i < nt; ++i) {
    const DecorrPass& pass = s->passes[i];
    // Packs the term, offset by 5, into the low five bits and the delta into the upper three: term
    // 18 with delta 1 becomes 23 + 32 = 55.
    p[2 + i] = static_cast<uint8_t>(((pass.term + 5) & 0x1F) | ((pass.delta << 5) & 0xE0));
  }
  p += FinishSubBlock(p, ID_DECORR_TERMS, static_cast<size_t>(nt));

  // Trailing weights that store as 0 are left out, as ReadWeights() clears the weights before
  // filling them. The encoder's copy is set to 0 as well, since a small weight such as 3 is lost
  // in storage.
  int last = -1;
  for (int i = 0; i < nt; ++i)
    if (StoreWeight(s->passes[i].weight) != 0) last = i;
  for (int i = 0; i < nt; ++i) {
    if (i <= last) {
      const int8_t stored = StoreWeight(s->passes[i].weight);
      p[2 + i] = static_cast<uint8_t>(stored);
      s->passes[i].weight = RestoreWeight(stored);
    } else {
      s->passes[i].weight = 0;
    }
  }
  p += FinishSubBlock(p, ID_DECORR_WEIGHTS, static_cast<size_t>(last + 1));

  size_t length = 0;
  if (nt > 0) {
    DecorrPass& first = s->passes[0];
    const int values = first.term > 8 ? 2 : first.term;
    for (int j = 0; j < values; ++j) {
      const int32_t log = Log2s(first.hist[j]);
      Put16(p + 2 + length, log);
      length += 2;
      // Replaces the exact history by what the decoder will compute from the stored log. Coding
      // with the exact value would let the two sides drift apart.
      first.hist[j] = Exp2s(static_cast<int16_t>(log));
    }
    for (int j = values; j < 8; ++j) first.hist[j] = 0;
    // The decoder starts these histories at zero for each packet, so the encoder has to do the
    // same.
    for (int i = 1; i < nt; ++i) std::memset(s->passes[i].hist, 0, sizeof(s->passes[i].hist));
  }
  p += FinishSubBlock(p, ID_DECORR_SAMPLES, length);

  for (int k = 0; k < 3; ++k) {
    const int32_t log = Log2(s->words.median[k]);
    Put16(p + 2 + 2 * k, log);
    // Medians are stored as unsigned 16-bit logs and read back with GetU16(), hence the mask
    // instead of a signed cast.
    s->words.median[k] = static_cast<uint32_t>(Exp2s(log & 0xFFFF));
  }
  p += FinishSubBlock(p, ID_ENTROPY_VARS, 6);

  if (s->block_flags & BLOCK_HYBRID) {
    Words& w = s->words;
    const bool bitrate = (s->block_flags & BLOCK_HYBRID_BITRATE) != 0;
    const int32_t acc = s->bits - 568 > 0 ? s->bits - 568 : 0;
    // The rate restarts from the configured value in each block, whatever the delta added during
    // the last one.
    w.bitrate_acc = bitrate ? static_cast<uint32_t>(acc) << 16 : 0;
    length = 0;
    if (bitrate) {
      const int32_t log = Log2s(static_cast<int32_t>(w.slow_level));
      Put16(p + 2, log);
      w.slow_level = static_cast<uint32_t>(Exp2s(log & 0xFFFF));
      length += 2;
    }
    Put16(p + 2 + length, static_cast<int32_t>(w.bitrate_acc >> 16));
    w.bitrate_acc = (w.bitrate_acc >> 16 & 0xFFFF) << 16;
    length += 2;
    // Optional: ReadHybridProfile() takes a missing value as 0.
    if (w.bitrate_delta != 0) {
      const int32_t log = Log2s(static_cast<int32_t>(w.bitrate_delta));
      Put16(p + 2 + length, log);
      w.bitrate_delta = static_cast<uint32_t>(Exp2s(static_cast<int16_t>(log)));
      length += 2;
    }
    p += FinishSubBlock(p, ID_HYBRID_PROFILE, length);
  }

  // Sent in the first packet and again after the caller sets the flag. The three bytes are bits 8
  // to 31 of the flags; the low eight are not transmitted.
  if (s->config_pending) {
    p[2] = static_cast<uint8_t>(s->config_flags >> 8);
    p[3] = static_cast<uint8_t>(s->config_flags >> 16);
    p[4] = static_cast<uint8_t>(s->config_flags >> 24);
    p += FinishSubBlock(p, ID_CONFIG_BLOCK, 3);
    s->config_pending = false;
  }
  return static_cast<size_t>(p - out);
}

// Dynamic shaping: a term-18 analysis pass over the input gives each sample
// its own shaping weight.
void ComputeShapingValues(Stream* s, const int32_t* x, uint32_t n) {
  int32_t& aw = s->analysis_weight;
  // No passes yet means nothing has been trained. A backward run over the block then gives the
  // analysis weight a useful value before the forward run starts.
  if (s->num_terms == 0 && n > 8) {
    for (uint32_t step = 0; step + 2 < n; ++step) {
      const uint32_t i = n - 3 - step;
      const int32_t p = (3 * x[i + 1] - x[i + 2]) >> 1;
      const int32_t r = x[i] - ApplyWeight(aw, p);
      UpdateWeight(aw, 2, p, r);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t p = (3 * s->analysis_hist[0] - s->analysis_hist[1]) >> 1;
    const int32_t r = x[i] - ApplyWeight(aw, p);
    UpdateWeight(aw, 2, p, r);
    s->analysis_hist[1] = s->analysis_hist[0];
    s->analysis_hist[0] = x[i];
    // The better the signal can be predicted, the lower the shaping weight: up to 256 it is 1024,
    // at 512 it is 512, and at 1024 it is -512. The two branches meet at 256.
    s->shaping_values[i] = static_cast<int16_t>(aw < 256 ? 1024 : 1536 - 2 * aw);
  }
}

}  // namespace

// --- Public helpers ----------------------------------------------------------

const TermRow kFastRow = {1, 3, {2, 18, 17}};
const TermRow kDefaultRow = {1, 6, {2, 18, 18, 2, 17, 3}};

// Fixed-point logarithm with 8 fraction bits, whose integer part is the bit count. An input of
// 1024 has 11 bits and gives 11 * 256 = 2816; 0 gives 0.
int32_t Log2(uint32_t v) {
  // A small rounding step, as the table index keeps just the 8 bits below the top one.
  v += v >> 9;
  const int d = Nbits(v);
  if (v < 256) return d * 256 + kLog2Table[(v << (9 - d)) & 0xFF];
  return d * 256 + kLog2Table[(v >> (d - 9)) & 0xFF];
}

// Logs the magnitude and puts the sign on the result, so small negative values stay distinct from
// positive ones.
int32_t Log2s(int32_t value) {
  return value < 0 ? -Log2(0u - static_cast<uint32_t>(value)) : Log2(static_cast<uint32_t>(value));
}

// Approximate inverse of Log2s(). The low byte picks the mantissa, completed by its implied top
// bit 0x100, and the upper part shifts it: 2816 gives 256 << 2 = 1024.
int32_t Exp2s(int32_t log) {
  if (log < 0) return Neg(Exp2s(Neg(log)));
  const uint32_t v = kExp2Table[log & 0xFF] | 0x100u;
  const int32_t e = log >> 8;
  if (e <= 9) return static_cast<int32_t>(v >> (9 - e));
  // The mask keeps the shift count valid for damaged logs, where a shift of 32 or more would be
  // undefined.
  return static_cast<int32_t>(v << ((e - 9) & 31));
}

// Squeezes -1024..1024 into a signed byte. Positive weights are reduced first because 1024 / 8
// would not fit: 1024 becomes 1016 and is stored as 127, which RestoreWeight() turns back into
// 1024.
int8_t StoreWeight(int32_t weight) {
  if (weight > 1024) weight = 1024;
  if (weight < -1024) weight = -1024;
  if (weight > 0) weight -= (weight + 64) >> 7;
  return static_cast<int8_t>((weight + 4) >> 3);
}

int32_t RestoreWeight(int8_t stored) {
  int32_t r = stored * 8;
  if (r > 0) r += (r + 64) >> 7;
  return r;
}

// --- Bit writer and reader ---------------------------------------------------

void BitWriter::Open(uint8_t* start, uint8_t* end) {
  m_start = m_ptr = start;
  m_end = end;
  m_acc = 0;
  m_count = 0;
  m_overflow = false;
}

// Stores one 16-bit unit. The unit that would reach the buffer's end
// overflows it, so at most (end - start) - 2 bytes fit.
void BitWriter::Store() {
  if (m_overflow || m_end - m_ptr <= 2) {
    m_overflow = true;
  } else {
    m_ptr[0] = static_cast<uint8_t>(m_acc);
    m_ptr[1] = static_cast<uint8_t>(m_acc >> 8);
    m_ptr += 2;
  }
  // Runs after an overflow too. The count must fall below 16 in either case, or the loop in
  // PutBits() would find no room and not end.
  m_acc >>= 16;
  m_count -= 16;
}

void BitWriter::PutBit(uint32_t bit) {
  m_acc |= (bit & 1) << m_count;
  if (++m_count == 16) Store();
}

void BitWriter::PutBits(uint64_t bits, int count) {
  while (count > 0) {
    const int room = 16 - m_count;
    // Splits at 16-bit units: 5 bits with 14 already waiting go out as 2 and then 3.
    const int take = count < room ? count : room;
    m_acc |= static_cast<uint32_t>(bits & ((1u << take) - 1)) << m_count;
    m_count += take;
    bits >>= take;
    count -= take;
    if (m_count == 16) Store();
  }
}

void BitWriter::PutOnes(uint32_t count) {
  // Sends whole units first, which also keeps the shift below under 16 bits.
  while (count >= 16) {
    PutBits(0xFFFF, 16);
    count -= 16;
  }
  if (count > 0) PutBits((1u << count) - 1, static_cast<int>(count));
}

bool BitWriter::Close() {
  // Fills the last unit with ones, matching the ones the reader supplies beyond the end. The
  // length in bytes stays even, as the sub-block header counts 16-bit words.
  if (m_count > 0) PutOnes(static_cast<uint32_t>(16 - m_count));
  return !m_overflow;
}

// Keeps a pointer to the data without copying it, so the packet must stay in place until its
// samples are unpacked.
void BitReader::Open(const uint8_t* data, size_t length) {
  m_data = data;
  m_length = length;
  m_bits = length * 8;
  m_pos = 0;
  m_overread = false;
}

// Looks at the coming bits without moving on. After the shift at least 57 of the 64 bits are
// usable, and bytes past the end read as 0xFF instead of touching memory there.
uint64_t BitReader::Peek() const {
  const size_t byte = m_pos >> 3;
  uint64_t v = 0;
  if (byte + 8 <= m_length) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v, m_data + byte, sizeof(v));
#else
    for (int i = 7; i >= 0; --i) v = v << 8 | m_data[byte + static_cast<size_t>(i)];
#endif
  } else {
    for (int i = 7; i >= 0; --i) {
      const size_t at = byte + static_cast<size_t>(i);
      v = v << 8 | (at < m_length ? m_data[at] : 0xFFu);
    }
  }
  return v >> (m_pos & 7);
}

void BitReader::Advance(uint32_t bits) {
  m_pos += bits;
  // The flag stays set until the reader is opened anew; the caller checks it once after the block
  // instead of after each read.
  if (m_pos > m_bits) m_overread = true;
}

uint32_t BitReader::GetBit() {
  if (m_pos >= m_bits) {
    m_overread = true;
    ++m_pos;
    return 1;
  }
  const uint32_t bit = (m_data[m_pos >> 3] >> (m_pos & 7)) & 1;
  ++m_pos;
  return bit;
}

uint32_t BitReader::GetBits(int count) {
  if (count <= 0) return 0;
  const uint64_t v = Peek() & ((uint64_t{1} << count) - 1);
  Advance(static_cast<uint32_t>(count));
  return static_cast<uint32_t>(v);
}

// Counts ones and also consumes the zero that ends them: 1110 gives 3 and moves on by 4. At the
// limit it consumes that many ones and no zero.
uint32_t BitReader::CountOnes(uint32_t limit) {
  const uint64_t zeros = ~Peek();
  const uint32_t n = zeros != 0 ? static_cast<uint32_t>(__builtin_ctzll(zeros)) : 64;
  if (n >= limit) {
    Advance(limit);
    return limit;
  }
  Advance(n + 1);
  return n;
}

// --- Encoder -----------------------------------------------------------------

void InitEncoder(Stream* s, float bitrate, float shaping_weight, uint32_t flags) {
  s->block_flags = 0;
  s->bits = 0;
  if (flags & 0x8) {
    // Without an override, hybrid mode turns on automatic shaping, which further down also
    // switches on dynamic shaping. With an override, the caller's shape flag decides.
    if (!(flags & 0x8000)) {
      flags |= 0x40 | 0x4000;
      s->block_flags = BLOCK_NEW_SHAPING | BLOCK_HYBRID_BITRATE | BLOCK_HYBRID_SHAPE | BLOCK_HYBRID;
    } else if (flags & 0x40) {
      s->block_flags = BLOCK_NEW_SHAPING | BLOCK_HYBRID_BITRATE | BLOCK_HYBRID_SHAPE | BLOCK_HYBRID;
    } else {
      s->block_flags = BLOCK_HYBRID_BITRATE | BLOCK_HYBRID;
    }
    // Bits per sample in units of 1/256, rounded: 4.0 becomes 1024.
    s->bits = static_cast<int32_t>(std::floor(0.5 + static_cast<double>(bitrate) * 256.0));
  }
  s->config_pending = true;
  s->delta_decay = 2.0f;
  // Zero passes marks the encoder as untrained; PackBlock() chooses them when it meets a block
  // that is not silent.
  s->num_terms = 0;
  std::memset(s->passes, 0, sizeof(s->passes));
  s->shaping_acc = s->shaping_delta = s->error = 0;
  s->analysis_weight = s->analysis_hist[0] = s->analysis_hist[1] = 0;
  if (flags & 0x4000) {
    flags |= 0x20000;
  } else {
    int32_t weight = static_cast<int32_t>(std::floor(0.5 + static_cast<double>(shaping_weight) * 1024.0));
    if (weight < -1000) weight = -1000;
    // Held with 16 fraction bits, and PackBlock() shifts them off again: a weight of 0.5 is 512 in
    // the upper half.
    s->shaping_acc = static_cast<int32_t>(static_cast<uint32_t>(weight) << 16);
  }
  s->row = (flags & 0x200) ? &kFastRow : &kDefaultRow;
  s->config_flags = flags;
  ResetWords(s);
}

bool ReserveBlock(Stream* s, uint32_t count) {
  // A block that fits reuses the buffers, so the memory grows but does not shrink with the block
  // size. Trained passes live in the stream itself and survive a reallocation.
  if (count <= s->capacity && s->shaping_values != nullptr) return true;
  FreeBlock(s);
  // The shaping table holds a block and a half, as the frames of a call may
  // vary a little around the first block size.
  const size_t budget = static_cast<size_t>(count) + count / 2 + 1;
  s->shaping_values = static_cast<int16_t*>(std::calloc(budget, sizeof(int16_t)));
  s->work_a = static_cast<int32_t*>(std::calloc(count + 1, sizeof(int32_t)));
  s->work_b = static_cast<int32_t*>(std::calloc(count + 1, sizeof(int32_t)));
  s->input = static_cast<int32_t*>(std::calloc(count + 1, sizeof(int32_t)));
  if (s->shaping_values == nullptr || s->input == nullptr || s->work_a == nullptr || s->work_b == nullptr) {
    // Releases whichever allocations succeeded and sets the capacity to 0, so a later call starts
    // afresh.
    FreeBlock(s);
    return false;
  }
  s->capacity = count;
  return true;
}

void FreeBlock(Stream* s) {
  std::free(s->shaping_values);
  std::free(s->work_a);
  std::free(s->work_b);
  std::free(s->input);
  // Clearing the pointers allows a second call, for instance from ReserveBlock() on a new stream.
  s->shaping_values = nullptr;
  s->input = nullptr;
  s->work_a = s->work_b = nullptr;
  s->capacity = 0;
}

// Writes metadata and bit stream between `out` and `end` and returns the bytes used, or -1 when
// they do not fit. By then the coder state has already moved on.
int32_t PackBlock(Stream* s, const int32_t* x, uint32_t n, uint8_t* out, uint8_t* end) {
  if (n == 0) return 0;
  const bool hybrid = (s->block_flags & BLOCK_HYBRID) != 0;
  const bool bitrate = hybrid && (s->block_flags & BLOCK_HYBRID_BITRATE);
  const bool shaping = hybrid && (s->block_flags & BLOCK_HYBRID_SHAPE);
  const bool dynamic = shaping && (s->config_flags & 0x20000);
  const bool new_shaping = (s->block_flags & BLOCK_NEW_SHAPING) != 0;
  const bool noise_stats = (s->config_flags & 0x800000) != 0;

  // Must come before the passes are chosen, because it recognises an untrained encoder by
  // num_terms still being 0.
  if (dynamic) ComputeShapingValues(s, x, n);
  if (s->num_terms == 0) {
    bool silent = true;
    for (uint32_t i = 0; i < n && silent; ++i) silent = x[i] == 0;
    if (silent) {
      // A silent block teaches nothing, so the encoder stays untrained and the next block is
      // examined again.
      std::memset(s->passes, 0, sizeof(s->passes));
      ResetWords(s);
    } else {
      ChoosePasses(s, x, n);
    }
  }

  // Also rounds the coder's state to its stored form, so it has to run before the first sample is
  // coded.
  const size_t meta = WriteMetadata(s, out);
  uint8_t* head = out + meta;
  // Room for the 4-byte head of the bit stream and at least one 16-bit unit.
  if (end - head < 6) return -1;
  BitWriter bw;
  bw.Open(head + 4, end);
  Words& w = s->words;
  DecorrPass* passes = s->passes;
  const int nt = s->num_terms;
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (hybrid) {
      int32_t c = x[i];
      if (shaping) {
        int32_t sw;
        if (dynamic) {
          sw = s->shaping_values[i];
        } else {
          s->shaping_acc = Add(s->shaping_acc, s->shaping_delta);
          sw = s->shaping_acc >> 16;
        }
        int32_t t = Neg(ApplyWeight(sw, s->error));
        if (new_shaping && sw < 0 && t != 0) {
          // A correction equal to the whole error is made one smaller, towards zero.
          if (t == s->error) t = t < 0 ? t + 1 : t - 1;
          // Here the error is measured against the sample before the correction, and in the other
          // branch against the corrected one. Adding the decoded value further down completes it.
          s->error = Neg(c);
          c = Add(c, t);
        } else {
          c = Add(c, t);
          s->error = Neg(c);
        }
      }
      for (int j = 0; j < nt; ++j) {
        DecorrPass& pass = passes[j];
        // Input and applied prediction are kept, because the loop after SendWord() needs the same
        // values although the histories change by then.
        pass.pred_in = pass.term > 8 ? Extrapolate(pass.term, pass.hist) : pass.hist[m];
        pass.applied = ApplyWeight(pass.weight, pass.pred_in);
        c = Sub(c, pass.applied);
      }
      int32_t r = SendWord(w, bw, c, true, bitrate);
      // Runs the decoder's reconstruction inside the encoder: passes in reverse order, fed with
      // the lossy residual `r`. Adapting on the exact residual instead would give weights the
      // decoder cannot reproduce.
      for (int j = nt - 1; j >= 0; --j) {
        DecorrPass& pass = passes[j];
        UpdateWeight(pass.weight, pass.delta, pass.pred_in, r);
        r = Add(r, pass.applied);
        if (pass.term > 8) {
          pass.hist[1] = pass.hist[0];
          pass.hist[0] = r;
        } else {
          pass.hist[(m + static_cast<uint32_t>(pass.term)) & 7] = r;
        }
      }
      if (shaping) s->error = Add(s->error, r);
      if (noise_stats) {
        const double e = static_cast<double>(r) - x[i];
        s->noise_sum += e * e;
        s->noise_ave = s->noise_ave * 0.99 + e * e * 0.01;
        if (s->noise_ave > s->noise_max) s->noise_max = s->noise_ave;
      }
    } else {
      int32_t c = x[i];
      // Without loss the decoder gets the same residuals, so each pass can adapt at once and no
      // second loop is needed.
      for (int j = 0; j < nt; ++j) c = DecorrelateStep(passes[j], c, m);
      SendWord(w, bw, c, false, false);
    }
    m = (m + 1) & 7;
  }
  // Puts the oldest history first again, as the next block starts at position 0 and
  // WriteMetadata() stores the entries in that order.
  RotateHistories(passes, nt, n);
  FlushWords(w, bw);
  if (!bw.Close()) return -1;
  const size_t bytes = bw.Bytes();
  head[0] = ID_WV_BITSTREAM | ID_LARGE;
  // The length is a 24-bit count of 16-bit words: 600 bytes are 300 words, stored as 0x2C, 0x01,
  // 0x00.
  head[1] = static_cast<uint8_t>(bytes >> 1);
  head[2] = static_cast<uint8_t>(bytes >> 9);
  head[3] = static_cast<uint8_t>(bytes >> 17);
  return static_cast<int32_t>(meta + 4 + bytes);
}

// --- Decoder -----------------------------------------------------------------

namespace {

// Has to come before weights and samples in a packet, since those are checked against num_terms. A
// byte of 55 gives term 18 and delta 1.
bool ReadTerms(Stream* s, const uint8_t* data, size_t length) {
  if (length > kMaxTerms) return false;
  s->num_terms = static_cast<int>(length);
  for (size_t j = 0; j < length; ++j) {
    DecorrPass& pass = s->passes[j];
    pass.term = static_cast<int32_t>(data[j] & 0x1F) - 5;
    pass.delta = (data[j] >> 5) & 7;
    // Leaves -3 to -1, 1 to 8, 17 and 18. The ring arithmetic and Extrapolate() have no meaning
    // for other values.
    if (pass.term == 0 || pass.term < -3 || (pass.term > 8 && pass.term < 17) || pass.term > 18) return false;
  }
  return true;
}

bool ReadWeights(Stream* s, const uint8_t* data, size_t length) {
  // Fewer weights than passes are fine, and the missing ones stay 0.
  if (length > static_cast<size_t>(s->num_terms)) return false;
  for (int i = 0; i < s->num_terms; ++i) s->passes[i].weight = 0;
  for (size_t j = 0; j < length; ++j) s->passes[j].weight = RestoreWeight(static_cast<int8_t>(data[j]));
  return true;
}

bool ReadSamples(Stream* s, const uint8_t* data, size_t length) {
  for (int i = 0; i < s->num_terms; ++i) std::memset(s->passes[i].hist, 0, sizeof(s->passes[i].hist));
  size_t pos = 0;
  for (int i = 0; i < s->num_terms && pos < length; ++i) {
    DecorrPass& pass = s->passes[i];
    if (pass.term > 8 || pass.term < 0) {
      if (length - pos < 4) return false;
      pass.hist[0] = Exp2s(GetS16(data + pos));
      // Negative terms carry a second channel's value, which one channel ignores.
      if (pass.term > 8) pass.hist[1] = Exp2s(GetS16(data + pos + 2));
      pos += 4;
    } else {
      const size_t need = 2 * static_cast<size_t>(pass.term);
      if (length - pos < need) return false;
      for (int j = 0; j < pass.term; ++j) pass.hist[j] = Exp2s(GetS16(data + pos + 2 * j));
      pos += need;
    }
  }
  // The values must fill the sub-block exactly; bytes left over after the last pass make it
  // invalid.
  return pos == length;
}

bool ReadEntropyVars(Stream* s, const uint8_t* data, size_t length) {
  if (length != 6) return false;
  for (int k = 0; k < 3; ++k) s->words.median[k] = static_cast<uint32_t>(Exp2s(GetU16(data + 2 * k)));
  return true;
}

// The order is the level in bitrate mode, then the rate, then an optional delta. Any other length
// is refused.
bool ReadHybridProfile(Stream* s, uint32_t flags, const uint8_t* data, size_t length) {
  size_t pos = 0;
  Words& w = s->words;
  if (flags & BLOCK_HYBRID_BITRATE) {
    if (length < 2) return false;
    w.slow_level = static_cast<uint32_t>(Exp2s(GetU16(data)));
    pos = 2;
  }
  if (length - pos < 2) return false;
  w.bitrate_acc = static_cast<uint32_t>(GetU16(data + pos)) << 16;
  pos += 2;
  if (pos < length) {
    if (length - pos != 2) return false;
    w.bitrate_delta = static_cast<uint32_t>(Exp2s(GetS16(data + pos)));
  } else {
    w.bitrate_delta = 0;
  }
  return true;
}

bool ProcessMetadata(Stream* s, uint32_t flags, uint8_t id, const uint8_t* data, size_t length) {
  switch (id) {
    case ID_DUMMY:
      return true;
    case ID_DECORR_TERMS:
      if (ReadTerms(s, data, length)) return true;
      std::printf("\nprocess_metadata() read_decorr_terms returned FALSE !");
      return false;
    case ID_DECORR_WEIGHTS:
      if (ReadWeights(s, data, length)) return true;
      std::printf("\nprocess_metadata() read_decorr_weights returned FALSE !");
      return false;
    case ID_DECORR_SAMPLES:
      if (ReadSamples(s, data, length)) return true;
      std::printf("\nprocess_metadata() read_decorr_samples returned FALSE !");
      return false;
    case ID_ENTROPY_VARS:
      if (ReadEntropyVars(s, data, length)) return true;
      std::printf("\nprocess_metadata() read_entropy_vars returned FALSE !");
      return false;
    case ID_HYBRID_PROFILE:
      if (ReadHybridProfile(s, flags, data, length)) return true;
      std::printf("\nprocess_metadata() read_hybrid_profile returned FALSE !");
      return false;
    case ID_WV_BITSTREAM:
      if (length > 0) {
        s->reader.Open(data, length);
        return true;
      }
      std::printf("\nprocess_metadata() ERROR!! init_wv_bitstream returned FALSE !");
      return false;
    case ID_CONFIG_BLOCK:
      if (length >= 3)
        s->config_flags = (s->config_flags & 0xFF) | static_cast<uint32_t>(data[0]) << 8 |
                          static_cast<uint32_t>(data[1]) << 16 | static_cast<uint32_t>(data[2]) << 24;
      return true;
    default:
      // Unknown sub-blocks marked optional are passed over; an unknown one without the mark could
      // change the decoding, so it stops the packet.
      if (id & ID_OPTIONAL_DATA) return true;
      std::printf("\nprocess_metadata() ID_OPTIONAL_DATA check returned FALSE !");
      return false;
  }
}

}  // namespace

// Clears passes, words and reader first, so nothing carries over from an earlier packet. Each
// false return sets `mute`, which makes UnpackSamples() deliver silence.
bool UnpackInit(Stream* s, uint32_t flags, uint32_t block_samples, const uint8_t* body, size_t length) {
  s->num_terms = 0;
  std::memset(s->passes, 0, sizeof(s->passes));
  std::memset(&s->words, 0, sizeof(s->words));
  s->reader = BitReader();
  s->mute = false;
  if (flags & BLOCK_UNKNOWN) {
    std::printf("\nunpack_init() UNKNOWN_FLAGS problem");
    s->mute = true;
    return false;
  }
  size_t pos = 0;
  while (length - pos >= 2) {
    const uint8_t id = body[pos];
    size_t size = body[pos + 1];
    size_t head = 2;
    if (id & ID_LARGE) {
      // A sub-block cut off by the end of the data just ends the loop. If the bit stream was among
      // the missing parts, the test after the loop catches it.
      if (length - pos < 4) break;
      size |= static_cast<size_t>(body[pos + 2]) << 8 | static_cast<size_t>(body[pos + 3]) << 16;
      head = 4;
    }
    size_t data_length = size * 2;
    if (id & ID_ODD_SIZE) {
      if (data_length == 0) {
        // An odd size of nothing: the framing itself is damaged.
        std::printf("\nprocess_metadata() ID_OPTIONAL_DATA check returned FALSE !");
        s->mute = true;
        return false;
      }
      --data_length;
    }
    // The stored size includes a filler byte after odd data, and it must be skipped to reach the
    // next header.
    const size_t padded = data_length + (data_length & 1);
    if (length - pos - head < padded) break;
    if (!ProcessMetadata(s, flags, id & 0x3F, body + pos + head, data_length)) {
      s->mute = true;
      return false;
    }
    pos += head + padded;
  }
  if (block_samples > 0 && !s->reader.IsOpen()) {
    s->mute = true;
    return false;
  }
  return true;
}

void UnpackSamples(Stream* s, uint32_t flags, int32_t* out, uint32_t n) {
  if (s->mute) {
    std::memset(out, 0, n * sizeof(int32_t));
    return;
  }
  const bool hybrid = (flags & BLOCK_HYBRID) != 0;
  const bool bitrate = hybrid && (flags & BLOCK_HYBRID_BITRATE);
  // Bounds for a plausible sample. Hybrid coding is lossy and may overshoot the 16-bit range, so
  // it gets a wider bound and is clipped on output.
  const int64_t limit = hybrid ? 65540 : 32770;
  Words& w = s->words;
  DecorrPass* passes = s->passes;
  const int nt = s->num_terms;
  uint32_t m = 0;
  bool damaged = false;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t word = GetWord(w, s->reader, hybrid, bitrate);
    if (word == kEnd) {
      damaged = true;
      break;
    }
    int32_t r = static_cast<int32_t>(word);
    // Undoes the passes from last to first, each adding its prediction back. The weight adapts to
    // the residual before the addition, just as in the encoder.
    for (int j = nt - 1; j >= 0; --j) {
      DecorrPass& pass = passes[j];
      int32_t p;
      // Slot 0 is right for terms 17 and 18, whose newest input sits in front once the older one
      // has moved back.
      uint32_t k = 0;
      if (pass.term > 8) {
        p = Extrapolate(pass.term, pass.hist);
        pass.hist[1] = pass.hist[0];
      } else {
        p = pass.hist[m];
        k = (m + static_cast<uint32_t>(pass.term)) & 7;
      }
      const int32_t t = Add(ApplyWeight(pass.weight, p), r);
      UpdateWeight(pass.weight, pass.delta, p, r);
      pass.hist[k] = t;
      r = t;
    }
    const int64_t y = r;
    if (y > limit || y < -limit) {
      damaged = true;
      break;
    }
    out[i] = hybrid ? (r > 32767 ? 32767 : (r < -32768 ? -32768 : r)) : r;
    m = (m + 1) & 7;
  }
  // Damage silences the whole block, including samples already decoded, as the error may have
  // begun well before it was noticed. The stream stays mute until the next UnpackInit().
  if (damaged || s->reader.Overread()) {
    s->mute = true;
    std::memset(out, 0, n * sizeof(int32_t));
  }
}

}  // namespace wvcore
}  // namespace oxpaudiocodecs
