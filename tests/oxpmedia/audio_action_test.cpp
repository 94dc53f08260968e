#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "decoder_latch.h"
#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"
#include "oxpmedia/oxp_audio_processor_action.h"
#include "platform/clock.h"

namespace {

// A device that captures blocks counting up from 1 and records what it plays.
class FakeDriver : public OXPMediaAudioDriver {
 public:
  bool openPlayback = true;
  bool openCapture = true;
  int playbackCloses = 0;
  int16_t nextValue = 1;
  uint32_t blocks = 0;  // also stamped into bytes 2-5 of each block
  std::vector<std::vector<int16_t>> played;

  ~FakeDriver() override { Stop(); }
  bool OnOpenAudioPlayback() override { return openPlayback; }
  bool OnOpenAudioCapture() override { return openCapture; }
  void OnCloseAudioPlayback() override { ++playbackCloses; }
  int GetCaptureBlockBytes() const override { return 160; }
  int GetPlaybackBlockBytes() const override { return 160; }

 protected:
  oxp_frame* InternalRead() override {
    oxp_frame* f = new_oxp_frame(0);
    std::vector<int16_t> s(80, nextValue++);
    std::memcpy(f->buffer + OXPMEDIA_DATA_START, s.data(), 160);
    ++blocks;
    std::memcpy(f->buffer + OXPMEDIA_DATA_START + 2, &blocks, 4);
    f->data_start = OXPMEDIA_DATA_START;
    f->data_end = OXPMEDIA_DATA_START + 160;
    return f;
  }
  bool InternalWrite(oxp_frame* f) override {
    const int n = (f->data_end - static_cast<int>(f->data_start)) / 2;
    const int16_t* s = reinterpret_cast<const int16_t*>(f->buffer + f->data_start);
    played.emplace_back(s, s + n);
    destroy_oxp_frame(f, 0);
    return true;
  }
};

class FakeManager : public IOXPAudioDriverManager {
 public:
  bool agree = false;
  bool RegisterCall(uint64_t, void*) override { return true; }
  bool DeregisterCall(uint64_t) override { return true; }
  uint32_t GetRouterSamplingRate() override { return 0; }
  uint32_t GetMatrixSamplingRate() override { return 0; }
  bool MayFinish(uint64_t) override { return agree; }
};

class FakeConnection : public IOXPAudioConnection {
 public:
  int loopBack = 0;
  FakeManager* manager = nullptr;
  uint64_t GetRemoteOxpAddress() const override { return 0x7F00000111D9ull; }
  int GetLoopBackMode() const override { return loopBack; }
  int GetConnectionType() const override { return 0; }
  void OnOpeningAudioDriver(OXPMediaAudioDriver*) override {}
  IOXPAudioDriverManager* GetAudioDriverManager() override { return manager; }
};

class TestAction : public OXPAudioProcessorAction {
 public:
  using OXPAudioProcessorAction::OXPAudioProcessorAction;
  OXPMediaAudioDriver* CreateAudioDriver() override { return new FakeDriver(); }
  FakeDriver* driver() { return static_cast<FakeDriver*>(GetAudioDriver()); }
};

struct Sent {
  std::vector<oxp_frame*> frames;
  ~Sent() {
    for (oxp_frame* f : frames) destroy_oxp_frame(f, 0);
  }
};

class AudioAction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
  // Configures the media processor for PCM 16 kHz, 20 ms frames and records
  // what it sends.
  void Configure(direct_ap* ap) {
    ASSERT_EQ(0, config_audio_processing(ap, 0, 20, 16000, 16000, OXPCODECS_FAMILY_PCM, 0, nullptr, 0, 0, 0, 0, 0));
    ASSERT_EQ(0, config_audio_processing(ap, 1, 20, 16000, 16000, OXPCODECS_FAMILY_PCM, 0, nullptr, 20, 40, 200, 0, 0));
    oxpmedia_config_transmission(ap, 0, 0, 3, 9, 0, 0, 1);
    oxpmedia_call_link link{&m_sent,
                            [](void* c, oxp_frame* f) {
                              static_cast<Sent*>(c)->frames.push_back(f);
                              return true;
                            },
                            nullptr};
    oxpmedia_set_call_link(ap, &link);
  }
  platform::ScopedFakeClock m_clock{1000000000};
  Sent m_sent;
};

}  // namespace

TEST(MediaAudioDriver, StartRulesAndThreadedReads) {
  oxp_frame_manager_create();
  FakeDriver d;
  d.openCapture = false;
  EXPECT_FALSE(d.Start(false));
  EXPECT_EQ(1, d.playbackCloses);  // playback closed again
  d.openCapture = true;
  EXPECT_TRUE(d.Start(false));
  EXPECT_FALSE(d.Start(false));  // already started: nothing changes
  EXPECT_TRUE(d.IsOpen());
  oxp_frame* f = d.ReadAudio();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, reinterpret_cast<int16_t*>(f->buffer + f->data_start)[0]);
  EXPECT_TRUE(d.WriteAudio(f));
  EXPECT_EQ(1u, d.played.size());
  d.Stop();
  EXPECT_FALSE(d.IsOpen());

  FakeDriver t;
  ASSERT_TRUE(t.Start(true));
  uint32_t last = 0;
  for (int k = 0; k < 5; ++k) {
    oxp_frame* r = t.ReadAudio();
    ASSERT_NE(nullptr, r);
    uint32_t v;
    std::memcpy(&v, r->buffer + r->data_start + 2, 4);
    EXPECT_GT(v, last);  // oldest first; overflow drops the oldest, never reorders
    last = v;
    destroy_oxp_frame(r, 0);
  }
  EXPECT_LE(t.ReadQueueCount(), OXPMediaAudioDriver::kQueueLimit);
  t.Stop();
}

