// The audio device side of a call: one oxp_frame per captured block, one per
// playback block. Unthreaded, reads and writes go straight to the derived
// driver's device operations on the caller's thread (the scheduler thread);
// threaded, an own thread runs the device and two bounded queues decouple it.
// Thread rules: unthreaded, one thread; threaded, each queue has its mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "oxp/oxp_frame.h"
#include "runtime/threadstart.h"

struct direct_ap;

class OXPMediaAudioDriver {
 public:
  // Frames a queue holds at most: a stalled side loses the oldest audio
  // instead of adding latency.
  static constexpr uint32_t kQueueLimit = 17;

  OXPMediaAudioDriver();
  virtual ~OXPMediaAudioDriver();
  OXPMediaAudioDriver(const OXPMediaAudioDriver&) = delete;
  OXPMediaAudioDriver& operator=(const OXPMediaAudioDriver&) = delete;

  virtual bool Start(bool threaded);
  virtual bool Stop();
  virtual bool IsOpen() const { return m_started.load(); }
  virtual bool OnOpenAudioPlayback() { return false; }
  virtual bool OnOpenAudioCapture() { return false; }
  virtual void OnCloseAudioPlayback() {}
  virtual void OnCloseAudioCapture() {}
  virtual bool IsBlocking() const { return false; }
  virtual bool IsPlaybackOpen() const { return true; }
  virtual bool IsCaptureOpen() const { return true; }
  virtual int GetCaptureBlockBytes() const { return -1; }
  virtual int GetPlaybackBlockBytes() const { return -1; }
  // A captured frame (ownership passes) or null.
  virtual oxp_frame* ReadAudio();
  // Takes the frame; true when accepted.
  virtual bool WriteAudio(oxp_frame* frame);
  virtual int GetSamplingRate() const { return 48000; }
  virtual int SetFFTDetectionParameters(bool /*enable*/) { return 0; }
  virtual int ResetEchoCancel(int /*mode*/) { return 0; }
  struct EchoParameters {
    bool withFilter;
    bool withNlp;
    uint32_t ratio;
    uint32_t attRatio;
    uint32_t avgWeight;
    uint32_t noiseThreshold;
    uint32_t attenuation;
    uint32_t fadePeriod;
  };
  virtual int UpdateEchoCancel(const EchoParameters& /*parameters*/) { return 0; }
  virtual int StartAudioSignalRecording() { return 0; }
  virtual int StopAudioSignalRecording() { return 0; }

  void SetMediaProcessor(direct_ap* ap) { m_mediaProcessor = ap; }
  direct_ap* GetMediaProcessor() const { return m_mediaProcessor; }
  // Frames waiting in the queues (threaded mode), for diagnosis and tests.
  uint32_t ReadQueueCount();
  uint32_t WriteQueueCount();

 protected:
  virtual oxp_frame* InternalRead() { return nullptr; }
  virtual bool InternalWrite(oxp_frame* frame);

 private:
  void audioDriverThread();
  // Requires the queue's mutex.
  static void MakeRoom(oxp_frame_list* queue, const char* what);

  std::atomic<bool> m_started{false};
  bool m_threaded = false;
  pruntime::Thread m_thread;
  std::mutex m_readLock;
  std::condition_variable m_readReady;
  oxp_frame_list m_readQueue{};
  std::mutex m_writeLock;
  oxp_frame_list m_writeQueue{};
  direct_ap* m_mediaProcessor = nullptr;
};
