// Holds a media processor's decoder thread where it wakes, until opened:
// a decoder thread that falls behind, or one busy while its call ends.
// Thread rules: Gate runs on the decoder thread, the rest on the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace oxpmedia_test {

struct DecoderLatch {
  // For oxpmedia_set_decoder_gate, with the latch as its context.
  static void Gate(void* context) {
    auto* latch = static_cast<DecoderLatch*>(context);
    std::unique_lock<std::mutex> lock(latch->m_lock);
    latch->m_entered = true;
    latch->m_changed.notify_all();
    latch->m_changed.wait(lock, [latch] { return latch->m_open; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  // True once the decoder thread is held (bounded: a test never hangs).
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_entered; });
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_open = false;
};

}  // namespace oxpmedia_test
