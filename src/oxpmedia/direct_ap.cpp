#include "oxpmedia/direct_ap.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "oxp/oxp_processor.h"
#include "oxpaudiocodecs/oxpcodecs.h"
#include "oxpmedia/encoder_thread.h"
#include "oxpmedia/media_payload.h"
#include "oxpmedia/noisefilter.h"
#include "oxpmedia/redundancy.h"
#include "oxpmedia/resampler.h"
#include "oxpmedia/silence.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"

namespace {

const char* const kDirectApCategory = "Collections";
enum : int { kApTag = 0x132 };
// Frame views handed to jitter buffers; every buffer holds at most its depth
// plus a margin, so this covers a full table of talkers with deep buffers.
enum : uint32_t { kViewPool = 2048, kMaxFrameSamples = 2880 /* 60 ms at 48 kHz */ };
// Receive chains made ahead for talkers still to come: as many as the mix
// plays, so that six talkers starting together find theirs made.
enum : uint32_t { kSpareChains = OXPMEDIA_MAX_MIXED };
// Encoder settings of a call without a media description (the side that
// answers): 64 kbit/s at a constant rate, no in-band FEC, no DTX.
constexpr oxpcodecs_config kAnsweringSideSettings{64, 0, 0, 0};
// The protocol processor's event for the voice state of the media path.
enum : int { kVoiceEvent = 6 };

uint64_t ApNowMs() { return static_cast<uint64_t>(platform::GetClock().NowMicros() / 1000); }

struct media_config {
  std::atomic<bool> paused;  // set from the client's thread
  uint32_t frame_ms;
  uint32_t internal_rate;
  uint32_t external_rate;
  uint32_t bytes_per_ms;
  uint32_t pcm_frame_size;  // internal bytes per frame
  uint32_t jitter_min, jitter_expected, jitter_max, reduction_window, delete_on_reduction;
  uint64_t codec_id;
  const oxpcodecs_entry* row;
  uint32_t params[15];
  bool params_present;
};

struct track {
  bool used;
  uint32_t talker;
  uint8_t nq;
  uint8_t u_type;
  uint16_t volume;
  oxpmedia_jitterbuf* jb;
};

struct frame_view {
  oxpmedia_frame view;  // first: the jitter buffer hands this pointer back
  oxp_frame* frame;
  direct_ap* owner;
  frame_view* next_free;
};

struct volume_record {
  uint16_t largest;
  std::vector<std::pair<uint64_t, uint16_t>> sources;
};

void ViewRelease(oxpmedia_frame* f);

}  // namespace

struct direct_ap {
  std::mutex lock;
  bool oxc32;
  intptr_t codec_option;
  oxpmedia_call_link link;
  bool link_set;

  // transmit state
  bool configured;
  uint32_t user_id_be;
  uint8_t nq, u_type, energy_default;
  uint16_t callno;
  uint32_t remote_address;
  uint16_t remote_port;
  uint8_t sequence;
  uint16_t frame_counter;
  uint32_t suppressed_blocks;
  uint32_t block_size;
  uint32_t blocks_per_frame;
  uint32_t blocks_gathered;
  oxpmedia_energy_window energy;
  int32_t dc;
  void* encoder;
  oxp_frame* building;  // the frame the encoded blocks gather in
  uint32_t building_bytes;
  bool whole_frames;  // gather PCM and encode a frame at once
  // Opus frames are encoded off the scheduler thread: handed over when
  // complete, collected and sent `encode_delay_blocks` blocks later.
  oxpmedia_encoder_thread* enc_thread;
  uint32_t encode_delay_blocks;
  uint32_t blocks_since_submit;
  uint16_t submitted_energy;
  int16_t* gather;  // external-rate PCM of one frame
  uint32_t gather_bytes;
  int16_t* scratch;  // one resampled block
  oxpcodecs_resampler* out_resampler;
  oxpmedia_silence_config silence;
  oxpmedia_silence_detector* detector;
  bool silent;
  oxpmedia_noise_filter* noise_filter;

  media_config* in;
  media_config* out;
  oxpmedia_redundancy_encoder* red_enc;
  oxpmedia_recovery_decoder* red_dec;
  oxpmedia_gains* gains;

  track tracks[OXPMEDIA_TRACK_POOL];
  uint8_t order[OXPMEDIA_TRACK_POOL];  // indices of used tracks, ascending talker id
  uint32_t track_count;
  std::map<uint32_t, volume_record> volumes;

  std::mutex view_lock;
  frame_view views[kViewPool];
  frame_view* free_views;

  // The decoder thread decodes the talkers' next frames ahead of their
  // play-out, so that the playback mix (on the thread that plays) rarely
  // decodes: talkers whose frames arrive together would otherwise all
  // decode in one block. Woken after every received frame and every mix.
  pruntime::Thread decoder;
  std::mutex decoder_lock;  // guards the three flags
  std::condition_variable decoder_wake;
  std::condition_variable decoder_settled;
  bool decoder_kicked;
  bool decoder_idle;
  bool decoder_stop;
  // Passed by the decoder thread before each round (tests hold it there).
  void (*decoder_gate)(void* context);
  void* decoder_gate_context;
  // Under `lock`: the buffer the decoder thread works on, and whether its
  // track was freed meanwhile (the decoder thread then destroys it).
  oxpmedia_jitterbuf* decoder_busy;
  bool decoder_orphan;
  // Under `lock`: receive chains (decoder, resampler, jitter buffer of a
  // talker with nq 0) that the decoder thread makes ahead, so that a new
  // talker's first frame takes one instead of making its chain (allocations
  // and tens of thousands of instructions) on the scheduler thread. They
  // belong to the incoming configuration of `spares_generation`; each
  // replacement of `in` counts up `in_generation`.
  oxpmedia_jitterbuf* spares[kSpareChains];
  uint32_t spare_count;
  uint32_t spares_generation;
  uint32_t in_generation;

  // Next in the reaper's queue of processors to tear down.
  direct_ap* next_retired;

  uint64_t reset_time;
  // Counted on the scheduler thread, read and reset from the client's.
  std::atomic<uint32_t> frames_received;
  std::atomic<uint32_t> frames_sent;
};

namespace {

void ViewRelease(oxpmedia_frame* f) {
  auto* v = reinterpret_cast<frame_view*>(f);
  destroy_oxp_frame(v->frame, kApTag);
  v->frame = nullptr;
  std::lock_guard<std::mutex> guard(v->owner->view_lock);
  v->next_free = v->owner->free_views;
  v->owner->free_views = v;
}

oxpmedia_frame* ViewOf(direct_ap* ap, oxp_frame* frame, uint32_t data_end) {
  frame_view* v;
  {
    std::lock_guard<std::mutex> guard(ap->view_lock);
    v = ap->free_views;
    if (v == nullptr) return nullptr;
    ap->free_views = v->next_free;
  }
  v->frame = frame;
  v->view.buffer = frame->buffer;
  v->view.data_start = OXPMEDIA_DATA_START;
  v->view.data_end = static_cast<int32_t>(data_end);
  v->view.read_offset = 0;
  v->view.release = &ViewRelease;
  v->view.owner = v;
  return &v->view;
}

bool ProcessorSend(void* context, oxp_frame* frame) {
  return oxp_processor_send_media_frame(static_cast<oxp_processor*>(context), frame);
}

void ProcessorVoice(void* context, bool voice) {
  oxp_processor_raise_event(static_cast<oxp_processor*>(context), kVoiceEvent, voice ? 1 : 0, 0);
}

void Notify(direct_ap* ap, bool voice) {
  if (ap->link_set && ap->link.voice != nullptr) ap->link.voice(ap->link.context, voice);
}

void TrackFree(direct_ap* ap, uint32_t index) {
  track& t = ap->tracks[index];
  if (t.jb != nullptr && t.jb == ap->decoder_busy) {
    ap->decoder_orphan = true;
  } else {
    oxpmedia_jitterbuf_destroy(t.jb);
  }
  t = track{};
  for (uint32_t k = 0; k < ap->track_count; ++k) {
    if (ap->order[k] == index) {
      std::memmove(&ap->order[k], &ap->order[k + 1], ap->track_count - k - 1);
      break;
    }
  }
  --ap->track_count;
  FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory, "ap: Track freed, nbr tracks in use: " << ap->track_count);
}

