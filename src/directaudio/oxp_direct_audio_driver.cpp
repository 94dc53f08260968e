/*
 * Moves a call's audio block by block between frames and either PCM devices or plain files.
 * InternalWrite pads a mixed frame to a whole block, plays it and keeps it in m_history;
 * InternalRead captures a block and removes the echo of those kept frames from it. Changes to the
 * canceller, and requests left for the next block, are guarded by m_requestLock. In file mode a
 * ring and a PIOThread stand between the caller and the file, so slow file access costs a bounded
 * wait.
 */
#include "directaudio/oxp_direct_audio_driver.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "oxpmedia/audiofilter.h"
#include "oxpmedia/media_payload.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"

namespace {
const char* const kCategory = "OXPDirectAudioDriver";
// Frames are created and destroyed with the same tag in this driver.
enum : int { kTag = 0x138 };

// Blocks are chosen for 48 kHz: 8 ms is exactly 384 samples, while 5 ms gets 256, about 5.33 ms. A
// cycle not listed, 0 included, falls to 128.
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
// The bytes a PIOThread moves per file transfer.
constexpr size_t kChunk = 256;
// The longest the scheduler thread waits on a ring: a file that cannot keep
// up costs the cycle this much at most, never the call. 20 ms; tests that
// count every block on a loaded machine wait longer.
std::atomic<int64_t> g_ringWaitMs{20};

}  // namespace

// One direction of file mode: a byte ring between the scheduler thread and
// a PIOThread that reads the capture file into it (looping over the file
// behind its header) or writes the ring out to the playback file.
class OXPDirectAudioDriver::ReadWriteBlock {
 public:
  // Takes over the descriptor, which Stop closes. Start must follow before the ring moves data.
  ReadWriteBlock(int fd, bool reader, size_t ringBytes) : m_ring(ringBytes), m_fd(fd), m_reader(reader) {}
  ~ReadWriteBlock() { Stop(); }
  ReadWriteBlock(const ReadWriteBlock&) = delete;
  ReadWriteBlock& operator=(const ReadWriteBlock&) = delete;

  bool Start() {
    // Set before the thread exists; otherwise its loop could find false and return at once.
    m_running = true;
    // Round-robin real-time scheduling, one step below the highest priority.
    m_thread = pruntime::StartThread(
        pruntime::ThreadOptions("PIOThread").Scheduling(SCHED_RR, sched_get_priority_max(SCHED_RR) - 1),
        [this] { Main(); });
    if (!m_thread.Started()) {
      // The descriptor is still open here and is closed when the owner destroys the block.
      m_running = false;
      return false;
    }
    return true;
  }

  // Ends the thread; a writer first writes out what is still in the ring.
  // Closes the file.
  void Stop() {
    {
      // The flag changes under the lock, so a thread cannot test it, miss the notification and
      // then sleep on.
      std::lock_guard<std::mutex> guard(m_lock);
      m_running = false;
    }
    m_changed.notify_all();
    // Joined before the close, so the thread does not use a descriptor that is gone. A second Stop
    // finds nothing to join or close.
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  int Descriptor() const { return m_fd; }

  // Capture: one block from the ring. Waits while the reader is filling it;
  // 0 when it has nothing to give (the file holds no audio, or is stalled).
  int Take(uint8_t* out, size_t bytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(g_ringWaitMs.load()),
                       [&] { return m_fill >= bytes || m_ended || !m_running; });
    // The fill level decides, not the reason for waking: a whole block still in the ring is given
    // out even after the reader ended. Less than a block stays where it is.
    if (m_fill < bytes) return 0;
    CopyOut(out, bytes);
    lock.unlock();
    m_changed.notify_all();
    return static_cast<int>(bytes);
  }

