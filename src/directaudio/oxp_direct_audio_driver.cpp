#include "directaudio/oxp_direct_audio_driver.h"

#include <cerrno>
#include <cstring>

#include "oxpmedia/media_payload.h"
#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "OXPDirectAudioDriver";
enum : int { kTag = 0x138 };

int BlockSamples(int cycleMs) {
  switch (cycleMs) {
    case 5:
      return 256;
    case 8:
      return 384;
    case 16:
      return 768;
    case 24:
      return 1152;
    default:
      return 128;  // 3 ms (2.667 ms at 48 kHz)
  }
}
}  // namespace

OXPDirectAudioDriver::OXPDirectAudioDriver(int cycleMs, const OXPDirectAudioSettings& settings) : m_settings(settings) {
  int block = BlockSamples(cycleMs);
  if (settings.driverSamplingRate == 24000) block /= 2;
  m_playbackBlock = m_captureBlock = block;
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "OXPDirectAudioDriver::CTOR CAUTION: I/O blocksize set to " << block << " samples");
  FC_TRACE(FC_TRACE_LIFE, kCategory, "C'tor() - nbr audioDriver read/write samples: " << block);
  if (settings.lineEchoCancelation) {
    SetUpLineEchoCanceler(settings.lecWithFilter, settings.lecWithNlp, settings.lecNlpRatio, settings.lecNlpAttRatio,
                          settings.lecNlpAvgWeight, settings.lecNlpNoiseThr, settings.lecNlpAtt,
                          settings.lecNlpFadePeriod);
  }
}

OXPDirectAudioDriver::~OXPDirectAudioDriver() {
  Stop();
  oxpmedia_line_echo_canceler_destroy(m_lec);
  for (oxp_frame*& f : m_history) {
    if (f != nullptr) destroy_oxp_frame(f, kTag);
    f = nullptr;
  }
}

void OXPDirectAudioDriver::SetPlaybackDevice(const std::string& name, bool isBlocking) {
  m_playbackName = name;
  m_playbackBlocking = isBlocking;
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OXPDirectAudioDriver::SetPlaybackDevice() - devName=" << name << ", isBlocking=" << isBlocking);
}

void OXPDirectAudioDriver::SetRecordDevice(const std::string& name, bool isBlocking) {
  m_recordName = name;
  m_recordBlocking = isBlocking;
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OXPDirectAudioDriver::SetRecordDevice() - devName=" << name << ", isBlocking=" << isBlocking);
}

bool OXPDirectAudioDriver::SetUpLineEchoCanceler(bool withFilter, bool withNlp, uint32_t ratio, uint32_t attRatio,
                                                 uint32_t avgWeight, uint32_t noiseThreshold, uint32_t attenuation,
                                                 uint32_t fadePeriod) {
  oxpmedia_line_echo_canceler_destroy(m_lec);
  m_lec = nullptr;
  const int tail = m_settings.lecTail;
  const int shift =
      m_settings.lineEchoSignalDelay < 0 ? m_settings.lineEchoSignalDelay : (m_settings.lineEchoSignalDelay & ~1);
  if (tail < 1 || shift < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "SetUpLineEchoCanceler() bad tail length (" << tail << ") or signal shift (" << shift << ")");
    return false;
  }
  const int newer = shift / m_captureBlock;
  const int older = newer + 1;
  const int olderBytes = (2 * shift) % (2 * m_captureBlock);
  if (older > kHistory - 1) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "SetUpLineEchoCanceler() no LEC state created, shift of reference signal TOO BIG");
    return false;
  }
  m_newerIndex = newer;
  m_olderIndex = older;
  m_olderBytes = olderBytes;
  m_lec = oxpmedia_line_echo_canceler_create(withFilter, withNlp, static_cast<uint32_t>(tail), ratio, attRatio,
                                             avgWeight, noiseThreshold, attenuation, fadePeriod);
  if (m_lec == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CTOR FAILED to create LEC state");
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "SetUpLineEchoCanceler() LEC created \n\ttail=" << tail << "\n\tref-signal shifted by " << shift << " @"
                                                           << m_settings.driverSamplingRate << "\n\tolderFrameBytes="
                                                           << olderBytes << "\n\tolderRefIndex=" << older
                                                           << "\n\tnewerRefIndex=" << newer);
  return true;
}

int OXPDirectAudioDriver::UpdateEchoCancel(const EchoParameters& p) {
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec != nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "UpdateEchoCancel() updating");
    oxpmedia_line_echo_canceler_update(m_lec, p.withFilter, p.withNlp, p.ratio, p.attRatio, p.avgWeight,
                                       p.noiseThreshold, p.attenuation, p.fadePeriod);
    return 1;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "UpdateEchoCancel() creating a new LECanceller");
  SetUpLineEchoCanceler(p.withFilter, p.withNlp, p.ratio, p.attRatio, p.avgWeight, p.noiseThreshold, p.attenuation,
                        p.fadePeriod);
  if (m_lec == nullptr) FC_TRACE(FC_TRACE_DETAIL, kCategory, "UpdateEchoCancel() no LEC instance instantiated");
  return m_lec != nullptr ? 1 : 0;
}

