// The echo canceller's stored signals: the adaptation signal played in place
// of the mix while the canceller trains, then the taps saved; the test
// signals played once with the signal recording around them. And the stages
// that leave the audio as it is (line detection, 12 kHz and 200 Hz filters).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directaudio/oxp_direct_audio_driver.h"
#include "oxpmedia/media_payload.h"
#include "platform/clock.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"

namespace {

constexpr int kBlock = 128;

class SignalFiles : public TempBoardRoot {
 protected:
  static void SetUpTestSuite() { oxp_frame_manager_create(); }
  void TearDown() override { platform::SetSimPcmCapture(platform::SimPcmCapture{}); }

  static OXPDirectAudioSettings WithCanceller() {
    OXPDirectAudioSettings s;
    s.lineEchoCancelation = true;
    s.lecWithFilter = true;
    s.lecTail = 16;
    return s;
  }
  static void UseHeadset(OXPDirectAudioDriver& d) {
    d.SetPlaybackDevice("/dev/pcmrnwout", true);
    d.SetRecordDevice("/dev/pcmpnwin", true);
  }
  void WriteSamples(const std::string& boardPath, const std::vector<int16_t>& s) {
    Write(boardPath, std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2));
  }
  std::vector<int16_t> Played() {
    const std::string bytes = Read("/run/pcm-playback.raw");
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  // Cycles of a call whose mix is a constant 5 (so the signal is told
  // apart from it); captured blocks are kept when asked for.
  static void Cycles(OXPDirectAudioDriver& d, int n, std::vector<int16_t>* captured = nullptr) {
    for (int k = 0; k < n; ++k) {
      oxp_frame* mix = new_oxp_frame(0);
      auto* s = reinterpret_cast<int16_t*>(mix->buffer + OXPMEDIA_DATA_START);
      for (int i = 0; i < kBlock; ++i) s[i] = 5;
      mix->data_start = OXPMEDIA_DATA_START;
      mix->data_end = OXPMEDIA_DATA_START + 2 * kBlock;
      d.WriteAudio(mix);
      if (oxp_frame* c = d.ReadAudio()) {
        const auto* p = reinterpret_cast<const int16_t*>(c->buffer + c->data_start);
        if (captured != nullptr) captured->insert(captured->end(), p, p + kBlock);
        destroy_oxp_frame(c, 0);
      }
    }
  }
  static std::vector<int16_t> Signal(int n) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(1000 + 7 * i);
    return s;
  }
  // Where `signal` starts in `played`, or npos.
  static size_t Find(const std::vector<int16_t>& played, const std::vector<int16_t>& signal) {
    auto it = std::search(played.begin(), played.end(), signal.begin(), signal.end());
    return it == played.end() ? std::string::npos : static_cast<size_t>(it - played.begin());
  }

  platform::ScopedFakeClock m_clock{1000000000};
};

// The adaptation signal is played once, whole, in place of the mix; the
// adaptation ends with it and the taps are saved. A missing signal leaves
// the stored taps alone.
TEST_F(SignalFiles, AdaptationSignalTrainsTheCancellerAndSavesTheTaps) {
  const std::vector<int16_t> signal = Signal(1000);  // 7 blocks and 104 samples
  WriteSamples("/usr/sbin/audio/adaptsig.raw", signal);
  test_support::TraceCapture trace;
  OXPDirectAudioDriver d(3, WithCanceller());
  UseHeadset(d);
  ASSERT_TRUE(d.Start(false));
  Cycles(d, 3);  // the echo reference needs played blocks
  EXPECT_EQ(1, d.ResetEchoCancel(1));
  Cycles(d, 1);
  EXPECT_EQ(1, d.SignalFileMode());
  Cycles(d, 4);  // mid-signal: still training, nothing saved
  EXPECT_EQ(1, d.SignalFileMode());
  EXPECT_FALSE(d.AdaptationFinished());
  EXPECT_FALSE(Exists("/mnt/flash/taps"));
  Cycles(d, 6);
  d.Stop();
  EXPECT_EQ(0, d.SignalFileMode());
  EXPECT_TRUE(d.AdaptationFinished());
  EXPECT_EQ(1, trace.Count("InternalWrite() *** LEC Adaptation finished ***"));
  EXPECT_EQ(16u * 12, Read("/mnt/flash/taps").size());

  const std::vector<int16_t> played = Played();
  const size_t at = Find(played, signal);
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(0u, at % kBlock);                                                                  // it starts on a block
  for (size_t i = at + signal.size(); i < at + 8 * kBlock; ++i) ASSERT_EQ(0, played[i]) << i;  // end of its block
  EXPECT_EQ(5, played[at + 8 * kBlock]);                                                       // then the mix again
  EXPECT_EQ(std::string::npos, Find(std::vector<int16_t>(played.begin() + at + 1, played.end()), signal));
}

