#include "oxpmedia/jitterbuf.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "runtime/plistlinks.h"
#include "twfc/fctrace.h"

namespace {

const char* const kCategory = "Collections";
// The work buffers hold at least an OXP frame's bytes, and a whole packet's
// audio when that is more (a 60 ms frame at 8 kHz is 5760 bytes at 48 kHz).
constexpr int kWorkBufferBytes = 3096;
constexpr uint64_t kImpossibleJitter = 3999999999ull;
constexpr uint32_t kMinReset = 0xFFFFFF;
constexpr uint32_t kLateRunFlush = 16;
// Packets dropped from play-out that a decoder keeping state from packet to
// packet must still decode; beyond this many the oldest are let go.
constexpr uint32_t kMaxCatchUp = 8;

uint64_t NowMs() { return static_cast<uint64_t>(platform::GetClock().NowMicros() / 1000); }

struct Element {
  Element* next;  // toward newer
  Element* prev;  // toward older
  oxpmedia_frame* frame;
  uint64_t arrival;
  uint64_t send;
  uint32_t first;
  uint16_t energy;
  uint32_t skipped;
};

int Unread(const Element* e) {
  const oxpmedia_frame* f = e->frame;
  int64_t n = static_cast<int64_t>(f->data_end) - (static_cast<int64_t>(f->data_start) + f->read_offset);
  return n > 0 ? static_cast<int>(n) : 0;
}

const uint8_t* UnreadBytes(const Element* e) {
  return e->frame->buffer + e->frame->data_start + static_cast<uint32_t>(e->frame->read_offset);
}

// Samples are read and written through memcpy: a payload may hold an odd
// number of bytes, which leaves later samples unaligned.
void MixSamples(uint8_t* dst, const uint8_t* src, int bytes, uint32_t volume, bool raw) {
  for (int i = 0; i + 1 < bytes; i += 2) {
    int16_t d, s;
    std::memcpy(&d, dst + i, 2);
    std::memcpy(&s, src + i, 2);
    int32_t sum = raw ? d + s : d + static_cast<int32_t>((static_cast<int64_t>(volume) * s) / 10000);
    if (sum >= 32768) sum = 32767;
    if (sum < -32767) sum = -32767;
    int16_t out = static_cast<int16_t>(sum);
    std::memcpy(dst + i, &out, 2);
  }
}

}  // namespace

struct oxpmedia_jitterbuf {
  uint32_t adr;  // delete on reduction
  uint32_t mit;  // minimum step (ms)
  uint32_t mat;  // maximum size (ms)
  uint32_t pkd;  // packet duration (ms)
  uint32_t pms;  // packet size (bytes)
  uint32_t str;  // bytes per ms
  uint32_t mis;  // minimum size (bytes)
  uint32_t ejr;  // expected jitter x2 (ms)
  uint32_t mjr;  // minimum jitter x2 (ms)
  uint32_t mas;  // maximum bytes
  uint32_t mbt;  // overflow threshold (bytes)
  uint32_t brw;  // reduction window (writes)
  Element* head;
  Element* tail;
  Element* free_list;
  uint32_t pool_size;
  uint32_t pool_drops;  // packets dropped because the pool ran dry
  int32_t mad;          // maximum depth
  int32_t cud;          // current depth
  Element* current;
  bool current_missing;  // the current packet is a concealment hand-out (still queued)
  uint32_t res;          // remaining bytes of the current packet (raw path)
  uint16_t lse;          // last sequence
  uint64_t lts;          // latest send stamp
  uint64_t lrs;          // latest receive stamp
  uint64_t rit;          // wrap threshold
  uint32_t fwd;          // first wrap done
  uint32_t ipb;          // pre-buffering
  uint32_t isb;          // restart mark
  uint64_t mag;          // maximum arrival gap
  uint32_t bet;          // target (ms)
  uint32_t bes;          // target bytes
  uint32_t mits;         // maximum growth step
  uint64_t lots;         // last played send stamp
  uint64_t cots, cors;   // older pair
  uint64_t cnts, cnrs;   // newer pair
  uint32_t jit;          // jitter x2
  uint32_t jom;          // window maximum
  uint32_t jtc;          // window count
  uint32_t cbr;          // reduction request
  uint32_t ctec;         // consecutive late
  uint32_t kvpd;         // nothing played yet
  const oxpcodecs_entry* row;
  void* decoder;
  oxpcodecs_resampler* resampler;
  uint8_t* decode_buffer;
  uint8_t* resample_buffer;
  int32_t decode_capacity;    // bytes of each decode buffer
  int32_t resample_capacity;  // bytes of each resample buffer
  uint8_t* output_buffer;
  int32_t npd;   // output bytes pending
  uint32_t opb;  // output offset
  // The next chunk, decoded ahead of play-out while the current one plays
  // (its own pair of work buffers; they trade places when it is played).
  uint8_t* ahead_decode_buffer;
  uint8_t* ahead_resample_buffer;
  uint8_t* ahead_output_buffer;
  int32_t ahead_npd;
  int32_t ahead_consumed;
  bool ahead_ready;
  // What it was decoded from: played only if the read takes just that.
  const Element* ahead_element;
  const oxpmedia_frame* ahead_frame;
  uint64_t ahead_send;
  int32_t ahead_offset;
  uint32_t decoded_ahead;    // chunks decoded ahead of their play-out
  uint32_t decoded_at_play;  // chunks decoded by the read that plays them
  int32_t neub;              // unplayed bytes of the current packet
  // Speex (and Opus) predict each frame from the ones before: a decoder
  // that misses a packet the sender encoded drifts from the encoder, and a
  // steady tone then swells and loses its pitch. So every packet dropped
  // from play-out before the decoder saw it is still decoded (its audio
  // thrown away), in send order, before the next one: by the decoder
  // thread when it gets there first, else by the read that decodes next.
  bool stateful;
  bool dec_any;       // the decoder has decoded a packet of this stream
  uint64_t dec_send;  // send stamp of the newest packet it decoded
  Element* catchup_head;
  Element* catchup_tail;
  uint32_t catchup_count;
  uint32_t caught_up;     // packets decoded only to keep the decoder in step
  uint32_t catchup_lost;  // packets let go past the bound of the catch-up list
  bool raw;
  oxpmedia_jitterbuf_stats stats;
  std::mutex lock;
  uint64_t next_stats_time;
};

