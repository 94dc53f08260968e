/*
 * Binds one call's processor to an audio path, a data receiver and an owning manager. Events enter
 * through static handlers that get the connection as a raw pointer; connection builds and
 * configures the audio path before the manager is told, and received frames then go to the path or
 * the data receiver. Hang-up and voice reports take a detour through queued actions holding weak
 * references. The call is reached through m_action until ReleaseCall clears it, after which the
 * readers give neutral values. The manager must outlive the connection, whose destructor still
 * asks it for the audio driver manager.
 */
#include "oxp/oxp_connection.h"

#include <boost/assert.hpp>
#include <cstring>

#include "oxp/oxp_processor_action.h"
#include "oxp/oxp_rxtx.h"
#include "presence/participant.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kConnectionCategory = "OXPConnection";
// Diagnosis tag of the data frames SendData fills.
constexpr int kTagData = 71;
// Used when neither the audio path nor the driver manager names a rate, so the Opus duration
// always has a divisor.
constexpr uint32_t kFallbackSamplingRate = 48000;

// Carries a hang-up requested on any thread over to the scheduler thread.
// The connection stays its manager's: a hang-up still queued when the
// manager ends (the scheduler stopped before it ran) must not keep the
// connection, whose end reaches back into that manager, for the scheduler
// to destroy after it. A connection already gone needs no hang-up.
class HangUpAction : public FCAction {
 public:
  // The reason is taken by value because the action runs after HangUp has returned and the
  // caller's string may be gone.
  HangUpAction(const std::shared_ptr<OXPConnection>& connection, std::string reason)
      : FCAction("HangUp", kLowPriority, -1, true), m_connection(connection), m_reason(std::move(reason)) {}
  bool Run() override {
    // The locked pointer holds a strong reference for the whole of HangUpNow, so the connection
    // cannot be destroyed in the middle of it.
    if (auto connection = m_connection.lock()) connection->HangUpNow(m_reason);
    return false;
  }

 private:
  std::weak_ptr<OXPConnection> m_connection;
  std::string m_reason;
};

// The media path reports voice inside its own processing; the owner hears of
// it in a cycle of its own.
// Like the hang-up, it does not keep the connection.
class VoiceDetectAction : public FCAction {
 public:
  VoiceDetectAction(const std::shared_ptr<OXPConnection>& connection, bool voice)
      : FCAction("VoiceDetect", kLowPriority, -1, true), m_connection(connection), m_voice(voice) {}
  bool Run() override {
    if (auto connection = m_connection.lock()) connection->OnVoiceDetected(m_voice);
    return false;
  }

 private:
  std::weak_ptr<OXPConnection> m_connection;
  bool m_voice;
};

}  // namespace

// Each family counts frames per packet in its own unit. Four frames are 4 ms for PCM, 80 ms for
// Speex, and 20 ms for G722, or 4 ms for G722 on a matrix call. Opus alone depends on the frame
// time and the audio rate. Connect and OnConnected both treat 0 as a reason not to run the call.
int OXPFrameDurationMs(uint16_t family, uint16_t fpp, uint16_t frameTime, uint32_t audioRate, bool matrix) {
  if (fpp == 0) return 0;
  switch (family) {
    case OXP_CODEC_PCM:
    case OXP_CODEC_0004:
    case OXP_CODEC_WAVPACK:
      return fpp;
    case OXP_CODEC_G722:
      return matrix ? fpp : fpp * 5;
    case OXP_CODEC_SPEEX:
      return fpp * 20;
    case OXP_CODEC_OPUS:
      if (audioRate == 0) return 0;
      // Frame time counts samples at the audio rate: 960 samples, 2 per packet, at 48000 give 40
      // ms. The product is formed in 64 bits since two 16-bit values times 1000 can exceed 32
      // bits. The division truncates: 441 samples at 48000 give 9, and anything under a
      // millisecond gives 0.
      return static_cast<int>(uint64_t{frameTime} * fpp * 1000 / audioRate);
    default:
      return 0;
  }
}