  // Playback: one block into the ring, waiting briefly for the writer to
  // make room. False when it did not fit.
  bool Put(const uint8_t* in, size_t bytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    // A block goes in whole or not at all. One larger than the ring could not fit however long the
    // wait.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(g_ringWaitMs.load()),
                            [&] { return m_ring.size() - m_fill >= bytes || !m_running; }) ||
        !m_running) {
      return false;
    }
    CopyIn(in, bytes);
    lock.unlock();
    m_changed.notify_all();
    return true;
  }

 private:
  void Main() {
    FC_TRACE(FC_TRACE_BANNER, kCategory,
             "PIOThread::Main - PID:" << ::getpid() << " - TID:0x" << std::hex << FCThreadId32());
    if (m_reader) {
      ReaderLoop();
    } else {
      WriterLoop();
    }
  }

  // Repeats the audio behind the header until stopped. With 600 bytes there, reads give 256, 256
  // and 88, then 0; as 600 bytes came since the last rewind, the loop seeks back and starts over.
  // A file with only a header gives 0 at once and ends the capture.
  void ReaderLoop() {
    uint8_t chunk[kChunk];
    size_t sinceRewind = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) return;
      }
      // Read outside the lock, so the scheduler thread can take from the ring while the file is
      // slow.
      ssize_t r = ::read(m_fd, chunk, kChunk);
      if (r <= 0) {
        FC_TRACE(FC_TRACE_DETAIL, kCategory,
                 "InternalRead() driver read FAILED, result=" << r << ", err=" << errno << ", going to reopen...");
        if (sinceRewind == 0) {
          // Nothing between the header and the end (or the file fails at
          // once): looping would only spin.
          FC_TRACE(FC_TRACE_ERROR, kCategory,
                   "PIOThread: capture file holds no audio behind its " << kFileHeaderBytes
                                                                        << "-byte header, capture stopped");
          {
            std::lock_guard<std::mutex> guard(m_lock);
            // Wakes Take from its wait at once on later calls, instead of letting each one run
            // into the time limit.
            m_ended = true;
          }
          m_changed.notify_all();
          return;
        }
        ::lseek(m_fd, kFileHeaderBytes, SEEK_SET);
        sinceRewind = 0;
        continue;
      }
      // Whole samples only, so that the file's next pass stays aligned.
      r &= ~static_cast<ssize_t>(1);
      // A lone byte is dropped and not counted in sinceRewind, so a file with one byte of audio
      // ends like an empty one instead of looping.
      if (r == 0) continue;
      sinceRewind += static_cast<size_t>(r);
      std::unique_lock<std::mutex> lock(m_lock);
      // Waiting for room instead of dropping keeps the file's audio whole.
      m_changed.wait(lock, [&] { return m_ring.size() - m_fill >= static_cast<size_t>(r) || !m_running; });
      // On a stop the chunk just read is discarded, as nobody will take it.
      if (!m_running) return;
      CopyIn(chunk, static_cast<size_t>(r));
      lock.unlock();
      m_changed.notify_all();
    }
  }

  void WriterLoop() {
    uint8_t chunk[kChunk];
    for (;;) {
      size_t n = 0;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        // Writes wait for a full chunk while running. After Stop the rest is drained: 600 bytes go
        // out as 256, 256 and 88, then the thread returns.
        m_changed.wait(lock, [&] { return m_fill >= kChunk || !m_running; });
        if (!m_running && m_fill == 0) return;
        n = m_fill < kChunk ? m_fill : kChunk;
        CopyOut(chunk, n);
      }
      // Room was made, so a Put waiting for space can go on while this thread writes to the file.
      m_changed.notify_all();
      ssize_t r = ::write(m_fd, chunk, n);
      if (r < 0) {
        FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalWrite() driver read FAILED, result=" << r << ", err=" << errno);
      }
    }
  }

  // Both require m_lock.
  void CopyIn(const uint8_t* in, size_t bytes) {
    // The caller must have checked for room: the loop wraps at the end of the ring but does not
    // look at m_fill, and too many bytes would overwrite unread audio.
    for (size_t i = 0; i < bytes; ++i) {
      m_ring[m_write] = in[i];
      if (++m_write == m_ring.size()) m_write = 0;
    }
    m_fill += bytes;
  }
  void CopyOut(uint8_t* out, size_t bytes) {
    // The caller must have checked that this many bytes are present, or m_fill would wrap below
    // zero.
    for (size_t i = 0; i < bytes; ++i) {
      out[i] = m_ring[m_read];
      if (++m_read == m_ring.size()) m_read = 0;
    }
    m_fill -= bytes;
  }

  std::vector<uint8_t> m_ring;
  size_t m_read = 0;
  size_t m_write = 0;
  // Tells a full ring from an empty one, since m_read equals m_write in both cases.
  size_t m_fill = 0;
  int m_fd;
  bool m_reader;
  bool m_running = false;
  bool m_ended = false;  // the reader found no audio in the file
  std::mutex m_lock;
  std::condition_variable m_changed;
  pruntime::Thread m_thread;
};