namespace {

void ZeroStats(oxpmedia_jitterbuf_stats* s) {
  std::memset(s, 0, sizeof(*s));
  s->buffered_min = kMinReset;
}

Element* TakeElement(oxpmedia_jitterbuf* jb) {
  // The pool is made at creation and never grows: the overflow check keeps
  // the queue within it, and should it ever run dry the packet is dropped
  // (and counted) rather than a call to malloc made under the buffer's lock.
  Element* e = jb->free_list;
  if (e == nullptr) {
    ++jb->pool_drops;
    return nullptr;
  }
  jb->free_list = e->next;
  std::memset(e, 0, sizeof(*e));
  return e;
}

void FreeElement(oxpmedia_jitterbuf* jb, Element* e) {
  // A chunk decoded ahead from a packet that leaves unplayed is of no use:
  // the decoder may then decode what plays instead.
  if (jb->ahead_ready && jb->ahead_element == e) jb->ahead_ready = false;
  oxpmedia_frame_release(e->frame);
  e->frame = nullptr;
  e->prev = nullptr;
  e->next = jb->free_list;
  jb->free_list = e;
}

// Unlinks the head without freeing it.
Element* Dequeue(oxpmedia_jitterbuf* jb) {
  Element* e = jb->head;
  if (e == nullptr) return nullptr;
  PListLinks::Unlink(jb->head, jb->tail, e);
  --jb->cud;
  return e;
}

// A packet leaves the stream unplayed: a stateful decoder that has not
// reached it yet still decodes it later; otherwise it is freed.
void RetireUnplayed(oxpmedia_jitterbuf* jb, Element* e) {
  if (jb->ahead_ready && jb->ahead_element == e) jb->ahead_ready = false;
  if (!jb->stateful || (jb->dec_any && e->send <= jb->dec_send)) {
    FreeElement(jb, e);
    return;
  }
  if (jb->catchup_count >= kMaxCatchUp) {
    Element* oldest = jb->catchup_head;
    PListLinks::Unlink(jb->catchup_head, jb->catchup_tail, oldest);
    --jb->catchup_count;
    ++jb->catchup_lost;
    FreeElement(jb, oldest);
  }
  PListLinks::InsertAfter(jb->catchup_head, jb->catchup_tail, jb->catchup_tail, e);
  ++jb->catchup_count;
}

void FlushCatchUp(oxpmedia_jitterbuf* jb) {
  while (Element* e = jb->catchup_head) {
    PListLinks::Unlink(jb->catchup_head, jb->catchup_tail, e);
    FreeElement(jb, e);
  }
  jb->catchup_count = 0;
}

void DropHead(oxpmedia_jitterbuf* jb) {
  Element* e = Dequeue(jb);
  if (e == nullptr) return;
  ++jb->stats.packets_dropped;
  RetireUnplayed(jb, e);
}

// The current packet is finished with: freed, unless it is a concealment
// hand-out, which stays queued to be played itself next.
void ReleaseCurrent(oxpmedia_jitterbuf* jb) {
  Element* e = jb->current;
  if (e == nullptr) return;
  jb->current = nullptr;
  if (jb->current_missing) {
    e->frame->read_offset = 0;
  } else {
    FreeElement(jb, e);
  }
  jb->current_missing = false;
}

int64_t BufferedBytes(const oxpmedia_jitterbuf* jb) {
  int64_t amount = static_cast<int64_t>(jb->res) + jb->neub;
  if (jb->head == nullptr) return amount;
  uint64_t span = jb->tail->send - jb->head->send;
  if (span > jb->mat) span = jb->mat;
  return amount + jb->pms - jb->head->skipped + static_cast<int64_t>(jb->str) * static_cast<int64_t>(span);
}

// The buffered amount plus the audio due since the latest arrival. The
// latest arrival of any packet counts, not only of the newest by send time:
// a talker whose counter restarted behind sends packets that are never the
// newest, and the fill level must not grow without bound meanwhile.
int64_t FillLevel(const oxpmedia_jitterbuf* jb, uint64_t now) {
  int64_t since = now > jb->lrs ? static_cast<int64_t>(now - jb->lrs) : 0;
  return BufferedBytes(jb) + static_cast<int64_t>(jb->str) * since;
}

void ClearWindow(oxpmedia_jitterbuf* jb) {
  jb->jtc = 0;
  jb->jom = 0;
  jb->cbr = 0;
}

void ResetLocked(oxpmedia_jitterbuf* jb, uint64_t now) {
  ReleaseCurrent(jb);
  while (jb->head != nullptr) DropHead(jb);
  // The send stamps start over: what the decoder has seen no longer compares.
  FlushCatchUp(jb);
  jb->dec_any = false;
  jb->dec_send = 0;
  jb->res = 0;
  jb->npd = 0;
  jb->opb = 0;
  jb->ahead_ready = false;
  jb->neub = 0;
  jb->cud = 0;
  jb->ipb = 1;
  jb->isb = 1;
  jb->fwd = 0;
  jb->lse = 0;
  jb->lts = 0;
  jb->lots = 0;
  jb->cots = jb->cors = jb->cnts = jb->cnrs = 0;
  // The first write after a reset always counts as following a long gap.
  jb->lrs = now - 2 * jb->mag;
  jb->bet = jb->ejr;
  jb->bes = jb->bet * jb->str;
  jb->jit = 0;
  ClearWindow(jb);
  jb->ctec = 0;
  jb->kvpd = 1;
  ZeroStats(&jb->stats);
  jb->next_stats_time = now + 10000;
}

void UpdateJitter(oxpmedia_jitterbuf* jb, uint64_t send, uint64_t arrival, bool restart) {
  if (send > jb->cnts) {
    jb->cots = jb->cnts;
    jb->cors = jb->cnrs;
    jb->cnts = send;
    jb->cnrs = arrival;
  } else {
    jb->cots = send;
    jb->cors = arrival;
  }
  uint64_t jitter = 0;
  int64_t rx_iv = static_cast<int64_t>(jb->cnrs - jb->cors);
  if (!restart) {
    uint64_t tx_iv = jb->cnts > jb->cots ? jb->cnts - jb->cots : jb->cots - jb->cnts;
    if (rx_iv <= 0) {
      jitter = tx_iv + static_cast<uint64_t>(-rx_iv);
    } else {
      jitter = static_cast<uint64_t>(rx_iv) > tx_iv ? static_cast<uint64_t>(rx_iv) - tx_iv
                                                    : tx_iv - static_cast<uint64_t>(rx_iv);
    }
    if (jitter > kImpossibleJitter) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "JB: error detected -->"
                   << " tx_stamp=" << send << " (old=" << jb->cots << ", new=" << jb->cnts << "), rx_stamp=" << arrival
                   << " (old=" << jb->cors << ", new=" << jb->cnrs << "), JTS=" << jitter << ", tx_iv=" << tx_iv
                   << ", rx_iv=" << rx_iv);
      jitter = 0;
    }
  }
  jb->stats.jitter_accum += static_cast<uint32_t>(jitter);
  ++jb->stats.jitter_val_cnt;
  if (rx_iv != 0 && jitter > jb->stats.jitter_max) jb->stats.jitter_max = static_cast<uint32_t>(jitter);
  jb->jit = static_cast<uint32_t>(2 * jitter);
}

