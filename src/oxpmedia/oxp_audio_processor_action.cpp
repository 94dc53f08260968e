/*
 * Drives one call's audio in one of two modes. With its own driver, Initializing creates the media
 * processor and the driver, starts the driver unthreaded, and Run then moves blocks between the
 * two until the connection expires. In shared mode there is no driver here: the action stays
 * suspended until InitiateDestruction wakes it, and Run then waits for the driver manager's
 * consent to end. Frames travel by ownership, so whoever receives one hands it on or destroys it.
 * The driver lock keeps a stop from another thread out of a running cycle.
 */
#include "oxpmedia/oxp_audio_processor_action.h"

#include <boost/assert.hpp>
#include <cstring>

#include "oxp/oxp_connection.h"
#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"
#include "twfc/fctrace.h"

namespace {
const char* const kActionCategory = "OXPAudioProcessorAction";
// kTag accompanies the frames this action creates or destroys; kOrderKey goes to the FCAction base
// with the priority.
enum : int { kTag = 0x130, kOrderKey = 4 };
}  // namespace

namespace {

// The OXP connection seen through the operations the action needs.
class ConnectionLink : public IOXPAudioConnection {
 public:
  // Holds a plain reference and does not keep the connection alive, so calls must come through a
  // locked m_connection.
  explicit ConnectionLink(OXPConnection& connection) : m_connection(connection) {}
  uint64_t GetRemoteOxpAddress() const override { return m_connection.GetRemoteOXPAddress(); }
  int GetLoopBackMode() const override { return m_connection.GetTestMode(); }
  // The cast turns the connection's kind into the plain number that Initializing compares with 1.
  int GetConnectionType() const override { return static_cast<int>(m_connection.GetConnectionKind()); }
  void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) override { m_connection.OnOpeningAudioDriver(driver); }
  IOXPAudioDriverManager* GetAudioDriverManager() override { return m_connection.GetAudioDriverManager(); }

 private:
  OXPConnection& m_connection;
};

}  // namespace

OXPAudioProcessorAction::OXPAudioProcessorAction(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                                                 const std::string& userName)
    : FCAction("OXPAudio_" + userName, kHighPriority, kOrderKey, true),
      m_connection(connection),
      m_ownDriver(ownDriver) {
  // Nothing exists to run yet. Initializing lifts the suspension once an own driver has been
  // started; in shared mode InitiateDestruction does it.
  SetSuspended(true);
}

// The connection must already be held by a shared_ptr, because shared_from_this below depends on
// it.
OXPAudioProcessorAction::OXPAudioProcessorAction(OXPConnection& connection, bool ownDriver, const std::string& userName)
    : FCAction("OXPAudio_" + userName, kHighPriority, kOrderKey, true),
      m_link(std::make_unique<ConnectionLink>(connection)),
      m_ownDriver(ownDriver) {
  // The link shares the connection's reference count: once the connection
  // is gone the action no longer reaches it, though the link object stays.
  m_connection = std::shared_ptr<IOXPAudioConnection>(connection.shared_from_this(), m_link.get());
  SetSuspended(true);
}

OXPAudioProcessorAction::~OXPAudioProcessorAction() {
  // An own driver has to be stopped, normally through OnDisconnected, before the action is
  // destroyed. A driver that never opened passes as well.
  if (m_ownDriver && m_audioDriver != nullptr) BOOST_ASSERT_MSG(!m_audioDriver->IsOpen(), "!audioDriver->IsOpen()");
  oxpmedia_direct_ap_destroy(m_mediaProcessor);
  delete m_audioDriver;
  FC_TRACE(FC_TRACE_VERBOSE, kActionCategory, "Audio Processor DTOR callToken: " << m_callToken);
}

// The base driver's open operations return false, so its Start fails. A derived action overrides
// this to supply a driver with a real device.
OXPMediaAudioDriver* OXPAudioProcessorAction::CreateAudioDriver() { return new OXPMediaAudioDriver(); }