int FindTrack(direct_ap* ap, uint32_t talker) {
  for (uint32_t k = 0; k < ap->track_count; ++k) {
    if (ap->tracks[ap->order[k]].talker == talker) return ap->order[k];
  }
  return -1;
}

// The volume map is keyed by the talker id as the payload carries it, so a
// volume set by user id reaches the frames of that user.
uint32_t TalkerKey(uint32_t user_id) {
  const uint8_t be[4] = {static_cast<uint8_t>(user_id >> 24), static_cast<uint8_t>(user_id >> 16),
                         static_cast<uint8_t>(user_id >> 8), static_cast<uint8_t>(user_id)};
  uint32_t key;
  std::memcpy(&key, be, 4);
  return key;
}

void SkipToFrameCounter(direct_ap* ap) {
  ++ap->suppressed_blocks;
  if (ap->suppressed_blocks >= ap->blocks_per_frame) {
    ap->suppressed_blocks = 0;
    ++ap->frame_counter;
  }
}

// Opus and Speex code only their own frame sizes, which a driver block does
// not match (a 2.667 ms block does not even divide an Opus frame): they get
// whole frames gathered from the blocks. PCM and WavPack code any block.
bool NeedsWholeFrames(const media_config* c) {
  const uint16_t family = oxpcodecs_codec_id_family(c->codec_id);
  return family == OXPCODECS_FAMILY_OPUS || family == OXPCODECS_FAMILY_SPEEX;
}

// Creates the outgoing encoder when there is none; false when it cannot be.
bool EnsureEncoder(direct_ap* ap);
// Wakes the decoder thread: a frame arrived or a chunk started playing.
void KickDecoder(direct_ap* ap);

void DropBuilding(direct_ap* ap) {
  ap->building_bytes = 0;
  ap->blocks_gathered = 0;
  ap->gather_bytes = 0;
}

void KickDecoder(direct_ap* ap) {
  if (!ap->decoder.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(ap->decoder_lock);
    ap->decoder_kicked = true;
    ap->decoder_idle = false;
  }
  ap->decoder_wake.notify_one();
}

// One decode ahead for the talker whose playing chunk runs out first.
// False when no talker can be decoded ahead.
bool DecodeMostUrgent(direct_ap* ap) {
  oxpmedia_jitterbuf* jb;
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    oxpmedia_jitterbuf* buffers[OXPMEDIA_TRACK_POOL];
    for (uint32_t k = 0; k < ap->track_count; ++k) buffers[k] = ap->tracks[ap->order[k]].jb;
    const int urgent = oxpmedia_jitterbuf_most_urgent(buffers, static_cast<int>(ap->track_count));
    if (urgent < 0) return false;
    jb = buffers[urgent];
    ap->decoder_busy = jb;
  }
  const bool decoded = oxpmedia_jitterbuf_decode_ahead(jb);
  bool orphan;
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    ap->decoder_busy = nullptr;
    orphan = ap->decoder_orphan;
    ap->decoder_orphan = false;
  }
  if (orphan) oxpmedia_jitterbuf_destroy(jb);
  return decoded || orphan;
}

oxpmedia_jitterbuf* MakeTrackBuffer(const direct_ap* ap, const media_config& c, const oxpmedia_payload& p);

// What a receive chain is made from, copied from the incoming configuration.
void CopyChainConfig(const media_config& from, media_config* to) {
  to->frame_ms = from.frame_ms;
  to->internal_rate = from.internal_rate;
  to->external_rate = from.external_rate;
  to->bytes_per_ms = from.bytes_per_ms;
  to->jitter_min = from.jitter_min;
  to->jitter_expected = from.jitter_expected;
  to->jitter_max = from.jitter_max;
  to->reduction_window = from.reduction_window;
  to->delete_on_reduction = from.delete_on_reduction;
  to->codec_id = from.codec_id;
  to->row = from.row;
}

// Lets go the spare chains of a replaced configuration and makes one more
// for the current one. False when there was nothing to do.
bool MakeSpareChain(direct_ap* ap) {
  oxpmedia_jitterbuf* stale[kSpareChains];
  uint32_t stale_count = 0;
  media_config c{};
  uint32_t generation;
  bool make;
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    if (ap->spares_generation != ap->in_generation) {
      while (ap->spare_count > 0) stale[stale_count++] = ap->spares[--ap->spare_count];
      ap->spares_generation = ap->in_generation;
    }
    make = ap->in != nullptr && ap->spare_count < kSpareChains;
    if (make) CopyChainConfig(*ap->in, &c);
    generation = ap->in_generation;
  }
  for (uint32_t k = 0; k < stale_count; ++k) oxpmedia_jitterbuf_destroy(stale[k]);
  if (!make) return stale_count > 0;
  oxpmedia_jitterbuf* jb = MakeTrackBuffer(ap, c, oxpmedia_payload{});
  if (jb == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    if (generation == ap->in_generation && ap->spare_count < kSpareChains) {
      ap->spares[ap->spare_count++] = jb;
      jb = nullptr;
    }
  }
  oxpmedia_jitterbuf_destroy(jb);
  return true;
}

void DecoderMain(direct_ap* ap) {
  std::unique_lock<std::mutex> lock(ap->decoder_lock);
  for (;;) {
    ap->decoder_wake.wait(lock, [ap] { return ap->decoder_kicked || ap->decoder_stop; });
    if (ap->decoder_stop) return;
    ap->decoder_kicked = false;
    void (*gate)(void*) = ap->decoder_gate;
    void* gate_context = ap->decoder_gate_context;
    lock.unlock();
    if (gate != nullptr) gate(gate_context);
    while (DecodeMostUrgent(ap)) {
    }
    while (MakeSpareChain(ap)) {
    }
    lock.lock();
    if (!ap->decoder_kicked) {
      ap->decoder_idle = true;
      ap->decoder_settled.notify_all();
    }
  }
}

// Asks the decoder thread to end; it ends after the decode it is in.
void SignalDecoderStop(direct_ap* ap) {
  if (!ap->decoder.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(ap->decoder_lock);
    ap->decoder_stop = true;
  }
  ap->decoder_wake.notify_one();
}

