/*
 * Hands painted frames to the devices through one slot per display id. TakeFrame stores a frame in
 * its slot and marks what changed; its result tells whether a Wake is worthwhile. Wake raises the
 * pending and busy flags, and the writer thread then runs WriteOut on every slot until no request
 * is left. RegisterDisplay and DeregisterDisplay push and pop drivers on a linked list threaded
 * through the drivers' own next pointers.
 */
#include "graphics/threadeddisplaywriter.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/assert.hpp>
#include <cstdio>
#include <cstring>

#include "graphics/zeldisplaydriver.h"
#include "platform/system.h"
#include "twfc/fctrace.h"

namespace {
std::atomic<ThreadedDisplayWriter*> g_writer{nullptr};
}  // namespace

bool ZELThreadedDisplayDelegate::TakeFrame(const ZELDisplayDriver& driver, const uint8_t* frame) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A covered display must not reach the device of the one on top.
  if (m_pDriver != &driver) return false;
  // One bit per page: a difference at byte 300 lies in page 2 and sets 0x04.
  uint8_t changed = 0;
  for (int page = 0; page < kPages; ++page) {
    if (std::memcmp(frame + page * 128, m_pages + page * 128, 128) != 0) changed |= static_cast<uint8_t>(1u << page);
  }
  if (changed) {
    std::memcpy(m_pages, frame, kFrameBytes);
    m_dirty |= changed;
  }
  // Tests the whole mask, not just this frame's changes, so pages marked by SetFlip or a
  // registration are reported even when the frame is identical.
  return m_dirty != 0;
}

void ZELThreadedDisplayDelegate::SetFlip(bool flipped) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // WriteOut returns early on an empty mask, so without these marks the new orientation would wait
  // for the next changed page.
  m_dirty = 0xff;
  m_flip = flipped ? 2 : 1;
}

void ZELThreadedDisplayDelegate::KeepPages(int keepPages) {
  if (keepPages < 1) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // KeepPages(2) gives 0xfc: pages 0 and 1 count as written, pages 2 to 7 stay marked.
  m_dirty = keepPages >= 8 ? 0 : static_cast<uint8_t>((0xffu << keepPages) & 0xffu);
}

bool ZELThreadedDisplayDelegate::ClearDriver(ZELDisplayDriver* driver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  BOOST_ASSERT(driver == m_pDriver);
  m_pDriver = driver->next;
  driver->next = nullptr;
  if (!m_pDriver) return false;
  // Zeroed pages with a full mask blank the device, and they also make the next TakeFrame compare
  // the uncovered display's frame with what the device then shows.
  std::memset(m_pages, 0, sizeof m_pages);
  m_dirty = 0xff;
  return true;
}

bool ZELThreadedDisplayDelegate::WriteOut() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dirty == 0 || !m_pDriver) return false;
  if (m_flip == 1 || m_flip == 2) {
    // A turned device needs all its pages again, so the mask is refilled and the orientation set
    // before the first page goes out.
    m_dirty = 0xff;
    m_pDriver->SetOrientation(m_flip == 2);
    m_flip = 0;
  }
  for (int page = 0; page < kPages; ++page) {
    if (m_dirty & (1u << page)) m_pDriver->WritePage(page, m_pages + page * 128);
  }
  m_dirty = 0;
  m_pDriver->EndPass();
  return true;
}

void ThreadedDisplayWriter::Create(int maxDisplays) {
  ThreadedDisplayWriter* writer = new ThreadedDisplayWriter(maxDisplays);
  ThreadedDisplayWriter* expected = nullptr;
  // Of two competing calls just one installs its writer. The loser can be deleted at once because
  // it has no thread yet.
  if (!g_writer.compare_exchange_strong(expected, writer)) {
    delete writer;
    FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "ThreadedDisplayWriter::Create the display writer exists already");
  }
}