// Sets up the mode chosen in the constructor. If the connection has already expired, nothing is
// created and the action stays suspended.
void OXPAudioProcessorAction::Initializing() {
  std::shared_ptr<IOXPAudioConnection> connection = m_connection.lock();
  if (!connection) return;
  // Kept as a member because Run still needs it for the manager and the trace after the connection
  // is gone.
  m_callToken = connection->GetRemoteOxpAddress();
  FC_TRACE(FC_TRACE_VERBOSE, kActionCategory, "Audio Processor Initializing callToken: " << m_callToken);
  const bool oxc32 = connection->GetConnectionType() == 1;
  if (m_ownDriver) {
    m_mediaProcessor = oxpmedia_direct_ap_create(oxc32);
    m_audioDriver = CreateAudioDriver();
    // The driver gets its processor before the connection sees it and before it starts, so both
    // already find it in place.
    m_audioDriver->SetMediaProcessor(m_mediaProcessor);
    connection->OnOpeningAudioDriver(m_audioDriver);
    // Unthreaded: reads and writes reach the device on the thread that calls Run. If the start
    // fails, IsOpen stays false and Run idles from cycle to cycle.
    m_audioDriver->Start(false);
    SetSuspended(false);
  } else {
    // No driver is created and the suspension stays. The manager's address is handed to the media
    // processor as an integer, and the pointer is kept for the question Run asks at the end.
    m_manager = connection->GetAudioDriverManager();
    m_mediaProcessor = oxpmedia_direct_ap_create(oxc32, reinterpret_cast<intptr_t>(m_manager));
  }
}

// Returning false ends the action; true asks for another cycle, even if this one moved no audio.
// The locked shared_ptr keeps the connection alive until the cycle returns.
bool OXPAudioProcessorAction::Run() {
  std::shared_ptr<IOXPAudioConnection> connection = m_connection.lock();
  if (!connection) {
    // Shared mode after the connection is dropped: the action stays until the manager agrees for
    // this call's token. With an own driver m_manager is null and the action ends at once.
    if (m_manager != nullptr && !m_manager->MayFinish(m_callToken)) return true;
    FC_TRACE(FC_TRACE_LIFE, kActionCategory, "OXPAudio Audio Processor RUN Terminating callToken: " << m_callToken);
    return false;
  }
  // Held to the end of the cycle, so OnDisconnected cannot close the device between a read and the
  // matching write.
  std::unique_lock<std::mutex> guard(m_driverLock, std::try_to_lock);
  if (!guard.owns_lock()) return true;  // being stopped
  // Covers a driver that failed to start or was stopped by OnDisconnected; the action then waits
  // here for the connection to expire.
  if (m_audioDriver == nullptr || !m_audioDriver->IsOpen()) return true;
  switch (connection->GetLoopBackMode()) {
    case 1:
      LoopBackAudioProcessor();
      break;
    case 2:
      LoopBackDriver();
      break;
    case 3:
      // Both loops run in one cycle: the captured block returns to playback, and the processor's
      // mixed block is sent back out.
      LoopBackDriver();
      LoopBackAudioProcessor();
      break;
    default:
      // The two directions are checked separately, so a driver with one side open still serves
      // that side.
      if (m_audioDriver->IsPlaybackOpen()) ProcessPlayback();
      if (m_audioDriver->IsCaptureOpen()) ProcessCapture();
      break;
  }
  return true;
}

// The two texts let each caller trace failures under its own name. On success the caller owns the
// frame.
oxp_frame* OXPAudioProcessorAction::MixedBlock(const char* noBuffer, const char* noData) {
  oxp_frame* frame = new_oxp_frame(kTag);
  if (frame == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, noBuffer);
    return nullptr;
  }
  int bytes = m_audioDriver->GetPlaybackBlockBytes();
  // The samples start behind the header room, so the usable space is the capacity less that
  // offset. A larger driver block is cut to fit.
  if (bytes > OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START) bytes = OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START;
  // Stays 0 without a processor or with a block size of 0 or less, such as the base driver's -1.
  // The caller then gets an empty frame with data_start equal to data_end, not null.
  int produced = 0;
  if (m_mediaProcessor != nullptr && bytes > 0) {
    produced = oxpmedia_get_incoming_audio(m_mediaProcessor,
                                           reinterpret_cast<int16_t*>(frame->buffer + OXPMEDIA_DATA_START), bytes);
  }
  if (produced < 0) {
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, noData);
    destroy_oxp_frame(frame, kTag);
    return nullptr;
  }
  // The samples sit behind the room for a media header, so the same frame
  // can be sent on (loop-back) without a copy.
  frame->data_start = OXPMEDIA_DATA_START;
  frame->data_end = static_cast<int32_t>(OXPMEDIA_DATA_START + produced);
  frame->read_offset = 0;
  return frame;
}