// Everything a processor owns, its threads joined first. May wait for a
// decode or an encode in progress: never on the scheduler thread.
void TearDown(direct_ap* ap) {
  SignalDecoderStop(ap);
  if (ap->decoder.joinable()) ap->decoder.join();
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    while (ap->track_count > 0) TrackFree(ap, ap->order[0]);
    ap->volumes.clear();
    while (ap->spare_count > 0) oxpmedia_jitterbuf_destroy(ap->spares[--ap->spare_count]);
  }
  if (ap->building != nullptr) destroy_oxp_frame(ap->building, kApTag);
  oxpmedia_encoder_thread_destroy(ap->enc_thread);  // before its encoder
  if (ap->encoder != nullptr && ap->out != nullptr) ap->out->row->destroy(ap->encoder);
  oxpcodecs_resampler_destroy(ap->out_resampler);
  oxpmedia_silence_detector_destroy(ap->detector);
  oxpmedia_noise_filter_destroy(ap->noise_filter);
  delete ap->in;
  delete ap->out;
  oxpmedia_redundancy_encoder_destroy(ap->red_enc);
  oxpmedia_recovery_decoder_destroy(ap->red_dec);
  oxpmedia_gains_destroy(ap->gains);
  delete[] ap->gather;
  delete[] ap->scratch;
  delete ap;
}

// Tears down the media processors of ended calls on a thread of its own.
// A call ends on the scheduler thread, and joining the processor's decoder
// and encoder threads there would hold up the audio cycle for as long as a
// decode or an encode still runs (milliseconds on the board). The one
// reaper of the process is made with the first processor and joined at
// exit, after it has torn down everything handed to it.
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper reaper;
    return reaper;
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // False without a reaper thread: the caller then tears down itself.
  // Never waits for a teardown and never allocates.
  bool Take(direct_ap* ap) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_thread.joinable() || m_stop) return false;
      ap->next_retired = nullptr;
      if (m_tail == nullptr) {
        m_head = ap;
      } else {
        m_tail->next_retired = ap;
      }
      m_tail = ap;
      m_idle = false;
    }
    m_wake.notify_one();
    return true;
  }

  void Settle() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_settled.wait(lock, [this] { return m_idle; });
  }

 private:
  Reaper() {
    m_thread =
        pruntime::StartThread(pruntime::ThreadOptions("OXPMediaReaper").Scheduling(SCHED_OTHER, 0), [this] { Main(); });
    if (!m_thread.Started()) {
      FC_TRACE(FC_TRACE_ERROR, kDirectApCategory,
               "oxpmedia: no reaper thread, ended calls are torn down where they end");
    }
  }
  ~Reaper() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }

  void Main() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [this] { return m_head != nullptr || m_stop; });
      if (m_head == nullptr) return;  // stopped, nothing left
      direct_ap* ap = m_head;
      m_head = ap->next_retired;
      if (m_head == nullptr) m_tail = nullptr;
      lock.unlock();
      TearDown(ap);
      lock.lock();
      if (m_head == nullptr) {
        m_idle = true;
        m_settled.notify_all();
      }
    }
  }

  std::mutex m_lock;  // guards the queue and the flags
  std::condition_variable m_wake;
  std::condition_variable m_settled;
  direct_ap* m_head = nullptr;
  direct_ap* m_tail = nullptr;
  bool m_idle = true;
  bool m_stop = false;
  pruntime::Thread m_thread;
};

}  // namespace

void oxpmedia_set_decoder_gate(direct_ap* ap, void (*gate)(void* context), void* context) {
  if (ap == nullptr) return;
  std::lock_guard<std::mutex> guard(ap->decoder_lock);
  ap->decoder_gate = gate;
  ap->decoder_gate_context = context;
}

void oxpmedia_retired_settle() { Reaper::Instance().Settle(); }

void oxpmedia_decode_ahead_settle(direct_ap* ap) {
  if (ap == nullptr || !ap->decoder.joinable()) return;
  std::unique_lock<std::mutex> lock(ap->decoder_lock);
  ap->decoder_settled.wait(lock, [ap] { return ap->decoder_idle; });
}

direct_ap* oxpmedia_direct_ap_create(bool oxc32, intptr_t codec_option) {
  FC_TRACE(FC_TRACE_LIFE, kDirectApCategory,
           "oxpmedia_direct_ap_create() THREAD SAFE read/write for RX audio data OXC32:" << (oxc32 ? 1 : 0));
  oxp_frame_manager_create();
  // Started with the first processor, so that no call's end waits for it.
  Reaper::Instance();
  auto* ap = new (std::nothrow) direct_ap();
  if (ap == nullptr) return nullptr;
  ap->oxc32 = oxc32;
  ap->codec_option = codec_option;
  oxpmedia_energy_window_reset(&ap->energy, 1);
  ap->gains = oxpmedia_gains_create();
  // A whole frame plus the block that completes it.
  ap->gather = new (std::nothrow) int16_t[2 * kMaxFrameSamples];
  ap->scratch = new (std::nothrow) int16_t[kMaxFrameSamples];
  for (uint32_t k = 0; k < kViewPool; ++k) {
    ap->views[k].owner = ap;
    ap->views[k].next_free = ap->free_views;
    ap->free_views = &ap->views[k];
  }
  ap->reset_time = ApNowMs();
  // A receiver's jitter buffer takes a first counter of 0 for a late packet
  // and drops it: counting from 1 keeps a talker's first frame.
  ap->frame_counter = 1;
  if (ap->gains == nullptr || ap->gather == nullptr || ap->scratch == nullptr) {
    oxpmedia_direct_ap_destroy(ap);
    return nullptr;
  }
  // The matrix-interface mode plays raw frames: nothing to decode.
  if (!oxc32) {
    ap->decoder_idle = true;
    // Below the thread that plays, whatever policy the thread that made the
    // processor has (a new thread inherits it): the decoder takes the core
    // while the scheduler thread waits for the device, never from it.
    ap->decoder = pruntime::StartThread(pruntime::ThreadOptions("OXPDecodeAhead").Scheduling(SCHED_OTHER, 0),
                                        [ap] { DecoderMain(ap); });
    if (!ap->decoder.Started()) {
      FC_TRACE(FC_TRACE_ERROR, kDirectApCategory,
               "oxpmedia_direct_ap_create() no decoder thread, decoding at play-out");
    }
  }
  return ap;
}

void oxpmedia_direct_ap_destroy(direct_ap* ap) {
  if (ap == nullptr) return;
  SignalDecoderStop(ap);
  if (!Reaper::Instance().Take(ap)) TearDown(ap);
}

void oxpmedia_set_processor(direct_ap* ap, oxp_processor* processor) {
  if (ap == nullptr) return;
  if (processor == nullptr) {
    ap->link_set = false;
    return;
  }
  oxpmedia_call_link link{processor, &ProcessorSend, &ProcessorVoice};
  oxpmedia_set_call_link(ap, &link);
}

void oxpmedia_set_call_link(direct_ap* ap, const oxpmedia_call_link* link) {
  if (ap == nullptr) return;
  ap->link_set = link != nullptr && link->send != nullptr;
  if (ap->link_set) ap->link = *link;
}

