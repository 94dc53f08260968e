#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oxp/oxp_frame.h"
#include "oxpmedia/media_payload.h"
#include "oxpmedia/redundancy.h"

namespace {

uint8_t* mini(oxp_frame* f) { return f->buffer + OXP_MINI_OFFSET; }

// A media frame as the sender builds it: header, `size` codec bytes of a
// pattern that depends on the frame number.
oxp_frame* make_frame(uint16_t counter, uint32_t size) {
  oxp_frame* f = new_oxp_frame(0);
  uint8_t* m = mini(f);
  for (uint32_t k = 0; k < size; ++k) m[OXPMEDIA_HEADER_SIZE + k] = static_cast<uint8_t>(counter * 31 + k * 7);
  oxpmedia_payload_fill(m, 2, 5, 0x04030201u, static_cast<uint16_t>(100 + counter));
  oxpmedia_payload_write_header(m, 0x1234, 0, size, counter);
  f->length = OXPMEDIA_DATA_START + size;
  f->data_start = OXPMEDIA_DATA_START;
  f->data_end = static_cast<int32_t>(f->length);
  return f;
}

// The bytes a receiver may rely on: everything the length field covers,
// plus the call number and sequence (not the redundancy count).
std::vector<uint8_t> content(oxp_frame* f) {
  const uint8_t* m = mini(f);
  const uint32_t len = oxpmedia_length_field(m);
  std::vector<uint8_t> v(m, m + OXPMEDIA_LENGTH_BASE + len);
  v[3] &= 0x0F;
  return v;
}

class MediaFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
};

}  // namespace

TEST_F(MediaFrames, HeaderLayoutAndParse) {
  oxp_frame* f = make_frame(0xBEEF, 40);
  const uint8_t* m = mini(f);
  const uint8_t expected[17] = {0x12, 0x34, 0x00, 0x00, 52, 0xBE, 0xEF, 2, 5, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xBF, 0x53};
  EXPECT_EQ(0, std::memcmp(expected, m, sizeof(expected)));

  oxpmedia_payload p{};
  ASSERT_EQ(0, oxpmedia_payload_parse(m, f->length - OXP_MINI_OFFSET, &p));
  EXPECT_EQ(0x1234, p.callno);
  EXPECT_EQ(52, p.length);
  EXPECT_EQ(0xBEEF, p.frame_counter);
  EXPECT_EQ(2, p.nq);
  EXPECT_EQ(5, p.u_type);
  uint32_t talker_be = 0x04030201u;
  EXPECT_EQ(talker_be, p.talker);
  EXPECT_EQ(0xBF53, p.energy);
  EXPECT_EQ(40u, p.payload_size);
  destroy_oxp_frame(f, 0);
}

TEST_F(MediaFrames, ParseRefusesInconsistentLengths) {
  struct Case {
    uint32_t size;
    uint32_t length_field;
    int result;
  } cases[] = {
      {17, 12, -1},     // no codec byte room at all
      {18, 12, 0},      // header only, the field says so
      {18, 11, -2},     // field too small for its own header
      {18, 0, -2},      // field zero
      {30, 26, -2},     // field beyond the frame
      {30, 25, 0},      // exactly the frame
      {40, 20, 0},      // shorter than the frame: redundancy may follow
      {40, 0xFFF, -2},  // largest field, short frame
  };
  uint8_t m[64] = {};
  for (const Case& c : cases) {
    oxpmedia_set_length_field(m, 3, c.length_field);
    oxpmedia_payload p{};
    EXPECT_EQ(c.result, oxpmedia_payload_parse(m, c.size, &p)) << c.size << " " << c.length_field;
    if (c.result == 0) {
      EXPECT_EQ(c.length_field + 5 - 17, p.payload_size);
      EXPECT_EQ(3, p.redundancy);
    }
  }
}

