/*
 * Carries audio frames between callers and a device that a derived class supplies through the
 * open, close, InternalRead and InternalWrite operations. Unthreaded, ReadAudio and WriteAudio
 * call those operations directly. Threaded, audioDriverThread exchanges frames with the callers
 * through two bounded queues. The atomic m_started is the stop signal; in threaded mode the thread
 * closes the device itself on its way out, and Stop waits for that.
 */
#include "oxpmedia/oxp_media_audio_driver.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {
const char* const kDriverCategory = "OXPMediaAudioDriver";
enum : int { kDriverTag = 0x131 };
}  // namespace

OXPMediaAudioDriver::OXPMediaAudioDriver() {
  oxp_frame_list_init(&m_readQueue);
  oxp_frame_list_init(&m_writeQueue);
}

// A derived driver that runs threaded should be stopped before this point, because its overrides
// no longer apply once the base destructor runs. The queues are emptied after the join, when the
// driver thread can no longer touch them.
OXPMediaAudioDriver::~OXPMediaAudioDriver() {
  if (m_thread.joinable()) {
    m_started = false;
    m_thread.join();
  }
  while (oxp_frame* f = oxp_frame_list_take(&m_readQueue, 0)) destroy_oxp_frame(f, kDriverTag);
  while (oxp_frame* f = oxp_frame_list_take(&m_writeQueue, 0)) destroy_oxp_frame(f, kDriverTag);
}

bool OXPMediaAudioDriver::Start(bool threaded) {
  if (m_started) {
    FC_TRACE(FC_TRACE_LIFE, kDriverCategory, "OXPMediaAudioDriver service already started");
    return false;
  }
  if (!OnOpenAudioPlayback()) return false;
  if (!OnOpenAudioCapture()) {
    // Playback is already open here, so it is closed again to leave a failed start without an open
    // side.
    OnCloseAudioPlayback();
    return false;
  }
  m_threaded = threaded;
  // Set before the thread is created: its loop tests the flag and would end at once if it were
  // still false.
  m_started = true;
  if (threaded) {
    // Through the platform: the sim never gives a busy thread a real-time
    // policy that could starve the PC.
    m_thread = pruntime::StartThread(
        pruntime::ThreadOptions("OXPMediaAudio").Scheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO)),
        [this] { audioDriverThread(); });
    // The thread that would have closed the device does not exist, so both sides are closed here.
    if (!m_thread.Started()) {
      FC_TRACE(FC_TRACE_ERROR, kDriverCategory, "Failed to create audio driver thread");
      m_started = false;
      OnCloseAudioPlayback();
      OnCloseAudioCapture();
      return false;
    }
  }
  return true;
}

bool OXPMediaAudioDriver::Stop() {
  m_mediaProcessor = nullptr;
  // The exchange lets one call see true, so a repeated Stop in unthreaded mode does not close the
  // device twice.
  const bool wasStarted = m_started.exchange(false);
  if (m_threaded) {
    // The driver thread leaves its loop, closes the device and ends; after the join both sides are
    // closed.
    if (m_thread.joinable()) m_thread.join();
  } else if (wasStarted) {
    OnCloseAudioPlayback();
    OnCloseAudioCapture();
  }
  return true;
}

// The base has no device, so it refuses the frame but still releases it. An override must dispose
// of the frame too, since its callers do not.
bool OXPMediaAudioDriver::InternalWrite(oxp_frame* frame) {
  if (frame != nullptr) destroy_oxp_frame(frame, kDriverTag);
  return false;
}

void OXPMediaAudioDriver::MakeRoom(oxp_frame_list* queue, const char* what) {
  // Leaves at most 16 frames so that the append that follows reaches 17 at most. A full queue of
  // 17 loses its oldest frame.
  while (queue->count > kQueueLimit - 1) {
    destroy_oxp_frame(oxp_frame_list_take(queue, 0), kDriverTag);
    FC_TRACE(FC_TRACE_LIFE, kDriverCategory, what);
  }
}

oxp_frame* OXPMediaAudioDriver::ReadAudio() {
  if (!m_threaded) return InternalRead();
  std::unique_lock<std::mutex> lock(m_readLock);
  // Waits for the driver thread; a stopped driver hands out nothing.
  m_readReady.wait(lock, [this] { return m_readQueue.count > 0 || !m_started; });
  // Frames still queued when the driver stops are handed out first; null follows once the queue is
  // empty.
  return oxp_frame_list_take(&m_readQueue, 0);
}

// In threaded mode true means queued, not played: the frame may still be dropped by a later
// overflow.
bool OXPMediaAudioDriver::WriteAudio(oxp_frame* frame) {
  if (frame == nullptr) return false;
  if (!m_threaded) return InternalWrite(frame);
  std::lock_guard<std::mutex> lock(m_writeLock);
  MakeRoom(&m_writeQueue, "Write overflow");
  oxp_frame_list_append(&m_writeQueue, frame);
  return true;
}

uint32_t OXPMediaAudioDriver::ReadQueueCount() {
  std::lock_guard<std::mutex> lock(m_readLock);
  return m_readQueue.count;
}

uint32_t OXPMediaAudioDriver::WriteQueueCount() {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return m_writeQueue.count;
}

void OXPMediaAudioDriver::audioDriverThread() {
  FC_TRACE(FC_TRACE_BANNER, kDriverCategory,
           "OXPMediaAudioDriver::audioDriverThread - PID:" << ::getpid() << " - TID:0x" << std::hex << FCThreadId32());
  FC_TRACE(FC_TRACE_DETAIL, kDriverCategory, "Audio Driver Thread started");
  while (m_started) {
    if (oxp_frame* f = InternalRead()) {
      // Taken after the device read, so that a slow device does not hold up readers of the queue.
      std::lock_guard<std::mutex> lock(m_readLock);
      MakeRoom(&m_readQueue, "Read overflow");
      oxp_frame_list_append(&m_readQueue, f);
      m_readReady.notify_one();
    }
    oxp_frame* out = nullptr;
    {
      // The lock covers just the removal; the device write happens outside it and does not block
      // WriteAudio.
      std::lock_guard<std::mutex> lock(m_writeLock);
      out = oxp_frame_list_take(&m_writeQueue, 0);
    }
    if (out != nullptr) InternalWrite(out);
  }
  {
    // Stop clears m_started without this lock. Taking it here ensures that a reader which has just
    // tested the flag is already waiting and gets the wake-up.
    std::lock_guard<std::mutex> lock(m_readLock);
    m_readReady.notify_all();
  }
  OnCloseAudioPlayback();
  OnCloseAudioCapture();
  FC_TRACE(FC_TRACE_DETAIL, kDriverCategory, "Audio Driver Thread stopped");
}