// The callbacks carry a raw pointer to this object, so they must be cleared before it dies;
// OnDisconnected and ReleaseCall do that. An action that is null or has no call gets no callbacks,
// and the connection then never hears an event.
OXPConnection::OXPConnection(IOXPConnectionOwner& manager, OXPProcessorAction* action)
    : m_manager(manager), m_action(action), m_created(FCGetMonotonicTimeMs()) {
  oxp_processor* call = GetCall();
  if (call != nullptr) {
    oxp_processor_set_callback(call, OXP_EV_CONNECTED, &EvConnected, this);
    oxp_processor_set_callback(call, OXP_EV_TERMINATED, &EvTerminated, this);
    oxp_processor_set_callback(call, OXP_EV_DATA_RECEIVED, &EvData, this);
    oxp_processor_set_callback(call, OXP_EV_MEDIA_RECEIVED, &EvMedia, this);
    oxp_processor_set_callback(call, OXP_EV_VOICE_DETECTED, &EvVoice, this);
    oxp_processor_set_callback(call, OXP_EV_SILENCE_STATE, &EvSilence, this);
  }
  // Woken only after the handlers are bound, so that they are in place for what the woken action
  // does.
  if (m_action != nullptr) m_action->Wake();
}

OXPConnection::~OXPConnection() {
  FC_TRACE(FC_TRACE_LIFE, kConnectionCategory, "OXPConnection::~OXPConnection()");
  BOOST_ASSERT_MSG(m_state == kDisconnected, "state == DISCONNECTED");
  if (IOXPAudioDriverManager* adm = m_manager.GetAudioDriverManager()) {
    // Must come before ReleaseCall: the key is read from the call and would be 0 afterwards. The
    // test of m_audio mirrors Initialize, which registers only when a path was built. A failed
    // deregistration is traced and the teardown goes on.
    if (m_audio != nullptr && !adm->DeregisterCall(GetRemoteOXPAddress())) {
      FC_TRACE(FC_TRACE_LIFE, kConnectionCategory, "Dtor() Failed to Deregister connection from AudioDriverManager !!");
    }
  }
  // The call is let go before the audio path is destroyed, so no media event can reach this object
  // while the path goes away.
  ReleaseCall();
  if (m_audio != nullptr) {
    m_audio->Destroy();
    m_audio = nullptr;
  }
}

// May be called more than once: the second call finds m_action null and returns, which lets the
// destructor call it without asking whether the owner already did. Holding the mutex throughout
// keeps SendData from using the action while it is being let go.
void OXPConnection::ReleaseCall() {
  std::lock_guard<std::mutex> lock(m_actionMutex);
  if (m_action == nullptr) return;
  if (oxp_processor* call = GetCall()) {
    // The call can outlive this object until its action ends it, so the handlers with their raw
    // pointer have to go first.
    oxp_processor_clear_callbacks(call);
    oxp_processor_set_destroy(call, true);
  }
  // Last use of the action: with the destroy mark set it may end at any time once the lock is
  // released, hence the pointer is cleared at once.
  m_action->Wake();
  m_action = nullptr;
}

// Takes no lock, so a caller off the scheduler thread has no protection against ReleaseCall;
// SendData therefore reads m_action under the mutex itself. The result can turn null during the
// connection's life and is tested at each use.
oxp_processor* OXPConnection::GetCall() const { return m_action != nullptr ? m_action->GetCall() : nullptr; }

// Stores the new path over m_audio without destroying an earlier one, so it must run while none is
// held. A null factory or a factory that returns null leaves the call running without sound; the
// media methods test m_audio for that reason.
void OXPConnection::CreateAudioProcessorAction(int mode) {
  IOXPAudioPathFactory* factory = m_manager.GetAudioPathFactory();
  m_audio = factory != nullptr ? factory->CreateAudioPath(*this, mode) : nullptr;
  if (m_audio == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPConnection::CreateAudioProcessorAction() no audio path for " << *this << ", the call has no audio");
  }
}