bool OXPAudioProcessorAction::ProcessPlayback() {
  oxp_frame* frame = MixedBlock("Failed to get audio buffer", "Failed to get audio data");
  // WriteAudio takes the frame whether it accepts it or not, so a failed write is traced and the
  // frame is not touched again.
  if (frame != nullptr && !m_audioDriver->WriteAudio(frame))
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, "Failed to write audio data");
  return true;
}

// Returns true on every path; a failed block costs that block and leaves the action running.
bool OXPAudioProcessorAction::ProcessCapture() {
  oxp_frame* frame = m_audioDriver->ReadAudio();
  if (frame == nullptr) {
    // A cycle without a captured block is traced at detail level, lower than a failed send.
    FC_TRACE(FC_TRACE_DETAIL, kActionCategory, "Failed to read audio buffer");
    return true;
  }
  if (m_mediaProcessor == nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, kActionCategory, "Audio Processor not set");
    // The read passed ownership to this method, so without a processor to take the frame it has to
    // be released here.
    destroy_oxp_frame(frame, kTag);
    return true;
  }
  const int rc = oxpmedia_send_audio(m_mediaProcessor, frame);
  if (rc < 0) FC_TRACE(FC_TRACE_ERROR, kActionCategory, "Failed to send audio buffer, err=" << rc);
  return true;
}

// Hands the very frame it captured to playback, without a copy and without involving the media
// processor.
bool OXPAudioProcessorAction::LoopBackDriver() {
  oxp_frame* frame = m_audioDriver->ReadAudio();
  if (frame == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, "LoopBackDriver: Failed to read audio buffer");
    return true;
  }
  if (!m_audioDriver->WriteAudio(frame))
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, "LoopBackDriver: Failed to write audio data");
  return true;
}

bool OXPAudioProcessorAction::LoopBackAudioProcessor() {
  oxp_frame* frame = MixedBlock("LoopBackAudioProcessor: Failed to get audio buffer",
                                "LoopBackAudioProcessor: Failed to get audio data");
  if (frame == nullptr) return true;
  // The frame can be sent as it is because MixedBlock left room for the media header in front of
  // the samples.
  if (oxpmedia_send_audio(m_mediaProcessor, frame) < 0)
    FC_TRACE(FC_TRACE_ERROR, kActionCategory, "LoopBackAudioProcessor: Failed to send audio buffer");
  return true;
}

// Ends an own-driver action directly through Finish. Shared mode needs Run once more, so the
// action is woken instead.
void OXPAudioProcessorAction::InitiateDestruction() {
  if (m_ownDriver) {
    Finish();
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kActionCategory, "Audio Processor InitiateDestruction callToken: " << m_callToken);
  // Dropped before the suspension is lifted, so that the woken Run finds no connection and takes
  // its ending branch.
  DropConnection();
  SetSuspended(false);
}

void OXPAudioProcessorAction::OnDisconnected() {
  // Blocks until a running cycle has finished, whereas Run skips its cycle while the lock is held
  // here.
  std::lock_guard<std::mutex> guard(m_driverLock);
  if (m_ownDriver && m_audioDriver != nullptr && m_audioDriver->IsOpen()) {
    FC_TRACE(FC_TRACE_VERBOSE, kActionCategory, "Audio Processor OnDisconnected callToken: " << m_callToken);
    // Closes the device but does not end the action. Later cycles see IsOpen false and move
    // nothing.
    m_audioDriver->Stop();
  }
}

void OXPAudioProcessorAction::DumpMedia(std::ostream& out) {
  if (m_mediaProcessor != nullptr) oxpmedia_dump(m_mediaProcessor, out);
}

namespace {
// Direction 2 meets both conditions and so switches both sides; a value outside 0 to 2 changes
// nothing.
void PauseResume(direct_ap* ap, int direction, bool pause) {
  if (direction == 0 || direction == 2) pause ? oxpmedia_pause_incoming(ap) : oxpmedia_resume_incoming(ap);
  if (direction == 1 || direction == 2) pause ? oxpmedia_pause_outgoing(ap) : oxpmedia_resume_outgoing(ap);
}
}  // namespace

bool OXPAudioProcessorAction::PauseMedia(int direction) {
  PauseResume(m_mediaProcessor, direction, true);
  return true;
}

bool OXPAudioProcessorAction::ResumeMedia(int direction) {
  PauseResume(m_mediaProcessor, direction, false);
  return true;
}

bool OXPAudioProcessorAction::SetSilenceSuppression(uint32_t threshold, uint32_t adaptivePeriod, uint32_t signalTime,
                                                    uint32_t silenceTime, uint32_t detect, uint32_t mode) {
  oxpmedia_config_silence_suppression(m_mediaProcessor, threshold, adaptivePeriod, signalTime, silenceTime, detect,
                                      mode);
  return true;
}