int config_audio_processing(direct_ap* ap, int direction, uint32_t frame_ms, uint32_t internal_rate,
                            uint32_t external_rate, uint16_t codec_family, uint16_t codec_sub, const uint32_t* params,
                            uint32_t jitter_min, uint32_t jitter_expected, uint32_t jitter_max,
                            uint32_t reduction_window, uint32_t delete_on_reduction) {
  if (ap == nullptr) return -1;
  auto* c = new (std::nothrow) media_config{};
  if (c == nullptr) return -1;
  c->frame_ms = frame_ms;
  c->internal_rate = internal_rate;
  c->external_rate = external_rate;
  c->bytes_per_ms = 2 * internal_rate / 1000;
  c->pcm_frame_size = c->bytes_per_ms * frame_ms;
  c->jitter_min = jitter_min;
  c->jitter_expected = jitter_expected;
  c->jitter_max = jitter_max;
  c->reduction_window = reduction_window;
  c->delete_on_reduction = delete_on_reduction;
  if (params != nullptr) {
    std::memcpy(c->params, params, sizeof(c->params));
    c->params_present = true;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
           "config_audio_processing() frmDuration=" << frame_ms << " intSampRate=" << internal_rate << " extSampRate="
                                                    << external_rate << " intPcmFrameSize=" << c->pcm_frame_size);
  // The codec id's layout: family and sub id in the high word, the network
  // rate times 256 in the low word.
  c->codec_id = (static_cast<uint64_t>(codec_family) << 48) | (static_cast<uint64_t>(codec_sub) << 32) |
                (static_cast<uint64_t>(external_rate) << 8);
  c->row = oxpcodecs_find(c->codec_id);
  FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
           "config_audio_processing() codec_id[4bt 4bt]= 0x" << std::hex << (c->codec_id >> 32) << " "
                                                             << (c->codec_id & 0xFFFFFFFFu));
  if (c->row == nullptr || c->pcm_frame_size == 0 || c->pcm_frame_size > kMaxFrameSamples * 2 ||
      external_rate * frame_ms / 1000 > kMaxFrameSamples) {
    FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory, "config_audio_processing() NO codec found !!");
    delete c;
    return -1;
  }
  if (direction == 1) {
    {
      std::lock_guard<std::mutex> guard(ap->lock);
      delete ap->in;
      ap->in = c;
      ++ap->in_generation;
    }
    // The decoder thread makes the spare chains of the new configuration.
    KickDecoder(ap);
    return 0;
  }
  oxpmedia_encoder_thread_destroy(ap->enc_thread);  // before its encoder
  ap->enc_thread = nullptr;
  if (ap->encoder != nullptr) ap->out->row->destroy(ap->encoder);
  ap->encoder = nullptr;
  oxpcodecs_resampler_destroy(ap->out_resampler);
  ap->out_resampler = nullptr;
  if (internal_rate != external_rate) {
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
             "config_audio_processing() <outgoing> about to create resampler, intRate=" << internal_rate << " ext_rate="
                                                                                        << external_rate);
    ap->out_resampler = oxpcodecs_resampler_create(internal_rate, external_rate);
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
             "config_audio_processing() <outgoing> created resampler, resamp_state_ptr=" << ap->out_resampler);
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory, "config_audio_processing() <outgoing> no resampler needed");
  }
  delete ap->out;
  ap->out = c;
  ap->whole_frames = NeedsWholeFrames(c) || ap->noise_filter != nullptr;
  ap->block_size = 0;
  DropBuilding(ap);
  // An Opus or Speex frame costs more than a block's share of the core:
  // its encoder gets a thread (an Opus encoder without settings cannot be
  // made; sending then reports that as before).
  if (NeedsWholeFrames(c) && EnsureEncoder(ap)) {
    ap->enc_thread = oxpmedia_encoder_thread_create(c->row, ap->encoder, kMaxFrameSamples * 2);
    if (ap->enc_thread == nullptr)
      FC_TRACE(FC_TRACE_ERROR, kDirectApCategory, "config_audio_processing() encoding on the scheduler thread");
  }
  return 0;
}

void oxpmedia_config_transmission(direct_ap* ap, uint32_t remote_address, uint16_t remote_port, uint16_t callno,
                                  uint32_t user_id, uint8_t nq, uint8_t u_type, uint8_t energy_default) {
  if (ap == nullptr) return;
  ap->nq = nq;
  ap->u_type = u_type;
  ap->callno = callno & 0x7FFF;
  ap->remote_address = remote_address;
  ap->remote_port = remote_port;
  ap->energy_default = energy_default;
  ap->user_id_be = TalkerKey(user_id);
  ap->configured = true;
  FC_TRACE(FC_TRACE_LIFE, kDirectApCategory,
           "direct_ap, oxpmedia_config_transmission() setPacketEnergyAlwaysNonZero=" << int(energy_default));
  FC_TRACE(
      FC_TRACE_LIFE, kDirectApCategory,
      "direct_ap, oxpmedia_config_transmission() u_id=" << user_id << " nq=" << int(nq) << " u_type=" << int(u_type));
}

void oxpmedia_config_silence_suppression(direct_ap* ap, uint32_t threshold, uint32_t adaptive_period,
                                         uint32_t signal_time, uint32_t silence_time, uint32_t detect, uint32_t mode) {
  if (ap == nullptr) return;
  oxpmedia_silence_config_request(&ap->silence, threshold, adaptive_period, signal_time, silence_time, detect, mode);
}

int oxpmedia_config_nf(direct_ap* ap, bool denoise, bool vad, bool agc) {
  if (ap == nullptr) return -1;
  oxpmedia_noise_filter_destroy(ap->noise_filter);
  ap->noise_filter = nullptr;
  if (ap->out != nullptr) {
    ap->noise_filter = oxpmedia_noise_filter_create(ap->out->frame_ms, ap->out->external_rate, denoise, vad, agc);
    // The filter works on whole frames of the size it was made for.
    ap->whole_frames = ap->noise_filter != nullptr || NeedsWholeFrames(ap->out);
    DropBuilding(ap);
  }
  return (denoise || vad || agc) && ap->noise_filter == nullptr ? -1 : 0;
}

int oxpmedia_config_recovery(direct_ap* ap, uint32_t layers, uint32_t window) {
  if (ap == nullptr) return -1;
  oxpmedia_redundancy_encoder_destroy(ap->red_enc);
  oxpmedia_recovery_decoder_destroy(ap->red_dec);
  ap->red_enc = nullptr;
  ap->red_dec = nullptr;
  FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory,
           "oxpmedia_config_recovery() - configured nRedLayers=" << layers << ", nRcvrRange=" << window);
  ap->red_enc = oxpmedia_redundancy_encoder_create(layers);
  if (ap->red_enc == nullptr) return -1;
  ap->red_dec = oxpmedia_recovery_decoder_create(window);
  if (ap->red_dec == nullptr) return -2;
  return 0;
}

void oxpmedia_set_input_gain(direct_ap* ap, int db) {
  if (ap != nullptr) oxpmedia_gains_set_input_gain(ap->gains, db);
}
void oxpmedia_set_input_offset_gain(direct_ap* ap, int db) {
  if (ap != nullptr) oxpmedia_gains_set_input_offset_gain(ap->gains, db);
}
void oxpmedia_set_output_gain(direct_ap* ap, int db) {
  if (ap != nullptr) oxpmedia_gains_set_output_gain(ap->gains, db);
}
void oxpmedia_set_output_offset_gain(direct_ap* ap, int db) {
  if (ap != nullptr) oxpmedia_gains_set_output_offset_gain(ap->gains, db);
}
void oxpmedia_pause_incoming(direct_ap* ap) {
  if (ap != nullptr && ap->in != nullptr) ap->in->paused = true;
}
void oxpmedia_resume_incoming(direct_ap* ap) {
  if (ap != nullptr && ap->in != nullptr) ap->in->paused = false;
}
void oxpmedia_pause_outgoing(direct_ap* ap) {
  if (ap != nullptr && ap->out != nullptr) ap->out->paused = true;
}
void oxpmedia_resume_outgoing(direct_ap* ap) {
  if (ap != nullptr && ap->out != nullptr) ap->out->paused = false;
}

