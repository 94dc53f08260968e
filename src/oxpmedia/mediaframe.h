// What the jitter buffer needs of a received media frame: its bytes, the
// payload bounds, a read position, and a way to hand it back. The protocol
// layer's frame (a pooled 3096-byte buffer) fills this view; tests use their
// own frames.
#pragma once

#include <cstdint>

struct oxpmedia_frame {
  uint8_t* buffer;
  uint32_t data_start;  // first codec byte; the media header ends with the 2 energy bytes just before it
  int32_t data_end;     // behind the last codec byte
  int32_t read_offset;  // bytes of the payload already consumed
  // Gives the frame back to its owner; called once, by whoever holds it last.
  void (*release)(oxpmedia_frame* frame);
  void* owner;
};

inline void oxpmedia_frame_release(oxpmedia_frame* frame) {
  if (frame != nullptr && frame->release != nullptr) frame->release(frame);
}