// Checks the codec settings, then passes them to the processor. False means there is no call, the
// settings give no frame duration, or the processor refused. The check takes the matrix flag from
// the parameters but the sampling rate by m_kind, so SetConnectionKind belongs before this call.
// OnConnected repeats the check with the values the call then holds.
bool OXPConnection::Connect(const OXPConnectionParams& p) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::Connect()");
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXP connection:");
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  username: " << p.username);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  displayname: " << p.display_name);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  media server: " << p.media_server << ":" << p.media_port);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  calling name: " << p.calling_name);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  codec family: " << p.codec_family);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  sampling rate: " << p.sampling_rate);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  frame size: " << p.frame_size);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  frame time: " << p.frame_time);
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "  frames per packet: " << p.frames_per_packet);
  oxp_processor* call = GetCall();
  if (call == nullptr) return false;
  // The media path divides by the frame duration and the packet size: codec
  // settings that make either 0 never start a call.
  if (OXPFrameDurationMs(p.codec_family, p.frames_per_packet, p.frame_time, AudioSamplingRate(nullptr),
                         p.connection_kind == 1) == 0) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPConnection::Connect() refused: codec family " << p.codec_family << " frame time " << p.frame_time
                                                               << " frames per packet " << p.frames_per_packet
                                                               << " give no frame duration");
    return false;
  }
  // Copied to the heap so that the description does not depend on the life of the parameters; it
  // travels in cp and the connection keeps no pointer to it.
  auto* description = new uint8_t[OXP_MEDIA_DESCRIPTION_SIZE];
  std::memcpy(description, p.media_description, OXP_MEDIA_DESCRIPTION_SIZE);
  oxp_call_params cp{};
  cp.userid = p.userid;
  // This and the other c_str pointers point into the caller's parameters and are valid only as
  // long as those strings live unchanged.
  cp.username = p.username.c_str();
  cp.media_server = p.media_server.c_str();
  cp.media_port = p.media_port;
  cp.key_token = p.key_token.c_str();
  cp.auth_key = p.auth_key.empty() ? nullptr : p.auth_key.c_str();
  cp.protection_level = p.protection_level;
  cp.calling_name = p.calling_name.c_str();
  cp.codec_family = p.codec_family;
  cp.sampling_rate = p.sampling_rate;
  cp.frame_size = p.frame_size;
  cp.frame_time = p.frame_time;
  cp.frames_per_packet = p.frames_per_packet;
  cp.media_description = description;
  cp.display_name = p.display_name.c_str();
  return oxp_processor_call(call, &cp);
}

// True means the hang-up was queued, not that the call has ended; the end is reported later
// through OnDisconnected. Must not be called from a constructor or destructor, as shared_from_this
// needs a living shared owner.
bool OXPConnection::HangUp(const std::string& reason) {
  // Runs on the calling thread, ahead of the queued hang-up, so the router map stops naming this
  // connection before the call ends.
  m_manager.RemoveRouterConnection(*this);
  auto* action = new HangUpAction(shared_from_this(), reason);
  action->RegisterToScheduler(true);
  return true;
}

// The part of HangUp that touches the processor, reached through HangUpAction on the scheduler
// thread. Returns false when ReleaseCall has already dropped the call.
bool OXPConnection::HangUpNow(const std::string& reason) {
  oxp_processor* call = GetCall();
  if (call == nullptr) return false;
  return oxp_processor_hangup(call, reason.c_str(), OXP_REASON_NETWORK_TIMEOUT);
}

void OXPConnection::OnNetworkTimeout() {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::OnNetworkTimeout");
  if (oxp_processor* call = GetCall()) oxp_processor_hangup(call, "Network Timeout", OXP_REASON_CONNECTION_TIMEOUT);
}

void OXPConnection::Initialize() {
  // The media defaults were set at construction: the owner's changes made
  // before the call connected stand.
  IOXPAudioDriverManager* adm = m_manager.GetAudioDriverManager();
  // Mode 0 asks for a path that works with the audio driver manager, mode 1 for one used when
  // there is none.
  CreateAudioProcessorAction(adm != nullptr ? 0 : 1);
  // Without a path nothing is registered with the driver manager, which is what the destructor
  // relies on when it skips deregistration.
  if (m_audio == nullptr) return;
  m_audio->Initializing();
  m_audio->AttachProcessor(GetCall());
  // Registered under the remote address, the same key the destructor uses to deregister. A failure
  // is traced only, and the call continues.
  if (adm != nullptr && !adm->RegisterCall(GetRemoteOXPAddress(), m_audio->GetMediaProcessor())) {
    FC_TRACE(FC_TRACE_LIFE, kConnectionCategory,
             "Initialize() Failed to register connection with AudioDriverManager !!");
  }
}

