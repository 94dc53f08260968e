// A fixed ring of SIZE+1 slots that holds at most SIZE entries. It has no
// lock of its own: its owner guards it (the scheduler's registration ring,
// the event queues) or uses it from one thread only (the garbage rings).
// SIZE must be one less than a power of two, so indexes wrap by masking.
#pragma once

#include <cassert>
#include <cstddef>

template <class T, size_t SIZE>
class FCFifoImpl {
  static_assert(SIZE > 0 && (SIZE & (SIZE + 1)) == 0, "SIZE must be 2^n - 1");

 public:
  // Stores the entry at the tail. Guarantees: false (nothing stored) when
  // the ring already holds SIZE entries.
  bool push(const T& value) {
    const size_t next = (m_write + 1) & SIZE;
    if (next == m_read) return false;
    m_slots[m_write] = value;
    m_write = next;
    return true;
  }

  // Takes the entry at the head. Requires: the ring is not empty (the
  // process aborts otherwise).
  T pop() {
    assert(empty() == false);
    T value = m_slots[m_read];
    m_read = (m_read + 1) & SIZE;
    return value;
  }

  bool empty() const { return m_read == m_write; }
  bool full() const { return ((m_write + 1) & SIZE) == m_read; }
  size_t size() const { return (m_write - m_read) & SIZE; }
  static constexpr size_t capacity() { return SIZE; }

 private:
  T m_slots[SIZE + 1] = {};
  size_t m_write = 0;
  size_t m_read = 0;
};
