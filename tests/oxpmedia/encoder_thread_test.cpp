// Opus and Speex frames encoded off the scheduler thread: the encoder thread's
// hand-over on a codec row of our own, and the outgoing media path with the
// real Opus and Speex encoders, whose packets must be those an inline encoder makes,
// leaving a fixed number of blocks after their frame completes.
#include "oxpmedia/encoder_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"

namespace {

// A codec whose encode reports the thread it ran on and can be held until
// the test lets it go.
struct HeldCodec {
  std::mutex lock;
  std::condition_variable released;
  bool hold = false;
  std::thread::id ranOn;
  int calls = 0;

  static int Encode(void* state, const int16_t* pcm, int in_bytes, uint8_t* out, int out_capacity) {
    auto* c = static_cast<HeldCodec*>(state);
    std::unique_lock<std::mutex> guard(c->lock);
    c->released.wait(guard, [c] { return !c->hold; });
    c->ranOn = std::this_thread::get_id();
    ++c->calls;
    if (in_bytes > out_capacity) return -1;
    std::memcpy(out, pcm, static_cast<size_t>(in_bytes));  // a copy "codec"
    return in_bytes / 2;                                   // half of it is the packet
  }
  static int Silent(void* state) { return static_cast<HeldCodec*>(state)->calls % 2 == 0 ? 1 : 0; }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      hold = false;
    }
    released.notify_all();
  }
};

class EncoderThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
  // The frames in use are counted: media processors of earlier tests are
  // torn down (their frames released) first.
  void SetUp() override { oxpmedia_retired_settle(); }
};

TEST_F(EncoderThread, EncodesOnItsOwnThreadAndHandsThePacketBack) {
  HeldCodec codec;
  oxpcodecs_entry row{};
  row.encode = &HeldCodec::Encode;
  row.extra2 = &HeldCodec::Silent;
  auto inUse = [] {
    const oxp_frame_stats st = oxp_frame_manager_stats();
    return st.created - st.pooled;
  };
  const uint32_t inUseBefore = inUse();
  oxpmedia_encoder_thread* t = oxpmedia_encoder_thread_create(&row, &codec, 64);
  ASSERT_NE(nullptr, t);
  std::vector<int16_t> pcm(32);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(100 + i);

  // Finished before it is collected: no wait.
  oxp_frame* out = new_oxp_frame(0);
  ASSERT_EQ(0, oxpmedia_encoder_thread_submit(t, pcm.data(), 64, out));
  EXPECT_TRUE(oxpmedia_encoder_thread_busy(t));
  oxp_frame* other = new_oxp_frame(0);
  EXPECT_EQ(-1, oxpmedia_encoder_thread_submit(t, pcm.data(), 64, other));  // one frame in flight
  while (true) {                                                            // handshake: the codec has run
    std::lock_guard<std::mutex> guard(codec.lock);
    if (codec.calls == 1) break;
  }
  int bytes = 0;
  bool silent = true;
  // (collect may still see the thread between the encode and its signal)
  ASSERT_EQ(out, oxpmedia_encoder_thread_collect(t, &bytes, &silent));
  EXPECT_EQ(32, bytes);
  EXPECT_FALSE(silent);  // after an odd number of calls the codec has voice
  EXPECT_EQ(0, std::memcmp(out->buffer + OXPMEDIA_DATA_START, pcm.data(), 64));
  EXPECT_NE(std::this_thread::get_id(), codec.ranOn);
  EXPECT_FALSE(oxpmedia_encoder_thread_busy(t));
  EXPECT_EQ(nullptr, oxpmedia_encoder_thread_collect(t, &bytes, &silent));

  // Still being encoded when collected: the collection waits for it.
  {
    std::lock_guard<std::mutex> guard(codec.lock);
    codec.hold = true;
  }
  ASSERT_EQ(0, oxpmedia_encoder_thread_submit(t, pcm.data(), 64, other));
  std::thread releaser([&codec] { codec.Release(); });
  EXPECT_EQ(other, oxpmedia_encoder_thread_collect(t, &bytes, &silent));
  releaser.join();
  EXPECT_TRUE(silent);  // the second encode's answer, so it had finished
  EXPECT_EQ(32, bytes);
  EXPECT_EQ(-1, oxpmedia_encoder_thread_submit(t, pcm.data(), 66, out));  // longer than the thread takes

  // Destroyed with a frame in flight: it is finished and given back.
  ASSERT_EQ(0, oxpmedia_encoder_thread_submit(t, pcm.data(), 64, other));
  oxpmedia_encoder_thread_destroy(t);
  destroy_oxp_frame(out, 0);
  EXPECT_EQ(inUseBefore, inUse());
}