// Asks the path's own driver first, then the driver manager (matrix rate for kind 1, router rate
// otherwise), and takes 48000 last. A rate of 0 counts as unknown and moves on to the next source.
// The fallback flag is only ever set to true, so the caller must start it at false.
uint32_t OXPConnection::AudioSamplingRate(bool* fallback) const {
  if (m_audio != nullptr) {
    if (uint32_t rate = m_audio->GetDriverSamplingRate()) return rate;
  }
  if (IOXPAudioDriverManager* adm = m_manager.GetAudioDriverManager()) {
    const uint32_t rate = m_kind == 1 ? adm->GetMatrixSamplingRate() : adm->GetRouterSamplingRate();
    if (rate != 0) return rate;
  }
  if (fallback != nullptr) *fallback = true;
  return kFallbackSamplingRate;
}

void OXPConnection::OnConnected() {
  // Rejects a second connected event and one that arrives after the disconnect, either of which
  // would build another audio path over the present one.
  if (m_state != kConnecting) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPConnection::OnConnected() Failed to connect as current state is no more connecting !!!");
    return;
  }
  m_state = kConnected;
  // Has to precede AudioSamplingRate: the path built here may name its driver's rate, which takes
  // precedence over the manager's.
  Initialize();
  oxp_processor* call = GetCall();
  bool fallback = false;
  const uint32_t audioRate = AudioSamplingRate(&fallback);
  if (fallback) {
    FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory,
             "OXPConnection::OnConnected: no default in driver, setting to 48kHz");
  }
  const uint16_t family = GetCodecFamily();
  const uint32_t networkRate = GetSamplingRate();
  // Computed again although Connect checked it, because the call's settings and the audio rate may
  // differ by now. For Opus with a frame time of 960 and one frame per packet, 48000 gives 20 ms
  // but 96000 gives 10.
  m_frameDurationMs = OXPFrameDurationMs(family, GetFramesPerPacket(), GetFrameTime(), audioRate, m_kind == 1);
  if (m_frameDurationMs == 0) {
    // The media path divides by it: such a call ends here.
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPConnection::OnConnected: Codec Family Not Supported: "
                 << family << " frames per packet " << GetFramesPerPacket() << " frame time " << GetFrameTime());
    // The early return skips the manager's OnConnected while the state is already kConnected, so
    // the manager can hear of the end of a call it was never told had connected.
    if (call != nullptr) oxp_processor_hangup(call, "No matching codec", OXP_REASON_NO_CODEC);
    return;
  }
  // A call without an audio path skips the media set-up but is still reported as connected, so its
  // data link can work.
  if (m_audio != nullptr && call != nullptr) {
    OXPTransmissionConfig tc;
    tc.remote_ip = GetRemoteAddress();
    tc.remote_port = GetRemotePort();
    tc.local_callno = GetLocalCallNumber();
    tc.userid = GetUserId();
    tc.nq = GetNq();
    tc.participant_type = static_cast<int>(Presence::Participant::TypeFromClientName(GetUserName()));
    tc.energy_default = m_media.energy_default;
    m_audio->ConfigTransmission(tc);
    const uint8_t p = GetProtectionLevel();
    // The second argument grows with the level: level 0 gives 6, level 2 gives 18. The sum is
    // formed as int, so even level 255 gives 1536 without wrapping.
    const int result = m_audio->ConfigRecovery(p, p * 6 + 6);
    // At level 0 a negative result is ignored, as no protection was asked for; above it the
    // failure is traced and the call continues unprotected by this step's success.
    if (p >= 1 && result < 0) {
      FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
               "OXPConnection::OnConnected: recovery set up FAILED !! result=" << result);
    }
    OXPAudioProcessingConfig out;
    out.frame_duration_ms = m_frameDurationMs;
    out.audio_sampling_rate = audioRate;
    out.network_sampling_rate = networkRate;
    out.codec_family = family;
    out.media_description = GetMediaDescription();
    // Copied after the shared fields are filled, so both directions agree on duration, rates,
    // family and description; only the incoming side then receives the jitter settings.
    OXPAudioProcessingConfig in = out;
    in.jitter_min = m_media.jitter_min;
    in.jitter_expected = m_media.jitter_expected;
    in.jitter_max = m_media.jitter_max;
    in.jitter_reduce_waiting_period = m_media.jitter_reduce_waiting_period;
    in.jitter_reduce_by_auto_delete = m_media.jitter_reduce_by_auto_delete;
    m_audio->ConfigAudioProcessing(in, out);
    if (m_media.silence_suppression || m_media.codec_silence_suppression || m_media.silence_detection) {
      OXPSilenceConfig sc;
      sc.parameter_a = m_media.silence_parameter_a;
      sc.parameter_b = m_media.silence_parameter_b;
      sc.signal_dead_band = m_media.signal_dead_band;
      sc.silence_dead_band = m_media.silence_dead_band;
      sc.silence_detection = m_media.silence_detection;
      // Codec suppression wins over plain suppression: both on gives 2, plain alone 1, detection
      // alone 0. SetSilenceDetectParameters uses the same numbers, so change them together.
      sc.mode = m_media.codec_silence_suppression ? 2 : (m_media.silence_suppression ? 1 : 0);
      m_audio->ConfigSilence(sc);
    }
    OXPNoiseFilterConfig nf;
    nf.frame_duration_ms = m_frameDurationMs;
    nf.network_sampling_rate = networkRate;
    nf.noise_filter = m_media.noise_filter;
    nf.voice_activity_detection = m_media.voice_activity_detection;
    nf.auto_gain_control = m_media.auto_gain_control;
    m_audio->ConfigNoiseFilter(nf);
  }
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory,
           "OXPConnection::OnConnected() "
               << *this << ", displayname: " << GetDisplayName() << ", audioSamplingRate: " << audioRate
               << ", codecFamily: " << family << ", networkSamplingRate: " << networkRate
               << ", frameDuration: " << m_frameDurationMs << ", silenceDetect: " << m_media.silence_detection
               << ", silenceSuppress: " << m_media.silence_suppression << ", codecSilenceSuppress: "
               << m_media.codec_silence_suppression << ", signalDeadBand: " << m_media.signal_dead_band
               << ", silenceDeadBand: " << m_media.silence_dead_band << ", noiseFilter: " << m_media.noise_filter
               << ", voiceActivityDetect: " << m_media.voice_activity_detection << ", autoGainControl: "
               << m_media.auto_gain_control << ", protectionLevel: " << int{GetProtectionLevel()}
               << ", jitterBuffer min-exp-max: " << m_media.jitter_min << "-" << m_media.jitter_expected << "-"
               << m_media.jitter_max << ", jitterBufferReduceWaitingPeriod: " << m_media.jitter_reduce_waiting_period
               << ", isJitterBufferReduceByAutoDelete: " << m_media.jitter_reduce_by_auto_delete);
  // Comes last so that the manager receives a connection whose frame duration and media path are
  // already configured.
  m_manager.OnConnected(shared_from_this());
}

