/*
 * Hands out reference-counted frames through two levels of pools and implements the lists that
 * hold them. Creation cuts the static region into frames for the global pool. A request is served
 * from the calling thread's pool, which refills in batches from the global one, and that turns to
 * the heap when it runs dry. The last release puts a frame into the releasing thread's pool, which
 * spills a batch back when too full. Pools are ordinary frame lists, so a frame must be off its
 * queue before its last release.
 */
#include "oxp/oxp_frame.h"

#include <pthread.h>

#include <boost/assert.hpp>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/plistlinks.h"
#include "twfc/fcassert.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kFrameCategory = "Collections";

struct PoolEntry {
  pthread_t thread;
  oxp_frame_list pool;
  PoolEntry* next;
};

// Pools are only ever added, at the head, and never removed, so readers walk
// the registry without a lock; the head is atomic because two threads may
// register their first pools at the same moment.
std::atomic<PoolEntry*> g_registry{nullptr};
thread_local PoolEntry* t_ownPool = nullptr;

std::mutex g_globalMutex;
oxp_frame_list g_global;
std::once_flag g_created;
std::atomic<uint32_t> g_created_count{0};
std::atomic<uint32_t> g_heap_count{0};

alignas(64) uint8_t g_region[OXP_STATIC_REGION];

constexpr size_t RoundUp(size_t n) { return (n + 15) & ~size_t{15}; }
// One static frame: descriptor, then buffer. With 64-bit pointers the descriptor typically takes
// 88 bytes, rounded to 96, and the buffer's 3096 become 3104, so a slot is 3200 bytes and the
// 0x200000-byte region yields 655 frames.
constexpr size_t kSlot = RoundUp(sizeof(oxp_frame)) + RoundUp(OXP_FRAME_CAPACITY);

void ResetForFirstUse(oxp_frame* frame, uint8_t* buffer, uint8_t fromHeap) {
  frame->buffer = buffer;
  std::memset(frame->buffer, 0, OXP_FRAME_CAPACITY);
  frame->callno = 0;
  frame->capacity = OXP_FRAME_CAPACITY;
  frame->length = 0;
  frame->data_end = 0;
  frame->data_start = 0;
  frame->read_offset = 0;
  frame->access_count.store(0);
  frame->retransmissions_left = 0;
  frame->retransmit_interval_ms = 0;
  frame->retransmit_due_ms = 0;
  frame->encrypted = 0;
  frame->from_heap = fromHeap;
  frame->frame_type = 0;
  frame->subclass = 0;
  frame->timestamp = 0;
  frame->oseqno = 0;
  frame->iseqno = 0;
  frame->peer_key_lo = 0;
  frame->peer_key_hi = 0;
  frame->prev = nullptr;
  frame->next = nullptr;
}

// Requires the global mutex.
oxp_frame* TakeFromGlobal() {
  if (g_global.count == 0) {
    // An empty global pool grows by one heap frame per call: with 4 frames left, a batch of 15
    // uses those 4 and creates 11, which then circulate like the static ones.
    auto* frame = new oxp_frame;
    ResetForFirstUse(frame, new uint8_t[OXP_FRAME_CAPACITY], 1);
    g_created_count.fetch_add(1);
    g_heap_count.fetch_add(1);
    oxp_frame_list_append(&g_global, frame);
  }
  ++g_global.handed_out;
  return oxp_frame_list_take(&g_global, 0);
}

PoolEntry* ThreadPool() {
  if (t_ownPool != nullptr) return t_ownPool;
  const pthread_t self = pthread_self();
  for (PoolEntry* e = g_registry.load(std::memory_order_acquire); e != nullptr; e = e->next) {
    // A pthread id can be reused once its thread has ended, so a new thread may find an earlier
    // one's entry here and take over its pool with the frames left in it.
    if (pthread_equal(e->thread, self)) return t_ownPool = e;
  }
  FC_TRACE(FC_TRACE_LIFE, kFrameCategory, "creating a new frame pool for thread " << FCThreadId32());
  auto* entry = new PoolEntry;
  entry->thread = self;
  oxp_frame_list_init(&entry->pool);
  entry->next = g_registry.load(std::memory_order_relaxed);
  // A failed exchange writes the current head into entry->next, so the empty body simply retries
  // with a fresh link. Release order pairs with the walkers' acquire loads: whoever sees the entry
  // also sees its fields filled in.
  while (!g_registry.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return t_ownPool = entry;
}

}  // namespace