void OXPAudioProcessorAction::SetInputGain(int value) { oxpmedia_set_input_gain(m_mediaProcessor, value); }
void OXPAudioProcessorAction::SetInputGainOffset(int value) { oxpmedia_set_input_offset_gain(m_mediaProcessor, value); }
void OXPAudioProcessorAction::SetOutputGain(int value) { oxpmedia_set_output_gain(m_mediaProcessor, value); }
void OXPAudioProcessorAction::SetOutputGainOffset(int value) {
  oxpmedia_set_output_offset_gain(m_mediaProcessor, value);
}

void OXPAudioProcessorAction::AttachProcessor(oxp_processor* call) { oxpmedia_set_processor(m_mediaProcessor, call); }

// Gives 0 when there is no driver, as in shared mode or before Initializing, and also when the
// driver reports a negative rate.
uint32_t OXPAudioProcessorAction::GetDriverSamplingRate() {
  const int rate = m_audioDriver != nullptr ? m_audioDriver->GetSamplingRate() : 0;
  return rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

// The 0 returned at the end says that the values were passed on. The three byte casts keep the low
// eight bits, so 257 would arrive as 1.
int OXPAudioProcessorAction::ConfigTransmission(const OXPTransmissionConfig& c) {
  if (m_mediaProcessor == nullptr) return OXPMEDIA_ERR_NO_PROCESSOR;
  oxpmedia_config_transmission(m_mediaProcessor, c.remote_ip, c.remote_port, c.local_callno, c.userid,
                               static_cast<uint8_t>(c.nq), static_cast<uint8_t>(c.participant_type),
                               static_cast<uint8_t>(c.energy_default));
  return 0;
}

int OXPAudioProcessorAction::ConfigRecovery(uint8_t protectionLevel, int redundancy) {
  if (m_mediaProcessor == nullptr) return OXPMEDIA_ERR_NO_PROCESSOR;
  // A negative redundancy counts as none; a plain cast would turn -1 into 4294967295.
  return oxpmedia_config_recovery(m_mediaProcessor, protectionLevel, redundancy < 0 ? 0u : uint32_t(redundancy));
}

namespace {
int ConfigDirection(direct_ap* ap, int direction, const OXPAudioProcessingConfig& c) {
  // The media description carries the codec's parameter words (Opus: bit
  // rate, VBR, FEC, DTX) as the owner wrote them.
  uint32_t params[15];
  const uint32_t* p = nullptr;
  if (c.media_description != nullptr) {
    // Copies 15 words, 60 bytes, so a non-null description must have at least that many readable.
    // Without one, p stays null and the uninitialised array is not passed on.
    std::memcpy(params, c.media_description, sizeof(params));
    p = params;
  }
  return config_audio_processing(ap, direction, uint32_t(c.frame_duration_ms), c.audio_sampling_rate,
                                 c.network_sampling_rate, c.codec_family, 0, p, uint32_t(c.jitter_min),
                                 uint32_t(c.jitter_expected), uint32_t(c.jitter_max),
                                 uint32_t(c.jitter_reduce_waiting_period), c.jitter_reduce_by_auto_delete ? 1 : 0);
}
}  // namespace

int OXPAudioProcessorAction::ConfigAudioProcessing(const OXPAudioProcessingConfig& incoming,
                                                   const OXPAudioProcessingConfig& outgoing) {
  if (m_mediaProcessor == nullptr) return OXPMEDIA_ERR_NO_PROCESSOR;
  // The direction numbers here run opposite to those of PauseMedia: 1 configures incoming and 0
  // outgoing.
  const int in = ConfigDirection(m_mediaProcessor, 1, incoming);
  OXPAudioProcessingConfig out = outgoing;
  // Jitter settings concern reception, so they are cleared for the sending side, in a copy because
  // the caller's record is const.
  out.jitter_min = out.jitter_expected = out.jitter_max = out.jitter_reduce_waiting_period = 0;
  out.jitter_reduce_by_auto_delete = false;
  const int result = ConfigDirection(m_mediaProcessor, 0, out);
  // Both directions are configured even if the first fails, and the incoming error takes
  // precedence: -5 and 0 give -5, 0 and -3 give -3.
  return in < 0 ? in : result;
}

int OXPAudioProcessorAction::ConfigSilence(const OXPSilenceConfig& c) {
  if (m_mediaProcessor == nullptr) return OXPMEDIA_ERR_NO_PROCESSOR;
  // The argument order matches the six-value SetSilenceSuppression: parameter_a sits where the
  // threshold goes and parameter_b where the adaptive period goes.
  oxpmedia_config_silence_suppression(m_mediaProcessor, uint32_t(c.parameter_a), uint32_t(c.parameter_b),
                                      uint32_t(c.signal_dead_band), uint32_t(c.silence_dead_band),
                                      c.silence_detection ? 1 : 0, uint32_t(c.mode));
  return 0;
}

int OXPAudioProcessorAction::ConfigNoiseFilter(const OXPNoiseFilterConfig& c) {
  if (m_mediaProcessor == nullptr) return OXPMEDIA_ERR_NO_PROCESSOR;
  return oxpmedia_config_nf(m_mediaProcessor, c.noise_filter, c.voice_activity_detection, c.auto_gain_control);
}

// Takes ownership of the frame; without a processor it is released here.
void OXPAudioProcessorAction::ReceiveMedia(oxp_frame* frame) {
  if (m_mediaProcessor == nullptr) {
    destroy_oxp_frame(frame, kTag);
    return;
  }
  oxpmedia_receive_audio(m_mediaProcessor, frame);
}

void OXPAudioProcessorAction::SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) {
  // Clamps before narrowing: -5 becomes 0 and 70000 becomes 65535. The cast alone would turn 70000
  // into 4464.
  const int clipped = volume < 0 ? 0 : (volume > 0xFFFF ? 0xFFFF : volume);
  oxpmedia_set_user_volume(m_mediaProcessor, user, source, static_cast<uint16_t>(clipped));
}