namespace {

bool EnsureEncoder(direct_ap* ap) {
  media_config* c = ap->out;
  if (ap->encoder == nullptr) {
    // The first four parameter words are the codec's settings. Only the
    // caller's owner writes them: the side that answers has none and sends
    // with the settings a station places its calls with (an Opus encoder
    // cannot be made without settings).
    oxpcodecs_config cfg = kAnsweringSideSettings;
    if (c->params_present) {
      cfg.bitrate_kbps = c->params[0];
      cfg.vbr = c->params[1];
      cfg.inband_fec = c->params[2];
      cfg.dtx = c->params[3];
    }
    ap->encoder = c->row->encoder_create(&cfg);
  }
  return ap->encoder != nullptr;
}

// Encodes `bytes` of network-rate PCM onto the end of the frame being built.
int EncodeOnto(direct_ap* ap, const int16_t* pcm, uint32_t bytes) {
  media_config* c = ap->out;
  if (!EnsureEncoder(ap)) return OXPMEDIA_ERR_NO_CONFIG;
  if (ap->building == nullptr) {
    ap->building = new_oxp_frame(kApTag);
    if (ap->building == nullptr) return OXPMEDIA_ERR_OUT_OF_FRAMES;
    ap->building_bytes = 0;
  }
  const int room = OXP_FRAME_CAPACITY - OXPMEDIA_DATA_START - static_cast<int>(ap->building_bytes);
  const int n = c->row->encode(ap->encoder, pcm, static_cast<int>(bytes),
                               ap->building->buffer + OXPMEDIA_DATA_START + ap->building_bytes, room);
  if (n < 0) return n == OXPCODECS_ERR_BUFFER ? OXPMEDIA_ERR_OVERFLOW : n;
  ap->building_bytes += static_cast<uint32_t>(n);
  return 0;
}

// Finishes the frame: header, redundancy, hand-over. -> 1.
int SendBuilt(direct_ap* ap, uint16_t energy) {
  oxp_frame* f = ap->building;
  ap->building = nullptr;
  uint8_t* mini = f->buffer + OXP_MINI_OFFSET;
  if (energy == 0) energy = ap->energy_default;
  oxpmedia_payload_fill(mini, ap->nq, ap->u_type, ap->user_id_be, energy);
  oxpmedia_payload_write_header(mini, ap->callno, ap->sequence++, ap->building_bytes, ap->frame_counter++);
  ap->suppressed_blocks = 0;
  f->length = OXPMEDIA_DATA_START + ap->building_bytes;
  f->data_start = OXPMEDIA_DATA_START;
  f->data_end = static_cast<int32_t>(f->length);
  f->read_offset = 0;
  f->callno = ap->callno;
  ap->building_bytes = 0;
  ap->blocks_gathered = 0;
  if (ap->red_enc != nullptr) oxpmedia_redundancy_add(ap->red_enc, f);
  if (!ap->link_set) {
    destroy_oxp_frame(f, kApTag);
    return 1;
  }
  ap->link.send(ap->link.context, f);
  ++ap->frames_sent;
  return 1;
}

// Sends the frame the encoder thread has encoded (waiting for it if it is
// late), or suppresses it when the codec's own silence suppression is on and
// the codec found nothing to send. -> 1 sent, 0 none, negative on an
// encoder error.
int SendEncoded(direct_ap* ap) {
  int n = 0;
  bool dtx_silent = false;
  oxp_frame* f = oxpmedia_encoder_thread_collect(ap->enc_thread, &n, &dtx_silent);
  if (f == nullptr) return 0;
  if (n < 0) {
    FC_TRACE(FC_TRACE_ERROR, kDirectApCategory, "oxpmedia_send_audio() encoder thread failed, result=" << n);
    destroy_oxp_frame(f, kApTag);
    return n == OXPCODECS_ERR_BUFFER ? OXPMEDIA_ERR_OVERFLOW : n;
  }
  const oxpmedia_silence_settings& s = ap->silence.in_effect;
  if (s.mode == OXPMEDIA_SUPPRESSION_CODEC) {
    if (dtx_silent) {
      if (s.detect && !ap->silent) {
        ap->silent = true;
        Notify(ap, false);
      }
      SkipToFrameCounter(ap);
      destroy_oxp_frame(f, kApTag);
      return 0;
    }
    if (s.detect && ap->silent) {
      ap->silent = false;
      Notify(ap, true);
    }
  }
  if (ap->building != nullptr) destroy_oxp_frame(ap->building, kApTag);
  ap->building = f;
  ap->building_bytes = static_cast<uint32_t>(n);
  const uint32_t gathered = ap->blocks_gathered;
  SendBuilt(ap, ap->submitted_energy);
  ap->blocks_gathered = gathered;  // the next frame's blocks keep gathering
  return 1;
}

// A complete gathered frame goes to the encoder thread; the previous one,
// if still there, is sent first. -> 0, or negative when no frame is left.
int HandOver(direct_ap* ap, uint32_t frame_bytes, uint32_t block_energy) {
  if (oxpmedia_encoder_thread_busy(ap->enc_thread)) SendEncoded(ap);
  oxpmedia_energy_window_put(&ap->energy, block_energy);
  int rc = 0;
  oxp_frame* out = new_oxp_frame(kApTag);
  if (out == nullptr) {
    rc = OXPMEDIA_ERR_OUT_OF_FRAMES;
  } else if (oxpmedia_encoder_thread_submit(ap->enc_thread, ap->gather, frame_bytes, out) != 0) {
    destroy_oxp_frame(out, kApTag);
    rc = OXPMEDIA_ERR_OVERFLOW;
  } else {
    ap->submitted_energy = oxpmedia_energy_window_value(&ap->energy);
    ap->blocks_since_submit = 0;
    ap->encode_delay_blocks = ap->blocks_per_frame / 2 > 1 ? ap->blocks_per_frame / 2 : 1;
  }
  // What the block brought beyond the frame starts the next one.
  uint8_t* gather = reinterpret_cast<uint8_t*>(ap->gather);
  ap->gather_bytes -= frame_bytes;
  std::memmove(gather, gather + frame_bytes, ap->gather_bytes);
  ap->blocks_gathered = 0;
  return rc;
}

}  // namespace