// The line detection's view of the captured audio: the latest 1024 samples
// and its two thresholds. It has no filter of its own, so the audio passes
// unchanged.
class OXPDirectAudioDriver::DetectionStage {
 public:
  static constexpr int kWindow = 1024;
  static constexpr int kLowThreshold = 40;
  static constexpr int kHighThreshold = 60;

  void Process(const int16_t* samples, int count) {
    for (int i = 0; i < count; ++i) {
      m_window[m_position] = samples[i];
      if (++m_position == kWindow) m_position = 0;
    }
  }

 private:
  int16_t m_window[kWindow] = {};
  int m_position = 0;
};

OXPDirectAudioDriver::OXPDirectAudioDriver(int cycleMs, const OXPDirectAudioSettings& settings) : m_settings(settings) {
  int block = BlockSamples(cycleMs);
  // Half the samples at half the rate keep the duration: 384 at 48 kHz and 192 at 24 kHz are both
  // 8 ms.
  if (settings.driverSamplingRate == 24000) block /= 2;
  // Both directions start with the same size; opening a file later changes its direction to
  // kFileBlockSamples.
  m_playbackBlock = m_captureBlock = block;
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "OXPDirectAudioDriver::CTOR CAUTION: I/O blocksize set to " << block << " samples");
  FC_TRACE(FC_TRACE_LIFE, kCategory, "C'tor() - nbr audioDriver read/write samples: " << block);
  // Must come after the block size is set, because the reference position is divided by
  // m_captureBlock.
  if (settings.lineEchoCancelation) {
    SetUpLineEchoCanceler(settings.lecWithFilter, settings.lecWithNlp, settings.lecNlpRatio, settings.lecNlpAttRatio,
                          settings.lecNlpAvgWeight, settings.lecNlpNoiseThr, settings.lecNlpAtt,
                          settings.lecNlpFadePeriod);
  }
  if (settings.driverSamplingRate == 48000 && settings.codecSamplingRate == 24000) {
    m_twelveKilohertz = true;
    m_input12k = oxpaudio_filter_create(OXPAUDIO_FILTER_TYPE_0);
    // A filter that could not be created is left out: the read and write paths test each pointer
    // before use.
    if (m_input12k != nullptr)
      FC_TRACE(FC_TRACE_LIFE, kCategory, "OXPDirectAudioDriver: 12kHz input audio filter created");
    m_output12k = oxpaudio_filter_create(OXPAUDIO_FILTER_TYPE_0);
    if (m_output12k != nullptr) {
      oxpaudio_filter_coeff_factor(m_output12k, 2);
      FC_TRACE(FC_TRACE_LIFE, kCategory, "OXPDirectAudioDriver: 12kHz output audio filter created");
    }
  }
  if (settings.lineFFTDetection) {
    m_detection = true;
    m_detectionStage = std::make_unique<DetectionStage>();
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "CTOR() FFT detection filter created");
  }
  if (settings.highpassEnabled) {
    // The filter module has no 200 Hz type: asking is kept so that a module
    // that gains one is used, but none is obtained today.
    m_output200 = oxpaudio_filter_create(2);
    if (m_output200 != nullptr)
      FC_TRACE(FC_TRACE_ERROR, kCategory, "OXPDirectAudioDriver: 200Hz output audio filter created");
    m_input200 = oxpaudio_filter_create(2);
    if (m_input200 != nullptr)
      FC_TRACE(FC_TRACE_ERROR, kCategory, "OXPDirectAudioDriver: 200Hz input audio filter created");
    // Switches the 200 Hz stage on as a whole. It is turned off during an adaptation and on again
    // afterwards.
    m_postFilters = true;
  }
}

