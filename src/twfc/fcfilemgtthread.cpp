/*
 * One thread sleeps in Main until a timer tick, a new delegate or a flush request wakes it, then
 * writes the dirty delegates with m_mutex released. Marking a delegate dirty wakes nobody, so the
 * change waits for the next such pass. Flush callers sleep on m_flushDone until a pass that began
 * after their numbered request has ended. A separate global list of writers lets FlushAll reach
 * them.
 */
#include "twfc/fcfilemgtthread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <boost/assert.hpp>
#include <cstdio>
#include <mutex>

#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace {

// Every running writer, for FlushAll.
std::mutex g_writersMutex;
std::vector<FCFileMgtThread*>& Writers() {
  static std::vector<FCFileMgtThread*> writers;
  return writers;
}

void Register(FCFileMgtThread* writer) {
  std::lock_guard<std::mutex> lock(g_writersMutex);
  Writers().push_back(writer);
}

// Waits while FlushAll holds the list, so on return no flush from there is using the writer.
void Unregister(FCFileMgtThread* writer) {
  std::lock_guard<std::mutex> lock(g_writersMutex);
  auto& w = Writers();
  w.erase(std::remove(w.begin(), w.end(), writer), w.end());
}

}  // namespace

FCFileMgtThread::FCFileMgtThread(int periodMs) : m_periodMs(periodMs) {
  m_thread =
      pruntime::StartThread(pruntime::ThreadOptions("FCFileMgt").Role(ThreadRole::kFileWriter), [this] { Main(); });
  Register(this);
}

FCFileMgtThread::~FCFileMgtThread() { Stop(); }

void FCFileMgtThread::AddDelegate(Delegate* delegate) {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  m_delegates.push_back(delegate);
  m_workPending = true;
  m_work.notify_one();
}

void FCFileMgtThread::StartWriteTimer() {
  m_timer.SetNotifier(PCREATE_NOTIFIER(OnWriteToFileTimeout));
  m_timer.Start(m_periodMs);
}

void FCFileMgtThread::OnWriteToFileTimeout(PObject&, intptr_t) {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  if (!m_running) return;
  m_workPending = true;
  m_work.notify_one();
}

bool FCFileMgtThread::IsRunning() const {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_running;
}

bool FCFileMgtThread::Flush() {
  BOOST_ASSERT(!m_thread.IsCurrent());
  boost::unique_lock<boost::mutex> lock(m_mutex);
  if (!m_running) return true;
  // Main compares the two counters before it sleeps, so m_workPending need not be set. If a pass
  // serving 4 is running when this request becomes 5, that pass completes 4 and the caller waits
  // for the next one.
  const uint64_t request = ++m_flushRequested;
  m_work.notify_one();
  while (m_flushCompleted < request && m_running) m_flushDone.wait(lock);
  return m_flushCompleted >= request ? m_lastFlushOk : false;
}

void FCFileMgtThread::Stop() {
  BOOST_ASSERT(!m_thread.IsCurrent());
  m_timer.Stop();
  // Leaving the list before the last flush keeps FlushAll from reaching a writer that is ending.
  Unregister(this);
  // The last pass: whatever is dirty now is written before the thread ends.
  if (!Flush()) {
    FC_TRACE(FC_TRACE_ERROR, "General", "FCFileMgtThread::Stop() a delegate could not be written before the stop");
  }
  {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Changed under m_mutex, so Main cannot miss the notification between testing m_running and
    // going to sleep.
    m_running = false;
    m_work.notify_one();
  }
  if (m_thread.joinable()) m_thread.join();
  boost::lock_guard<boost::mutex> lock(m_mutex);
  m_delegates.clear();
}

void FCFileMgtThread::FlushAll() {
  std::lock_guard<std::mutex> lock(g_writersMutex);
  for (FCFileMgtThread* writer : Writers()) writer->Flush();
}

bool FCFileMgtThread::WritePass(const std::vector<Delegate*>& delegates) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kFileWriter);
  bool ok = true;
  for (Delegate* delegate : delegates) {
    // Cleared before the write, so a change made while the write runs marks
    // the delegate again and is written on the next pass.
    if (!delegate->m_dirty.exchange(false, std::memory_order_acq_rel)) continue;
    FC_TRACE(FC_TRACE_DETAIL, "General",
             "FCFileMgtThread::Main() - this delegate is dirty, so its write function will be called !!!");
    if (!delegate->WriteToFile()) {
      FC_TRACE(FC_TRACE_ERROR, "General", "Error on delegate->WriteToFile()");
      // Kept dirty: the next pass tries again.
      delegate->SetDirty();
      ok = false;
    }
  }
  return ok;
}

void FCFileMgtThread::Main() {
  char tid[16];
  std::snprintf(tid, sizeof(tid), "%08x", static_cast<unsigned>(static_cast<unsigned long>(pthread_self())));
  FC_TRACE(FC_TRACE_BANNER, "General", "FCFileMgtThread::Main - PID:" << ::getpid() << " - TID:0x" << tid);

  boost::unique_lock<boost::mutex> lock(m_mutex);
  for (;;) {
    while (m_running && !m_workPending && m_flushCompleted == m_flushRequested) m_work.wait(lock);
    if (!m_running) break;
    // Cleared before the pass: a tick or new delegate that arrives during the writes sets it again
    // and causes another pass.
    m_workPending = false;
    const uint64_t serving = m_flushRequested;
    // The copy lets AddDelegate change the list while the writes run without the lock.
    std::vector<Delegate*> delegates = m_delegates;
    lock.unlock();
    bool ok = WritePass(delegates);
    lock.lock();
    // A pass without a flush request has serving equal to m_flushCompleted and leaves the last
    // flush result alone.
    if (serving > m_flushCompleted) {
      m_flushCompleted = serving;
      m_lastFlushOk = ok;
      m_flushDone.notify_all();
    }
  }
  m_flushDone.notify_all();
}