int oxpmedia_send_audio(direct_ap* ap, oxp_frame* frame) {
  if (frame == nullptr) return OXPMEDIA_ERR_NO_FRAME;
  int rc = 0;
  if (ap == nullptr)
    rc = OXPMEDIA_ERR_NO_PROCESSOR;
  else if (!ap->configured)
    rc = OXPMEDIA_ERR_NOT_CONFIGURED;
  else if (ap->out == nullptr)
    rc = OXPMEDIA_ERR_NO_CONFIG;
  if (rc != 0) {
    destroy_oxp_frame(frame, kApTag);
    return rc;
  }
  media_config* c = ap->out;
  if (oxpmedia_encoder_thread_busy(ap->enc_thread) && ++ap->blocks_since_submit >= ap->encode_delay_blocks)
    SendEncoded(ap);
  uint32_t bytes = frame->data_end > static_cast<int32_t>(frame->data_start)
                       ? static_cast<uint32_t>(frame->data_end) - frame->data_start
                       : 0;
  bytes &= ~1u;
  if (bytes == 0) {
    destroy_oxp_frame(frame, kApTag);
    return 0;
  }
  if (bytes != ap->block_size) {
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
             "oxpmedia_process_outgoing_audiodata_blockwise() input_media_block_size=" << bytes);
    if (bytes > c->pcm_frame_size) {
      FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory,
               "oxpmedia_process_outgoing_audiodata_blockwise() internal_pcm_frame_size("
                   << c->pcm_frame_size << ") smaller than input_media_block_size(" << bytes << ") Clipping");
      bytes = c->pcm_frame_size;
    }
    // Whole-frame gathering takes any block size; the per-block path needs
    // blocks that divide the frame.
    if (!ap->whole_frames && c->pcm_frame_size % bytes != 0) {
      FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory,
               "oxpmedia_process_outgoing_audiodata_blockwise() internal_pcm_frame_size="
                   << c->pcm_frame_size << " NOT multiple of input_media_block_size=" << bytes);
      destroy_oxp_frame(frame, kApTag);
      return OXPMEDIA_ERR_BLOCK_SIZE;
    }
    if (bytes != ap->block_size) {
      ap->block_size = bytes;
      ap->blocks_per_frame = (c->pcm_frame_size + bytes - 1) / bytes;
      FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory,
               "oxpmedia_process_outgoing_audiodata_blockwise() nbr_blocks_per_frame=" << ap->blocks_per_frame);
      oxpmedia_energy_window_reset(&ap->energy, ap->blocks_per_frame);
      FC_TRACE(FC_TRACE_LIFE, kDirectApCategory,
               "ap: reset_oxp_header_calc, nbr_sliding_window_values=" << ap->energy.size);
      DropBuilding(ap);
    }
  }
  bool detection_switched_off = false;
  if (ap->silence.changed) {
    const bool detecting = ap->silence.in_effect.detect != 0;
    oxpmedia_silence_config_apply(&ap->silence, ap->blocks_per_frame, c->frame_ms, &ap->detector);
    detection_switched_off = detecting && ap->silence.in_effect.detect == 0;
  }
  const oxpmedia_silence_settings& s = ap->silence.in_effect;

  int16_t* pcm = reinterpret_cast<int16_t*>(frame->buffer + frame->data_start);
  const int samples = static_cast<int>(bytes / 2);
  oxpmedia_gain_apply(ap->gains->input.factor_q15, pcm, samples);
  uint32_t energy = 0;
  const int decision = oxpmedia_silence_detector_process(ap->detector, pcm, static_cast<int>(bytes), &energy, &ap->dc);
  if (s.mode != OXPMEDIA_SUPPRESSION_CODEC && ap->detector != nullptr) {
    if (decision == 1) {
      if ((s.detect && ap->silent) || (detection_switched_off && ap->silent)) {
        ap->silent = false;
        Notify(ap, true);
      }
    } else if (decision == 0) {
      if (s.detect && !ap->silent) {
        ap->silent = true;
        Notify(ap, false);
      }
      if (s.mode == OXPMEDIA_SUPPRESSION_DETECTOR) {
        oxpmedia_energy_window_put(&ap->energy, energy);
        SkipToFrameCounter(ap);
        DropBuilding(ap);
        destroy_oxp_frame(frame, kApTag);
        return 0;
      }
    }
  }
  if (c->paused) {
    oxpmedia_energy_window_put(&ap->energy, energy);
    SkipToFrameCounter(ap);
    DropBuilding(ap);
    destroy_oxp_frame(frame, kApTag);
    return 0;
  }

  // To the network rate.
  const int16_t* net = pcm;
  int net_bytes = static_cast<int>(bytes);
  if (ap->out_resampler != nullptr) {
    net_bytes =
        oxpcodecs_resampler_process(ap->out_resampler, pcm, static_cast<int>(bytes), ap->scratch, kMaxFrameSamples * 2);
    if (net_bytes < 0) {
      destroy_oxp_frame(frame, kApTag);
      return OXPMEDIA_ERR_OVERFLOW;
    }
    net = ap->scratch;
  }

  int rc_encode = 0;
  if (ap->whole_frames) {
    const uint32_t frame_bytes = c->external_rate / 1000 * 2 * c->frame_ms;
    uint8_t* gather = reinterpret_cast<uint8_t*>(ap->gather);
    if (ap->gather_bytes + static_cast<uint32_t>(net_bytes) <= 4 * kMaxFrameSamples) {
      std::memcpy(gather + ap->gather_bytes, net, static_cast<size_t>(net_bytes));
      ap->gather_bytes += static_cast<uint32_t>(net_bytes);
    }
    destroy_oxp_frame(frame, kApTag);
    if (ap->gather_bytes < frame_bytes) {
      oxpmedia_energy_window_put(&ap->energy, energy);
      return 0;
    }
    if (ap->noise_filter != nullptr)
      oxpmedia_noise_filter_run(ap->noise_filter, ap->gather, static_cast<int>(frame_bytes));
    if (ap->enc_thread != nullptr) return HandOver(ap, frame_bytes, energy);
    rc_encode = EncodeOnto(ap, ap->gather, frame_bytes);
    // What the block brought beyond the frame starts the next one.
    ap->gather_bytes -= frame_bytes;
    std::memmove(gather, gather + frame_bytes, ap->gather_bytes);
    ap->blocks_gathered = ap->blocks_per_frame;
  } else {
    rc_encode = EncodeOnto(ap, net, static_cast<uint32_t>(net_bytes));
    destroy_oxp_frame(frame, kApTag);
    ++ap->blocks_gathered;
  }
  if (rc_encode < 0) {
    DropBuilding(ap);
    return rc_encode;
  }
  if (s.mode == OXPMEDIA_SUPPRESSION_CODEC && c->row->extra2 != nullptr && ap->encoder != nullptr) {
    if (c->row->extra2(ap->encoder) == 1) {
      if (s.detect && !ap->silent) {
        ap->silent = true;
        Notify(ap, false);
      }
      oxpmedia_energy_window_put(&ap->energy, energy);
      SkipToFrameCounter(ap);
      DropBuilding(ap);
      return 0;
    }
    if (s.detect && ap->silent) {
      ap->silent = false;
      Notify(ap, true);
    }
  }
  if (ap->blocks_gathered < ap->blocks_per_frame) {
    oxpmedia_energy_window_put(&ap->energy, energy);
    return 0;
  }
  oxpmedia_energy_window_put(&ap->energy, energy);
  return SendBuilt(ap, oxpmedia_energy_window_value(&ap->energy));
}