void LimitTarget(oxpmedia_jitterbuf* jb) {
  uint32_t ceiling = jb->mat > jb->mit ? jb->mat - jb->mit : 0;
  if (jb->bet > ceiling) jb->bet = ceiling;
}

void DiscardLatePackets(oxpmedia_jitterbuf* jb) {
  while (jb->head != nullptr && jb->head->send <= jb->lots) {
    ++jb->ctec;
    if (jb->ctec < kLateRunFlush) {
      DropHead(jb);
      ++jb->stats.drops_on_too_late;
    } else {
      // A long run of late packets: the sender's clock and ours disagree;
      // start over rather than drop the stream packet by packet.
      jb->stats.drops_on_too_late += static_cast<uint32_t>(jb->cud);
      while (jb->head != nullptr) DropHead(jb);
      jb->ipb = 1;
      jb->ctec = 0;
      jb->lots = 0;
      // The stream that follows is measured afresh: its send times need
      // not continue the old stream's.
      jb->cots = jb->cors = jb->cnts = jb->cnrs = 0;
      break;
    }
  }
  if (jb->head == nullptr) {
    jb->ctec = 0;
    jb->lots = 0;
  }
}

int DiscardOldestBlock(oxpmedia_jitterbuf* jb) {
  Element* head = jb->head;
  if (head == nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "discard_oldest_block() NO PACKET!!");
    return 0;
  }
  if (jb->decoder == nullptr || jb->row == nullptr || jb->row->skip == nullptr) {
    DropHead(jb);
    FC_TRACE(FC_TRACE_LINK, kCategory,
             "discard_oldest_block() NO codec or skip function, HAD TO DISCARD ENTIRE PACKET!!");
    return 1;
  }
  int consumed = 0;
  int skipped = jb->row->skip(jb->decoder, UnreadBytes(head), Unread(head), &consumed);
  if (skipped < 1) {
    DropHead(jb);
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "discard_oldest_block() block skip FAILED, HAD TO DISCARD ENTIRE PACKET!!");
    return -1;
  }
  if (consumed > 0 && consumed < Unread(head)) {
    head->frame->read_offset += consumed;
    head->skipped += static_cast<uint32_t>(skipped);
  } else {
    DropHead(jb);
  }
  return 1;
}

// The packet to play next, or none. *missing marks a concealment hand-out:
// the head stays queued and the caller conceals the packet before it.
Element* GetNextPacket(oxpmedia_jitterbuf* jb, bool* missing) {
  *missing = false;
  uint64_t now = NowMs();
  const int64_t M = jb->mis;
  if (jb->head == nullptr) {
    jb->ipb = 1;
    ++jb->stats.out_of_packets;
    return nullptr;
  }
  if (jb->head->first != 0) jb->ipb = 1;
  int64_t F = FillLevel(jb, now);
  if (jb->ipb != 0 && F < M + jb->bes / 2) {
    ++jb->stats.ret_silence_prebuf;
    return nullptr;
  }
  if (jb->ipb != 0) ClearWindow(jb);
  if (jb->head->send <= jb->lots) {
    ClearWindow(jb);
    DiscardLatePackets(jb);
    if (jb->head == nullptr) {
      ++jb->stats.out_of_packets;
      return nullptr;
    }
    F = FillLevel(jb, now);
  } else {
    jb->ctec = 0;
  }
  if (F > M + jb->bes) {
    if (F > jb->mbt) {
      while (F > jb->mas) {
        if (jb->head == nullptr) {
          ++jb->stats.out_of_packets;
          return nullptr;
        }
        jb->lots = jb->head->send;
        DropHead(jb);
        ++jb->stats.drops_on_exceed;
        F = FillLevel(jb, now);
      }
      if (jb->head == nullptr) {
        ++jb->stats.out_of_packets;
        return nullptr;
      }
    }
    // Before anything played, start at the target depth rather than with
    // everything that piled up.
    while (jb->kvpd != 0 && jb->cud > 1 && BufferedBytes(jb) > M + jb->bes / 2) {
      DropHead(jb);
    }
    F = FillLevel(jb, now);
  }
  if (jb->cbr != 0) {
    jb->cbr = 0;
    while (F - (M + jb->bes / 2) >= jb->pms / 2) {
      Element* old_head = jb->head;
      uint64_t stamp = old_head->send;
      if (F - (M + jb->bes / 2) >= jb->pms) {
        DropHead(jb);
      } else {
        DiscardOldestBlock(jb);
      }
      ++jb->stats.drops_on_reduction;
      if (jb->head == nullptr) {
        jb->lots = stamp;
        ++jb->stats.out_of_packets;
        return nullptr;
      }
      if (jb->head != old_head) jb->lots = stamp;
      F = FillLevel(jb, now);
    }
  }
  if (jb->ipb == 0 && jb->head->send > jb->lots + jb->pkd) {
    bool can_conceal = jb->decoder != nullptr && jb->row != nullptr && jb->row->extra1 != nullptr;
    if (can_conceal && jb->head->send <= jb->lots + 2ull * jb->pkd) {
      *missing = true;
      jb->lots = jb->head->send - jb->pkd;
      jb->ipb = 0;
      jb->kvpd = 0;
      return jb->head;
    }
    if (F < M + jb->bes / 2) {
      jb->lots += jb->pkd;
      ++jb->stats.ret_silence_gap;
      return nullptr;
    }
    if (F <= M + static_cast<int64_t>(jb->bes) - jb->pms) {
      jb->lots = jb->head->send - jb->pkd;
      ++jb->stats.ret_silence_gap;
      return nullptr;
    }
  }
  jb->ipb = 0;
  jb->kvpd = 0;
  Element* e = Dequeue(jb);
  jb->lots = e->send;
  return e;
}