OXPDirectAudioDriver::~OXPDirectAudioDriver() {
  // Comes before anything is freed, since reading and writing use the canceller, the filters and
  // the history.
  Stop();
  oxpmedia_line_echo_canceler_destroy(m_lec);
  if (m_signalFile >= 0) ::close(m_signalFile);
  for (oxpaudio_filter* f : {m_input12k, m_output12k, m_output200, m_input200}) {
    if (f != nullptr) oxpaudio_filter_destroy(f);
  }
  // The history owns its frames. Slots not yet filled are null.
  for (oxp_frame*& f : m_history) {
    if (f != nullptr) destroy_oxp_frame(f, kTag);
    f = nullptr;
  }
}

// One value for the whole process: rings already running use it from their next wait.
void OXPDirectAudioDriver::SetFileRingWaitMsForTests(int64_t ms) { g_ringWaitMs.store(ms); }

// Takes effect at the next open. A blocking device is opened as PCM, a non-blocking one as a plain
// file served by a PIOThread.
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
  // The old canceller goes first. If the new values are refused below, the driver is left without
  // one and captured audio passes uncancelled. After construction the caller holds m_requestLock.
  oxpmedia_line_echo_canceler_destroy(m_lec);
  m_lec = nullptr;
  const int tail = m_settings.lecTail;
  // An odd delay is rounded down to an even one, 1001 to 1000. A negative delay is kept as it is
  // for the check and the trace below.
  const int shift =
      m_settings.lineEchoSignalDelay < 0 ? m_settings.lineEchoSignalDelay : (m_settings.lineEchoSignalDelay & ~1);
  if (tail < 1 || shift < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "SetUpLineEchoCanceler() bad tail length (" << tail << ") or signal shift (" << shift << ")");
    return false;
  }
  // Finds the played frames that line up with a captured block. With blocks of 384 samples and a
  // delay of 1000, newer is 1000 / 384 = 2 and older is 3; the 232 samples beyond two whole blocks
  // give olderBytes = 2000 % 768 = 464.
  const int newer = shift / m_captureBlock;
  const int older = newer + 1;
  const int olderBytes = (2 * shift) % (2 * m_captureBlock);
  // Both frames must lie within m_history, so the delay has to stay below kHistory - 1 blocks.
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

// Changes a running canceller in place, or builds one with the tail and delay of the settings.
// Returns 1 when a canceller exists afterwards. The lock keeps InternalRead from using it
// meanwhile.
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

// Mostly leaves requests that InternalRead carries out at a block boundary, once enough played
// frames exist as reference. Returns 1 even without a canceller, when nothing is requested.
int OXPDirectAudioDriver::ResetEchoCancel(int mode) {
  std::lock_guard<std::mutex> guard(m_requestLock);
  // Withdraws a reset that was asked for but not yet carried out; the cases below set it again
  // where they want one.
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
      // Asks for the current taps to be saved.
      m_adaptationRequest = 5;
      break;
    case 1:
      // Without the signal, adapting would train on nothing and then save
      // those empty taps over the stored ones: nothing is requested.
      if (OpenSignalFile(kAdaptationSignal)) {
        m_adaptationRequest = 2;
        m_liveAdaptationBlocks = 0;
      }
      break;
    case 3:
    case 4:
      // Needs no step from InternalRead: the next InternalWrite starts playing, and the value 5
      // makes recording begin with the first full block.
      if (OpenSignalFile(mode == 3 ? kTestSignal1 : kTestSignal2)) m_signalMode = 5;
      break;
    default:
      // Both requests are served in one block, the reset before the load, so the loaded taps are
      // not wiped.
      m_adaptationRequest = 6;
      m_resetRequest = true;
      break;
  }
  FC_TRACE(FC_TRACE_ERROR, kCategory, "ResetEchoCancel() triggered, param=" << mode);
  return 1;
}