// Accepts the event from the connecting state too, so a call that never got through also reaches
// the manager. This is the only place that sets the state the destructor asserts.
void OXPConnection::OnDisconnected() {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::OnDisconnected");
  if (m_state == kDisconnected) return;
  // Set before anything is called, so that a nested disconnect returns at the test above and the
  // manager is told once.
  m_state = kDisconnected;
  // Stops further events, but m_action is kept: the manager can still read the reason and the
  // call's names while it handles the disconnect.
  if (oxp_processor* call = GetCall()) oxp_processor_clear_callbacks(call);
  if (m_audio != nullptr) m_audio->OnCallDisconnected();
  // The manager's list may hold the last reference: keep this object alive
  // until the call returns.
  std::shared_ptr<OXPConnection> self = shared_from_this();
  m_manager.OnDisconnected(self);
}

// Data that arrives before SetDataProcessor has attached a receiver, or after it was detached, is
// only traced and not kept for later. The frame is not destroyed here on either branch, unlike an
// audio frame.
void OXPConnection::OnReceivedData(oxp_frame* frame) {
  if (m_state == kConnected && m_dataProcessor != nullptr) {
    m_dataProcessor->OnReceiveData(frame);
    return;
  }
  FC_TRACE(FC_TRACE_LIFE, kConnectionCategory,
           "Received message on con " << GetUserName() << " [" << GetLocalCallNumber()
                                      << "] while data processor not setup");
}