namespace {

// A new talker's receive chain: resampler, decoder and jitter buffer. Made
// without the processor's lock (the playback mix takes it every block, and
// making a decoder costs far more than a block's share of the core).
oxpmedia_jitterbuf* MakeTrackBuffer(const direct_ap* ap, const media_config& c, const oxpmedia_payload& p) {
  oxpcodecs_resampler* rs = nullptr;
  if (c.internal_rate != c.external_rate && !ap->oxc32) {
    FC_TRACE(
        FC_TRACE_VERBOSE, kDirectApCategory,
        "ap: <incoming> about to create resampler, intRate=" << c.internal_rate << " ext_rate=" << c.external_rate);
    rs = oxpcodecs_resampler_create(c.external_rate, c.internal_rate);
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory, "ap: <incoming> created resampler, resamp_state_ptr=" << rs);
  }
  void* decoder = nullptr;
  if (!ap->oxc32) {
    decoder = c.row->decoder_create(nullptr);
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory, "ap: Create Decoder " << decoder << " for user id: " << p.talker);
  }
  FC_TRACE(FC_TRACE_LIFE, kDirectApCategory,
           "ap: Will Create Jitter() u_id=" << p.talker << " nq=" << int(p.nq) << " u_type=" << int(p.u_type));
  if (ap->oxc32) {
    return oxpmedia_jitterbuf_create(c.jitter_min, c.jitter_expected, c.jitter_max, c.reduction_window,
                                     c.delete_on_reduction, c.frame_ms, c.bytes_per_ms, nullptr, nullptr, nullptr,
                                     true);
  }
  return oxpmedia_jitterbuf_create(c.jitter_min + 20 * p.nq, c.jitter_expected + 20 * p.nq, c.jitter_max + 60 * p.nq,
                                   c.reduction_window + 100 * p.nq, c.delete_on_reduction, c.frame_ms, c.bytes_per_ms,
                                   c.row, decoder, rs, false);
}

int FreeTrackRecord(const direct_ap* ap) {
  for (uint32_t k = 0; k < OXPMEDIA_TRACK_POOL; ++k) {
    if (!ap->tracks[k].used) return static_cast<int>(k);
  }
  return -1;
}

void NoTrackLeft(direct_ap* ap, oxp_frame* frame) {
  FC_TRACE(FC_TRACE_LIFE, kDirectApCategory, "ap: NO new tracks - all in use!! nbr tracks in use: " << ap->track_count);
  destroy_oxp_frame(frame, kApTag);
}

void TrackReceive(direct_ap* ap, oxp_frame* frame) {
  const uint8_t* mini = frame->buffer + OXP_MINI_OFFSET;
  oxpmedia_payload p{};
  if (frame->length < OXP_MINI_OFFSET || oxpmedia_payload_parse(mini, frame->length - OXP_MINI_OFFSET, &p) != 0) {
    destroy_oxp_frame(frame, kApTag);
    return;
  }
  std::unique_lock<std::mutex> guard(ap->lock);
  int index = FindTrack(ap, p.talker);
  if (index < 0) {
    if (FreeTrackRecord(ap) < 0) {
      guard.unlock();
      NoTrackLeft(ap, frame);
      return;
    }
    // The configuration is replaced only on this thread, so it holds while
    // the lock is let go.
    const media_config& c = *ap->in;
    oxpmedia_jitterbuf* jb = nullptr;
    if (p.nq == 0 && ap->spare_count > 0 && ap->spares_generation == ap->in_generation) {
      jb = ap->spares[--ap->spare_count];
    }
    guard.unlock();
    if (jb != nullptr) {
      // Made ahead by the decoder thread: its stream starts now.
      oxpmedia_jitterbuf_reset(jb);
    } else {
      jb = MakeTrackBuffer(ap, c, p);
    }
    if (jb == nullptr) {
      FC_TRACE(FC_TRACE_LIFE, kDirectApCategory, "ap: FAILED to CREATE jitter buffer !!");
      destroy_oxp_frame(frame, kApTag);
      return;
    }
    FC_TRACE(FC_TRACE_DETAIL, kDirectApCategory, "ap-write: jitter buffer created");
    guard.lock();
    // Volume setters on the client's thread may have used the last record
    // meanwhile; only this thread adds tracks.
    const int free_index = FreeTrackRecord(ap);
    if (free_index < 0) {
      guard.unlock();
      oxpmedia_jitterbuf_destroy(jb);
      NoTrackLeft(ap, frame);
      return;
    }
    track& t = ap->tracks[free_index];
    t.nq = p.nq;
    t.u_type = p.u_type;
    t.talker = p.talker;
    auto v = ap->volumes.find(p.talker);
    t.volume = v == ap->volumes.end() ? 0 : v->second.largest;
    t.jb = jb;
    t.used = true;
    uint32_t pos = 0;
    while (pos < ap->track_count && ap->tracks[ap->order[pos]].talker < p.talker) ++pos;
    std::memmove(&ap->order[pos + 1], &ap->order[pos], ap->track_count - pos);
    ap->order[pos] = static_cast<uint8_t>(free_index);
    ++ap->track_count;
    index = free_index;
    FC_TRACE(FC_TRACE_VERBOSE, kDirectApCategory,
             "ap: NEW track employed [uid=" << p.talker << ", vol=" << t.volume
                                            << "], nbr tracks in use: " << ap->track_count);
  }
  oxpmedia_jitterbuf* jb = ap->tracks[index].jb;
  // The data end follows the length field: parity blocks may follow.
  oxpmedia_frame* view = ViewOf(ap, frame, OXP_MINI_OFFSET + OXPMEDIA_LENGTH_BASE + p.length);
  if (view == nullptr) {
    guard.unlock();
    destroy_oxp_frame(frame, kApTag);
    return;
  }
  oxpmedia_jitterbuf_write(jb, view, p.frame_counter);
  guard.unlock();
  KickDecoder(ap);
}

}  // namespace

void oxpmedia_receive_audio(direct_ap* ap, oxp_frame* frame) {
  if (frame == nullptr) return;
  if (ap == nullptr || ap->in == nullptr || ap->in->paused) {
    destroy_oxp_frame(frame, kApTag);
    return;
  }
  ++ap->frames_received;
  if (ap->red_dec == nullptr) {
    TrackReceive(ap, frame);
    return;
  }
  if (frame->length < OXP_MINI_OFFSET + 8) {
    destroy_oxp_frame(frame, kApTag);
    return;
  }
  if (oxpmedia_recovery_process(ap->red_dec, frame) < 0) return;
  while (oxp_frame* out = oxpmedia_recovery_next(ap->red_dec)) TrackReceive(ap, out);
}

int oxpmedia_get_incoming_audio(direct_ap* ap, int16_t* output, int length_bytes) {
  if (output == nullptr) return -1;
  if (ap == nullptr || length_bytes <= 0) return 0;
  std::memset(output, 0, static_cast<size_t>(length_bytes));
  int produced = 0;
  {
    std::lock_guard<std::mutex> guard(ap->lock);
    if (ap->oxc32) {
      if (ap->track_count == 0) return length_bytes;
      produced = oxpmedia_jitterbuf_read(ap->tracks[ap->order[0]].jb, output, length_bytes, OXPMEDIA_UNITY_VOLUME);
    } else {
      int chosen[OXPMEDIA_MAX_MIXED];
      int energy[OXPMEDIA_MAX_MIXED];
      int count = 0;
      for (uint32_t k = 0; k < ap->track_count; ++k) {
        const int index = ap->order[k];
        const int e = oxpmedia_jitterbuf_peek_energy(ap->tracks[index].jb);
        if (e < 0) continue;
        if (count < OXPMEDIA_MAX_MIXED) {
          chosen[count] = index;
          energy[count++] = e;
          continue;
        }
        int quietest = 0;
        for (int j = 1; j < count; ++j) {
          if (energy[j] < energy[quietest]) quietest = j;
        }
        if (e > energy[quietest]) {
          oxpmedia_jitterbuf_skip_packet(ap->tracks[chosen[quietest]].jb);
          chosen[quietest] = index;
          energy[quietest] = e;
        } else {
          oxpmedia_jitterbuf_skip_packet(ap->tracks[index].jb);
        }
      }
      for (int j = 0; j < count; ++j) {
        track& t = ap->tracks[chosen[j]];
        const int n = oxpmedia_jitterbuf_read(t.jb, output, length_bytes, t.volume);
        if (n > produced) produced = n;
      }
    }
  }
  KickDecoder(ap);
  oxpmedia_gain_apply(ap->gains->output.factor_q15, output, produced / 2);
  return produced;
}

