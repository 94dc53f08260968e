// The headset's PCM devices: capture "/dev/pcmpnwin" and playback
// "/dev/pcmrnwout" (and their "...ext" variants). On the board a read or a
// write blocks until the driver's block is done, which paces the audio path
// and with it the scheduler. The simulated devices keep the same cadence on
// the platform clock.
// Thread rules: one stream belongs to one thread (the scheduler thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class PcmStream {
 public:
  virtual ~PcmStream() = default;
  // The driver's sample-size request: asks for a block of `samples`; the
  // device leaves the value it applies in *samples. False on failure.
  virtual bool SetBlockSamples(int* samples) = 0;
  // The driver's block-size request. False on failure.
  virtual bool GetBlockSize(int* value) = 0;
  // The value the driver reports for the scheduler's cycle timer; false on failure.
  virtual bool GetCycleTimerValue(int* value) = 0;
  // Blocking transfer of one block: bytes moved, or -1 (errno kept).
  virtual int Read(void* buffer, size_t bytes) = 0;
  virtual int Write(const void* buffer, size_t bytes) = 0;
  virtual int Descriptor() const = 0;
};

// Opens a device by its board name, for capture (read-only) or playback
// (write-only); null when it cannot be opened (errno kept).
std::unique_ptr<PcmStream> OpenPcm(const std::string& deviceName, bool capture);

#if ZEL_PLATFORM_SIM
// What the simulated capture device delivers.
struct SimPcmCapture {
  enum Kind { kSilence, kTone, kFile } kind = kSilence;
  double toneHz = 1000.0;
  double toneAmplitude = 8000.0;
  std::string file;  // raw 16-bit mono samples, repeated
};
void SetSimPcmCapture(const SimPcmCapture& capture);
// The simulated devices run at the rate the board's audio driver clocks the
// headset codec at, which the driver takes from the board type and version
// it was loaded with (the module's parameters under
// <root>/sys/module/audio/parameters/): 24000 on a beltpack, 48000 without a
// loaded driver. SetSimPcmRate(rate) makes every device opened afterwards
// run at `rate` instead (tests, and tools that are no station);
// SetSimPcmRate(0) follows the loaded driver again.
void SetSimPcmRate(int rate);
// The rate a device opened now runs at.
int SimPcmRate();
// The rate of the board's audio driver loaded for this board type name and
// version (48000 for a type it does not know).
int SimPcmDriverRate(const std::string& boardTypeName, int boardVersion);
// The playback file under the board root: "/run/pcm-playback.raw", or
// "/run/pcm-playback-ext.raw" for the "...ext" device.
std::string SimPcmPlaybackPath(const std::string& deviceName = "/dev/pcmrnwout");
#endif

}  // namespace platform
