// The audio driver of the station's own headset: one block captured and one
// played per scheduler cycle through the PCM devices, whose blocking
// transfers pace the scheduler. The captured audio passes the line echo
// canceller against the recently played audio, delayed by the configured
// signal delay.
// Thread rules: device operations on the scheduler thread; the echo
// canceller requests (reset, update) come from the host connection
// manager's thread and only leave requests that the next block picks up.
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
};

class OXPDirectAudioDriver : public OXPMediaAudioDriver {
 public:
  static constexpr int kHistory = 10;
  static constexpr int kFailuresBeforeReopen = 20;

  // cycleMs: the scheduler's cycle interval, which sets the block size.
  OXPDirectAudioDriver(int cycleMs, const OXPDirectAudioSettings& settings);
  ~OXPDirectAudioDriver() override;

  bool OnOpenAudioPlayback() override;
  bool OnOpenAudioCapture() override;
  void OnCloseAudioPlayback() override;
  void OnCloseAudioCapture() override;
  bool IsBlocking() const override { return m_playbackBlocking || m_recordBlocking; }
  bool IsPlaybackOpen() const override { return m_playback != nullptr; }
  bool IsCaptureOpen() const override { return m_capture != nullptr || m_noCapture; }
  int GetCaptureBlockBytes() const override { return 2 * m_captureBlock; }
  int GetPlaybackBlockBytes() const override { return 2 * m_playbackBlock; }
  int GetSamplingRate() const override { return m_settings.driverSamplingRate; }
  int ResetEchoCancel(int mode) override;
  int UpdateEchoCancel(const EchoParameters& parameters) override;

  void SetPlaybackDevice(const std::string& name, bool isBlocking);
  void SetRecordDevice(const std::string& name, bool isBlocking);
  const std::string& GetPlaybackDevice() const { return m_playbackName; }
  const std::string& GetRecordDevice() const { return m_recordName; }
  bool SetUpLineEchoCanceler(bool withFilter, bool withNlp, uint32_t ratio, uint32_t attRatio, uint32_t avgWeight,
                             uint32_t noiseThreshold, uint32_t attenuation, uint32_t fadePeriod);

  // Called with the device's value after the first successful playback write
  // (the scheduler's cycle timer); unset, nothing is started.
  void SetCycleTimerStarter(void (*starter)(uint64_t value)) { m_cycleTimerStarter = starter; }

  bool HasEchoCanceller() const { return m_lec != nullptr; }
  int NewerReferenceIndex() const { return m_newerIndex; }
  int OlderReferenceIndex() const { return m_olderIndex; }
  int OlderFrameBytes() const { return m_olderBytes; }
  int LiveAdaptationBlocks() const { return m_liveAdaptationBlocks; }
  int AdaptationCountdown() const { return m_countdown; }

 protected:
  oxp_frame* InternalRead() override;
  bool InternalWrite(oxp_frame* frame) override;

 private:
  void ReopenCapture();
  void ReopenPlayback();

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
  bool m_postFilters = false;
  bool m_cycleTimerStarted = false;
  void (*m_cycleTimerStarter)(uint64_t) = nullptr;
};