int OXPDirectAudioDriver::ResetEchoCancel(int mode) {
  std::lock_guard<std::mutex> guard(m_requestLock);
  m_resetRequest = false;
  if (m_lec == nullptr) return 1;
  switch (mode) {
    case 0:
      // 3.5 s of live audio at 48 kHz.
      m_liveAdaptationBlocks = (168000 + m_captureBlock - 1) / m_captureBlock;
      m_adaptationRequest = 1;
      break;
    case 200:
      m_resetRequest = true;
      break;
    case 201:
      m_adaptationRequest = 5;
      break;
    case 1:
    case 3:
    case 4:
      // The stored adaptation and test signals are not on this station.
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "FAILED to open file " << (mode == 1   ? "/usr/sbin/audio/adaptsig.raw"
                                          : mode == 3 ? "testsig1"
                                                      : "testsig2"));
      break;
    default:
      m_adaptationRequest = 6;
      m_resetRequest = true;
      break;
  }
  FC_TRACE(FC_TRACE_ERROR, kCategory, "ResetEchoCancel() triggered, param=" << mode);
  return 1;
}

bool OXPDirectAudioDriver::OnOpenAudioPlayback() {
  if (m_playbackName.empty()) return false;
  m_playback = platform::OpenPcm(m_playbackName, false);
  if (!m_playback) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "OnOpenAudioPlayback() - FAILED to open audio device '" << m_playbackName << "' for Writing, errno=" << errno);
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioPlayback() - SUCCESSFULLY opened audio device '"
               << m_playbackName << "' for Writing, m_fdW=" << m_playback->Descriptor());
  int samples = m_playbackBlock;
  if (!m_playback->SetBlockSamples(&samples)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "OnOpenAudioPlayback() - FAILED to set audio sample size for opened playback stream !!!");
    m_playback.reset();
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioPlayback() - Audio sample size for opened playback stream is: " << samples);
  int blockSize = 0;
  if (!m_playback->GetBlockSize(&blockSize)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "OnOpenAudioPlayback() - FAILED to get audio block size for opened playback stream !!!");
    m_playback.reset();
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioPlayback() - Audio block size for opened playback stream is: " << blockSize);
  return true;
}

bool OXPDirectAudioDriver::OnOpenAudioCapture() {
  if (m_recordName == "/dev/null") {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "OnOpenAudioCapture() - No audio device to open.");
    m_noCapture = true;
    return true;
  }
  m_capture = platform::OpenPcm(m_recordName, true);
  if (!m_capture) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "OnOpenAudioCapture() - FAILED to open audio device " << m_recordName << " for Reading, errno=" << errno);
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioCapture() - SUCCESSFULLY opened audio device "
               << m_recordName << " for Reading, m_fdR=" << m_capture->Descriptor());
  int samples = m_captureBlock;
  int blockSize = 0;
  if (!m_capture->SetBlockSamples(&samples)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "OnOpenAudioCapture() - FAILED to set audio sample size for opened capture stream !!!");
    m_capture.reset();
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioCapture() - Audio sample size for opened capture stream is: " << samples);
  if (!m_capture->GetBlockSize(&blockSize)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "OnOpenAudioCapture() - FAILED to get audio block size for opened capture stream !!!");
    m_capture.reset();
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnOpenAudioCapture() - Audio block size for opened capture stream is: " << blockSize);
  return true;
}

void OXPDirectAudioDriver::OnCloseAudioPlayback() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnCloseAudioPlayback( ) m_fdW=" << (m_playback ? m_playback->Descriptor() : -1));
  m_playback.reset();
}

void OXPDirectAudioDriver::OnCloseAudioCapture() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "OnCloseAudioCapture( ) m_fdR=" << (m_capture ? m_capture->Descriptor() : -1));
  m_capture.reset();
  m_noCapture = false;
}

void OXPDirectAudioDriver::ReopenCapture() {
  OnCloseAudioCapture();
  OnOpenAudioCapture();
}

void OXPDirectAudioDriver::ReopenPlayback() {
  OnCloseAudioPlayback();
  OnOpenAudioPlayback();
}