namespace {

void ApplyVolumeLocked(direct_ap* ap, uint32_t key, uint16_t largest) {
  const int index = FindTrack(ap, key);
  if (index < 0) return;
  if (largest == 0) {
    TrackFree(ap, static_cast<uint32_t>(index));
  } else {
    ap->tracks[index].volume = largest;
  }
}

void RemoveVolumeLocked(direct_ap* ap, uint32_t key, uint64_t source_key) {
  auto it = ap->volumes.find(key);
  if (it == ap->volumes.end()) return;
  auto& sources = it->second.sources;
  sources.erase(std::remove_if(sources.begin(), sources.end(),
                               [&](const std::pair<uint64_t, uint16_t>& s) { return s.first == source_key; }),
                sources.end());
  uint16_t largest = 0;
  for (const auto& s : sources) largest = std::max(largest, s.second);
  it->second.largest = largest;
  ApplyVolumeLocked(ap, key, largest);
  if (sources.empty()) ap->volumes.erase(it);
}

}  // namespace

void oxpmedia_set_user_volume(direct_ap* ap, uint32_t user_id, uint64_t source_key, uint16_t volume) {
  if (ap == nullptr) return;
  const uint32_t key = TalkerKey(user_id);
  std::lock_guard<std::mutex> guard(ap->lock);
  volume_record& r = ap->volumes[key];
  bool found = false;
  for (auto& s : r.sources) {
    if (s.first == source_key) {
      s.second = volume;
      found = true;
    }
  }
  if (!found) r.sources.emplace_back(source_key, volume);
  uint16_t largest = 0;
  for (const auto& s : r.sources) largest = std::max(largest, s.second);
  r.largest = largest;
  ApplyVolumeLocked(ap, key, largest);
}

void oxpmedia_remove_user_volume(direct_ap* ap, uint32_t user_id, uint64_t source_key) {
  if (ap == nullptr) return;
  const uint32_t key = TalkerKey(user_id);
  std::lock_guard<std::mutex> guard(ap->lock);
  if (ap->configured && key == ap->user_id_be) {
    std::vector<uint32_t> others;
    for (const auto& v : ap->volumes) {
      if (v.first != key) others.push_back(v.first);
    }
    for (uint32_t other : others) RemoveVolumeLocked(ap, other, source_key);
  }
  RemoveVolumeLocked(ap, key, source_key);
}

int oxpmedia_get_statistics(direct_ap* ap, oxpmedia_statistics* st, bool reset) {
  if (ap == nullptr || st == nullptr) return -1;
  *st = oxpmedia_statistics{};
  const uint64_t now = ApNowMs();
  st->elapsed_ms = now - ap->reset_time;
  st->frames_received = ap->frames_received;
  st->frames_sent = ap->frames_sent;
  if (ap->red_dec != nullptr) {
    oxpmedia_recovery_stats r{};
    oxpmedia_recovery_get_stats(ap->red_dec, &r, reset);
    st->out_of_order = r.out_of_order;
    st->too_late = r.too_late;
    st->missing = r.missing;
    st->rebuilt = r.rebuilt;
  }
  std::lock_guard<std::mutex> guard(ap->lock);
  st->tracks = ap->track_count;
  st->spare_chains = ap->spares_generation == ap->in_generation ? ap->spare_count : 0;
  const uint32_t bpm = ap->in != nullptr ? ap->in->bytes_per_ms : 0;
  for (uint32_t k = 0; k < ap->track_count; ++k) {
    oxpmedia_jitterbuf_stats j{};
    oxpmedia_jitterbuf_get_stats(ap->tracks[ap->order[k]].jb, &j, reset);
    st->packets_dropped += j.packets_dropped;
    st->drops_on_exceed += j.drops_on_exceed;
    st->drops_on_too_late += j.drops_on_too_late;
    st->drops_on_reduction += j.drops_on_reduction;
    st->packets_disordered += j.packets_disordered;
    st->jitter_max = std::max(st->jitter_max, j.jitter_max);
    st->jitter_average = j.jitter_val_cnt ? static_cast<uint32_t>(1000ull * j.jitter_accum / j.jitter_val_cnt) : 0;
    st->buffered_average_ms =
        (bpm && j.buffered_count) ? static_cast<uint32_t>(j.buffered_accum / (uint64_t{bpm} * j.buffered_count)) : 0;
    st->buffered_max_ms = bpm ? j.buffered_max / bpm : 0;
  }
  if (reset) {
    ap->reset_time = now;
    ap->frames_received = 0;
    ap->frames_sent = 0;
  }
  return 0;
}

bool oxpmedia_get_track_state(direct_ap* ap, uint32_t user_id, oxpmedia_jitterbuf_state* state) {
  if (ap == nullptr || state == nullptr) return false;
  std::lock_guard<std::mutex> guard(ap->lock);
  const int index = FindTrack(ap, TalkerKey(user_id));
  if (index < 0) return false;
  oxpmedia_jitterbuf_get_state(ap->tracks[index].jb, state);
  return true;
}

void oxpmedia_dump(direct_ap* ap, std::ostream& out) {
  if (ap == nullptr) return;
  out << "\n\nTX Track:";
  if (!ap->configured) {
    out << " NULL\n";
  } else if (ap->out == nullptr) {
    out << " Codec NULL\n";
  } else {
    out << "\n  codec: " << std::hex << ap->out->codec_id << std::dec << "\n  seq: " << ap->frame_counter
        << "\n  block_count: " << ap->suppressed_blocks;
    if (ap->red_enc != nullptr) out << "\n redundancy: " << oxpmedia_redundancy_layers(ap->red_enc);
    // Frames the encoder thread had not finished when they were due.
    if (ap->enc_thread != nullptr) out << "\n  encoder thread waits: " << oxpmedia_encoder_thread_waits(ap->enc_thread);
  }
  out << "\nRX Tracks:\n";
  std::lock_guard<std::mutex> guard(ap->lock);
  if (ap->track_count == 0) out << "  None\n";
  for (uint32_t k = 0; k < ap->track_count; ++k) {
    const track& t = ap->tracks[ap->order[k]];
    out << "  u_id: " << t.talker;
    oxpmedia_jitterbuf_stats j{};
    if (t.jb == nullptr || oxpmedia_jitterbuf_get_stats(t.jb, &j, false) != 0) {
      out << " no jitter buffer\n";
      continue;
    }
    out << "\n    packets_written: " << j.packets_written << "\n    packets_read: " << j.packets_read
        << "\n    packets_dropped: " << j.packets_dropped << "\n    packets_disordered: " << j.packets_disordered
        << "\n    drops_on_too_late: " << j.drops_on_too_late << "\n    drops_on_exceed: " << j.drops_on_exceed
        << "\n    drops_on_reduction: " << j.drops_on_reduction << "\n    out_of_packets: " << j.out_of_packets
        << "\n    ret_silence_prebuf: " << j.ret_silence_prebuf << "\n    ret_silence_gap: " << j.ret_silence_gap
        << "\n    jitter_accum: " << j.jitter_accum << "\n    jitter_val_cnt: " << j.jitter_val_cnt
        << "\n    jitter_max: " << j.jitter_max << "\n";
  }
}