bool TakeCurrent(oxpmedia_jitterbuf* jb) {
  bool missing = false;
  jb->current = GetNextPacket(jb, &missing);
  jb->current_missing = missing;
  return jb->current != nullptr;
}

void CountRead(oxpmedia_jitterbuf* jb) {
  int64_t amount = BufferedBytes(jb);
  uint32_t value = amount > 0 ? static_cast<uint32_t>(amount) : 0;
  jb->stats.buffered_accum += value;
  if (value < jb->stats.buffered_min) jb->stats.buffered_min = value;
  if (value > jb->stats.buffered_max) jb->stats.buffered_max = value;
  ++jb->stats.buffered_count;
}

// Decodes, audio thrown away, the packets dropped from play-out that the
// decoder has not seen, so that it reaches the next packet in step with the
// sender's encoder. Uses the decode buffer, which must be free.
void CatchUp(oxpmedia_jitterbuf* jb) {
  while (Element* e = jb->catchup_head) {
    PListLinks::Unlink(jb->catchup_head, jb->catchup_tail, e);
    --jb->catchup_count;
    if (!jb->dec_any || e->send > jb->dec_send) {
      int16_t* out = reinterpret_cast<int16_t*>(jb->decode_buffer);
      for (int guard = 0; Unread(e) > 0 && guard < 64; ++guard) {
        int consumed = 0;
        if (jb->row->decode(jb->decoder, UnreadBytes(e), Unread(e), out, jb->decode_capacity, &consumed) < 1) break;
        if (consumed <= 0 || consumed >= Unread(e)) break;
        e->frame->read_offset += consumed;
      }
      jb->dec_any = true;
      jb->dec_send = e->send;
      ++jb->caught_up;
    }
    FreeElement(jb, e);
  }
}

// Decodes (and resamples) the unread part of e into the work buffers: the
// audio lands in the output buffer. False when the decoder or the resampler
// refused it. *consumed is the encoded bytes used (all of them when the
// decoder reports none or too many); *partial marks a concealment that left
// part of its packet unread.
bool DecodeChunk(oxpmedia_jitterbuf* jb, Element* e, bool missing, int* consumed, int* produced, bool* partial) {
  if (jb->catchup_head != nullptr) CatchUp(jb);
  const uint8_t* in = UnreadBytes(e);
  const int in_len = Unread(e);
  *consumed = 0;
  *produced = 0;
  *partial = false;
  const uint8_t* pcm = in;
  int pcm_len = in_len;
  if (jb->decoder != nullptr) {
    int16_t* out = reinterpret_cast<int16_t*>(jb->decode_buffer);
    int r;
    if (missing) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "JB-Process-next/CC: Got Missed");
      r = jb->row->extra1(jb->decoder, in, in_len, out, jb->decode_capacity, consumed, OXPCODECS_DECODE_FEC);
      if (r >= 1 && *consumed < in_len) *partial = true;
    } else {
      r = jb->row->decode(jb->decoder, in, in_len, out, jb->decode_capacity, consumed);
    }
    // Seen by the decoder, whether it took it or not.
    if (!jb->dec_any || e->send > jb->dec_send) jb->dec_send = e->send;
    jb->dec_any = true;
    if (r < 1) {
      if (e->frame->read_offset == 0) {
        FC_TRACE(FC_TRACE_DETAIL, kCategory,
                 "read_and_process_next_chunk() BAD packet, decode " << (missing ? "missed " : "") << "result=" << r);
      } else {
        FC_TRACE(FC_TRACE_DETAIL, kCategory,
                 "read_and_process_next_chunk() BAD section, decode "
                     << (missing ? "missed " : "") << "result=" << r << " media_read_offset=" << e->frame->read_offset);
      }
      return false;
    }
    pcm = jb->decode_buffer;
    pcm_len = r;
    *produced = r;
  } else {
    *consumed = in_len;
    *produced = in_len;
  }
  if (jb->resampler != nullptr) {
    int r = oxpcodecs_resampler_process(jb->resampler, reinterpret_cast<const int16_t*>(pcm), pcm_len,
                                        reinterpret_cast<int16_t*>(jb->resample_buffer), jb->resample_capacity);
    if (r < 1) return false;
    *produced = r;
  }
  // A decoder that reports audio but no consumed bytes would replay the
  // same bytes for ever: the packet counts as used up.
  if (!*partial && (*consumed <= 0 || *consumed > in_len)) *consumed = in_len;
  return true;
}

// After a chunk of the current packet is decoded: moves past what it used
// and releases the packet once it is used up.
void FinishChunk(oxpmedia_jitterbuf* jb, Element* e, int consumed, int produced) {
  e->frame->read_offset += consumed;
  if (Unread(e) > 0) {
    jb->neub -= produced;
    if (jb->neub < 0) jb->neub = 0;
  } else {
    jb->neub = 0;
    ReleaseCurrent(jb);
    ++jb->stats.packets_read;
  }
}

// Takes the next packet when none is current. False when there is none.
bool EnsureCurrent(oxpmedia_jitterbuf* jb) {
  if (jb->current != nullptr) return true;
  if (!TakeCurrent(jb)) {
    jb->neub = 0;
    return false;
  }
  jb->neub = static_cast<int32_t>(jb->pms) - static_cast<int32_t>(jb->current->skipped);
  return true;
}

// Decodes (and resamples) the next piece of audio into the output buffer;
// sets the pending bytes. -> bytes produced (0 also for a concealment that
// left its packet partly unread but still produced audio).
int ReadAndProcessNextChunk(oxpmedia_jitterbuf* jb) {
  if (!EnsureCurrent(jb)) return 0;
  jb->opb = 0;
  jb->npd = 0;
  for (;;) {
    Element* e = jb->current;
    int consumed = 0, produced = 0;
    bool partial_conceal = false;
    if (!DecodeChunk(jb, e, jb->current_missing, &consumed, &produced, &partial_conceal)) {
      ReleaseCurrent(jb);
      ++jb->stats.packets_read;
      if (!TakeCurrent(jb)) {
        jb->neub = 0;
        return 0;
      }
      continue;
    }
    jb->npd = produced;
    ++jb->decoded_at_play;
    if (partial_conceal) {
      // The concealment covered only part of what the packet stands in for;
      // the packet itself plays next, from its start.
      jb->neub = 0;
      ReleaseCurrent(jb);
      return 0;
    }
    FinishChunk(jb, e, consumed, produced);
    return produced;
  }
}