void oxp_frame_manager_create() {
  std::call_once(g_created, [] {
    FC_TRACE(FC_TRACE_LIFE, kFrameCategory, "oxp_frame_manager_create() THREAD SAFE buffer pool");
    oxp_frame_list* pool = new_oxp_frame_pool_using_mem_pool(g_region, sizeof(g_region));
    std::lock_guard<std::mutex> lock(g_globalMutex);
    oxp_frame_list_init(&g_global);
    while (oxp_frame* f = oxp_frame_list_take(pool, 0)) oxp_frame_list_append(&g_global, f);
    // The list is empty by now, so this frees just its header. oxp_frame_list_destroy is no
    // substitute for the loop above: unissued frames have access count 0 and would trip the check
    // for a second release.
    delete pool;
    FC_TRACE(FC_TRACE_LIFE, kFrameCategory, "oxp_frame_manager_create() done");
  });
}

oxp_frame_list* new_oxp_frame_pool_using_mem_pool(void* region, size_t size) {
  oxp_frame_list* list = oxp_frame_list_create();
  auto* base = static_cast<uint8_t*>(region);
  // Bytes left over at the end stay unused, and a region smaller than one slot gives an empty
  // list. The region must be aligned for oxp_frame and outlive the frames inside it.
  const size_t n = size / kSlot;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* slot = base + i * kSlot;
    auto* frame = new (slot) oxp_frame;
    ResetForFirstUse(frame, slot + RoundUp(sizeof(oxp_frame)), 0);
    oxp_frame_list_append(list, frame);
  }
  g_created_count.fetch_add(static_cast<uint32_t>(n));
  FC_TRACE(FC_TRACE_LIFE, kFrameCategory,
           "new_oxp_frame_pool_using_mem_pool() allocated " << n << " from " << size << " bytes");
  return list;
}

oxp_frame* new_oxp_frame(int /*tag*/) {
  oxp_frame_manager_create();
  PoolEntry* own = ThreadPool();
  if (own->pool.count == 0) {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    for (int i = 0; i < OXP_POOL_BATCH; ++i) oxp_frame_list_append(&own->pool, TakeFromGlobal());
  }
  oxp_frame* frame = oxp_frame_list_take(&own->pool, 0);
  const uint32_t count = frame->access_count.load();
  if (count != 0) {
    FC_TRACE(FC_TRACE_ERROR, kFrameCategory,
             "new_oxp_frame() New frame from pool has access count != 0 !!, access_count=" << count);
    BOOST_ASSERT_MSG(false, "new frame from pool has access count != 0");
  }
  frame->access_count.store(1);
  return frame;
}

void destroy_oxp_frame(oxp_frame* frame, int /*tag*/) {
  // Read separately before the decrement so that the two values can be compared: a difference
  // shows that another thread changed the count in between.
  uint32_t before = frame->access_count.load();
  const uint32_t seen = frame->access_count.fetch_sub(1);
  if (seen == 0) {
    frame->access_count.store(0);
    FC_TRACE(FC_TRACE_ERROR, kFrameCategory,
             "destroy_oxp_frame() Trying to destroy a frame that has already been destroyed");
    BOOST_ASSERT_MSG(false, "frame destroyed twice");
  }
  if (seen != before) {
    FC_TRACE(FC_TRACE_ERROR, kFrameCategory,
             "At least one other thread is manipulating this frame while it's being destroyed (multi-thread "
             "access to frame is unsupported).");
    BOOST_ASSERT_MSG(false, "frame changed by another thread while being destroyed");
  }
  if (seen > 1) return;
  // Buffer bytes, callno, encrypted and the header copies keep their old values, so whoever takes
  // the frame next must set those it relies on.
  frame->length = 0;
  frame->data_end = 0;
  frame->data_start = 0;
  frame->read_offset = 0;
  frame->prev = nullptr;
  frame->next = nullptr;
  PoolEntry* own = ThreadPool();
  // Tested before the frame is added: at 35 the pool grows to 36 without a transfer, at 36 it
  // gives 15 away and ends with 22.
  if (own->pool.count > OXP_POOL_SPILL_ABOVE) {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    for (int i = 0; i < OXP_POOL_BATCH; ++i) {
      oxp_frame_list_append(&g_global, oxp_frame_list_take(&own->pool, 0));
      --g_global.handed_out;
    }
  }
  oxp_frame_list_append(&own->pool, frame);
}

void oxp_frame_increase_access_count(oxp_frame* frame, int /*tag*/) {
  const uint32_t after = frame->access_count.fetch_add(1) + 1;
  if (after <= 1) {
    FC_TRACE(FC_TRACE_ERROR, kFrameCategory,
             "oxp_frame_increase_access_count() frame has access count (after increment) <= 1 !!, access_count="
                 << after << " (after increment)");
    BOOST_ASSERT_MSG(false, "access count raised on a frame that was not held");
  }
}