int OXPDirectAudioDriver::SetFFTDetectionParameters(bool enable) {
  // The stage itself is made by InternalRead when first needed, so that switching here only
  // touches the flag. Disabling keeps the stage.
  m_detection = enable;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "SetFFTDetectionParameters() filter " << (enable ? "ENABLED" : "DISABLED"));
  return 1;
}

int OXPDirectAudioDriver::StartAudioSignalRecording() {
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec == nullptr) return 0;
  SignalRecording(true);
  return 1;
}

int OXPDirectAudioDriver::StopAudioSignalRecording() {
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec == nullptr) return 0;
  SignalRecording(false);
  return 1;
}

// Callers already hold m_requestLock; taking it here again would deadlock, as std::mutex is not
// recursive.
void OXPDirectAudioDriver::SignalRecording(bool start) {
  if (m_lec == nullptr) return;
  if (start) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "StartAudioSignalRecording() starting...");
    oxpmedia_line_echo_canceler_start_recording(m_lec);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "StopAudioSignalRecording() ... stopped");
    oxpmedia_line_echo_canceler_stop_recording(m_lec);
  }
}

int OXPDirectAudioDriver::SignalFileMode() {
  std::lock_guard<std::mutex> guard(m_requestLock);
  // 0 means no signal, 1 the adaptation signal, 5 a test signal before its first full block, and 2
  // a test signal being played and recorded.
  return m_signalMode;
}

bool OXPDirectAudioDriver::OpenSignalFile(const char* name) {
  // A file already open is kept whatever its name, so a new request continues the signal in
  // progress instead of starting another.
  if (m_signalFile >= 0) return true;
  const std::string path = name[0] == '/' ? std::string(name) : std::string("/") + name;
  m_signalFile = ::open(platform::BoardPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (m_signalFile < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "FAILED to open file " << name);
    return false;
  }
  return true;
}

// The signal replaces the mix for one block; at its end the rest of the
// block is silence and the file is closed.
void OXPDirectAudioDriver::PlaySignalFile(oxp_frame* frame) {
  // Runs under m_requestLock, which guards the file, the mode and the canceller's recording.
  const int bytes = 2 * m_playbackBlock;
  bool ended = true;
  if (m_signalFile < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "no file!!");
  } else {
    uint8_t* block = frame->buffer + OXPMEDIA_DATA_START;
    int have = 0;
    // A read may return less than asked, so it repeats until the block is full or the file ends.
    while (have < bytes) {
      const ssize_t r = ::read(m_signalFile, block + have, static_cast<size_t>(bytes - have));
      if (r <= 0) break;
      have += static_cast<int>(r);
    }
    frame->data_start = OXPMEDIA_DATA_START;
    frame->data_end = OXPMEDIA_DATA_START + bytes;
    // The end shows only when a block cannot be filled. With 768-byte blocks, a 1536-byte file
    // plays two full blocks, and the third is pure silence and closes it.
    if (have < bytes) {
      std::memset(block + have, 0, static_cast<size_t>(bytes - have));
      ::close(m_signalFile);
      m_signalFile = -1;
    } else {
      ended = false;
    }
  }
  if (ended) {
    // Ends the recording that began with the signal's first full block.
    if (m_signalMode == 2) SignalRecording(false);
    m_signalMode = 0;
  } else if (m_signalMode == 5) {
    // A test signal shorter than one block has ended by now and is not recorded.
    SignalRecording(true);
    m_signalMode = 2;
  }
}