// A sent mini frame carries frame `counter` and exactly the packet an
// inline encoder makes of the frame's samples.
void ExpectInlinePacket(const oxpcodecs_entry* row, void* inline_encoder, const int16_t* samples, int frameSamples,
                        const std::vector<uint8_t>& b, size_t counter) {
  oxpmedia_payload p{};
  ASSERT_EQ(0,
            oxpmedia_payload_parse(b.data() + OXP_MINI_OFFSET, static_cast<uint32_t>(b.size() - OXP_MINI_OFFSET), &p));
  EXPECT_EQ(counter, p.frame_counter);
  uint8_t expected[1500];
  const int n = row->encode(inline_encoder, samples, 2 * frameSamples, expected, sizeof expected);
  ASSERT_GT(n, 0);
  ASSERT_EQ(static_cast<uint32_t>(n), p.payload_size);
  EXPECT_EQ(0, std::memcmp(expected, b.data() + OXP_MINI_OFFSET + p.payload_offset, static_cast<size_t>(n)));
}

// Frames of a 1 kHz tone over 128-sample blocks (7.5 per 20 ms frame).
TEST_F(EncoderThread, OpusPacketsMatchAnInlineEncoderAndLeaveFourBlocksLater) {
  const uint32_t params[15] = {32, 0, 0, 0};
  struct Sent {
    int block;
    std::vector<uint8_t> bytes;
  };
  struct Link {
    int block = 0;
    std::vector<Sent> sent;
  } link;
  oxpmedia_call_link callLink{&link,
                              [](void* c, oxp_frame* f) {
                                auto* l = static_cast<Link*>(c);
                                l->sent.push_back({l->block, std::vector<uint8_t>(f->buffer, f->buffer + f->length)});
                                destroy_oxp_frame(f, 0);
                                return true;
                              },
                              nullptr};
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  ASSERT_EQ(0, config_audio_processing(tx, 0, 20, 48000, 48000, OXPCODECS_FAMILY_OPUS, 0, params, 0, 0, 0, 0, 0));
  oxpmedia_config_transmission(tx, 0x7F000001, 4569, 7, 42, 0, 1, 1);
  oxpmedia_set_call_link(tx, &callLink);

  const int kBlocks = 150;  // 20 frames
  std::vector<int16_t> tone(static_cast<size_t>(kBlocks) * 128);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  for (link.block = 0; link.block < kBlocks; ++link.block) {
    oxp_frame* f = new_oxp_frame(0);
    std::memcpy(f->buffer + OXPMEDIA_DATA_START, tone.data() + link.block * 128, 256);
    f->data_start = OXPMEDIA_DATA_START;
    f->data_end = OXPMEDIA_DATA_START + 256;
    ASSERT_GE(oxpmedia_send_audio(tx, f), 0);
  }
  oxpmedia_direct_ap_destroy(tx);  // the last frame, in flight, is dropped

  const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(48000, OXPCODECS_FAMILY_OPUS, 0, 0));
  ASSERT_NE(nullptr, row);
  oxpcodecs_config cfg{};
  cfg.bitrate_kbps = 32;
  void* inline_encoder = row->encoder_create(&cfg);
  ASSERT_EQ(19u, link.sent.size());
  for (size_t k = 0; k < link.sent.size(); ++k) {
    SCOPED_TRACE(k);
    // Frame k completes in the block that brings sample 960 (k + 1).
    const int completes = static_cast<int>((960 * (k + 1) + 127) / 128) - 1;
    EXPECT_EQ(completes + 4, link.sent[k].block);
    ExpectInlinePacket(row, inline_encoder, tone.data() + 960 * k, 960, link.sent[k].bytes, k + 1);
  }
  row->destroy(inline_encoder);
}