void SwapWorkBuffers(oxpmedia_jitterbuf* jb) {
  std::swap(jb->decode_buffer, jb->ahead_decode_buffer);
  std::swap(jb->resample_buffer, jb->ahead_resample_buffer);
  std::swap(jb->output_buffer, jb->ahead_output_buffer);
}

// The next chunk can be decoded ahead when it is known without a decision
// of the play-out: the rest of the current packet, the packet queued right
// after the one that plays, or, at a start (the stream's first packet, the
// first after the queue ran dry or after a restart mark), the head, which
// play-out takes once pre-buffering ends. The read still takes its packet
// when it always did, so every decision (waiting, dropping, concealing,
// cutting) stays as it was; if it takes another packet, the chunk decoded
// ahead is not played, and one that leaves the queue unplayed is let go at
// once so that its successor can be decoded ahead instead.
Element* NextChunkSource(const oxpmedia_jitterbuf* jb) {
  if (jb->ahead_ready || jb->ahead_output_buffer == nullptr) return nullptr;
  Element* e = jb->current;
  if (e != nullptr) return !jb->current_missing && Unread(e) > 0 ? e : nullptr;
  e = jb->head;
  if (e == nullptr || e->skipped != 0 || e->frame->read_offset != 0) return nullptr;
  // A late head is dropped, not played.
  if (jb->kvpd != 0 || jb->ipb != 0 || e->first != 0) return e->send > jb->lots ? e : nullptr;
  return e->send == jb->lots + jb->pkd ? e : nullptr;
}

void DecodeAhead(oxpmedia_jitterbuf* jb, Element* e) {
  SwapWorkBuffers(jb);
  int consumed = 0, produced = 0;
  bool partial = false;
  const bool ok = DecodeChunk(jb, e, false, &consumed, &produced, &partial);
  SwapWorkBuffers(jb);
  // A chunk the decoder refuses is left to the read, which moves on from it.
  if (!ok || produced <= 0) return;
  jb->ahead_ready = true;
  jb->ahead_npd = produced;
  jb->ahead_consumed = consumed;
  jb->ahead_element = e;
  jb->ahead_frame = e->frame;
  jb->ahead_send = e->send;
  jb->ahead_offset = e->frame->read_offset;
}

// The chunk to play next: the one decoded ahead when the read takes the
// packet it came from, else one decoded now.
void NextChunk(oxpmedia_jitterbuf* jb) {
  if (!jb->ahead_ready) {
    ReadAndProcessNextChunk(jb);
    return;
  }
  jb->opb = 0;
  jb->npd = 0;
  // No packet to play yet (a wait for a late one): the chunk stays for when
  // its packet is taken.
  if (!EnsureCurrent(jb)) return;
  Element* e = jb->current;
  if (e != jb->ahead_element && e->send < jb->ahead_send) {
    // The read took a packet that arrived out of order in front of the one
    // decoded ahead, which is still queued (a packet that leaves unplayed
    // lets its chunk go): the chunk waits for it, and no packet is decoded
    // twice.
    ReadAndProcessNextChunk(jb);
    return;
  }
  jb->ahead_ready = false;
  if (e != jb->ahead_element || e->frame != jb->ahead_frame || e->send != jb->ahead_send || jb->current_missing ||
      e->frame->read_offset != jb->ahead_offset) {
    ReadAndProcessNextChunk(jb);
    return;
  }
  SwapWorkBuffers(jb);
  jb->npd = jb->ahead_npd;
  FinishChunk(jb, e, jb->ahead_consumed, jb->ahead_npd);
}

int ReadRaw(oxpmedia_jitterbuf* jb, uint8_t* out, int length, uint32_t volume) {
  if (jb->current == nullptr) TakeCurrent(jb);
  int filled = 0;
  while (jb->current != nullptr && !jb->current_missing && filled < length) {
    Element* e = jb->current;
    int unread = Unread(e);
    if (unread == 0) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "read) DE-PACKETIZING: unusual state, remaining_size == 0");
      ReleaseCurrent(jb);
      jb->res = 0;
      TakeCurrent(jb);
      continue;
    }
    int need = length - filled;
    if (unread > need) {
      if (jb->raw) {
        std::memcpy(out + filled, UnreadBytes(e), static_cast<size_t>(need));
      } else {
        MixSamples(out + filled, UnreadBytes(e), need, volume, false);
      }
      e->frame->read_offset += need;
      jb->res = static_cast<uint32_t>(unread - need);
      return length;
    }
    if (jb->raw) {
      std::memcpy(out + filled, UnreadBytes(e), static_cast<size_t>(unread));
    } else {
      MixSamples(out + filled, UnreadBytes(e), unread, volume, false);
    }
    filled += unread;
    ReleaseCurrent(jb);
    jb->res = 0;
    ++jb->stats.packets_read;
    if (filled == length) return length;
    TakeCurrent(jb);
  }
  if (jb->raw && filled < length) std::memset(out + filled, 0, static_cast<size_t>(length - filled));
  return length;
}

int ReadDecoded(oxpmedia_jitterbuf* jb, uint8_t* out, int length, uint32_t volume) {
  int delivered = 0;
  if (jb->npd == 0) NextChunk(jb);
  while (jb->npd > 0 && delivered < length) {
    int avail = jb->npd - static_cast<int>(jb->opb);
    if (avail <= 0) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "read) DE-PACKETIZING: unusual state, remaining_size == 0");
      jb->npd = 0;
      jb->opb = 0;
      NextChunk(jb);
      continue;
    }
    int need = length - delivered;
    const uint8_t* src = jb->output_buffer + jb->opb;
    if (avail > need) {
      MixSamples(out + delivered, src, need, volume, jb->raw);
      jb->opb += static_cast<uint32_t>(need);
      return length;
    }
    MixSamples(out + delivered, src, avail, volume, jb->raw);
    delivered += avail;
    jb->npd = 0;
    jb->opb = 0;
    if (delivered == length) return length;
    NextChunk(jb);
  }
  return delivered;
}

