// WavPack 4 coding core for one channel of 16-bit samples: decorrelation, the
// words entropy coder (hybrid and lossless), noise shaping and the metadata
// sub-blocks. The packet layer (wavpack.cpp) frames what this produces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxpaudiocodecs {
namespace wvcore {

constexpr int kMaxTerms = 16;

// Block flags of the compact header.
enum : uint32_t {
  BLOCK_HYBRID = 0x8,
  BLOCK_HYBRID_SHAPE = 0x40,
  BLOCK_HYBRID_BITRATE = 0x200,
  BLOCK_NEW_SHAPING = 0x20000000,
  BLOCK_UNKNOWN = 0x80000000,
};

// Sub-block ids.
enum : uint8_t {
  ID_DUMMY = 0x0,
  ID_DECORR_TERMS = 0x2,
  ID_DECORR_WEIGHTS = 0x3,
  ID_DECORR_SAMPLES = 0x4,
  ID_ENTROPY_VARS = 0x5,
  ID_HYBRID_PROFILE = 0x6,
  ID_WV_BITSTREAM = 0xA,
  ID_OPTIONAL_DATA = 0x20,
  ID_CONFIG_BLOCK = 0x25,
  ID_ODD_SIZE = 0x40,
  ID_LARGE = 0x80,
};

// Logarithmic number forms (8.8 fixed point) and the stored weight form.
int32_t Log2(uint32_t value);
int32_t Log2s(int32_t value);
int32_t Exp2s(int32_t log);
int8_t StoreWeight(int32_t weight);
int32_t RestoreWeight(int8_t stored);

// One row of a decorrelation table: a delta and the terms in encode order.
struct TermRow {
  int delta;
  int count;
  int terms[kMaxTerms];
};
// The codec's reading of the first fast and default rows.
extern const TermRow kFastRow;
extern const TermRow kDefaultRow;

struct DecorrPass {
  int32_t term;
  int32_t delta;
  int32_t weight;
  int32_t hist[8];
  int32_t pred_in;  // hybrid encoder: prediction input of the current sample
  int32_t applied;  // hybrid encoder: weighted prediction of the current sample
};

struct Words {
  uint32_t median[3];
  uint32_t slow_level;
  uint32_t bitrate_acc;
  uint32_t bitrate_delta;
  uint32_t error_limit;
  uint32_t holding_one;
  uint32_t zeros_acc;
  int holding_zero;
  int pend_count;
  uint64_t pend_data;
};

class BitWriter {
 public:
  void Open(uint8_t* start, uint8_t* end);
  void PutBit(uint32_t bit);
  void PutBits(uint64_t bits, int count);
  void PutOnes(uint32_t count);
  // Pads with one-bits to a 16-bit boundary; false when the data ran past the end.
  bool Close();
  size_t Bytes() const { return static_cast<size_t>(m_ptr - m_start); }

 private:
  void Store();
  uint8_t* m_start = nullptr;
  uint8_t* m_ptr = nullptr;
  uint8_t* m_end = nullptr;
  uint32_t m_acc = 0;
  int m_count = 0;
  bool m_overflow = false;
};

class BitReader {
 public:
  void Open(const uint8_t* data, size_t length);
  // Past the data the reader yields one-bits, which end any word quickly, and
  // remembers that it did.
  uint32_t GetBit();
  uint32_t GetBits(int count);  // count <= 32
  // Counts one-bits up to `limit` (<= 33) and consumes the zero that ends
  // them, if it came before the limit.
  uint32_t CountOnes(uint32_t limit);
  bool Overread() const { return m_overread; }
  bool IsOpen() const { return m_data != nullptr; }

 private:
  uint64_t Peek() const;  // at least the next 57 bits
  void Advance(uint32_t bits);
  const uint8_t* m_data = nullptr;
  size_t m_length = 0;
  size_t m_bits = 0;
  size_t m_pos = 0;
  bool m_overread = false;
};

// Coding state of one direction.
struct Stream {
  // Set-up.
  uint32_t config_flags = 0;
  uint32_t block_flags = 0;
  int32_t bits = 0;  // bits per sample x 256 (hybrid)
  float delta_decay = 2.0f;
  const TermRow* row = &kFastRow;
  int priming_repeats = 1;
  bool config_pending = false;

  // Decorrelation.
  int num_terms = 0;
  DecorrPass passes[kMaxTerms] = {};

  Words words = {};

  // Noise shaping.
  int32_t shaping_acc = 0;
  int32_t shaping_delta = 0;
  int32_t error = 0;
  int32_t analysis_weight = 0;
  int32_t analysis_hist[2] = {0, 0};
  double noise_sum = 0.0;
  double noise_ave = 0.0;
  double noise_max = 0.0;

  // Work buffers of the current block size (encoder).
  uint32_t capacity = 0;
  int16_t* shaping_values = nullptr;
  int32_t* input = nullptr;
  int32_t* work_a = nullptr;
  int32_t* work_b = nullptr;

  // Decoder.
  BitReader reader;
  bool mute = false;
};

// Encoder set-up as at open.
void InitEncoder(Stream* stream, float bitrate, float shaping_weight, uint32_t config_flags);
// Makes the work buffers hold `count` samples; false when memory runs out.
bool ReserveBlock(Stream* stream, uint32_t count);
void FreeBlock(Stream* stream);

// Appends the sub-blocks and bit stream of one block of `count` samples at
// `out`, never writing at or past `end`. Returns the bytes written, or -1 when
// the bit stream does not fit.
int32_t PackBlock(Stream* stream, const int32_t* samples, uint32_t count, uint8_t* out, uint8_t* end);

// Applies the sub-blocks of a packet body; false (with the reason printed)
// when the packet cannot be decoded.
bool UnpackInit(Stream* stream, uint32_t flags, uint32_t block_samples, const uint8_t* body, size_t length);
// Decodes `count` samples; silence when the stream is muted or damaged.
void UnpackSamples(Stream* stream, uint32_t flags, int32_t* output, uint32_t count);

}  // namespace wvcore
}  // namespace oxpaudiocodecs
