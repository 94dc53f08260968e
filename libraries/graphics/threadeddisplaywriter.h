// The one display writer of the process: the thread "DisplayWriter" copies
// the changed 128-byte pages of every display to its device, so that
// painting never waits for a device.
//
// Each display id has a slot: the pages the writer last took (or will
// write), a mask of pages still to write, a pending orientation, and a stack
// of the drivers registered for the id. Only the top of the stack reaches
// the device: a display covered by another one with its id (the start-up
// overlay, the front-panel test) hands nothing to the writer until it is on
// top again. When the top leaves, the device is blanked and the display
// underneath shows again at its next Update.
//
// Thread rules: Create once at start-up, before any display exists; the
// other calls from any thread. Lock order: a display's lock, then a slot's
// lock; the writer's own lock is never held together with a slot's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/threadstart.h"

class ZELDisplayDriver;

class ZELThreadedDisplayDelegate {
 public:
  static constexpr int kPages = 8;
  static constexpr int kFrameBytes = 1024;

  // Takes the frame of a display whose driver is `driver`: when that driver
  // is the top of the stack, copies the frame and marks the pages that
  // differ from the last one taken. True when pages wait for the writer.
  bool TakeFrame(const ZELDisplayDriver& driver, const uint8_t* frame);
  // Marks every page and asks for the orientation.
  void SetFlip(bool flipped);
  // Leaves the first keepPages pages of the device as they are until they
  // change.
  void KeepPages(int keepPages);
  // Pops the top driver (only the top may leave). True when a driver is
  // left: the device is then to be blanked.
  bool ClearDriver(ZELDisplayDriver* driver);

 private:
  friend class ThreadedDisplayWriter;
  // The writer's work on this slot; false when nothing was written.
  bool WriteOut();

  std::mutex m_mutex;  // guards the fields below
  ZELDisplayDriver* m_pDriver = nullptr;
  uint8_t m_pages[kFrameBytes] = {};
  uint8_t m_dirty = 0xff;
  int m_flip = 0;  // 0 nothing, 1 normal orientation, 2 flipped
};

class ThreadedDisplayWriter {
 public:
  // Creates the writer for displays with ids 0 to maxDisplays - 1 (no
  // thread yet: it starts with the first registered display). A second
  // call keeps the first writer.
  static void Create(int maxDisplays);
  // The writer, or null before Create.
  static ThreadedDisplayWriter* Get();
  // Stops the thread and deletes the writer. Tests and benchmarks only: no
  // display may exist.
  static void DestroyForTests();

  // Pushes the driver on its id's slot and marks every page; starts the
  // thread at the first call. Fatal when the id is out of range.
  ZELThreadedDisplayDelegate& RegisterDisplay(ZELDisplayDriver& display);
  // Waits until the writer is idle, then pops the driver (fatal unless it is
  // the top of its slot) and, when a driver is left, blanks the device.
  void DeregisterDisplay(ZELDisplayDriver& display);

  // Asks for a pass; passes asked for during a pass make one more pass.
  void Wake();
  // Blocks until no pass is under way or asked for (before the process ends,
  // so that the last frame reaches the device).
  void WaitIdle();
  // Passes made so far.
  int64_t PassCount();
  int MaxDisplays() const { return m_maxNumDisplays; }

 private:
  explicit ThreadedDisplayWriter(int maxDisplays) : m_maxNumDisplays(maxDisplays) {}
  ~ThreadedDisplayWriter();
  void WriteThread();

  const int m_maxNumDisplays;
  std::mutex m_mutex;  // guards the fields below and the creation of the slots
  std::condition_variable m_work;
  std::condition_variable m_idle;
  bool m_pending = false;
  bool m_running = false;
  bool m_busy = false;
  int64_t m_passes = 0;
  // Allocated at the first registration, never resized afterwards.
  std::vector<std::unique_ptr<ZELThreadedDisplayDelegate>> m_slots;
  pruntime::Thread m_thread;
};
