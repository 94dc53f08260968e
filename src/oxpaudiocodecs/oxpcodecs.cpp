// The codec table. A lookup compares the whole id against the rows and
// nothing else, so a family at a rate without a row gets no codec.
#include <iterator>

#include "oxpaudiocodecs/oxpcodecs_adapters.h"

// The rate is cut to 24 bits so that it cannot spill into the sub-variant. Family 0x0800 at 48000
// Hz (0xBB80) with the rest 0 gives 0x0800000000BB8000.
uint64_t oxpcodecs_make_codec_id(uint32_t rate, uint16_t family, uint16_t sub_variant, uint8_t byte) {
  return (static_cast<uint64_t>(family) << 48) | (static_cast<uint64_t>(sub_variant) << 32) |
         (static_cast<uint64_t>(rate & 0xFFFFFF) << 8) | byte;
}

namespace {

// The same layout with sub-variant and low byte 0. Since lookups compare the whole id, a caller's
// id with either of them set matches no row.
constexpr uint64_t Id(uint16_t family, uint32_t rate) {
  return (static_cast<uint64_t>(family) << 48) | (static_cast<uint64_t>(rate & 0xFFFFFF) << 8);
}

// Rows are filled by position and must follow the member order of oxpcodecs_entry. The four nulls
// are skip, extra1, extra2 and unused, so callers have to test these before calling them.
#define PCM_ROW(rate)                                                                                       \
  {                                                                                                         \
    Id(OXPCODECS_FAMILY_PCM, rate), oxpcodecs_pcm_create, oxpcodecs_pcm_create, oxpcodecs_pcm_destroy,      \
        oxpcodecs_pcm_reset, oxpcodecs_pcm_encode, oxpcodecs_pcm_decode, nullptr, nullptr, nullptr, nullptr \
  }
// The create functions are parameters because each rate has its own pair, while the other
// operations are shared by all three rates.
#define SPEEX_ROW(rate, enc, dec)                                                               \
  {                                                                                             \
    Id(OXPCODECS_FAMILY_SPEEX, rate), enc, dec, oxpcodecs_speex_destroy, oxpcodecs_speex_reset, \
        oxpcodecs_speex_encode, oxpcodecs_speex_decode, nullptr, nullptr, nullptr, nullptr      \
  }

// The only family with a skip operation.
#define WAVPACK_ROW(rate)                                                                                       \
  {                                                                                                             \
    Id(OXPCODECS_FAMILY_WAVPACK, rate), oxpcodecs_wavpack_enc_create, oxpcodecs_wavpack_dec_create,             \
        oxpcodecs_wavpack_destroy, oxpcodecs_wavpack_reset, oxpcodecs_wavpack_encode, oxpcodecs_wavpack_decode, \
        oxpcodecs_wavpack_skip, nullptr, nullptr, nullptr                                                       \
  }

// Ids must stay unique, as oxpcodecs_find stops at the first match. Only the Opus row fills extra1
// and extra2.
const oxpcodecs_entry kTable[] = {
    PCM_ROW(8000),
    PCM_ROW(16000),
    PCM_ROW(24000),
    PCM_ROW(32000),
    PCM_ROW(48000),
    SPEEX_ROW(8000, oxpcodecs_speex_nb_enc_create, oxpcodecs_speex_nb_dec_create),
    SPEEX_ROW(16000, oxpcodecs_speex_wb_enc_create, oxpcodecs_speex_wb_dec_create),
    SPEEX_ROW(32000, oxpcodecs_speex_uwb_enc_create, oxpcodecs_speex_uwb_dec_create),
    {Id(OXPCODECS_FAMILY_OPUS, 48000), oxpcodecs_opus_enc_create, oxpcodecs_opus_dec_create, oxpcodecs_opus_destroy,
     oxpcodecs_opus_reset, oxpcodecs_opus_encode, oxpcodecs_opus_decode, nullptr, oxpcodecs_opus_decode_mode,
     oxpcodecs_opus_dtx_state, nullptr},
    WAVPACK_ROW(8000),
    WAVPACK_ROW(16000),
    WAVPACK_ROW(24000),
    WAVPACK_ROW(32000),
    WAVPACK_ROW(48000),
};

#undef PCM_ROW
#undef WAVPACK_ROW
#undef SPEEX_ROW

}  // namespace

// The result points into the constant table, so it stays valid and is never freed. Speex at 48000
// Hz, for example, gives null.
const oxpcodecs_entry* oxpcodecs_find(uint64_t codec_id) {
  for (const oxpcodecs_entry& row : kTable) {
    if (row.codec_id == codec_id) return &row;
  }
  return nullptr;
}

const oxpcodecs_entry* oxpcodecs_table(size_t* count) {
  if (count != nullptr) *count = std::size(kTable);
  return kTable;
}