void TraceCreation(const oxpmedia_jitterbuf* jb) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "BF_CREATE:"
               << " adr=" << jb->adr << " mit=" << jb->mit << " mat=" << jb->mat << " pkd=" << jb->pkd
               << " pms=" << jb->pms << " str=" << jb->str << " mis=" << jb->mis << " ejr=" << jb->ejr
               << " mjr=" << jb->mjr << " mas=" << jb->mas << " mbt=" << jb->mbt << " brw=" << jb->brw
               << " mad=" << jb->mad << " cud=" << jb->cud << " res=" << jb->res << " lse=" << jb->lse
               << " lts=" << jb->lts << " lrs=" << jb->lrs << " rit=" << jb->rit << " fwd=" << jb->fwd
               << " ipb=" << jb->ipb << " isb=" << jb->isb << " mag=" << jb->mag << " bet=" << jb->bet
               << " bes=" << jb->bes << " mits=" << jb->mits << " lots=" << jb->lots << " cots=" << jb->cots
               << " cors=" << jb->cors << " cnts=" << jb->cnts << " cnrs=" << jb->cnrs << " jit=" << jb->jit
               << " jom=" << jb->jom << " jtc=" << jb->jtc << " cbr=" << jb->cbr << " ctec=" << jb->ctec
               << " kvpd=" << jb->kvpd << " npd=" << jb->npd << " opb=" << jb->opb << " neub=" << jb->neub);
}

}  // namespace

oxpmedia_jitterbuf* oxpmedia_jitterbuf_create(uint32_t min_jitter_ms, uint32_t expected_jitter_ms, uint32_t max_size_ms,
                                              uint32_t reduction_window, uint32_t delete_on_reduction,
                                              uint32_t frame_duration_ms, uint32_t bytes_per_ms,
                                              const oxpcodecs_entry* decoder_row, void* decoder_state,
                                              oxpcodecs_resampler* resampler, bool raw) {
  auto drop_owned = [&] {
    if (decoder_state != nullptr && decoder_row != nullptr && decoder_row->destroy != nullptr) {
      decoder_row->destroy(decoder_state);
    }
    oxpcodecs_resampler_destroy(resampler);
  };
  if (frame_duration_ms == 0 || bytes_per_ms == 0 || (decoder_state != nullptr && decoder_row == nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "JB-create: refused, frame duration " << frame_duration_ms << " ms, " << bytes_per_ms
                                                   << " bytes per ms, decoder without its codec row: "
                                                   << (decoder_state != nullptr && decoder_row == nullptr));
    drop_owned();
    return nullptr;
  }
  auto* jb = new (std::nothrow) oxpmedia_jitterbuf();
  if (jb == nullptr) {
    drop_owned();
    return nullptr;
  }
  if (expected_jitter_ms < min_jitter_ms) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "JB-create: expected jitter to small, setting to minimum jitter, before: " << expected_jitter_ms
                                                                                        << " now: " << min_jitter_ms);
    expected_jitter_ms = min_jitter_ms;
  }
  uint32_t max_size = 2 * expected_jitter_ms + frame_duration_ms;
  if (max_size <= max_size_ms) {
    max_size = max_size_ms;
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "JB-create: expected jitter is bigger than half the maximum buffer size, setting to half the maximum, "
             "before: "
                 << expected_jitter_ms << " now: " << max_size_ms / 2);
    expected_jitter_ms = max_size_ms / 2;
    // The initial target (twice the clamped expected jitter) must stay
    // reachable: the target may not pass the maximum size less one frame.
    max_size = 2 * expected_jitter_ms + frame_duration_ms;
    if (max_size < max_size_ms) max_size = max_size_ms;
  }
  jb->mit = frame_duration_ms;
  jb->pkd = frame_duration_ms;
  jb->mits = frame_duration_ms;
  jb->mat = max_size;
  jb->str = bytes_per_ms;
  jb->pms = bytes_per_ms * frame_duration_ms;
  jb->mis = jb->pms;
  jb->mas = max_size * bytes_per_ms;
  jb->mbt = jb->mas + jb->pms;
  jb->ejr = 2 * expected_jitter_ms;
  jb->mjr = 2 * min_jitter_ms;
  jb->rit = 8191ull * frame_duration_ms;
  jb->mag = 10ull * frame_duration_ms;
  jb->brw = reduction_window;
  jb->adr = delete_on_reduction;
  jb->raw = raw;
  {
    std::lock_guard<std::mutex> guard(jb->lock);
    ResetLocked(jb, NowMs());
  }
  jb->mad = static_cast<int32_t>(max_size / frame_duration_ms + 15);
  for (int32_t i = 0; i < jb->mad + 20; ++i) {
    auto* e = static_cast<Element*>(std::malloc(sizeof(Element)));
    if (e == nullptr) break;
    e->next = jb->free_list;
    jb->free_list = e;
    ++jb->pool_size;
  }
  jb->row = decoder_row;
  jb->decoder = decoder_state;
  if (decoder_state != nullptr) {
    const uint16_t family = oxpcodecs_codec_id_family(decoder_row->codec_id);
    jb->stateful = family == OXPCODECS_FAMILY_SPEEX || family == OXPCODECS_FAMILY_OPUS;
  }
  jb->resampler = resampler;
  // One packet's audio: at the internal rate after the resampler, at the
  // network rate out of the decoder.
  const int packet_bytes = static_cast<int>(jb->pms);
  const int decoded_bytes =
      resampler != nullptr ? oxpcodecs_resampler_input_for(resampler, packet_bytes) + 2 : packet_bytes;
  jb->decode_capacity = decoded_bytes > kWorkBufferBytes ? decoded_bytes : kWorkBufferBytes;
  const int resampled_bytes = oxpcodecs_resampler_output_bound(resampler, decoded_bytes);
  jb->resample_capacity = resampled_bytes > kWorkBufferBytes ? resampled_bytes : kWorkBufferBytes;
  const auto decode_size = static_cast<size_t>(jb->decode_capacity);
  const auto resample_size = static_cast<size_t>(jb->resample_capacity);
  if (decoder_state != nullptr) {
    jb->decode_buffer = static_cast<uint8_t*>(std::calloc(1, decode_size));
    jb->output_buffer = jb->decode_buffer;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "jb-create: using decoder (post-buffer processing), allocating intermediate buffer");
  }
  if (resampler != nullptr) {
    jb->resample_buffer = static_cast<uint8_t*>(std::calloc(1, resample_size));
    jb->output_buffer = jb->resample_buffer;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "jb-create: using resampler (post-buffer processing), allocating intermediate buffer");
  }
  if (decoder_state != nullptr) jb->ahead_decode_buffer = static_cast<uint8_t*>(std::calloc(1, decode_size));
  if (resampler != nullptr) jb->ahead_resample_buffer = static_cast<uint8_t*>(std::calloc(1, resample_size));
  jb->ahead_output_buffer = resampler != nullptr ? jb->ahead_resample_buffer : jb->ahead_decode_buffer;
  if ((decoder_state != nullptr && (jb->decode_buffer == nullptr || jb->ahead_decode_buffer == nullptr)) ||
      (resampler != nullptr && (jb->resample_buffer == nullptr || jb->ahead_resample_buffer == nullptr))) {
    oxpmedia_jitterbuf_destroy(jb);
    return nullptr;
  }
  if (FCTraceEnabled(FC_TRACE_PROTOCOL)) TraceCreation(jb);
  return jb;
}