TEST_F(SignalFiles, MissingAdaptationSignalKeepsTheStoredTaps) {
  const std::string stored = "\n          1           2";
  Write("/mnt/flash/taps", stored);
  test_support::TraceCapture trace;
  OXPDirectAudioDriver d(3, WithCanceller());
  UseHeadset(d);
  ASSERT_TRUE(d.Start(false));
  Cycles(d, 3);
  d.ResetEchoCancel(1);
  Cycles(d, 5);
  d.Stop();
  EXPECT_TRUE(trace.Contains("FAILED to open file /usr/sbin/audio/adaptsig.raw"));
  EXPECT_FALSE(trace.Contains("Adaptation finished"));
  EXPECT_EQ(0, d.SignalFileMode());
  EXPECT_EQ(stored, Read("/mnt/flash/taps"));
}

// A test signal plays once between the start and the stop of the signal
// recording; its name is found at the board's top.
TEST_F(SignalFiles, TestSignalPlaysOnceWithinTheRecording) {
  const std::vector<int16_t> signal = Signal(300);
  WriteSamples("/testsig1", signal);
  test_support::TraceCapture trace;
  OXPDirectAudioDriver d(3, WithCanceller());
  UseHeadset(d);
  ASSERT_TRUE(d.Start(false));
  EXPECT_EQ(1, d.ResetEchoCancel(4));  // testsig2 is not there
  EXPECT_EQ(0, d.SignalFileMode());
  EXPECT_EQ(1, d.ResetEchoCancel(3));
  EXPECT_EQ(5, d.SignalFileMode());
  Cycles(d, 1);
  EXPECT_EQ(2, d.SignalFileMode());
  Cycles(d, 4);
  d.Stop();
  EXPECT_EQ(0, d.SignalFileMode());
  EXPECT_TRUE(trace.Contains("FAILED to open file testsig2"));
  const std::string text = trace.Text();
  const size_t start = text.find("StartAudioSignalRecording() starting...");
  const size_t stop = text.find("StopAudioSignalRecording() ... stopped");
  ASSERT_NE(std::string::npos, start);
  ASSERT_NE(std::string::npos, stop);
  EXPECT_LT(start, stop);
  const std::vector<int16_t> played = Played();
  EXPECT_EQ(0u, Find(played, signal));
  EXPECT_EQ(0, played[300]);
  EXPECT_EQ(5, played[3 * kBlock]);
  EXPECT_FALSE(trace.Contains("Adaptation finished"));  // test signals do not train

  OXPDirectAudioDriver plain(3, OXPDirectAudioSettings{});
  EXPECT_EQ(0, plain.StartAudioSignalRecording());  // no canceller, no recording
  EXPECT_EQ(1, d.StartAudioSignalRecording());
}

// Line detection, the 12 kHz filters and the (never obtained) 200 Hz
// filters leave captured and played audio exactly as without them.
TEST_F(SignalFiles, DetectionAndFiltersLeaveTheAudioUnchanged) {
  platform::SimPcmCapture tone;
  tone.kind = platform::SimPcmCapture::kTone;
  platform::SetSimPcmCapture(tone);
  std::vector<int16_t> plainCapture;
  {
    OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
    UseHeadset(d);
    ASSERT_TRUE(d.Start(false));
    Cycles(d, 20, &plainCapture);
  }
  const std::vector<int16_t> plainPlayed = Played();
  Write("/run/pcm-playback.raw", "");

  test_support::TraceCapture trace;
  OXPDirectAudioSettings s;
  s.codecSamplingRate = 24000;
  s.lineFFTDetection = true;
  s.highpassEnabled = true;
  OXPDirectAudioDriver d(3, s);
  EXPECT_TRUE(d.InTwelveKilohertzMode());
  EXPECT_TRUE(d.HasDetectionStage());
  EXPECT_TRUE(d.AdaptationFinished());  // post filters on, with no filter to run
  UseHeadset(d);
  ASSERT_TRUE(d.Start(false));
  std::vector<int16_t> filteredCapture;
  Cycles(d, 20, &filteredCapture);
  d.Stop();
  EXPECT_EQ(plainCapture, filteredCapture);
  EXPECT_EQ(plainPlayed, Played());
  EXPECT_TRUE(trace.Contains("OXPDirectAudioDriver: 12kHz output audio filter created"));
  EXPECT_FALSE(trace.Contains("200Hz output audio filter created"));
  EXPECT_FALSE(trace.Contains("NULL filter passed"));

  // Enabled later: the stage is made at the first captured block.
  test_support::TraceCapture laterTrace;
  OXPDirectAudioDriver later(3, OXPDirectAudioSettings{});
  UseHeadset(later);
  ASSERT_TRUE(later.Start(false));
  EXPECT_EQ(1, later.SetFFTDetectionParameters(true));
  EXPECT_FALSE(later.HasDetectionStage());
  Cycles(later, 3);
  EXPECT_TRUE(later.HasDetectionStage());
  EXPECT_EQ(1, laterTrace.Count("InternalRead() FFT detection filter created"));
  EXPECT_TRUE(laterTrace.Contains("SetFFTDetectionParameters() filter ENABLED"));
}

}  // namespace
