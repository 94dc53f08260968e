// One OXP call as the rest of the station sees it: it wraps the call's
// processor and processor action, owns the call's audio path and media
// settings, turns the processor's per-call events into virtual operations
// and reports connection and disconnection to its manager. The data link of
// a host connection sends and receives through it.
//
// Thread rules: the processor's events, OnConnected, OnDisconnected and the
// media forwarders run on the scheduler thread. HangUp may be called from
// any thread and is carried out there. The gain, volume and silence setters
// come from the client's task loop and rely on the media path's own locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "oxp/oxp_hooks.h"
#include "oxp/oxp_processor.h"

class OXPConnection;
class OXPManager;
class OXPMediaAudioDriver;
class OXPProcessorAction;

// What a connection needs of the endpoint that made it (OXPManager).
class IOXPConnectionOwner {
 public:
  virtual IOXPAudioDriverManager* GetAudioDriverManager() const = 0;
  virtual IOXPAudioPathFactory* GetAudioPathFactory() const = 0;
  // Drops the connection from the router-connection map.
  virtual void RemoveRouterConnection(const OXPConnection& connection) = 0;
  virtual void OnConnected(const std::shared_ptr<OXPConnection>& connection) = 0;
  // Drops the connection from the endpoint's list.
  virtual void OnDisconnected(const std::shared_ptr<OXPConnection>& connection) = 0;
  virtual void OnVoiceDetected(const std::shared_ptr<OXPConnection>& connection, bool voice) = 0;
  virtual void OnSilenceDetected(const std::shared_ptr<OXPConnection>& connection, bool silence) = 0;

 protected:
  ~IOXPConnectionOwner() = default;
};

// The parameters of an outgoing call, from the endpoint's owner.
struct OXPConnectionParams {
  uint32_t userid = 0;
  std::string username;
  std::string media_server;
  uint16_t media_port = 0;
  std::string key_token;
  std::string auth_key;  // empty: none
  uint8_t protection_level = 0;
  std::string calling_name;
  uint16_t codec_family = 0;
  uint16_t sampling_rate = 0;
  uint16_t frame_size = 0;
  uint16_t frame_time = 0;
  uint16_t frames_per_packet = 0;
  std::string display_name;
  uint8_t media_description[OXP_MEDIA_DESCRIPTION_SIZE] = {};
  uint32_t connection_kind = 0;  // 1 = call to a matrix intercom system
  uint32_t nq = 0;
};

// Media settings applied when the call connects: the defaults hold from
// construction, and the owner may change them until the call connects.
struct OXPMediaConfiguration {
  int jitter_min = 0;
  int jitter_expected = 20;
  int jitter_max = 80;
  int jitter_reduce_waiting_period = 300;
  bool jitter_reduce_by_auto_delete = true;
  bool silence_suppression = false;
  bool codec_silence_suppression = false;
  int silence_parameter_a = 0;
  int silence_parameter_b = 800;
  int signal_dead_band = 10;
  int silence_dead_band = 400;
  bool voice_activity_detection = false;
  bool auto_gain_control = false;
  bool noise_filter = false;
  bool silence_detection = false;
  uint32_t energy_default = 0;
};

// The frame duration of a call in ms for the codec settings, or 0 when the
// family is not supported or the settings give no whole millisecond (such a
// call is refused: the media path divides by it).
int OXPFrameDurationMs(uint16_t codecFamily, uint16_t framesPerPacket, uint16_t frameTime, uint32_t audioSamplingRate,
                       bool matrix);

class OXPConnection : public std::enable_shared_from_this<OXPConnection> {
 public:
  enum State { kConnecting = 0, kConnected = 1, kDisconnected = 3 };

  // Binds the call's per-call events to this connection and wakes the call.
  OXPConnection(IOXPConnectionOwner& manager, OXPProcessorAction* action);
  OXPConnection(const OXPConnection&) = delete;
  OXPConnection& operator=(const OXPConnection&) = delete;
  // Requires the disconnected state. Lets the call and the audio path end.
  virtual ~OXPConnection();