void oxpmedia_jitterbuf_destroy(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return;
  ReleaseCurrent(jb);
  while (jb->head != nullptr) FreeElement(jb, Dequeue(jb));
  FlushCatchUp(jb);
  while (jb->free_list != nullptr) {
    Element* e = jb->free_list;
    jb->free_list = e->next;
    std::free(e);
  }
  if (jb->decoder != nullptr && jb->row != nullptr && jb->row->destroy != nullptr) jb->row->destroy(jb->decoder);
  oxpcodecs_resampler_destroy(jb->resampler);
  std::free(jb->decode_buffer);
  std::free(jb->resample_buffer);
  std::free(jb->ahead_decode_buffer);
  std::free(jb->ahead_resample_buffer);
  delete jb;
}

void oxpmedia_jitterbuf_reset(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return;
  std::lock_guard<std::mutex> guard(jb->lock);
  ResetLocked(jb, NowMs());
}

int oxpmedia_jitterbuf_write(oxpmedia_jitterbuf* jb, oxpmedia_frame* frame, uint16_t frame_counter) {
  if (frame == nullptr) return OXPMEDIA_JB_ERR_NO_FRAME;
  if (jb == nullptr) {
    oxpmedia_frame_release(frame);
    return OXPMEDIA_JB_ERR_NO_FRAME;
  }
  std::lock_guard<std::mutex> guard(jb->lock);
  int64_t payload = static_cast<int64_t>(frame->data_end) - static_cast<int64_t>(frame->data_start);
  if (payload <= 0) {
    // An empty frame marks a restart of the talker's stream.
    jb->isb = 1;
    oxpmedia_frame_release(frame);
    return 0;
  }
  Element* e = TakeElement(jb);
  if (e == nullptr) {
    oxpmedia_frame_release(frame);
    ++jb->stats.packets_dropped;
    FC_TRACE(FC_TRACE_LIFE, kCategory, "jb-write: ERROR: ran out of buffer elements");
    return OXPMEDIA_JB_ERR_NO_ELEMENT;
  }
  ++jb->stats.packets_written;
  uint64_t now = NowMs();
  int64_t rx_diff = static_cast<int64_t>(now - jb->lrs);
  jb->lrs = now;
  int32_t d = static_cast<int32_t>(frame_counter) - static_cast<int32_t>(jb->lse);
  frame->read_offset = 0;

  // Send stamps are reconstructed in 64 bits from the counter steps and never
  // wrap; only a stamp before the stream's start is impossible.
  const int64_t pkd = jb->pkd;
  const bool near = rx_diff < static_cast<int64_t>(jb->rit);
  int64_t send;
  if (d >= 0 && d <= 4094) {
    if (rx_diff > static_cast<int64_t>(jb->rit)) {
      d += 65536;
      jb->fwd = 1;
    }
    jb->lse = frame_counter;
    jb->lts += static_cast<uint64_t>(d * pkd);
    send = static_cast<int64_t>(jb->lts);
  } else if (d > 61440 && near && jb->fwd != 0) {
    // A late packet from before the counter wrapped.
    send = static_cast<int64_t>(jb->lts) - (65536 - d) * pkd;
  } else if (d > 0) {
    jb->lse = frame_counter;
    jb->lts += static_cast<uint64_t>(d * pkd);
    send = static_cast<int64_t>(jb->lts);
  } else if (d >= -4094 && near) {
    // Late or reordered: behind the send clock, which stays where it is.
    // Also before the counter first wrapped: a packet swapped with its
    // neighbour must not move the send clock a whole counter cycle ahead.
    send = static_cast<int64_t>(jb->lts) + d * pkd;
  } else {
    jb->lse = frame_counter;
    jb->lts += static_cast<uint64_t>((d + 65536) * pkd);
    jb->fwd = 1;
    send = static_cast<int64_t>(jb->lts);
  }
  if (send < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "JB: error detected -->"
                 << " latest_tx_stamp=" << jb->lts << ", rx_diff" << rx_diff << ", seq=" << frame_counter
                 << ", latest_sequence=" << jb->lse << ", seq_diff=" << d << ", rx_interval_threshold=" << jb->rit
                 << ", is_first_wrap_done=" << jb->fwd);
    send = 0;
  }

  e->send = static_cast<uint64_t>(send);
  e->arrival = now;
  e->frame = frame;
  e->energy =
      frame->data_start >= 2
          ? static_cast<uint16_t>((frame->buffer[frame->data_start - 2] << 8) | frame->buffer[frame->data_start - 1])
          : 0;
  e->first = jb->isb;
  jb->isb = 0;

  if (rx_diff > static_cast<int64_t>(jb->mag)) {
    UpdateJitter(jb, e->send, now, true);
    jb->bet = jb->ejr;
    ClearWindow(jb);
  } else {
    UpdateJitter(jb, e->send, now, false);
    uint32_t J = jb->jit;
    uint32_t T = jb->bet;
    if (J > T - T / 4) {
      ClearWindow(jb);
      if (J > T) {
        uint32_t grow = J - T;
        if (grow > jb->mits) grow = jb->mits;
        jb->bet = T + grow;
        LimitTarget(jb);
      }
    } else {
      if (J > jb->jom) jb->jom = J;
      ++jb->jtc;
      if (jb->jtc >= jb->brw) {
        jb->bet = jb->jom > jb->mjr ? jb->jom : jb->mjr;
        jb->jtc = 0;
        jb->jom = 0;
        LimitTarget(jb);
        if (jb->adr != 0) jb->cbr = 1;
      }
    }
  }
  jb->bes = jb->bet * jb->str;

  // check_and_handle_buffer_overflow
  if (jb->cud > jb->mad) {
    if (jb->head == nullptr) {
      FC_TRACE(FC_TRACE_LIFE, kCategory, "check_and_handle_buffer_overflow() overflow detected though buffer is empty");
    } else {
      DropHead(jb);
    }
  }

  // Insert by send stamp; equal stamps all stay, in arrival order.
  // A stamp at or below the head's goes in front (at stays null).
  Element* at = jb->tail;
  if (at != nullptr && e->send <= at->send) {
    ++jb->stats.packets_disordered;
    if (e->send <= jb->head->send) {
      at = nullptr;
    } else {
      at = at->prev;
      while (at->send > e->send) at = at->prev;  // the head's stamp is below e's
    }
  }
  PListLinks::InsertAfter(jb->head, jb->tail, at, e);
  ++jb->cud;

  if (FCTraceEnabled(FC_TRACE_PROTOCOL) && now >= jb->next_stats_time) {
    jb->next_stats_time = now + 10000;
    oxpmedia_jitterbuf_stats s = jb->stats;
    ZeroStats(&jb->stats);
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "JB -->"
                 << " wr=" << s.packets_written << " rd=" << s.packets_read << " d1=" << s.packets_dropped
                 << " d2=" << s.packets_disordered << " d3=" << s.drops_on_too_late << " d4=" << s.drops_on_exceed
                 << " d5=" << s.drops_on_reduction << " op=" << s.out_of_packets << " sp=" << s.ret_silence_prebuf
                 << " sg=" << s.ret_silence_gap << " ja=" << s.jitter_accum << " jc=" << s.jitter_val_cnt
                 << " jm=" << s.jitter_max << " ac=" << s.buffered_accum << " cn=" << s.buffered_count
                 << " mi=" << s.buffered_min << " mx=" << s.buffered_max);
  }
  return static_cast<int>(payload);
}