void OXPConnection::OnReceivedAudio(oxp_frame* frame) {
  // Without an audio path (none was built) the frame has nowhere to go.
  if (m_state == kConnected && m_audio != nullptr) {
    // The frame passes to the path here, so it must not be used or destroyed afterwards; the other
    // branch destroys it instead.
    m_audio->ReceiveMedia(frame);
    return;
  }
  destroy_oxp_frame(frame, 70);
}

// Reached through VoiceDetectAction, outside the media path's processing, so the manager may act
// on the connection from here.
void OXPConnection::OnVoiceDetected(bool voice) { m_manager.OnVoiceDetected(shared_from_this(), voice); }

void OXPConnection::OnSilenceDetected(bool silence) { m_manager.OnSilenceDetected(shared_from_this(), silence); }

bool OXPConnection::Answer(const void* hold) {
  oxp_processor* call = GetCall();
  return call != nullptr && oxp_processor_answer(call, hold);
}

// True means the frame was handed to the action, not that the peer received it. A payload of
// exactly OXP_RX_MAX_DATA bytes is accepted, one byte more is refused.
bool OXPConnection::SendData(const void* bytes, size_t length, size_t* sent) {
  // Zeroed first so that each refusal below leaves 0 without setting it again.
  if (sent != nullptr) *sent = 0;
  if (length > OXP_RX_MAX_DATA) {
    // The far receiver would drop the datagram.
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPConnection::SendData() " << length << " bytes exceed the " << OXP_RX_MAX_DATA << " of a data frame");
    return false;
  }
  // The payload is copied here; the call's action numbers and queues the
  // frame on the scheduler thread. The lock keeps the action alive: it ends
  // only after ReleaseCall has let go of it.
  std::lock_guard<std::mutex> lock(m_actionMutex);
  if (m_action == nullptr || m_action->GetCall() == nullptr) return false;
  oxp_frame* frame = new_oxp_frame(kTagData);
  if (frame == nullptr) return false;
  // The payload goes behind the space kept for the full header. An empty payload is allowed and
  // yields a frame of header length; the test keeps a null pointer away from memcpy.
  if (length > 0) std::memcpy(frame->buffer + OXP_FULL_HEADER_SIZE, bytes, length);
  frame->length = static_cast<uint32_t>(OXP_FULL_HEADER_SIZE + length);
  // The action takes the frame, so it is not touched after this line. Posting under the lock keeps
  // ReleaseCall from letting the action go in between.
  m_action->PostData(frame);
  if (sent != nullptr) *sent = length;
  return true;
}

bool OXPConnection::GetMediaStatistics(OXPMediaStatistics* statistics, bool reset) {
  return m_audio != nullptr && m_audio->GetMediaStatistics(statistics, reset);
}

// Only stores the mode for GetTestMode; nothing in the connection's own call handling changes with
// it.
bool OXPConnection::SetTestMode(int mode) {
  m_testMode = mode;
  return true;
}

void OXPConnection::PauseMedia() {
  if (m_audio != nullptr) m_audio->PauseMedia();
}

void OXPConnection::ResumeMedia() {
  if (m_audio != nullptr) m_audio->ResumeMedia();
}

// Like the other gain setters, acts on the present path only. A value set before the path exists
// is traced but not remembered, so it has to be set again once the call has connected.
void OXPConnection::SetInputGain(int gain) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::SetInputGain: gain=" << gain);
  if (m_audio != nullptr) m_audio->SetInputGain(gain);
}

