/*
 * Passes one PCM frame at a time to a worker thread and gets the encoded packet back. Submit
 * copies the PCM, sets the state to queued and posts `job`; Main encodes into the frame, sets the
 * state to done and posts `done`; collect takes that post and returns the state to idle. The plain
 * fields need no lock because they belong to the worker between the two posts and to the owner
 * otherwise.
 */
#include "oxpmedia/encoder_thread.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "oxp/oxp_frame.h"
#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/media_payload.h"
#include "platform/system.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"

namespace {
const char* const kEncoderCategory = "oxpmedia";

enum : int { kIdle = 0, kQueued = 1, kDone = 2 };

// A signal handler can interrupt sem_wait; without the retry the caller would go on without having
// taken a post.
void Wait(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}
}  // namespace

struct oxpmedia_encoder_thread {
  const oxpcodecs_entry* row = nullptr;
  void* encoder = nullptr;
  int16_t* pcm = nullptr;
  uint32_t capacity = 0;
  uint32_t bytes = 0;
  // Held only from submit to collect, which hands it back; the PCM buffer, by contrast, belongs to
  // this struct.
  oxp_frame* out = nullptr;
  int result = 0;
  bool dtx_silent = false;
  std::atomic<int> state{kIdle};
  std::atomic<bool> stop{false};
  sem_t job{};
  sem_t done{};
  std::atomic<uint32_t> waits{0};  // read by diagnostics on other threads
  pruntime::Thread thread;
};

namespace {

void Main(oxpmedia_encoder_thread* t) {
  for (;;) {
    Wait(&t->job);
    if (t->stop.load()) return;
    t->result = t->row->encode(t->encoder, t->pcm, static_cast<int>(t->bytes), t->out->buffer + OXPMEDIA_DATA_START,
                               OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START);
    // The codec is asked about silence only after a successful encode, and a codec without extra2
    // counts as not silent.
    t->dtx_silent = t->row->extra2 != nullptr && t->result >= 0 && t->row->extra2(t->encoder) == 1;
    // Results are written before this store and the post. Collect may see kDone before the post
    // arrives, so it still has to wait on the semaphore.
    t->state.store(kDone, std::memory_order_release);
    sem_post(&t->done);
  }
}

}  // namespace

oxpmedia_encoder_thread* oxpmedia_encoder_thread_create(const oxpcodecs_entry* row, void* encoder,
                                                        uint32_t max_pcm_bytes) {
  if (row == nullptr || row->encode == nullptr || encoder == nullptr || max_pcm_bytes == 0) return nullptr;
  auto* t = new (std::nothrow) oxpmedia_encoder_thread();
  if (t == nullptr) return nullptr;
  t->row = row;
  t->encoder = encoder;
  t->capacity = max_pcm_bytes;
  // Rounded up, so an odd byte count still fits.
  t->pcm = new (std::nothrow) int16_t[(max_pcm_bytes + 1) / 2];
  if (t->pcm == nullptr || sem_init(&t->job, 0, 0) != 0) {
    delete[] t->pcm;
    delete t;
    return nullptr;
  }
  if (sem_init(&t->done, 0, 0) != 0) {
    sem_destroy(&t->job);
    delete[] t->pcm;
    delete t;
    return nullptr;
  }
  // Real-time, but below every other real-time thread of the station: it
  // must not delay the scheduler, only be sure of the core before ordinary
  // processes. Its deadline is loose (the frame is collected blocks later).
  t->thread = pruntime::StartThread(
      pruntime::ThreadOptions("OXPEncoder").Scheduling(SCHED_FIFO, sched_get_priority_min(SCHED_FIFO)),
      [t] { Main(t); });
  if (!t->thread.Started()) {
    FC_TRACE(FC_TRACE_ERROR, kEncoderCategory, "oxpmedia_encoder_thread_create() failed to start the encoder thread");
    sem_destroy(&t->job);
    sem_destroy(&t->done);
    delete[] t->pcm;
    delete t;
    return nullptr;
  }
  return t;
}

void oxpmedia_encoder_thread_destroy(oxpmedia_encoder_thread* t) {
  if (t == nullptr) return;
  int bytes = 0;
  bool silent = false;
  // A frame in flight must be collected before stop is set: Main checks stop before encoding and
  // would return without posting `done`, leaving collect waiting forever. Afterwards the extra
  // `job` post wakes the idle worker, and the join keeps the semaphores and buffer alive until it
  // has left.
  if (oxp_frame* f = oxpmedia_encoder_thread_collect(t, &bytes, &silent)) destroy_oxp_frame(f, 0);
  t->stop.store(true);
  sem_post(&t->job);
  t->thread.join();
  sem_destroy(&t->job);
  sem_destroy(&t->done);
  delete[] t->pcm;
  delete t;
}

// Stays true for a finished frame until it is collected, so submit cannot overwrite its result.
bool oxpmedia_encoder_thread_busy(const oxpmedia_encoder_thread* t) {
  return t != nullptr && t->state.load(std::memory_order_acquire) != kIdle;
}

int oxpmedia_encoder_thread_submit(oxpmedia_encoder_thread* t, const int16_t* pcm, uint32_t bytes, oxp_frame* out) {
  if (t == nullptr || out == nullptr || bytes > t->capacity || oxpmedia_encoder_thread_busy(t)) return -1;
  std::memcpy(t->pcm, pcm, bytes);
  t->bytes = bytes;
  t->out = out;
  t->state.store(kQueued, std::memory_order_release);
  sem_post(&t->job);
  return 0;
}

oxp_frame* oxpmedia_encoder_thread_collect(oxpmedia_encoder_thread* t, int* encoded_bytes, bool* dtx_silent) {
  if (!oxpmedia_encoder_thread_busy(t)) return nullptr;
  if (t->state.load(std::memory_order_acquire) != kDone) t->waits.fetch_add(1, std::memory_order_relaxed);
  // Every handed-over frame posts `done` once: this returns at once for a
  // finished frame and waits for one still being encoded.
  Wait(&t->done);
  oxp_frame* f = t->out;
  t->out = nullptr;
  if (encoded_bytes != nullptr) *encoded_bytes = t->result;
  if (dtx_silent != nullptr) *dtx_silent = t->dtx_silent;
  // Comes last, once the results are read, because idle lets the next submit reuse the fields.
  t->state.store(kIdle, std::memory_order_release);
  return f;
}

uint32_t oxpmedia_encoder_thread_waits(const oxpmedia_encoder_thread* t) {
  return t == nullptr ? 0 : t->waits.load(std::memory_order_relaxed);
}