TEST_F(MediaFrames, EnergyWindowWeighsTheNewestMost) {
  oxpmedia_energy_window w{};
  oxpmedia_energy_window_reset(&w, 4);
  EXPECT_EQ(12u, w.size);
  oxpmedia_energy_window_reset(&w, 1);
  EXPECT_EQ(3u, w.size);
  // 1*e_old + 2*e_mid + 3*e_new over 6.
  oxpmedia_energy_window_put(&w, 600);
  oxpmedia_energy_window_put(&w, 0);
  oxpmedia_energy_window_put(&w, 0);
  EXPECT_EQ(100, oxpmedia_energy_window_value(&w));
  oxpmedia_energy_window_put(&w, 60);  // drops the 600
  EXPECT_EQ(30, oxpmedia_energy_window_value(&w));
  oxpmedia_energy_window_reset(&w, 20);
  EXPECT_EQ(30u, w.size);
  EXPECT_EQ(0, oxpmedia_energy_window_value(&w));
}

TEST_F(MediaFrames, BlockEnergyIgnoresDcOffset) {
  // A square wave of amplitude 1000 on a DC offset of 5000: once the tracker
  // has settled, the energy is the amplitude.
  std::vector<int16_t> block(160);
  int32_t dc = 0;
  uint32_t e = 0;
  for (int b = 0; b < 200; ++b) {
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<int16_t>(5000 + ((k / 4) % 2 ? 1000 : -1000));
    e = oxpmedia_block_energy(block.data(), static_cast<uint32_t>(block.size()), &dc);
  }
  EXPECT_NEAR(1000, static_cast<int>(e), 20);
  std::vector<int16_t> flat(160, 5000);
  for (int b = 0; b < 20; ++b) e = oxpmedia_block_energy(flat.data(), 160, &dc);
  EXPECT_LE(e, 1u);
}

TEST_F(MediaFrames, EncoderCoversFramesOneAndTwoLayersBack) {
  oxpmedia_redundancy_encoder* enc = oxpmedia_redundancy_encoder_create(2);
  ASSERT_NE(nullptr, enc);
  std::vector<oxp_frame*> sent;
  std::vector<std::vector<uint8_t>> plain;
  const int expected_blocks[] = {0, 0, 1, 1, 2, 2};
  for (int n = 0; n < 6; ++n) {
    oxp_frame* f = make_frame(static_cast<uint16_t>(n), 20 + 3 * n);
    plain.push_back(content(f));
    EXPECT_EQ(expected_blocks[n], oxpmedia_redundancy_add(enc, f));
    EXPECT_EQ(n + 1, mini(f)[2]);
    EXPECT_EQ(expected_blocks[n], oxpmedia_redundancy_count(mini(f)));
    sent.push_back(f);
  }
  // Fifth frame (index 4): block 1 = frame 3 ^ frame 2 (lengths 29+12? no: fields), block 2 = frame 2 ^ frame 0.
  oxp_frame* f = sent[4];
  uint32_t pos = OXPMEDIA_DATA_START + 32;
  for (int i = 1; i <= 2; ++i) {
    const std::vector<uint8_t>& a = plain[4 - i];
    const std::vector<uint8_t>& b = plain[4 - 2 * i];
    const uint32_t la = oxpmedia_length_field(a.data());
    const uint32_t lb = oxpmedia_length_field(b.data());
    const uint8_t* blk = f->buffer + pos;
    EXPECT_EQ(la, static_cast<uint32_t>((blk[0] << 4) | (blk[1] >> 4)));
    EXPECT_EQ(lb, static_cast<uint32_t>(((blk[1] & 0x0F) << 8) | blk[2]));
    for (uint32_t k = 0; k < std::max(la, lb); ++k) {
      // The sequence byte sits before byte 5, so the covered bytes are the
      // frames as built, whatever numbers they were given.
      const uint8_t va = k < la ? a[5 + k] : 0;
      const uint8_t vb = k < lb ? b[5 + k] : 0;
      ASSERT_EQ(static_cast<uint8_t>(va ^ vb), blk[3 + k]) << i << " " << k;
    }
    pos += 3 + std::max(la, lb);
  }
  EXPECT_EQ(pos, f->length);
  for (oxp_frame* s : sent) destroy_oxp_frame(s, 0);
  oxpmedia_redundancy_encoder_destroy(enc);
}