void OXPConnection::SetInputGainOffset(int offset) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::SetInputGainOffset: gainOffset=" << offset);
  if (m_audio != nullptr) m_audio->SetInputGainOffset(offset);
}

void OXPConnection::SetOutputGain(int gain) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::SetOutputGain: gain=" << gain);
  if (m_audio != nullptr) m_audio->SetOutputGain(gain);
}

void OXPConnection::SetOutputGainOffset(int offset) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "OXPConnection::SetOutputGainOffset: gainOffset=" << offset);
  if (m_audio != nullptr) m_audio->SetOutputGainOffset(offset);
}

void OXPConnection::SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) {
  FC_TRACE(FC_TRACE_PROTOCOL, kConnectionCategory,
           "OXPConnection::SetVolumeForIncomingUser:" << user << " " << source << " " << volume);
  if (m_audio == nullptr) return;
  // Zero is a volume like any other and is stored for the pair; only a negative value such as -1
  // removes the entry.
  if (volume >= 0) {
    m_audio->SetVolumeForIncomingUser(user, source, volume);
  } else {
    m_audio->RemoveVolumeForIncomingUser(user, source);
  }
}

void OXPConnection::ResetEchoCancel(int value) {
  if (m_audio != nullptr) m_audio->ResetEchoCancel(value);
}

// The 8 in the parameter is not enforced by the language, as the array arrives as a plain pointer;
// the caller must supply eight values.
void OXPConnection::UpdateEchoCancel(const int values[8]) {
  if (m_audio != nullptr) m_audio->UpdateEchoCancel(values);
}

void OXPConnection::SetFFTDetectionParameters(int value) {
  if (m_audio != nullptr) m_audio->SetFFTDetectionParameters(value);
}

IOXPAudioDriverManager* OXPConnection::GetAudioDriverManager() const { return m_manager.GetAudioDriverManager(); }

// Changes the running path but not m_media, so before the call connects it has no effect. Settings
// meant for the start of the call go through GetMediaConfiguration.
void OXPConnection::SetSilenceDetectParameters(int a, int b, int c, int d, bool detection, bool suppression,
                                               bool codecSuppression) {
  if (m_audio != nullptr) m_audio->SetSilenceSuppression(a, b, c, d, detection, codecSuppression ? 2 : suppression);
}

// This reader and those below fetch the call anew each time, since ReleaseCall can drop it between
// two reads. A 0 or an empty text can therefore mean that the call is gone.
uint16_t OXPConnection::GetLocalCallNumber() const {
  const oxp_processor* c = GetCall();
  return c ? c->callno : 0;
}
uint16_t OXPConnection::GetRemoteCallNumber() const {
  const oxp_processor* c = GetCall();
  return c ? c->remote_callno : 0;
}
uint32_t OXPConnection::GetUserId() const {
  const oxp_processor* c = GetCall();
  return c ? c->userid : 0;
}
uint32_t OXPConnection::GetNq() const {
  const oxp_processor* c = GetCall();
  return c ? c->nq : 0;
}
// Returned as a string of its own, so the caller may keep it after the call has ended.
std::string OXPConnection::GetUserName() const {
  const oxp_processor* c = GetCall();
  return c ? c->username : "";
}
std::string OXPConnection::GetDisplayName() const {
  const oxp_processor* c = GetCall();
  return c ? c->display_name : "";
}
std::string OXPConnection::GetRemoteIP() const {
  const oxp_processor* c = GetCall();
  char text[16] = "";
  return c ? oxp_processor_remote_ip_text(c, text, sizeof(text)) : "";
}
uint32_t OXPConnection::GetRemoteAddress() const {
  const oxp_processor* c = GetCall();
  return c ? oxp_processor_remote_ip(c) : 0;
}
uint16_t OXPConnection::GetRemotePort() const {
  const oxp_processor* c = GetCall();
  return c ? oxp_processor_remote_port(c) : 0;
}
uint8_t OXPConnection::GetProtectionLevel() const {
  const oxp_processor* c = GetCall();
  return c ? c->protection_level : 0;
}
uint16_t OXPConnection::GetCodecFamily() const {
  const oxp_processor* c = GetCall();
  return c ? oxp_processor_codec_family(c) : 0;
}
uint16_t OXPConnection::GetSamplingRate() const {
  const oxp_processor* c = GetCall();
  return c ? c->sampling_rate : 0;
}
uint16_t OXPConnection::GetFrameTime() const {
  const oxp_processor* c = GetCall();
  return c ? c->frame_time : 0;
}
uint16_t OXPConnection::GetFramesPerPacket() const {
  const oxp_processor* c = GetCall();
  return c ? c->frames_per_packet : 0;
}
// Hands out the call's own pointer, not a copy: it must not be kept beyond the call, and it is
// null once the call has been released.
const uint8_t* OXPConnection::GetMediaDescription() const {
  const oxp_processor* c = GetCall();
  return c ? c->media_description : nullptr;
}
uint64_t OXPConnection::GetRemoteOXPAddress() const {
  const oxp_processor* c = GetCall();
  return c ? c->peer_key : 0;
}
// After ReleaseCall even an ended call reads as not terminated, so the reason has to be fetched
// before that, for instance while handling OnDisconnected.
int OXPConnection::GetReasonCode() const {
  const oxp_processor* c = GetCall();
  return c ? c->reason : OXP_REASON_NOT_TERMINATED;
}
std::string OXPConnection::GetReasonText() const {
  const oxp_processor* c = GetCall();
  return c ? c->reason_text : "";
}