bool OXPDirectAudioDriver::OnOpenAudioPlayback() {
  if (m_playbackName.empty()) return false;
  if (!m_playbackBlocking) {
    // Each open empties the file, so a reopen begins the recording anew.
    const int fd = ::open(platform::BoardPath(m_playbackName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "OnOpenAudioPlayback() - FAILED to open audio device '" << m_playbackName
                                                                       << "' for Writing, errno=" << errno);
      return false;
    }
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "OnOpenAudioPlayback() - SUCCESSFULLY opened audio device '" << m_playbackName
                                                                          << "' for Writing, m_fdW=" << fd);
    m_playbackBlock = kFileBlockSamples;
    // Room for two blocks of 16-bit samples. The ring owns the descriptor from here, and resetting
    // it closes the file.
    m_playbackRing = std::make_unique<ReadWriteBlock>(fd, false, 2 * 2 * kFileBlockSamples);
    if (!m_playbackRing->Start()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "OnOpenAudioPlayback() - FAILED to start the PIOThread");
      m_playbackRing.reset();
      return false;
    }
    return true;
  }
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
    // Without a handle, the next InternalWrite tries to open the device again.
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
    // Success without a handle: the flag tells InternalRead that this is intended, or it would try
    // to reopen on each block.
    m_noCapture = true;
    return true;
  }
  if (!m_recordBlocking) {
    const int fd = ::open(platform::BoardPath(m_recordName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      FC_TRACE(
          FC_TRACE_ERROR, kCategory,
          "OnOpenAudioCapture() - FAILED to open audio device " << m_recordName << " for Reading, errno=" << errno);
      return false;
    }
    FC_TRACE(
        FC_TRACE_DETAIL, kCategory,
        "OnOpenAudioCapture() - SUCCESSFULLY opened audio device " << m_recordName << " for Reading, m_fdR=" << fd);
    ::lseek(fd, kFileHeaderBytes, SEEK_SET);
    // Capture from a file uses the file block size from here on, whatever the cycle length gave.
    m_captureBlock = kFileBlockSamples;
    m_captureRing = std::make_unique<ReadWriteBlock>(fd, true, 2 * 2 * kFileBlockSamples);
    if (!m_captureRing->Start()) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "OnOpenAudioCapture() - FAILED to start the PIOThread");
      m_captureRing.reset();
      return false;
    }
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
    // Dropping the handle makes the next InternalRead try a fresh open.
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
           "OnCloseAudioPlayback( ) m_fdW=" << (m_playback       ? m_playback->Descriptor()
                                                : m_playbackRing ? m_playbackRing->Descriptor()
                                                                 : -1));
  m_playback.reset();
  m_playbackRing.reset();  // writes out what the ring still holds
}

void OXPDirectAudioDriver::OnCloseAudioCapture() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "OnCloseAudioCapture( ) m_fdR=" << (m_capture       ? m_capture->Descriptor()
                                               : m_captureRing ? m_captureRing->Descriptor()
                                                               : -1));
  m_capture.reset();
  m_captureRing.reset();
  // A later open decides afresh, as the device name may have changed in between.
  m_noCapture = false;
}

void OXPDirectAudioDriver::ReopenCapture() {
  OnCloseAudioCapture();
  // The result is not needed: if the open fails there is no handle, and the next InternalRead
  // tries again.
  OnOpenAudioCapture();
}

void OXPDirectAudioDriver::ReopenPlayback() {
  OnCloseAudioPlayback();
  OnOpenAudioPlayback();
}

