// Whole frames encoded on a thread of their own. An Opus or Speex frame
// costs about two blocks' worth of the core to encode; done on the scheduler
// thread, the block that completes the frame would overrun its cycle. Here
// the scheduler thread hands the frame over (a copy of its PCM and an empty
// oxp_frame for the packet) and collects the packet some blocks later,
// while the encoder thread runs in the time the scheduler thread waits on
// the PCM devices. One frame is in flight at a time: the owner collects
// before it hands over the next.
// Thread rules: submit, busy and collect belong to one thread (the
// scheduler's). The hand-over takes no lock and allocates nothing: two
// semaphores and an atomic state. Collect waits only for a frame the encoder
// thread has not finished yet (counted as a wait).
#pragma once

#include <cstdint>

struct oxpcodecs_entry;
struct oxp_frame;
struct oxpmedia_encoder_thread;

// Encodes with `row`'s encode function on `encoder`, which the thread uses
// until it is destroyed. Frames of at most `max_pcm_bytes`. None on failure.
oxpmedia_encoder_thread* oxpmedia_encoder_thread_create(const oxpcodecs_entry* row, void* encoder,
                                                        uint32_t max_pcm_bytes);
// Ends the thread; a frame still in flight is finished and released.
void oxpmedia_encoder_thread_destroy(oxpmedia_encoder_thread* t);

// A frame has been handed over and not yet collected.
bool oxpmedia_encoder_thread_busy(const oxpmedia_encoder_thread* t);
// Hands over a frame of PCM (copied) and the oxp_frame whose data area
// (from the media data start) receives the packet. 0, or -1 when busy or
// the frame is too long (the caller keeps `out`).
int oxpmedia_encoder_thread_submit(oxpmedia_encoder_thread* t, const int16_t* pcm, uint32_t bytes, oxp_frame* out);
// Takes the handed-over oxp_frame back with the encoder's result (packet
// bytes, or its negative error) and whether the codec's discontinuous
// transmission found nothing to send. Null when nothing was handed over.
oxp_frame* oxpmedia_encoder_thread_collect(oxpmedia_encoder_thread* t, int* encoded_bytes, bool* dtx_silent);

// Collections that had to wait for the encoder thread (any thread may ask).
uint32_t oxpmedia_encoder_thread_waits(const oxpmedia_encoder_thread* t);