int oxpmedia_jitterbuf_read(oxpmedia_jitterbuf* jb, int16_t* output, int length, uint32_t volume) {
  if (jb == nullptr || output == nullptr || length < 1) return 0;
  std::lock_guard<std::mutex> guard(jb->lock);
  CountRead(jb);
  auto* out = reinterpret_cast<uint8_t*>(output);
  if (jb->decoder == nullptr && jb->resampler == nullptr) return ReadRaw(jb, out, length, volume);
  return ReadDecoded(jb, out, length, volume);
}

int oxpmedia_jitterbuf_peek_energy(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return -1;
  std::lock_guard<std::mutex> guard(jb->lock);
  if (jb->current != nullptr) return jb->current->energy;
  if (jb->head != nullptr && jb->head->send <= jb->lots) DiscardLatePackets(jb);
  if (jb->head == nullptr) {
    jb->ipb = 1;
    return -1;
  }
  return jb->head->energy;
}

int oxpmedia_jitterbuf_skip_packet(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return 0;
  std::lock_guard<std::mutex> guard(jb->lock);
  jb->npd = 0;
  jb->res = 0;
  jb->opb = 0;
  jb->neub = 0;
  // A chunk decoded ahead from the packet skipped (or from the rest of the
  // one in play) goes with it; one of a later packet still plays.
  if (jb->current == nullptr && !TakeCurrent(jb)) return 0;
  Element* e = jb->current;
  if (jb->current_missing) {
    ReleaseCurrent(jb);
  } else {
    jb->current = nullptr;
    RetireUnplayed(jb, e);
  }
  ++jb->stats.packets_read;
  return 1;
}

int oxpmedia_jitterbuf_ahead_need(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return -1;
  std::lock_guard<std::mutex> guard(jb->lock);
  // A decoder behind the stream is the most urgent: the next decode waits for it.
  if (jb->catchup_head != nullptr && !jb->ahead_ready) return 0;
  if (NextChunkSource(jb) == nullptr) return -1;
  // A start waits out pre-buffering: less urgent than a chunk that plays.
  if (jb->current == nullptr && (jb->kvpd != 0 || jb->ipb != 0)) return static_cast<int>(jb->pms);
  return jb->npd - static_cast<int32_t>(jb->opb);
}

bool oxpmedia_jitterbuf_decode_ahead(oxpmedia_jitterbuf* jb) {
  if (jb == nullptr) return false;
  std::lock_guard<std::mutex> guard(jb->lock);
  bool caught_up = false;
  // (A chunk decoded ahead and still to play comes before every packet
  // dropped since: the read decodes those after it.)
  if (jb->catchup_head != nullptr && !jb->ahead_ready && jb->ahead_decode_buffer != nullptr) {
    SwapWorkBuffers(jb);
    CatchUp(jb);
    SwapWorkBuffers(jb);
    caught_up = true;
  }
  Element* e = NextChunkSource(jb);
  if (e == nullptr) return caught_up;
  DecodeAhead(jb, e);
  if (jb->ahead_ready) ++jb->decoded_ahead;
  return jb->ahead_ready || caught_up;
}

int oxpmedia_jitterbuf_most_urgent(oxpmedia_jitterbuf* const* buffers, int count) {
  int urgent = -1, least = 0;
  for (int j = 0; j < count; ++j) {
    const int need = oxpmedia_jitterbuf_ahead_need(buffers[j]);
    if (need >= 0 && (urgent < 0 || need < least)) {
      urgent = j;
      least = need;
    }
  }
  return urgent;
}

int oxpmedia_jitterbuf_get_stats(oxpmedia_jitterbuf* jb, oxpmedia_jitterbuf_stats* stats, bool reset) {
  if (jb == nullptr || stats == nullptr) return -1;
  std::lock_guard<std::mutex> guard(jb->lock);
  *stats = jb->stats;
  if (reset) ZeroStats(&jb->stats);
  return 0;
}

void oxpmedia_jitterbuf_get_state(oxpmedia_jitterbuf* jb, oxpmedia_jitterbuf_state* state) {
  std::lock_guard<std::mutex> guard(jb->lock);
  state->target_ms = jb->bet;
  state->max_size_ms = jb->mat;
  state->expected_x2_ms = jb->ejr;
  state->depth = jb->cud;
  state->max_depth = jb->mad;
  state->pool_size = jb->pool_size;
  state->pool_drops = jb->pool_drops;
  state->decoded_ahead = jb->decoded_ahead;
  state->decoded_at_play = jb->decoded_at_play;
  state->caught_up = jb->caught_up;
  state->catchup_lost = jb->catchup_lost;
  state->prebuffering = jb->ipb;
  int64_t b = BufferedBytes(jb);
  state->buffered_bytes = b > 0 ? static_cast<uint32_t>(b) : 0;
}