// Delivers one captured block in a new frame that the caller owns, or null when there is no audio
// this time. Detection and the 12 kHz filter run first, then the echo canceller, then the 200 Hz
// filter.
oxp_frame* OXPDirectAudioDriver::InternalRead() {
  if (!m_capture && !m_captureRing) {
    if (m_noCapture) return nullptr;
    FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalRead() ILLEGAL driver handle, handle=-1, Reopening...");
    // This call gives no audio; a device that opens now is read from the next call on.
    ReopenCapture();
    return nullptr;
  }
  const int bytes = 2 * m_captureBlock;
  // The block has to fit behind the frame's reserved start: at most OXP_FRAME_CAPACITY -
  // OXPMEDIA_DATA_START bytes.
  if (bytes >= OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START + 1) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "oxp_frame not large enough to read data.");
    return nullptr;
  }
  oxp_frame* frame = new_oxp_frame(kTag);
  if (frame == nullptr) return nullptr;
  if (m_captureRing) {
    // The PIOThread loops over the file itself; nothing here means the file
    // has no audio (logged once by the thread) and the call goes on without
    // a microphone.
    if (m_captureRing->Take(frame->buffer + OXPMEDIA_DATA_START, static_cast<size_t>(bytes)) <= 0) {
      destroy_oxp_frame(frame, kTag);
      return nullptr;
    }
  } else if (const int r = m_capture->Read(frame->buffer + OXPMEDIA_DATA_START, static_cast<size_t>(bytes)); r <= 0) {
    destroy_oxp_frame(frame, kTag);
    // Counts failures in a row, since a good read sets it back to 0. Single failures cost one
    // block, not a reopen.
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
  // Measured from the start of the buffer, so it includes the reserved part before the samples.
  frame->length = static_cast<uint32_t>(frame->data_end);
  auto* samples = reinterpret_cast<int16_t*>(frame->buffer + OXPMEDIA_DATA_START);
  if (m_detection) {
    if (!m_detectionStage) {
      m_detectionStage = std::make_unique<DetectionStage>();
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "InternalRead() FFT detection filter created");
    }
    m_detectionStage->Process(samples, m_captureBlock);
  }
  // Works in place and before the canceller, which therefore sees the filtered capture.
  if (m_input12k != nullptr) oxpaudio_filter_process(m_input12k, samples, m_captureBlock);

  // The manager's thread may replace the canceller: the block is processed
  // under the request lock (it is held there only for a moment).
  std::lock_guard<std::mutex> guard(m_requestLock);
  // The first blocks pass unchanged until both reference slots are filled; with older index 3 that
  // takes four played frames. Requests stay pending until then.
  if (m_lec != nullptr && m_history[m_newerIndex] != nullptr && m_history[m_olderIndex] != nullptr) {
    {
      if (m_resetRequest) {
        oxpmedia_line_echo_canceler_reset(m_lec);
        m_resetRequest = false;
        FC_TRACE(FC_TRACE_ERROR, kCategory, "lec reset");
      }
      switch (m_adaptationRequest) {
        case 2:
          // InternalWrite now plays the signal. The countdown of 0 runs out in the same write that
          // ends the signal, and that stops the adaptation.
          m_signalMode = 1;
          m_countdown = 0;
          oxpmedia_line_echo_canceler_start_adaptation(m_lec);
          // The 200 Hz filters stay out while the canceller adapts, so they do not alter the audio
          // it learns from.
          m_postFilters = false;
          break;
        case 1:
          m_signalMode = 0;
          // The adaptation ends by block count here: with 438, InternalWrite lets 438 more blocks
          // pass and stops it on the next one.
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
      // Each request is served once.
      m_adaptationRequest = 0;
    }
    // If no frame can be had, the captured block goes on with its echo.
    oxp_frame* out = new_oxp_frame(kTag);
    if (out != nullptr) {
      const auto* older = reinterpret_cast<const int16_t*>(m_history[m_olderIndex]->buffer + OXPMEDIA_DATA_START);
      const auto* newer = reinterpret_cast<const int16_t*>(m_history[m_newerIndex]->buffer + OXPMEDIA_DATA_START);
      const int rc = oxpmedia_line_echo_canceler_process(
          m_lec, older, newer, reinterpret_cast<const int16_t*>(frame->buffer + OXPMEDIA_DATA_START),
          reinterpret_cast<int16_t*>(out->buffer + OXPMEDIA_DATA_START), bytes, m_olderBytes);
      // The cleaned frame takes the place of the captured one. On any other result the output is
      // discarded and the captured block is kept.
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
  if (m_postFilters && m_input200 != nullptr)
    oxpaudio_filter_process(m_input200, reinterpret_cast<int16_t*>(frame->buffer + OXPMEDIA_DATA_START),
                            m_captureBlock);
  return frame;
}

// Takes ownership of the frame: past the null check it ends in the history or is destroyed,
// whether or not it was played. True means that the device or the ring took the block.
bool OXPDirectAudioDriver::InternalWrite(oxp_frame* frame) {
  if (frame == nullptr) return false;
  bool written = false;
  if (!m_playback && !m_playbackRing) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalWrite() ILLEGAL driver handle, handle=-1, Reopening... ");
    // This block is not played; the reopened device gets the next one.
    ReopenPlayback();
  } else {
    {
      std::lock_guard<std::mutex> guard(m_requestLock);
      // Comes before the padding, so a signal block takes the same path as a mix and also becomes
      // the echo reference.
      if (m_signalMode != 0) PlaySignalFile(frame);
      // While a signal plays the countdown waits: the adaptation on the
      // stored signal ends with the signal.
      if (m_signalMode == 0 && m_lec != nullptr && m_countdown >= 0 && --m_countdown < 0) {
        oxpmedia_line_echo_canceler_stop_adaptation(m_lec);
        m_postFilters = true;
        FC_TRACE(FC_TRACE_ERROR, kCategory, "InternalWrite() *** LEC Adaptation finished ***");
      }
    }
    // A short (or empty) mix still fills the device's whole block: the rest
    // is silence, and the echo reference sees exactly what was played.
    const int bytes = 2 * m_playbackBlock;
    // Can be zero or negative for an empty mix; the tests on have below treat both as no audio.
    const int have = frame->data_end - static_cast<int>(frame->data_start);
    uint8_t* block = frame->buffer + OXPMEDIA_DATA_START;
    // The audio moves within one buffer, so the areas may overlap and memcpy would not do. A mix
    // longer than the block is cut.
    if (frame->data_start != OXPMEDIA_DATA_START && have > 0)
      std::memmove(block, frame->buffer + frame->data_start, static_cast<size_t>(have < bytes ? have : bytes));
    // With a 768-byte block and a 500-byte mix, the last 268 bytes are zeroed.
    if (have < bytes) std::memset(block + (have > 0 ? have : 0), 0, static_cast<size_t>(bytes - (have > 0 ? have : 0)));
    frame->data_start = OXPMEDIA_DATA_START;
    frame->data_end = OXPMEDIA_DATA_START + bytes;
    auto* samples = reinterpret_cast<int16_t*>(block);
    // The filters change the frame itself, so the history later holds the filtered audio that was
    // sent out.
    if (m_output12k != nullptr) oxpaudio_filter_process(m_output12k, samples, m_playbackBlock);
    if (m_postFilters && m_output200 != nullptr) oxpaudio_filter_process(m_output200, samples, m_playbackBlock);
    if (m_playbackRing) {
      written = m_playbackRing->Put(block, static_cast<size_t>(bytes));
      if (!written) FC_TRACE(FC_TRACE_ERROR, kCategory, "Write Thread Buffer Overflow");
    } else if (const int r = m_playback->Write(block, static_cast<size_t>(bytes)); r <= 0) {
      // Counts writes that failed in a row; a good one sets it back to 0.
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
      // Every block: the scheduler takes the first start of each cycle and
      // skips its pause after that cycle, so the device paces every cycle.
      if (m_cycleTimerStarter != nullptr) {
        int value = 0;
        // The cast to unsigned keeps a timer value with its top bit set from being sign-extended
        // when the starter widens it.
        if (m_playback->GetCycleTimerValue(&value)) m_cycleTimerStarter(static_cast<uint32_t>(value));
      }
    }
  }
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (m_lec != nullptr) {
    // The oldest frame is freed first, because the shift below overwrites its slot. Slot 0 then
    // holds the newest frame, and slot n the one played n blocks before it.
    if (m_history[kHistory - 1] != nullptr) destroy_oxp_frame(m_history[kHistory - 1], kTag);
    std::memmove(&m_history[1], &m_history[0], (kHistory - 1) * sizeof(oxp_frame*));
    m_history[0] = frame;
  } else {
    // Without a canceller nobody needs the frame as a reference.
    destroy_oxp_frame(frame, kTag);
  }
  return written;
}