void OXPAudioProcessorAction::RemoveVolumeForIncomingUser(uint32_t user, uint32_t source) {
  oxpmedia_remove_user_volume(m_mediaProcessor, user, source);
}

void OXPAudioProcessorAction::SetSilenceSuppression(int a, int b, int c, int d, bool detection, int mode) {
  // The unsigned casts select the six-value overload; a negative argument wraps, -1 becoming
  // 4294967295.
  SetSilenceSuppression(uint32_t(a), uint32_t(b), uint32_t(c), uint32_t(d), detection ? 1u : 0u, uint32_t(mode));
}

bool OXPAudioProcessorAction::GetMediaStatistics(OXPMediaStatistics* statistics, bool reset) {
  oxpmedia_statistics s{};
  // On failure the caller's record is left as it was.
  if (statistics == nullptr || oxpmedia_get_statistics(m_mediaProcessor, &s, reset) < 0) return false;
  statistics->start = static_cast<uint32_t>(s.elapsed_ms);
  // The position is the meaning: readers of counters rely on this order, from frames_received at
  // index 0 to jitter_average at 12. The copy below needs room for 13 words.
  const uint32_t counters[13] = {s.frames_received,
                                 s.frames_sent,
                                 s.out_of_order,
                                 s.too_late,
                                 s.missing,
                                 s.rebuilt,
                                 s.packets_dropped,
                                 s.drops_on_exceed,
                                 s.drops_on_too_late,
                                 s.drops_on_reduction,
                                 s.packets_disordered,
                                 s.jitter_max,
                                 s.jitter_average};
  std::memcpy(statistics->counters, counters, sizeof(counters));
  return true;
}

void OXPAudioProcessorAction::ResetEchoCancel(int value) {
  if (m_audioDriver != nullptr) m_audioDriver->ResetEchoCancel(value);
}

void OXPAudioProcessorAction::UpdateEchoCancel(const int values[8]) {
  // The array parameter is really a pointer, so null is possible; a non-null one must point to
  // eight values.
  if (m_audioDriver == nullptr || values == nullptr) return;
  // Entries 0 and 1 are flags, where nonzero means true. Entries 2 to 7 fill the remaining fields
  // in declaration order, so reordering EchoParameters would misassign them.
  OXPMediaAudioDriver::EchoParameters p{values[0] != 0,      values[1] != 0,      uint32_t(values[2]),
                                        uint32_t(values[3]), uint32_t(values[4]), uint32_t(values[5]),
                                        uint32_t(values[6]), uint32_t(values[7])};
  m_audioDriver->UpdateEchoCancel(p);
}

void OXPAudioProcessorAction::SetFFTDetectionParameters(int value) {
  if (m_audioDriver != nullptr) m_audioDriver->SetFFTDetectionParameters(value != 0);
}