TEST_F(AudioAction, LoopBackModes) {
  auto connection = std::make_shared<FakeConnection>();
  TestAction action(connection, true, "alice");
  action.Initializing();
  ASSERT_NE(nullptr, action.driver());
  EXPECT_FALSE(action.IsSuspended());
  Configure(action.GetDirectAp());

  // Mode 2: the microphone goes straight back to the headset.
  connection->loopBack = 2;
  EXPECT_TRUE(action.Run());
  ASSERT_EQ(1u, action.driver()->played.size());
  EXPECT_EQ(1, action.driver()->played[0][0]);
  EXPECT_TRUE(m_sent.frames.empty());

  // A far talker at unity volume, one 20 ms frame per four 5 ms cycles.
  direct_ap* ap = action.GetDirectAp();
  oxpmedia_set_user_volume(ap, 77, 1, 10000);
  uint16_t counter = 1;
  auto cycle = [&](int cycles) {
    for (int k = 0; k < cycles; ++k) {
      if (k % 4 == 0) {
        oxp_frame* f = new_oxp_frame(0);
        uint8_t* m = f->buffer + OXP_MINI_OFFSET;
        std::vector<int16_t> s(320, 500);
        std::memcpy(m + OXPMEDIA_HEADER_SIZE, s.data(), 640);
        const uint8_t id[4] = {0, 0, 0, 77};
        uint32_t talker;
        std::memcpy(&talker, id, 4);
        oxpmedia_payload_fill(m, 0, 0, talker, 100);
        oxpmedia_payload_write_header(m, 1, 0, 640, counter++);
        f->length = OXPMEDIA_DATA_START + 640;
        oxpmedia_receive_audio(ap, f);
      }
      m_clock.AdvanceMs(5);
      EXPECT_TRUE(action.Run());
    }
  };
  connection->loopBack = 0;
  cycle(8);  // past the jitter buffer's start
  const size_t played = action.driver()->played.size();
  EXPECT_EQ(500, action.driver()->played.back()[0]);
  const size_t sent = m_sent.frames.size();
  EXPECT_EQ(2u, sent);  // the microphone's blocks

  // Mode 1: what the station receives goes back to the far end, the
  // headset gets nothing.
  connection->loopBack = 1;
  cycle(8);
  EXPECT_EQ(played, action.driver()->played.size());
  ASSERT_EQ(sent + 2, m_sent.frames.size());
  const int16_t* echoed = reinterpret_cast<const int16_t*>(m_sent.frames.back()->buffer + OXPMEDIA_DATA_START);
  EXPECT_EQ(500, echoed[0]);

  // Mode 3: both loops in one cycle.
  connection->loopBack = 3;
  cycle(4);
  EXPECT_EQ(played + 4, action.driver()->played.size());
  EXPECT_EQ(sent + 3, m_sent.frames.size());
  action.OnDisconnected();
  EXPECT_FALSE(action.driver()->IsOpen());
}

TEST_F(AudioAction, FinishesOnceTheConnectionIsGone) {
  {
    auto connection = std::make_shared<FakeConnection>();
    TestAction action(connection, true, "own");
    action.Initializing();
    EXPECT_TRUE(action.Run());
    action.OnDisconnected();
    connection.reset();
    EXPECT_FALSE(action.Run());
  }
  FakeManager manager;
  auto connection = std::make_shared<FakeConnection>();
  connection->manager = &manager;
  TestAction shared(connection, false, "shared");
  shared.Initializing();
  EXPECT_TRUE(shared.IsSuspended());  // the manager moves the audio
  EXPECT_EQ(nullptr, shared.GetAudioDriver());
  shared.InitiateDestruction();
  EXPECT_FALSE(shared.IsSuspended());
  EXPECT_TRUE(shared.Run());
  EXPECT_TRUE(shared.Run());
  manager.agree = true;
  EXPECT_FALSE(shared.Run());
}

// A call's end deletes its action on the scheduler thread (the scheduler's
// garbage collection). The media processor's decoder thread may be in the
// middle of a decode then: the deletion must not wait for it, or the audio
// cycle stalls for as long as the decode takes (3.3 ms measured).
TEST_F(AudioAction, DeletingTheActionDoesNotWaitForABusyDecoderThread) {
  auto connection = std::make_shared<FakeConnection>();
  auto* action = new TestAction(connection, true, "busy");
  action->Initializing();
  direct_ap* ap = action->GetDirectAp();
  Configure(ap);
  oxpmedia_test::DecoderLatch latch;
  oxpmedia_set_decoder_gate(ap, &oxpmedia_test::DecoderLatch::Gate, &latch);
  // A received frame wakes the decoder thread, which the latch then holds.
  oxp_frame* f = new_oxp_frame(0);
  uint8_t* m = f->buffer + OXP_MINI_OFFSET;
  std::memset(m + OXPMEDIA_HEADER_SIZE, 0, 640);
  oxpmedia_payload_fill(m, 0, 0, 77, 100);
  oxpmedia_payload_write_header(m, 1, 0, 640, 1);
  f->length = OXPMEDIA_DATA_START + 640;
  oxpmedia_receive_audio(ap, f);
  ASSERT_TRUE(latch.WaitEntered());

  action->OnDisconnected();
  connection.reset();
  EXPECT_FALSE(action->Run());  // finished: the scheduler deletes it next
  auto deletion = std::async(std::launch::async, [action] { delete action; });
  const bool returned = deletion.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "deleting the action waited for the held decoder thread";
  latch.Open();
  deletion.wait();
  oxpmedia_retired_settle();  // the reaper has joined the decoder thread
}