void OXPConnection::PrintTargetOn(std::ostream& stream) const {
  stream << "to: " << (m_kind == 1 ? "Slv" : "OXR");
  if (m_audio != nullptr) m_audio->PrintOn(stream);
}

// With the call released this prints "name: rmtIp: lclCallNb:0", so trace lines stay possible at
// any point of the connection's life.
void OXPConnection::PrintOn(std::ostream& stream) const {
  stream << "name:" << GetUserName() << " rmtIp:" << GetRemoteIP() << " lclCallNb:" << GetLocalCallNumber();
}

std::ostream& operator<<(std::ostream& stream, const OXPConnection& connection) {
  connection.PrintOn(stream);
  return stream;
}

// The context is the pointer bound in the constructor. It is a plain cast without a check, so a
// handler must never be left bound to a call after its connection is gone.
int OXPConnection::EvConnected(oxp_processor*, void* ctx, intptr_t, intptr_t) {
  static_cast<OXPConnection*>(ctx)->OnConnected();
  return 0;
}
int OXPConnection::EvTerminated(oxp_processor*, void* ctx, intptr_t, intptr_t) {
  // The manager may drop the last reference in here, in which case the connection is destroyed as
  // OnDisconnected returns. Nothing may touch the context after this line.
  static_cast<OXPConnection*>(ctx)->OnDisconnected();
  return 0;
}
int OXPConnection::EvData(oxp_processor*, void* ctx, intptr_t value, intptr_t) {
  static_cast<OXPConnection*>(ctx)->OnReceivedData(reinterpret_cast<oxp_frame*>(value));
  return 0;
}
int OXPConnection::EvMedia(oxp_processor*, void* ctx, intptr_t value, intptr_t) {
  static_cast<OXPConnection*>(ctx)->OnReceivedAudio(reinterpret_cast<oxp_frame*>(value));
  return 0;
}
// Raised from within media processing, so it only queues the report. The action takes a weak
// reference, and the report is lost if the connection ends first.
int OXPConnection::EvVoice(oxp_processor*, void* ctx, intptr_t value, intptr_t) {
  auto* self = static_cast<OXPConnection*>(ctx);
  // The media path raises 0 for voice.
  auto* action = new VoiceDetectAction(self->shared_from_this(), value == 0);
  action->RegisterToScheduler(true);
  return 0;
}
// Value 0 is passed on as silence. Unlike voice, this is reported directly within the event, so
// the manager's handler runs inside the processor's call.
int OXPConnection::EvSilence(oxp_processor*, void* ctx, intptr_t value, intptr_t) {
  static_cast<OXPConnection*>(ctx)->OnSilenceDetected(value == 0);
  return 0;
}