ThreadedDisplayWriter* ThreadedDisplayWriter::Get() { return g_writer.load(); }

void ThreadedDisplayWriter::DestroyForTests() { delete g_writer.exchange(nullptr); }

ThreadedDisplayWriter::~ThreadedDisplayWriter() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changed under the lock so that the thread cannot test the flag, miss the notification and
    // then sleep through the join.
    m_running = false;
    m_work.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

ZELThreadedDisplayDelegate& ThreadedDisplayWriter::RegisterDisplay(ZELDisplayDriver& display) {
  BOOST_ASSERT(display.GetId() >= 0 && display.GetId() < (int)m_maxNumDisplays);
  FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "ThreadedDisplayWriter::RegisterDisplay " << display.GetId());
  ZELThreadedDisplayDelegate* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty slots double as the sign that the thread has not started. They are filled before it
    // starts, which lets it walk them without the writer's lock.
    if (m_slots.empty()) {
      FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "ThreadedDisplayWriter::RegisterDisplay starting thread");
      for (int i = 0; i < m_maxNumDisplays; ++i) m_slots.emplace_back(new ZELThreadedDisplayDelegate);
      m_running = true;
      m_thread = pruntime::StartThread(
          pruntime::ThreadOptions("DisplayWriter").Scheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 2),
          [this] { WriteThread(); });
    }
    slot = m_slots[static_cast<size_t>(display.GetId())].get();
  }
  std::lock_guard<std::mutex> lock(slot->m_mutex);
  display.next = slot->m_pDriver;
  slot->m_pDriver = &display;
  slot->m_dirty = 0xff;
  std::memset(slot->m_pages, 0, sizeof slot->m_pages);
  return *slot;
}

void ThreadedDisplayWriter::DeregisterDisplay(ZELDisplayDriver& display) {
  FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "ThreadedDisplayWriter::DeregisterDisplay " << display.GetId());
  ZELThreadedDisplayDelegate* slot = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy; });
    // Before the first registration there are no slots to index.
    if (static_cast<size_t>(display.GetId()) >= m_slots.size()) return;
    slot = m_slots[static_cast<size_t>(display.GetId())].get();
  }
  // The device goes blank now, not at the next paint of the display below.
  if (slot->ClearDriver(&display)) Wake();
}

void ThreadedDisplayWriter::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending = true;
  // Set here and not by the thread, so a WaitIdle right after Wake cannot return before the pass
  // has begun.
  m_busy = true;
  m_work.notify_one();
}

void ThreadedDisplayWriter::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idle.wait(lock, [this] { return !m_busy; });
}

int64_t ThreadedDisplayWriter::PassCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_passes;
}

void ThreadedDisplayWriter::WriteThread() {
  char tid[16];
  std::snprintf(tid, sizeof tid, "%08x", static_cast<unsigned>(FCThreadId32()));
  FC_TRACE(FC_TRACE_BANNER, "ZEL-UI", "ThreadedDisplayWriter::WriteThread - PID:" << ::getpid() << " - TID:0x" << tid);
  FC_TRACE(FC_TRACE_VERBOSE, "ZEL-UI",
           "ThreadedDisplayWriter::WriteThread( ) sched_priority(FIFO)=" << sched_get_priority_max(SCHED_FIFO) - 2);

  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_running) {
    m_work.wait(lock, [this] { return m_pending || !m_running; });
    if (!m_running) break;
    do {
      // Cleared before the slots are read: a Wake during the pass sets it again and forces another
      // round, so a frame stored behind the walk is not left waiting.
      m_pending = false;
      lock.unlock();
      // The slots are never resized while the thread runs.
      for (auto& slot : m_slots) slot->WriteOut();
      lock.lock();
      ++m_passes;
    } while (m_pending);
    m_busy = false;
    m_idle.notify_all();
  }
  // Nobody may wait for a pass that will not come.
  m_busy = false;
  m_idle.notify_all();
}
