// Frames of the OXP engine: every datagram received or to be sent, and every
// audio block the media path hands between its stages, lives in one fixed
// 3096-byte frame taken from a pool, so the voice path allocates nothing in
// steady state. Each thread that uses frames has its own pool and trades
// batches of 15 frames with the global pool; a frame is reference counted
// and goes back to the pool of the thread that releases it last. The frame
// descriptor doubles as the node of the frame lists every queue uses.
//
// Thread rules: a thread takes and releases frames without a lock; only the
// batch transfers take the global pool mutex. A frame is manipulated by one
// thread at a time (the release path stops the program when it sees a
// concurrent change). A frame list has no lock: it belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum {
  OXP_FRAME_CAPACITY = 3096,
  OXP_FULL_HEADER_SIZE = 14,
  OXP_MINI_OFFSET = 3,           // a mini frame starts here in the buffer
  OXP_MINI_DATA_START = 20,      // first payload byte of a received mini frame
  OXP_POOL_BATCH = 15,           // frames moved per transfer with the global pool
  OXP_POOL_SPILL_ABOVE = 35,     // a thread pool above this many frames spills a batch
  OXP_STATIC_REGION = 0x200000,  // bytes carved into frames at start-up
  OXP_NO_CURSOR = 0x7FFFFFFF,    // cursor index of a list without a cursor
};

struct oxp_frame {
  uint8_t* buffer;
  uint32_t callno;  // local call number of the call the frame belongs to
  int32_t capacity;
  uint32_t length;  // bytes in use from offset 0 (a mini frame includes its 3 leading bytes)
  int32_t data_end;
  uint32_t data_start;
  int32_t read_offset;
  std::atomic<uint32_t> access_count;
  uint32_t retransmissions_left;
  uint32_t retransmit_interval_ms;
  uint32_t retransmit_due_ms;
  uint8_t encrypted;
  uint8_t from_heap;
  uint8_t frame_type;  // header copies taken when the frame is queued for sending
  uint8_t subclass;
  uint32_t timestamp;  // header bytes 6-9 as stored (network order)
  uint8_t oseqno;
  uint8_t iseqno;
  uint32_t peer_key_lo;  // mini frames: port << 16 | call number
  uint32_t peer_key_hi;  // mini frames: sender address
  oxp_frame* prev;
  oxp_frame* next;
};

struct oxp_frame_list {
  uint32_t count;
  oxp_frame* first;
  oxp_frame* last;
  oxp_frame* cursor;
  int32_t cursor_index;  // OXP_NO_CURSOR without a cursor
  uint32_t handed_out;   // global pool only: frames taken from it and not returned
};

// Builds the global pool from the static region. Idempotent: the receiver
// calls it whenever it is created.
void oxp_frame_manager_create();

// Cuts a region into frames (descriptor and buffer each) and returns them as
// a new list; the frames are not from the heap.
oxp_frame_list* new_oxp_frame_pool_using_mem_pool(void* region, size_t size);

// A frame with access count 1 and length 0 from the calling thread's pool.
// The tag names the call site, for diagnosis only.
oxp_frame* new_oxp_frame(int tag);
// Releases one hold; the last release returns the frame to the calling
// thread's pool. Releasing an unheld frame stops the program.
void destroy_oxp_frame(oxp_frame* frame, int tag);
// Adds a holder; a frame that was not held stops the program.
void oxp_frame_increase_access_count(oxp_frame* frame, int tag);

// Frame lists. Index 0 is the oldest frame.
oxp_frame_list* oxp_frame_list_create();
// Releases every frame still listed, then frees the list.
void oxp_frame_list_destroy(oxp_frame_list* list);
void oxp_frame_list_init(oxp_frame_list* list);
// Appends last and moves the cursor onto it; returns the count before.
uint32_t oxp_frame_list_append(oxp_frame_list* list, oxp_frame* frame);
// The frame at an index without unlinking it, or null.
oxp_frame* oxp_frame_list_get(oxp_frame_list* list, uint32_t index);
// Unlinks a frame that is in the list.
void oxp_frame_list_unlink(oxp_frame_list* list, oxp_frame* frame);
// Unlinks and returns the frame at an index; null when index >= count.
oxp_frame* oxp_frame_list_take(oxp_frame_list* list, uint32_t index);
// Iteration with the cursor: first puts it on the oldest frame, next moves
// it on (null after the last). Unlinking the cursor's frame moves the cursor
// back one, so a walk that unlinks the frame it is on goes on correctly.
oxp_frame* oxp_frame_list_first(oxp_frame_list* list);
oxp_frame* oxp_frame_list_next(oxp_frame_list* list);

// Counts for diagnosis and tests: frames created in all (static and heap),
// of which from the heap, and frames now sitting in any pool (the thread
// pools are read without their owners' cooperation: call only while no
// other thread takes or releases frames).
struct oxp_frame_stats {
  uint32_t created;
  uint32_t from_heap;
  uint32_t pooled;
  uint32_t thread_pools;
};
oxp_frame_stats oxp_frame_manager_stats();
// The number of frames in the calling thread's pool (registering one for it).
uint32_t oxp_frame_thread_pool_count();