// Speex frames go the same way: at 16 kHz, 128-sample blocks bring a 20 ms
// frame every 2.5 blocks; the packets are the inline encoder's.
TEST_F(EncoderThread, SpeexPacketsMatchAnInlineEncoder) {
  std::vector<std::vector<uint8_t>> sent;
  oxpmedia_call_link callLink{&sent,
                              [](void* c, oxp_frame* f) {
                                static_cast<std::vector<std::vector<uint8_t>>*>(c)->emplace_back(f->buffer,
                                                                                                 f->buffer + f->length);
                                destroy_oxp_frame(f, 0);
                                return true;
                              },
                              nullptr};
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  ASSERT_EQ(0, config_audio_processing(tx, 0, 20, 16000, 16000, OXPCODECS_FAMILY_SPEEX, 0, nullptr, 0, 0, 0, 0, 0));
  oxpmedia_config_transmission(tx, 0x7F000001, 4569, 7, 42, 0, 1, 1);
  oxpmedia_set_call_link(tx, &callLink);

  const int kBlocks = 50;  // 20 frames
  std::vector<int16_t> tone(static_cast<size_t>(kBlocks) * 128);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
  for (int block = 0; block < kBlocks; ++block) {
    oxp_frame* f = new_oxp_frame(0);
    std::memcpy(f->buffer + OXPMEDIA_DATA_START, tone.data() + block * 128, 256);
    f->data_start = OXPMEDIA_DATA_START;
    f->data_end = OXPMEDIA_DATA_START + 256;
    ASSERT_GE(oxpmedia_send_audio(tx, f), 0);
  }
  oxpmedia_direct_ap_destroy(tx);

  const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(16000, OXPCODECS_FAMILY_SPEEX, 0, 0));
  ASSERT_NE(nullptr, row);
  void* inline_encoder = row->encoder_create(nullptr);
  ASSERT_NE(nullptr, inline_encoder);
  ASSERT_GE(sent.size(), 18u);
  for (size_t k = 0; k < sent.size(); ++k) {
    SCOPED_TRACE(k);
    ExpectInlinePacket(row, inline_encoder, tone.data() + 320 * k, 320, sent[k], k + 1);
  }
  row->destroy(inline_encoder);
}

// The codec's own silence suppression still works when the codec runs on
// the encoder thread: frames the encoder finds empty are not sent, and the
// talker's silence and voice are reported as they come.
TEST_F(EncoderThread, OpusDiscontinuousTransmissionSuppressesSilentFrames) {
  const uint32_t params[15] = {24, 0, 0, 1};
  struct Link {
    int frames = 0;
    std::vector<bool> voice;
  } link;
  oxpmedia_call_link callLink{&link,
                              [](void* c, oxp_frame* f) {
                                ++static_cast<Link*>(c)->frames;
                                destroy_oxp_frame(f, 0);
                                return true;
                              },
                              [](void* c, bool v) { static_cast<Link*>(c)->voice.push_back(v); }};
  direct_ap* tx = oxpmedia_direct_ap_create(false);
  ASSERT_EQ(0, config_audio_processing(tx, 0, 20, 48000, 48000, OXPCODECS_FAMILY_OPUS, 0, params, 0, 0, 0, 0, 0));
  oxpmedia_config_transmission(tx, 0x7F000001, 4569, 7, 42, 0, 1, 1);
  oxpmedia_config_silence_suppression(tx, 0, 800, 10, 400, 1, 2);
  oxpmedia_set_call_link(tx, &callLink);
  auto send = [&](int blocks, double amplitude) {
    for (int k = 0; k < blocks; ++k) {
      oxp_frame* f = new_oxp_frame(0);
      auto* s = reinterpret_cast<int16_t*>(f->buffer + OXPMEDIA_DATA_START);
      for (int i = 0; i < 128; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * (k * 128 + i) / 96.0));
      f->data_start = OXPMEDIA_DATA_START;
      f->data_end = OXPMEDIA_DATA_START + 256;
      ASSERT_GE(oxpmedia_send_audio(tx, f), 0);
    }
  };
  send(225, 0);  // 30 frames of silence
  const int silentFramesSent = link.frames;
  EXPECT_LT(silentFramesSent, 25);  // the encoder needs a few frames to call it silence
  ASSERT_FALSE(link.voice.empty());
  EXPECT_FALSE(link.voice.back());
  send(75, 12000);  // 10 frames of voice
  EXPECT_GE(link.frames - silentFramesSent, 8);
  EXPECT_TRUE(link.voice.back());
  oxpmedia_direct_ap_destroy(tx);
}

}  // namespace
