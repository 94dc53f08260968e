#include "oxpmedia/oxp_audio_processor_action.h"

#include <boost/assert.hpp>

#include "oxpmedia/direct_ap.h"
#include "oxpmedia/media_payload.h"
#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "OXPAudioProcessorAction";
enum : int { kTag = 0x130, kOrderKey = 4 };
}  // namespace

OXPAudioProcessorAction::OXPAudioProcessorAction(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                                                 const std::string& userName)
    : FCAction("OXPAudio_" + userName, kHighPriority, kOrderKey, true),
      m_connection(connection),
      m_ownDriver(ownDriver) {
  SetSuspended(true);
}

OXPAudioProcessorAction::~OXPAudioProcessorAction() {
  if (m_ownDriver && m_audioDriver != nullptr) BOOST_ASSERT_MSG(!m_audioDriver->IsOpen(), "!audioDriver->IsOpen()");
  oxpmedia_direct_ap_destroy(m_mediaProcessor);
  delete m_audioDriver;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Audio Processor DTOR callToken: " << m_callToken);
}

OXPMediaAudioDriver* OXPAudioProcessorAction::CreateAudioDriver() { return new OXPMediaAudioDriver(); }

void OXPAudioProcessorAction::Initializing() {
  std::shared_ptr<IOXPAudioConnection> connection = m_connection.lock();
  if (!connection) return;
  m_callToken = connection->GetRemoteOxpAddress();
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Audio Processor Initializing callToken: " << m_callToken);
  const bool oxc32 = connection->GetConnectionType() == 1;
  if (m_ownDriver) {
    m_mediaProcessor = oxpmedia_direct_ap_create(oxc32);
    m_audioDriver = CreateAudioDriver();
    m_audioDriver->SetMediaProcessor(m_mediaProcessor);
    connection->OnOpeningAudioDriver(m_audioDriver);
    m_audioDriver->Start(false);
    SetSuspended(false);
  } else {
    m_manager = connection->GetAudioDriverManager();
    m_mediaProcessor = oxpmedia_direct_ap_create(oxc32, reinterpret_cast<intptr_t>(m_manager));
  }
}

bool OXPAudioProcessorAction::Run() {
  std::shared_ptr<IOXPAudioConnection> connection = m_connection.lock();
  if (!connection) {
    if (m_manager != nullptr && !m_manager->MayFinish(m_callToken)) return true;
    FC_TRACE(FC_TRACE_LIFE, kCategory, "OXPAudio Audio Processor RUN Terminating callToken: " << m_callToken);
    return false;
  }
  if (m_audioDriver == nullptr || !m_audioDriver->IsOpen()) return true;
  switch (connection->GetLoopBackMode()) {
    case 1:
      LoopBackAudioProcessor();
      break;
    case 2:
      LoopBackDriver();
      break;
    case 3:
      LoopBackDriver();
      LoopBackAudioProcessor();
      break;
    default:
      if (m_audioDriver->IsPlaybackOpen()) ProcessPlayback();
      if (m_audioDriver->IsCaptureOpen()) ProcessCapture();
      break;
  }
  return true;
}

oxp_frame* OXPAudioProcessorAction::MixedBlock(const char* noBuffer, const char* noData) {
  oxp_frame* frame = new_oxp_frame(kTag);
  if (frame == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, noBuffer);
    return nullptr;
  }
  int bytes = m_audioDriver->GetPlaybackBlockBytes();
  if (bytes > OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START) bytes = OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START;
  int produced = 0;
  if (m_mediaProcessor != nullptr && bytes > 0) {
    produced = oxpmedia_get_incoming_audio(m_mediaProcessor,
                                           reinterpret_cast<int16_t*>(frame->buffer + OXPMEDIA_DATA_START), bytes);
  }
  if (produced < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, noData);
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
  if (frame != nullptr && !m_audioDriver->WriteAudio(frame))
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to write audio data");
  return true;
}

bool OXPAudioProcessorAction::ProcessCapture() {
  oxp_frame* frame = m_audioDriver->ReadAudio();
  if (frame == nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Failed to read audio buffer");
    return true;
  }
  if (m_mediaProcessor == nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Audio Processor not set");
    destroy_oxp_frame(frame, kTag);
    return true;
  }
  const int rc = oxpmedia_send_audio(m_mediaProcessor, frame);
  if (rc < 0) FC_TRACE(FC_TRACE_ERROR, kCategory, "Failed to send audio buffer, err=" << rc);
  return true;
}

bool OXPAudioProcessorAction::LoopBackDriver() {
  oxp_frame* frame = m_audioDriver->ReadAudio();
  if (frame == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "LoopBackDriver: Failed to read audio buffer");
    return true;
  }
  if (!m_audioDriver->WriteAudio(frame))
    FC_TRACE(FC_TRACE_ERROR, kCategory, "LoopBackDriver: Failed to write audio data");
  return true;
}

bool OXPAudioProcessorAction::LoopBackAudioProcessor() {
  oxp_frame* frame = MixedBlock("LoopBackAudioProcessor: Failed to get audio buffer",
                                "LoopBackAudioProcessor: Failed to get audio data");
  if (frame == nullptr) return true;
  if (oxpmedia_send_audio(m_mediaProcessor, frame) < 0)
    FC_TRACE(FC_TRACE_ERROR, kCategory, "LoopBackAudioProcessor: Failed to send audio buffer");
  return true;
}

void OXPAudioProcessorAction::InitiateDestruction() {
  if (m_ownDriver) {
    Finish();
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Audio Processor InitiateDestruction callToken: " << m_callToken);
  DropConnection();
  SetSuspended(false);
}

void OXPAudioProcessorAction::OnDisconnected() {
  if (m_ownDriver && m_audioDriver != nullptr && m_audioDriver->IsOpen()) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Audio Processor OnDisconnected callToken: " << m_callToken);
    m_audioDriver->Stop();
  }
}

void OXPAudioProcessorAction::DumpMedia(std::ostream& out) {
  if (m_mediaProcessor != nullptr) oxpmedia_dump(m_mediaProcessor, out);
}

namespace {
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

bool OXPAudioProcessorAction::SetInputGain(int value) {
  oxpmedia_set_input_gain(m_mediaProcessor, value);
  return true;
}
bool OXPAudioProcessorAction::SetInputGainOffset(int value) {
  oxpmedia_set_input_offset_gain(m_mediaProcessor, value);
  return true;
}
bool OXPAudioProcessorAction::SetOutputGain(int value) {
  oxpmedia_set_output_gain(m_mediaProcessor, value);
  return true;
}
bool OXPAudioProcessorAction::SetOutputGainOffset(int value) {
  oxpmedia_set_output_offset_gain(m_mediaProcessor, value);
  return true;
}
