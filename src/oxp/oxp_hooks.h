// What an OXP call needs of the subsystems above the protocol: the media
// path that turns its mini frames into audio and back, the shared audio
// service that calls may register with, and the data link that reads its
// data frames. Each is the narrowest interface the connection calls; the
// media subsystem, the host connection manager and the data links implement
// them.
#pragma once

#include <cstdint>
#include <ostream>

#include "oxp/oxp_frame.h"

struct oxp_processor;
class OXPConnection;

// Media statistics of one call: the start value and thirteen counters.
struct OXPMediaStatistics {
  uint32_t start = 0;
  uint32_t counters[13] = {};
};

// How the call's outgoing media is addressed and marked.
struct OXPTransmissionConfig {
  uint32_t remote_ip = 0;  // host order
  uint16_t remote_port = 0;
  uint16_t local_callno = 0;
  uint32_t userid = 0;
  uint32_t nq = 0;
  int participant_type = 0;  // from the call's user name
  uint32_t energy_default = 0;
};

// Audio processing of one direction; the jitter values apply to the
// incoming direction only.
struct OXPAudioProcessingConfig {
  int frame_duration_ms = 0;  // never 0: such a call is refused first
  uint32_t audio_sampling_rate = 0;
  uint32_t network_sampling_rate = 0;
  uint16_t codec_family = 0;
  const uint8_t* media_description = nullptr;  // 60 bytes, may be null
  int jitter_min = 0;
  int jitter_expected = 0;
  int jitter_max = 0;
  int jitter_reduce_waiting_period = 0;
  bool jitter_reduce_by_auto_delete = false;
};

struct OXPSilenceConfig {
  int parameter_a = 0;
  int parameter_b = 0;
  int signal_dead_band = 0;
  int silence_dead_band = 0;
  bool silence_detection = false;
  int mode = 0;  // 2 = the codec judges silence
};

struct OXPNoiseFilterConfig {
  int frame_duration_ms = 0;
  uint32_t network_sampling_rate = 0;
  bool noise_filter = false;
  bool voice_activity_detection = false;
  bool auto_gain_control = false;
};

// The call's audio processor action with its media path. Created by the
// factory the endpoint's owner installs; the connection calls it on the
// scheduler thread, except for the gain, volume, pause and silence setters,
// which the client's task loop calls and the media path locks itself.
class IOXPAudioPath {
 public:
  virtual ~IOXPAudioPath() = default;
  virtual void Initializing() = 0;
  virtual void AttachProcessor(oxp_processor* call) = 0;
  // The media processor the shared audio service mixes (opaque here).
  virtual void* GetMediaProcessor() = 0;
  // The sampling rate of the path's own audio driver, 0 without one.
  virtual uint32_t GetDriverSamplingRate() = 0;
  virtual int ConfigTransmission(const OXPTransmissionConfig& config) = 0;
  virtual int ConfigRecovery(uint8_t protectionLevel, int redundancy) = 0;
  virtual int ConfigAudioProcessing(const OXPAudioProcessingConfig& incoming,
                                    const OXPAudioProcessingConfig& outgoing) = 0;
  virtual int ConfigSilence(const OXPSilenceConfig& config) = 0;
  virtual int ConfigNoiseFilter(const OXPNoiseFilterConfig& config) = 0;
  // A received mini frame; ownership passes.
  virtual void ReceiveMedia(oxp_frame* frame) = 0;
  virtual void OnCallDisconnected() = 0;
  // The path ends itself on the scheduler thread; the connection forgets it.
  virtual void Destroy() = 0;
  virtual void PauseMedia() = 0;
  virtual void ResumeMedia() = 0;
  virtual void SetInputGain(int gain) = 0;
  virtual void SetInputGainOffset(int offset) = 0;
  virtual void SetOutputGain(int gain) = 0;
  virtual void SetOutputGainOffset(int offset) = 0;
  virtual void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) = 0;
  virtual void RemoveVolumeForIncomingUser(uint32_t user, uint32_t source) = 0;
  virtual void SetSilenceSuppression(int a, int b, int c, int d, bool detection, int mode) = 0;
  virtual bool GetMediaStatistics(OXPMediaStatistics* statistics, bool reset) = 0;
  virtual void ResetEchoCancel(int value) = 0;
  virtual void UpdateEchoCancel(const int values[8]) = 0;
  virtual void SetFFTDetectionParameters(int value) = 0;
  virtual void PrintOn(std::ostream& stream) const = 0;
};

class IOXPAudioPathFactory {
 public:
  virtual ~IOXPAudioPathFactory() = default;
  // mode 0: the shared audio service plays the call; 1: the path runs its
  // own driver. Null when the path cannot be built.
  virtual IOXPAudioPath* CreateAudioPath(OXPConnection& connection, int mode) = 0;
};

// The optional shared audio service of the host connection manager.
class IOXPAudioDriverManager {
 public:
  virtual ~IOXPAudioDriverManager() = default;
  virtual bool RegisterCall(uint64_t remoteOxpAddress, void* mediaProcessor) = 0;
  virtual bool DeregisterCall(uint64_t remoteOxpAddress) = 0;
  virtual uint32_t GetRouterSamplingRate() = 0;
  virtual uint32_t GetMatrixSamplingRate() = 0;
  // Asked with the call token (remote OXP address) once the call's
  // connection is gone: true lets the call's audio action finish, false
  // keeps it alive while the service still mixes its media processor.
  virtual bool MayFinish(uint64_t callToken) = 0;
};

// The receiving side of the data link bound to a call.
class IOXPDataProcessor {
 public:
  virtual ~IOXPDataProcessor() = default;
  // A received data frame: payload from offset 14 to the frame's length.
  // The frame stays the caller's and is released after the call returns.
  virtual void OnReceiveData(oxp_frame* frame) = 0;
};