  virtual void CreateAudioProcessorAction(int mode);
  virtual bool Connect(const OXPConnectionParams& params);
  // Carried out on the scheduler thread; the connection lives until then.
  virtual bool HangUp(const std::string& reason);
  virtual void Initialize();
  // The data link gave up: the call ends with "Network Timeout", reason 21.
  virtual void OnNetworkTimeout();
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void OnReceivedData(oxp_frame* frame);
  // Takes the frame.
  virtual void OnReceivedAudio(oxp_frame* frame);
  virtual void OnVoiceDetected(bool voice);
  virtual void OnSilenceDetected(bool silence);
  // The own-driver audio path asks before it starts its driver: a connection
  // that knows the devices of its call names them here.
  virtual void OnOpeningAudioDriver(OXPMediaAudioDriver* /*driver*/) {}
  virtual bool Answer(const void* hold);
  // Any thread: copies the payload and hands it to the call's action, which
  // sends it on the scheduler thread in the order given. sent is the length
  // handed over (0 on refusal).
  virtual bool SendData(const void* bytes, size_t length, size_t* sent);
  virtual bool GetMediaStatistics(OXPMediaStatistics* statistics, bool reset);
  virtual int GetState() const { return m_state; }
  virtual bool SetTestMode(int mode);
  virtual int GetTestMode() const { return m_testMode; }
  virtual void PauseMedia();
  virtual void ResumeMedia();
  virtual void SetInputGain(int gain);
  virtual void SetInputGainOffset(int offset);
  virtual void SetOutputGain(int gain);
  virtual void SetOutputGainOffset(int offset);
  // A volume below 0 removes the pair's volume.
  virtual void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume);
  virtual void ResetEchoCancel(int value);
  virtual void UpdateEchoCancel(const int values[8]);
  virtual void SetFFTDetectionParameters(int value);
  virtual IOXPAudioDriverManager* GetAudioDriverManager() const;
  virtual bool HangUpNow(const std::string& reason);

  void SetSilenceDetectParameters(int a, int b, int c, int d, bool detection, bool suppression, bool codecSuppression);

  // The data link attaches its receiving side once the link is up and
  // detaches it (null) on release.
  void SetDataProcessor(IOXPDataProcessor* processor) { m_dataProcessor = processor; }
  IOXPDataProcessor* GetDataProcessor() const { return m_dataProcessor; }
  OXPMediaConfiguration& GetMediaConfiguration() { return m_media; }
  uint32_t GetConnectionKind() const { return m_kind; }
  void SetConnectionKind(uint32_t kind) { m_kind = kind; }
  IOXPAudioPath* GetAudioPath() const { return m_audio; }
  OXPProcessorAction* GetProcessorAction() const { return m_action; }
  oxp_processor* GetCall() const;
  IOXPConnectionOwner& GetManager() const { return m_manager; }
  int64_t GetCreated() const { return m_created; }
  // The frame duration OnConnected configured, 0 before.
  int GetFrameDurationMs() const { return m_frameDurationMs; }

  // Readers of the call; neutral values once the call is gone.
  uint16_t GetLocalCallNumber() const;
  uint16_t GetRemoteCallNumber() const;
  uint32_t GetUserId() const;
  uint32_t GetNq() const;
  std::string GetUserName() const;
  std::string GetDisplayName() const;
  std::string GetRemoteIP() const;
  uint32_t GetRemoteAddress() const;  // host order
  uint16_t GetRemotePort() const;
  uint8_t GetProtectionLevel() const;
  uint16_t GetCodecFamily() const;
  uint16_t GetSamplingRate() const;
  uint16_t GetFrameTime() const;
  uint16_t GetFramesPerPacket() const;
  const uint8_t* GetMediaDescription() const;
  uint64_t GetRemoteOXPAddress() const;
  int GetReasonCode() const;
  int GetDisconnectReason() const { return GetReasonCode(); }
  std::string GetReasonText() const;

  void PrintTargetOn(std::ostream& stream) const;
  // "name:" user " rmtIp:" address " lclCallNb:" number.
  void PrintOn(std::ostream& stream) const;

  // Forgets the call, letting its action end it; for a connection whose call
  // never started.
  void ReleaseCall();

 protected:
  // For connections that build their audio path themselves instead of
  // asking the manager's factory.
  void SetAudioPath(IOXPAudioPath* path) { m_audio = path; }

 private:
  static int EvConnected(oxp_processor*, void* ctx, intptr_t, intptr_t);
  static int EvTerminated(oxp_processor*, void* ctx, intptr_t, intptr_t);
  static int EvData(oxp_processor*, void* ctx, intptr_t value, intptr_t);
  static int EvMedia(oxp_processor*, void* ctx, intptr_t value, intptr_t);
  static int EvVoice(oxp_processor*, void* ctx, intptr_t value, intptr_t);
  static int EvSilence(oxp_processor*, void* ctx, intptr_t value, intptr_t);
  // The audio rate the path will run at; 48000 (fallback set) when nobody
  // names one.
  uint32_t AudioSamplingRate(bool* fallback) const;

  IOXPConnectionOwner& m_manager;
  // Written on the scheduler thread, read from any (IsCallEstablished).
  std::atomic<int> m_state{kConnecting};
  int m_testMode = 0;
  OXPProcessorAction* m_action;  // written under m_actionMutex
  std::mutex m_actionMutex;      // SendData's hold on the action against ReleaseCall
  IOXPDataProcessor* m_dataProcessor = nullptr;
  IOXPAudioPath* m_audio = nullptr;
  int64_t m_created;
  OXPMediaConfiguration m_media;
  uint32_t m_kind = 0;
  int m_frameDurationMs = 0;
};

std::ostream& operator<<(std::ostream& stream, const OXPConnection& connection);