// --- frame lists -------------------------------------------------------------

void oxp_frame_list_init(oxp_frame_list* list) {
  list->count = 0;
  list->first = nullptr;
  list->last = nullptr;
  list->cursor = nullptr;
  list->cursor_index = OXP_NO_CURSOR;
  list->handed_out = 0;
}

oxp_frame_list* oxp_frame_list_create() {
  auto* list = new oxp_frame_list;
  oxp_frame_list_init(list);
  return list;
}

// Drops one hold per frame, so a frame with another holder survives outside the list; the others
// land in the calling thread's pool.
void oxp_frame_list_destroy(oxp_frame_list* list) {
  if (list == nullptr) return;
  while (oxp_frame* f = oxp_frame_list_take(list, 0)) destroy_oxp_frame(f, 0);
  delete list;
}

uint32_t oxp_frame_list_append(oxp_frame_list* list, oxp_frame* frame) {
  const uint32_t before = list->count;
  PListLinks::Append(list->first, list->last, frame);
  list->count = before + 1;
  list->cursor = frame;
  list->cursor_index = static_cast<int32_t>(before);
  return before;
}

oxp_frame* oxp_frame_list_get(oxp_frame_list* list, uint32_t index) {
  if (index >= list->count) return nullptr;
  oxp_frame* f;
  if (index == list->count - 1) return list->last;
  f = list->first;
  for (uint32_t i = 0; i < index; ++i) f = f->next;
  return f;
}

void oxp_frame_list_unlink(oxp_frame_list* list, oxp_frame* frame) {
  // The cursor is corrected before the links change, because this needs the frame's prev and next.
  // In A, B, C with the cursor on B (index 1), unlinking B puts it on A (index 0) and the next
  // step gives C; unlinking A instead leaves it on B, now index 0.
  if (list->cursor != nullptr) {
    if (list->cursor == frame) {
      list->cursor = frame->prev;
      list->cursor_index -= 1;  // -1: before the first frame, next gives the first
    } else if (frame == list->first) {
      list->cursor_index -= 1;  // the queues' usual case: taking the oldest frame
    } else {
      // A frame ahead of the cursor changes its index (rare: walks unlink
      // the frame they are on).
      for (oxp_frame* f = frame->next; f != nullptr; f = f->next) {
        if (f == list->cursor) {
          list->cursor_index -= 1;
          break;
        }
      }
    }
  }
  PListLinks::Unlink(list->first, list->last, frame);
  list->count -= 1;
  if (list->count == 0) {
    list->cursor = nullptr;
    // A walk that unlinks the sole remaining frame leaves -1, which is kept as "before the first
    // frame".
    list->cursor_index = list->cursor_index == -1 ? -1 : OXP_NO_CURSOR;
  }
}

oxp_frame* oxp_frame_list_take(oxp_frame_list* list, uint32_t index) {
  oxp_frame* f = oxp_frame_list_get(list, index);
  if (f != nullptr) oxp_frame_list_unlink(list, f);
  return f;
}

oxp_frame* oxp_frame_list_first(oxp_frame_list* list) {
  list->cursor = list->first;
  list->cursor_index = list->first != nullptr ? 0 : OXP_NO_CURSOR;
  return list->first;
}

oxp_frame* oxp_frame_list_next(oxp_frame_list* list) {
  oxp_frame* f;
  if (list->cursor != nullptr) {
    f = list->cursor->next;
  } else if (list->cursor_index == -1) {
    f = list->first;
  } else {
    return nullptr;
  }
  if (f == nullptr) return nullptr;
  list->cursor = f;
  list->cursor_index += 1;
  return f;
}

// --- diagnosis -----------------------------------------------------------------

oxp_frame_stats oxp_frame_manager_stats() {
  oxp_frame_stats stats{};
  stats.created = g_created_count.load();
  stats.from_heap = g_heap_count.load();
  {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    stats.pooled = g_global.count;
  }
  for (PoolEntry* e = g_registry.load(std::memory_order_acquire); e != nullptr; e = e->next) {
    // If 655 frames exist and one thread has taken a single frame, the global pool holds 640 and
    // the thread's pool 14: pooled is 654, and the difference from created is the frame in use.
    stats.pooled += e->pool.count;
    ++stats.thread_pools;
  }
  return stats;
}

uint32_t oxp_frame_thread_pool_count() { return ThreadPool()->pool.count; }