TEST_F(MediaFrames, EncoderRefusesFramesItCannotProtect) {
  oxpmedia_redundancy_encoder* enc = oxpmedia_redundancy_encoder_create(1);
  EXPECT_EQ(nullptr, oxpmedia_redundancy_encoder_create(0));
  EXPECT_EQ(nullptr, oxpmedia_redundancy_encoder_create(16));
  EXPECT_EQ(-100, oxpmedia_redundancy_add(enc, nullptr));
  oxp_frame* bad = make_frame(1, 10);
  bad->length = OXP_MINI_OFFSET + 10;  // field announces more than is there
  EXPECT_EQ(-1, oxpmedia_redundancy_add(enc, bad));
  destroy_oxp_frame(bad, 0);
  // Two frames near the buffer's end: the parity of the first cannot fit
  // behind the second, which goes out unprotected.
  oxp_frame* big1 = make_frame(1, 2000);
  oxp_frame* big2 = make_frame(2, 2000);
  oxp_frame* big3 = make_frame(3, 2000);
  EXPECT_EQ(0, oxpmedia_redundancy_add(enc, big1));
  EXPECT_EQ(0, oxpmedia_redundancy_add(enc, big2));
  EXPECT_EQ(-10, oxpmedia_redundancy_add(enc, big3));
  EXPECT_EQ(0, oxpmedia_redundancy_count(mini(big3)));
  EXPECT_EQ(static_cast<uint32_t>(OXPMEDIA_DATA_START + 2000), big3->length);
  for (oxp_frame* s : {big1, big2, big3}) destroy_oxp_frame(s, 0);
  oxpmedia_redundancy_encoder_destroy(enc);
}

namespace {

struct LossRun {
  std::vector<std::vector<uint8_t>> plain;      // per frame number, as built
  std::vector<std::vector<uint8_t>> delivered;  // in release order
  std::vector<uint8_t> delivered_sequence;
  oxpmedia_recovery_stats stats{};
};

// Sends `count` frames of varying lengths through an encoder of `layers`
// and a decoder of the window that level uses, losing those in `lost`.
LossRun run_with_losses(uint32_t layers, int count, const std::vector<int>& lost) {
  LossRun run;
  oxpmedia_redundancy_encoder* enc = oxpmedia_redundancy_encoder_create(layers);
  oxpmedia_recovery_decoder* dec = oxpmedia_recovery_decoder_create(6 * layers + 6);
  for (int n = 0; n < count; ++n) {
    oxp_frame* f = make_frame(static_cast<uint16_t>(n), 30 + (n * 13) % 50);
    oxpmedia_redundancy_add(enc, f);
    run.plain.push_back(content(f));
    bool drop = false;
    for (int l : lost) drop = drop || l == n;
    if (drop) {
      destroy_oxp_frame(f, 0);
      continue;
    }
    // The network delivers a copy; the encoder keeps the original.
    oxp_frame* copy = new_oxp_frame(0);
    std::memcpy(copy->buffer, f->buffer, f->length);
    copy->length = f->length;
    destroy_oxp_frame(f, 0);
    const int ready = oxpmedia_recovery_process(dec, copy);
    int got = 0;
    while (oxp_frame* out = oxpmedia_recovery_next(dec)) {
      run.delivered.push_back(content(out));
      run.delivered_sequence.push_back(mini(out)[2]);
      destroy_oxp_frame(out, 0);
      ++got;
    }
    EXPECT_EQ(ready, got);
  }
  oxpmedia_recovery_get_stats(dec, &run.stats, false);
  oxpmedia_recovery_decoder_destroy(dec);
  oxpmedia_redundancy_encoder_destroy(enc);
  return run;
}

}  // namespace