oxp_frame* OXPDirectAudioDriver::InternalRead() {
  if (!m_capture) {
    if (m_noCapture) return nullptr;
    FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalRead() ILLEGAL driver handle, handle=-1, Reopening...");
    ReopenCapture();
    return nullptr;
  }
  const int bytes = 2 * m_captureBlock;
  if (bytes >= OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START + 1) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxp_frame not large enough to read data.");
    return nullptr;
  }
  oxp_frame* frame = new_oxp_frame(kTag);
  if (frame == nullptr) return nullptr;
  const int r = m_capture->Read(frame->buffer + OXPMEDIA_DATA_START, static_cast<size_t>(bytes));
  if (r <= 0) {
    destroy_oxp_frame(frame, kTag);
    if (++m_captureFailures >= kFailuresBeforeReopen) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "InternalRead() driver read FAILED " << m_captureFailures << "times, result=" << r << ", err=" << errno
                                                    << ", going to reopen...");
      ReopenCapture();
      m_captureFailures = 0;
    }
    return nullptr;
  }
  m_captureFailures = 0;
  frame->data_start = OXPMEDIA_DATA_START;
  frame->data_end = OXPMEDIA_DATA_START + bytes;
  frame->length = static_cast<uint32_t>(frame->data_end);

  // The manager's thread may replace the canceller: the block is processed
  // under the request lock (it is held there only for a moment).
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec != nullptr && m_history[m_newerIndex] != nullptr && m_history[m_olderIndex] != nullptr) {
    {
      if (m_resetRequest) {
        oxpmedia_line_echo_canceler_reset(m_lec);
        m_resetRequest = false;
        FC_TRACE(FC_TRACE_ERROR, kCategory, "lec reset");
      }
      switch (m_adaptationRequest) {
        case 1:
          m_countdown = m_liveAdaptationBlocks;
          oxpmedia_line_echo_canceler_start_adaptation(m_lec);
          m_postFilters = false;
          break;
        case 5:
          oxpmedia_line_echo_canceler_save_taps(m_lec);
          break;
        case 6:
          oxpmedia_line_echo_canceler_load_taps(m_lec);
          break;
        default:
          break;
      }
      m_adaptationRequest = 0;
    }
    oxp_frame* out = new_oxp_frame(kTag);
    if (out != nullptr) {
      const auto* older = reinterpret_cast<const int16_t*>(m_history[m_olderIndex]->buffer + OXPMEDIA_DATA_START);
      const auto* newer = reinterpret_cast<const int16_t*>(m_history[m_newerIndex]->buffer + OXPMEDIA_DATA_START);
      const int rc = oxpmedia_line_echo_canceler_process(
          m_lec, older, newer, reinterpret_cast<const int16_t*>(frame->buffer + OXPMEDIA_DATA_START),
          reinterpret_cast<int16_t*>(out->buffer + OXPMEDIA_DATA_START), bytes, m_olderBytes);
      if (rc > 0) {
        out->data_start = frame->data_start;
        out->data_end = frame->data_end;
        out->length = frame->length;
        destroy_oxp_frame(frame, kTag);
        frame = out;
      } else {
        destroy_oxp_frame(out, kTag);
      }
    }
  }
  return frame;
}

bool OXPDirectAudioDriver::InternalWrite(oxp_frame* frame) {
  if (frame == nullptr) return false;
  m_playbackBlocking = true;
  bool written = false;
  if (!m_playback) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalWrite() ILLEGAL driver handle, handle=-1, Reopening... ");
    ReopenPlayback();
  } else {
    {
      std::lock_guard<std::mutex> guard(m_requestLock);
      if (m_lec != nullptr && m_countdown >= 0 && --m_countdown < 0) {
        oxpmedia_line_echo_canceler_stop_adaptation(m_lec);
        m_postFilters = true;
        FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalWrite() *** LEC Adaptation finished ***");
      }
    }
    // A short (or empty) mix still fills the device's whole block: the rest
    // is silence, and the echo reference sees exactly what was played.
    const int bytes = 2 * m_playbackBlock;
    const int have = frame->data_end - static_cast<int>(frame->data_start);
    uint8_t* block = frame->buffer + OXPMEDIA_DATA_START;
    if (frame->data_start != OXPMEDIA_DATA_START && have > 0)
      std::memmove(block, frame->buffer + frame->data_start, static_cast<size_t>(have < bytes ? have : bytes));
    if (have < bytes) std::memset(block + (have > 0 ? have : 0), 0, static_cast<size_t>(bytes - (have > 0 ? have : 0)));
    frame->data_start = OXPMEDIA_DATA_START;
    frame->data_end = OXPMEDIA_DATA_START + bytes;
    const int r = m_playback->Write(block, static_cast<size_t>(bytes));
    if (r <= 0) {
      if (++m_playbackFailures >= kFailuresBeforeReopen) {
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "InternalWrite() driver write FAILED " << m_playbackFailures << "times, result=" << r
                                                        << ", err=" << errno << ", going to reopen... ");
        ReopenPlayback();
        m_playbackFailures = 0;
      }
    } else {
      m_playbackFailures = 0;
      written = true;
      if (!m_cycleTimerStarted && m_cycleTimerStarter != nullptr) {
        int value = 0;
        if (m_playback->GetCycleTimerValue(&value)) {
          m_cycleTimerStarter(static_cast<uint64_t>(value));
          m_cycleTimerStarted = true;
        }
      }
    }
  }
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec != nullptr) {
    if (m_history[kHistory - 1] != nullptr) destroy_oxp_frame(m_history[kHistory - 1], kTag);
    std::memmove(&m_history[1], &m_history[0], (kHistory - 1) * sizeof(oxp_frame*));
    m_history[0] = frame;
  } else {
    destroy_oxp_frame(frame, kTag);
  }
  return written;
}
