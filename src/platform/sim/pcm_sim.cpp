// Simulated PCM devices: a read or a write completes when its block's real
// duration has passed on the platform clock since the previous one, so the
// audio path (and the scheduler it paces) runs at the board's cadence.
// Capture reads silence, a tone or a raw file; playback is appended to
// <root>/run/pcm-playback.raw. The devices run at the rate of the loaded
// audio driver, as on the board, where the driver's board type sets the
// codec's clock: a beltpack's raw file holds 24 kHz samples.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/pcm.h"

namespace platform {
namespace {

std::mutex g_lock;
SimPcmCapture g_capture;
int g_rate = 0;  // 0: the loaded audio driver's rate
int g_nextDescriptor = 100;
// How far a caller may fall behind before the device gives up the missed
// blocks: far beyond any processing time, only a stalled process.
constexpr int64_t kUnderrunMicros = 1000000;

// The first word of a board file, "" when it is missing.
std::string FirstWord(const std::string& boardPath) {
  std::ifstream in(BoardPath(boardPath));
  std::string word;
  in >> word;
  return word;
}

// What the board type and version that the audio driver was loaded with
// make it run at; the sim runner records a loaded module's parameters where
// the kernel shows them.
int LoadedDriverRate() {
  const std::string type = FirstWord("/sys/module/audio/parameters/dpl_processor_board_type");
  if (type.empty()) return 48000;
  const std::string version = FirstWord("/sys/module/audio/parameters/dpl_processor_board_version");
  return SimPcmDriverRate(type, std::atoi(version.c_str()));
}

bool IsCaptureName(const std::string& n) { return n == "/dev/pcmpnwin" || n == "/dev/pcmpnwinext"; }
bool IsPlaybackName(const std::string& n) { return n == "/dev/pcmrnwout" || n == "/dev/pcmrnwoutext"; }

class SimPcmStream : public PcmStream {
 public:
  SimPcmStream(const std::string& name, bool capture, int descriptor) : m_capture(capture), m_descriptor(descriptor) {
    std::lock_guard<std::mutex> guard(g_lock);
    m_source = g_capture;
    m_rate = g_rate > 0 ? g_rate : LoadedDriverRate();
    if (m_capture && m_source.kind == SimPcmCapture::kFile) {
      std::ifstream in(BoardPath(m_source.file), std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      m_file.resize(bytes.size() / 2);
      if (!m_file.empty()) std::memcpy(m_file.data(), bytes.data(), m_file.size() * 2);
    }
    if (!m_capture) m_out = std::fopen(SimPcmPlaybackPath(name).c_str(), "ab");
  }
  ~SimPcmStream() override {
    if (m_out != nullptr) std::fclose(m_out);
  }
  bool SetBlockSamples(int* samples) override {
    if (samples == nullptr || *samples <= 0 || *samples > 4096) return false;
    m_block = *samples;
    return true;
  }
  bool GetBlockSize(int* value) override {
    *value = m_block * 2;
    return true;
  }
  bool GetCycleTimerValue(int* value) override {
    // When the last block was done, in microseconds of the clock (low 32
    // bits): the start the scheduler's cycle timer takes.
    const int64_t done = m_samplesDone == 0 ? GetClock().NowMicros() : m_start + DueMicros(m_samplesDone);
    *value = static_cast<int>(static_cast<uint32_t>(done));
    return true;
  }
  int Read(void* buffer, size_t bytes) override {
    if (!m_capture) return Fail(EBADF);
    const size_t samples = bytes / 2;
    Pace(samples);
    auto* out = static_cast<int16_t*>(buffer);
    for (size_t i = 0; i < samples; ++i) out[i] = Next();
    return static_cast<int>(samples * 2);
  }
  int Write(const void* buffer, size_t bytes) override {
    if (m_capture || m_out == nullptr) return Fail(EBADF);
    Pace(bytes / 2);
    const size_t n = std::fwrite(buffer, 1, bytes, m_out);
    std::fflush(m_out);
    return static_cast<int>(n);
  }
  int Descriptor() const override { return m_descriptor; }

 private:
  int Fail(int err) {
    errno = err;
    return -1;
  }
  // Block n is done at start + n x period, computed from the samples moved
  // since the first transfer so that neither the rounding of a period to
  // whole microseconds nor the caller's processing time moves the schedule.
  // A caller that came late (the board's driver would have buffered) does
  // not wait; only a stall beyond the driver's buffering starts a new
  // schedule, as the board's driver restarts after an underrun.
  void Pace(size_t samples) {
    Clock& clock = GetClock();
    const int64_t now = clock.NowMicros();
    if (samples == 0) return;
    if (m_samplesDone == 0 || m_start + DueMicros(m_samplesDone) < now - kUnderrunMicros) {
      m_start = now;
      m_samplesDone = 0;
    }
    m_samplesDone += samples;
    const int64_t due = m_start + DueMicros(m_samplesDone);
    if (due > now) clock.SleepMicros(due - now);
  }
  // Time after the schedule's start at which `samples` samples are done.
  int64_t DueMicros(uint64_t samples) const {
    return static_cast<int64_t>((samples * 1000000 + static_cast<uint64_t>(m_rate) - 1) /
                                static_cast<uint64_t>(m_rate));
  }
  int16_t Next() {
    switch (m_source.kind) {
      case SimPcmCapture::kTone: {
        const double v = m_source.toneAmplitude * std::sin(2.0 * M_PI * m_source.toneHz * m_position / m_rate);
        m_position = (m_position + 1) % static_cast<uint64_t>(m_rate);
        return static_cast<int16_t>(std::lround(v));
      }
      case SimPcmCapture::kFile:
        if (m_file.empty()) return 0;
        return m_file[m_position++ % m_file.size()];
      default:
        return 0;
    }
  }

  bool m_capture;
  int m_descriptor;
  SimPcmCapture m_source;
  int m_rate = 48000;
  int m_block = 128;
  int64_t m_start = 0;
  uint64_t m_samplesDone = 0;
  uint64_t m_position = 0;
  std::vector<int16_t> m_file;
  FILE* m_out = nullptr;
};

}  // namespace

std::unique_ptr<PcmStream> OpenPcm(const std::string& deviceName, bool capture) {
  if ((capture && !IsCaptureName(deviceName)) || (!capture && !IsPlaybackName(deviceName))) {
    errno = ENOENT;
    return nullptr;
  }
  int descriptor;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    descriptor = g_nextDescriptor++;
  }
  auto stream = std::make_unique<SimPcmStream>(deviceName, capture, descriptor);
  if (!capture && stream->Write("", 0) < 0) {
    errno = EACCES;
    return nullptr;
  }
  return stream;
}

void SetSimPcmCapture(const SimPcmCapture& capture) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_capture = capture;
}

void SetSimPcmRate(int rate) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_rate = rate > 0 ? rate : 0;
}

int SimPcmRate() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_rate > 0 ? g_rate : LoadedDriverRate();
}

int SimPcmDriverRate(const std::string& boardTypeName, int boardVersion) {
  // The headset codecs of these boards are clocked at half the network
  // rate (the later remote, speaker and user station boards, too).
  if (boardTypeName == "beltpack_arm") return 24000;
  if (boardTypeName == "remotestation" || boardTypeName == "speakerstation" || boardTypeName == "userstation") {
    return boardVersion >= 1 ? 24000 : 48000;
  }
  return 48000;
}

std::string SimPcmPlaybackPath(const std::string& deviceName) {
  // Two engines in one process can play on the two devices apart.
  return BoardPath(deviceName == "/dev/pcmrnwoutext" ? "/run/pcm-playback-ext.raw" : "/run/pcm-playback.raw");
}

}  // namespace platform
