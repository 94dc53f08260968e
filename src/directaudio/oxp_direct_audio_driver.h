// The audio driver of the station's own headset: one block captured and one
// played per scheduler cycle through the PCM devices, whose blocking
// transfers pace the scheduler. The captured audio passes the line echo
// canceller against the recently played audio, delayed by the configured
// signal delay.
// As a test facility the microphone can come from a file and the headset
// audio go to a file ("inputFile"/"outputFile"): a "PIOThread" per direction
// then moves the bytes between the file and a small ring.
// Thread rules: device operations on the scheduler thread; the echo
// canceller requests (reset, update) come from the host connection
// manager's thread and only leave requests that the next block picks up.
// In file mode each ring is shared by its PIOThread and the scheduler
// thread under the ring's own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "oxpmedia/echo_canceller.h"
#include "oxpmedia/oxp_media_audio_driver.h"
#include "platform/pcm.h"

// The client configuration values the driver reads.
struct OXPDirectAudioSettings {
  int driverSamplingRate = 48000;
  bool lineEchoCancelation = false;
  bool lecWithFilter = false;
  bool lecWithNlp = false;
  uint32_t lecNlpRatio = 4;
  uint32_t lecNlpAttRatio = 4;
  uint32_t lecNlpAvgWeight = 10;
  uint32_t lecNlpNoiseThr = 60;
  uint32_t lecNlpAtt = 7;
  uint32_t lecNlpFadePeriod = 72000;
  int lecTail = 128;
  int lineEchoSignalDelay = 0;
  int codecSamplingRate = 48000;
  bool lineFFTDetection = false;
  bool highpassEnabled = false;
};

struct oxpaudio_filter;

class OXPDirectAudioDriver : public OXPMediaAudioDriver {
 public:
  static constexpr int kHistory = 10;
  static constexpr int kFailuresBeforeReopen = 20;
  // File mode: a capture file starts with a header of this many bytes, and
  // both directions move blocks of 384 samples through rings of two blocks.
  static constexpr int kFileHeaderBytes = 46;
  static constexpr int kFileBlockSamples = 384;
  // How long a block waits for its file ring (20 ms); any thread.
  static void SetFileRingWaitMsForTests(int64_t ms);
  class ReadWriteBlock;
  class DetectionStage;
  // The stored adaptation signal, and the test signals (names taken from
  // the board's top directory, the station's working directory).
  static constexpr const char* kAdaptationSignal = "/usr/sbin/audio/adaptsig.raw";
  static constexpr const char* kTestSignal1 = "testsig1";
  static constexpr const char* kTestSignal2 = "testsig2";

  // cycleMs: the scheduler's cycle interval, which sets the block size.
  OXPDirectAudioDriver(int cycleMs, const OXPDirectAudioSettings& settings);
  ~OXPDirectAudioDriver() override;

  bool OnOpenAudioPlayback() override;
  bool OnOpenAudioCapture() override;
  void OnCloseAudioPlayback() override;
  void OnCloseAudioCapture() override;
  bool IsBlocking() const override { return m_playbackBlocking || m_recordBlocking; }
  bool IsPlaybackOpen() const override { return m_playback != nullptr || m_playbackRing != nullptr; }
  bool IsCaptureOpen() const override { return m_capture != nullptr || m_captureRing != nullptr || m_noCapture; }
  int GetCaptureBlockBytes() const override { return 2 * m_captureBlock; }
  int GetPlaybackBlockBytes() const override { return 2 * m_playbackBlock; }
  int GetSamplingRate() const override { return m_settings.driverSamplingRate; }
  int ResetEchoCancel(int mode) override;
  int UpdateEchoCancel(const EchoParameters& parameters) override;
  int SetFFTDetectionParameters(bool enable) override;
  int StartAudioSignalRecording() override;
  int StopAudioSignalRecording() override;

  void SetPlaybackDevice(const std::string& name, bool isBlocking);
  void SetRecordDevice(const std::string& name, bool isBlocking);
  const std::string& GetPlaybackDevice() const { return m_playbackName; }
  const std::string& GetRecordDevice() const { return m_recordName; }
  bool SetUpLineEchoCanceler(bool withFilter, bool withNlp, uint32_t ratio, uint32_t attRatio, uint32_t avgWeight,
                             uint32_t noiseThreshold, uint32_t attenuation, uint32_t fadePeriod);

  // Called with the device's value after every successful playback write
  // (the scheduler's cycle timer); unset, nothing is started.
  void SetCycleTimerStarter(void (*starter)(uint64_t value)) { m_cycleTimerStarter = starter; }

  bool HasEchoCanceller() const { return m_lec != nullptr; }
  int NewerReferenceIndex() const { return m_newerIndex; }
  int OlderReferenceIndex() const { return m_olderIndex; }
  int OlderFrameBytes() const { return m_olderBytes; }
  int LiveAdaptationBlocks() const { return m_liveAdaptationBlocks; }
  int AdaptationCountdown() const { return m_countdown; }
  bool AdaptationFinished() const { return m_postFilters; }
  // 0 none, 1 adaptation signal, 5 test signal starting, 2 test signal playing.
  int SignalFileMode();
  bool DetectionEnabled() const { return m_detection.load(); }
  bool HasDetectionStage() const { return m_detectionStage != nullptr; }
  bool InTwelveKilohertzMode() const { return m_twelveKilohertz; }

 protected:
  oxp_frame* InternalRead() override;
  bool InternalWrite(oxp_frame* frame) override;

 private:
  void ReopenCapture();
  void ReopenPlayback();
  // Both require m_requestLock.
  bool OpenSignalFile(const char* name);
  void PlaySignalFile(oxp_frame* frame);
  void SignalRecording(bool start);

  OXPDirectAudioSettings m_settings;
  int m_playbackBlock;
  int m_captureBlock;
  std::string m_playbackName;
  std::string m_recordName;
  bool m_playbackBlocking = false;
  bool m_recordBlocking = false;
  bool m_noCapture = false;
  std::unique_ptr<platform::PcmStream> m_playback;
  std::unique_ptr<platform::PcmStream> m_capture;
  // File mode (non-blocking names): the rings with their threads.
  std::unique_ptr<ReadWriteBlock> m_playbackRing;
  std::unique_ptr<ReadWriteBlock> m_captureRing;
  int m_captureFailures = 0;
  int m_playbackFailures = 0;
  oxpmedia_lec* m_lec = nullptr;
  oxp_frame* m_history[kHistory] = {};
  int m_newerIndex = 0;
  int m_olderIndex = 1;
  int m_olderBytes = 0;
  std::mutex m_requestLock;  // guards the requests below against the manager's thread
  bool m_resetRequest = false;
  int m_adaptationRequest = 0;
  int m_liveAdaptationBlocks = 0;
  int m_countdown = -1;
  bool m_postFilters = false;  // also: the last adaptation finished
  int m_signalMode = 0;
  int m_signalFile = -1;
  std::atomic<bool> m_detection{false};
  std::unique_ptr<DetectionStage> m_detectionStage;  // scheduler thread only
  bool m_twelveKilohertz = false;
  // Filters that the board's codec makes unnecessary: they pass the audio
  // through (the 200 Hz ones are never obtained).
  oxpaudio_filter* m_input12k = nullptr;
  oxpaudio_filter* m_output12k = nullptr;
  oxpaudio_filter* m_output200 = nullptr;
  oxpaudio_filter* m_input200 = nullptr;
  void (*m_cycleTimerStarter)(uint64_t) = nullptr;
};
