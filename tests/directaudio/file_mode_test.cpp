// The driver with files in place of the PCM devices: the microphone read
// from a capture file behind its header, looping; the headset audio written
// to a playback file, whole, by the time the driver is stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directaudio/direct_audio_processor.h"
#include "directaudio/oxp_direct_audio_driver.h"
#include "oxpmedia/media_payload.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"

namespace {

class FileMode : public TempBoardRoot {
 protected:
  // Every block is counted: a PIOThread that a loaded machine holds back
  // must not turn into a lost block.
  static void SetUpTestSuite() {
    oxp_frame_manager_create();
    OXPDirectAudioDriver::SetFileRingWaitMsForTests(10000);
  }
  static void TearDownTestSuite() { OXPDirectAudioDriver::SetFileRingWaitMsForTests(20); }

  // A capture file: a header of recognisable bytes, then the samples.
  void WriteCapture(const std::string& boardPath, const std::vector<int16_t>& samples) {
    std::string bytes(OXPDirectAudioDriver::kFileHeaderBytes, '\x7f');
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    Write(boardPath, bytes);
  }
  std::vector<int16_t> Samples(const std::string& boardPath) {
    const std::string bytes = Read(boardPath);
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  static std::vector<int16_t> Ramp(int n) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    return s;
  }
  static std::vector<int16_t> Block(oxp_frame* f) {
    const auto* s = reinterpret_cast<const int16_t*>(f->buffer + f->data_start);
    return std::vector<int16_t>(s, s + (f->data_end - static_cast<int>(f->data_start)) / 2);
  }
};

constexpr int kBlock = OXPDirectAudioDriver::kFileBlockSamples;

// Blocks of 384 samples whatever the cycle; the capture file's 1000 samples
// repeat from just behind the header; what is written reaches the playback
// file complete and in order, a short mix padded with silence.
TEST_F(FileMode, CaptureLoopsBehindTheHeaderAndPlaybackIsWrittenWhole) {
  WriteCapture("/var/tmp/mic.raw", Ramp(1000));
  OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
  d.SetPlaybackDevice("/var/tmp/headset.raw", false);
  d.SetRecordDevice("/var/tmp/mic.raw", false);
  ASSERT_TRUE(d.Start(false));
  EXPECT_EQ(2 * kBlock, d.GetCaptureBlockBytes());
  EXPECT_EQ(2 * kBlock, d.GetPlaybackBlockBytes());
  EXPECT_FALSE(d.IsBlocking());

  std::vector<int16_t> captured;
  for (int k = 0; k < 6; ++k) {  // 2304 samples: the file twice and a part
    oxp_frame* f = d.ReadAudio();
    ASSERT_NE(nullptr, f) << k;
    std::vector<int16_t> b = Block(f);
    ASSERT_EQ(static_cast<size_t>(kBlock), b.size());
    captured.insert(captured.end(), b.begin(), b.end());
    EXPECT_TRUE(d.WriteAudio(f));
  }
  oxp_frame* shortMix = new_oxp_frame(0);
  shortMix->data_start = OXPMEDIA_DATA_START;
  shortMix->data_end = OXPMEDIA_DATA_START + 20;
  std::memset(shortMix->buffer + OXPMEDIA_DATA_START, 0x11, 20);
  EXPECT_TRUE(d.WriteAudio(shortMix));
  d.Stop();

  std::vector<int16_t> expected;
  for (size_t i = 0; i < captured.size(); ++i) expected.push_back(static_cast<int16_t>(i % 1000 + 1));
  EXPECT_EQ(expected, captured);
  std::vector<int16_t> played = Samples("/var/tmp/headset.raw");
  ASSERT_EQ(captured.size() + kBlock, played.size());
  EXPECT_TRUE(std::equal(captured.begin(), captured.end(), played.begin()));
  EXPECT_EQ(0x1111, played[captured.size()]);
  EXPECT_EQ(0, played.back());
}

// Files that cannot serve: a clear line and a failed start (playback closed
// again), or, for a file without audio, a running call without microphone.
TEST_F(FileMode, MissingOrEmptyFilesFailCleanly) {
  {
    test_support::TraceCapture trace;
    OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
    d.SetPlaybackDevice("/var/tmp/headset.raw", false);
    d.SetRecordDevice("/var/tmp/nosuch.raw", false);
    EXPECT_FALSE(d.Start(false));
    EXPECT_FALSE(d.IsPlaybackOpen());
    EXPECT_TRUE(trace.Contains("OnOpenAudioCapture() - FAILED to open audio device /var/tmp/nosuch.raw for Reading"));
  }
  {
    test_support::TraceCapture trace;
    OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
    d.SetPlaybackDevice("/no/such/dir/headset.raw", false);
    d.SetRecordDevice("/dev/null", true);
    EXPECT_FALSE(d.Start(false));
    EXPECT_TRUE(trace.Contains("OnOpenAudioPlayback() - FAILED to open audio device '/no/such/dir/headset.raw'"));
  }
  for (size_t headerBytes : {size_t{0}, size_t{OXPDirectAudioDriver::kFileHeaderBytes}}) {
    Write("/var/tmp/empty.raw", std::string(headerBytes, '\0'));
    test_support::TraceCapture trace;
    OXPDirectAudioDriver d(3, OXPDirectAudioSettings{});
    d.SetPlaybackDevice("/var/tmp/headset.raw", false);
    d.SetRecordDevice("/var/tmp/empty.raw", false);
    ASSERT_TRUE(d.Start(false));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(nullptr, d.ReadAudio());
    d.Stop();
    EXPECT_EQ(1, trace.Count("capture file holds no audio")) << headerBytes;
  }
}

// What the connection does when "inputFile" and "outputFile" are set.
class FileConnection : public IOXPAudioConnection {
 public:
  uint64_t GetRemoteOxpAddress() const override { return 42; }
  int GetLoopBackMode() const override { return 2; }  // the driver's own loop-back
  int GetConnectionType() const override { return 0; }
  void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) override {
    auto* d = static_cast<OXPDirectAudioDriver*>(driver);
    d->SetPlaybackDevice("/var/tmp/out.raw", false);
    d->SetRecordDevice("/var/tmp/in.raw", false);
  }
  IOXPAudioDriverManager* GetAudioDriverManager() override { return nullptr; }
};

// A call's audio action on files: every captured block reaches the
// playback file in order, the input file repeating behind its header.
TEST_F(FileMode, CallActionRecordsTheInputFileToTheOutputFile) {
  WriteCapture("/var/tmp/in.raw", Ramp(5000));
  {
    auto connection = std::make_shared<FileConnection>();
    DirectAudioProcessor action(connection, true, "files", 3, OXPDirectAudioSettings{});
    action.Initializing();
    ASSERT_TRUE(action.GetAudioDriver()->IsOpen());
    for (int k = 0; k < 40; ++k) ASSERT_TRUE(action.Run());
    action.OnDisconnected();
  }
  const std::vector<int16_t> played = Samples("/var/tmp/out.raw");
  ASSERT_EQ(40u * kBlock, played.size());
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(static_cast<int16_t>(i % 5000 + 1), played[i]) << i;
}

}  // namespace