TEST_F(MediaFrames, SingleLossesAreRebuiltByteExactInOrder) {
  struct Case {
    uint32_t layers;
    std::vector<int> lost;
  } cases[] = {
      {1, {10}},
      {1, {5, 9, 20}},
      {1, {2, 4, 6, 8, 10, 12}},  // every other frame: each loss still has both neighbours' parity
      {2, {10}},
      {2, {10, 11}},  // two in a row: the two-back layer bridges them
      {2, {3, 7, 8, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layers " << c.layers << ", first loss " << c.lost[0]);
    LossRun run = run_with_losses(c.layers, 30, c.lost);
    ASSERT_EQ(run.plain.size(), run.delivered.size());
    for (size_t n = 0; n < run.plain.size(); ++n) {
      EXPECT_EQ(n + 1, run.delivered_sequence[n]);
      EXPECT_EQ(run.plain[n], run.delivered[n]) << "frame " << n;
    }
    EXPECT_EQ(c.lost.size(), run.stats.rebuilt);
  }
}

TEST_F(MediaFrames, ReleaseOrderAfterOneGap) {
  // Frames 10 and 12 arrive, 11 is lost: frame 12's block rebuilds 11, which
  // is handed out before 12.
  LossRun run = run_with_losses(1, 13, {11});
  ASSERT_EQ(13u, run.delivered_sequence.size());
  EXPECT_EQ(11, run.delivered_sequence[10]);
  EXPECT_EQ(12, run.delivered_sequence[11]);
  EXPECT_EQ(1u, run.stats.rebuilt);
  EXPECT_EQ(1u, run.stats.missing);  // rebuilt frames stay counted as missing on the wire
}

TEST_F(MediaFrames, DecoderDropsStaleFramesAndDuplicates) {
  oxpmedia_recovery_decoder* dec = oxpmedia_recovery_decoder_create(12);
  EXPECT_EQ(nullptr, oxpmedia_recovery_decoder_create(2));
  // -> frames handed out; `result` gets what process returned.
  int result = 0;
  auto feed = [&](uint8_t seq) {
    oxp_frame* f = make_frame(seq, 20);
    mini(f)[2] = seq;
    result = oxpmedia_recovery_process(dec, f);
    int got = 0;
    while (oxp_frame* out = oxpmedia_recovery_next(dec)) {
      EXPECT_EQ(seq, mini(out)[2]);
      destroy_oxp_frame(out, 0);
      ++got;
    }
    return got;
  };
  EXPECT_EQ(1, feed(250));
  EXPECT_EQ(1, feed(6));    // across the wrap: 12 steps newer
  EXPECT_EQ(0, feed(250));  // 12 behind the newest: too late for a window of 12
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, feed(5));  // in the window, late
  EXPECT_EQ(0, feed(5));  // duplicate: counted, but nothing handed out twice
  EXPECT_EQ(1, result);
  oxpmedia_recovery_stats st{};
  oxpmedia_recovery_get_stats(dec, &st, true);
  EXPECT_EQ(1u, st.too_late);
  EXPECT_EQ(3u, st.out_of_order);
  EXPECT_EQ(10u, st.missing);  // 11 skipped, one of them came late
  oxpmedia_recovery_get_stats(dec, &st, false);
  EXPECT_EQ(0u, st.out_of_order);
  oxp_frame* tiny = new_oxp_frame(0);
  tiny->length = 4;
  EXPECT_EQ(-10, oxpmedia_recovery_process(dec, tiny));
  EXPECT_EQ(-100, oxpmedia_recovery_process(dec, nullptr));
  oxpmedia_recovery_decoder_destroy(dec);
}
