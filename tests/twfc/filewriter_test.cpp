/*
 * Drives the background writer thread through delegates: an owner marks its delegate dirty, and
 * the next pass calls WriteToFile() on it. A pass comes from registration, the repeating timer,
 * Flush(), FlushAll() or Stop(), and after Stop() there are no more. A failed write, or a change
 * made during a write, leaves the delegate dirty for the following pass. The last tests use
 * FCConfig, which is written by a writer of its own that other delegates can join.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "support/temp_board_root.h"
#include "support/trace_capture.h"
#include "twfc/fcconfig.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/fctimer.h"

namespace {

// A delegate that counts its writes, can be made to fail, and lets a test
// wait for a write without sleeping a fixed time.
class CountingDelegate : public FCFileMgtThread::Delegate {
 public:
  // Runs on the writer thread, or on whichever thread makes the pass, so the results are kept
  // under m_mutex and announced to waiting tests. The attempt is counted before the outcome is
  // decided, so a failed write raises the count too.
  bool WriteToFile() override {
    // Linux limits a thread name to 15 characters and a null.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // The owner changes its contents while the writer is writing them.
    if (changeDuringWrite.exchange(false)) SetDirty();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadName = name;
    ++m_writes;
    m_changed.notify_all();
    return !fail.load();
  }
  int Writes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
  }
  // The predicate is tested before waiting, so a write that came earlier is not missed. The ten
  // seconds are only an upper limit for a writer that never wakes.
  bool WaitForWrites(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_writes >= count; });
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadName;
  }

  // Both switches are set by the test while the writer may be reading them, hence atomic. The
  // second resets itself through exchange(), so it marks just one write as disturbed.
  std::atomic<bool> fail{false};
  std::atomic<bool> changeDuringWrite{false};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_writes = 0;
  std::string m_threadName;
};

// The source object of a timer notification.
PObject g_source;

TEST(FCFileMgtThreadTest, RegistrationAndTheRepeatingTimerWakeTheWriterThread) {
  platform::ScopedFakeClock clock;
  // Declared first: a delegate outlives the writer thread that visits it.
  CountingDelegate d;
  FCFileMgtThread writer(5000);
  // Marked dirty before registration, so that the wake-up from AddDelegate() has something to
  // write.
  d.SetDirty();
  writer.AddDelegate(&d);
  ASSERT_TRUE(d.WaitForWrites(1)) << "registering wakes the writer";
  EXPECT_EQ(d.ThreadName(), "FCFileMgt");
  // WaitForWrites() can return while WriteToFile() is still finishing, so this holds only if the
  // flag is cleared before the write and not after it.
  EXPECT_FALSE(d.IsDirty());

  // The scheduler fires the writer's timer every 5000 ms.
  writer.StartWriteTimer();
  d.SetDirty();
  // One millisecond short of the period: 4999 must do nothing, and 4999 + 1 = 5000 must fire.
  clock.AdvanceMs(4999);
  FCTimerList::Instance().ProcessDue();
  EXPECT_EQ(d.Writes(), 1);
  clock.AdvanceMs(1);
  FCTimerList::Instance().ProcessDue();
  ASSERT_TRUE(d.WaitForWrites(2)) << "the timer's expiry wakes the writer";
  d.SetDirty();
  clock.AdvanceMs(5000);
  FCTimerList::Instance().ProcessDue();
  ASSERT_TRUE(d.WaitForWrites(3)) << "and it repeats";
  writer.Stop();
  EXPECT_EQ(FCTimerList::Instance().GetSize(), 0u) << "the stop also stops the timer";
}

TEST(FCFileMgtThreadTest, OnlyDirtyDelegatesAreWrittenAndTwoChangesMakeOneWrite) {
  CountingDelegate clean, dirty;
  FCFileMgtThread writer(5000);
  writer.AddDelegate(&clean);
  writer.AddDelegate(&dirty);
  // Gives the pass asked for by registration its turn before the changes; a pass falling between
  // the two SetDirty() calls would write twice.
  EXPECT_TRUE(writer.Flush());
  dirty.SetDirty();
  dirty.SetDirty();
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(dirty.Writes(), 1);
  EXPECT_EQ(clean.Writes(), 0);
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(dirty.Writes(), 1) << "nothing new to write";
}

TEST(FCFileMgtThreadTest, AFailedWriteIsLoggedAndRetriedOnTheNextPass) {
  // Declared first: a delegate outlives the writer thread that visits it.
  CountingDelegate d;
  FCFileMgtThread writer(5000);
  writer.AddDelegate(&d);
  ASSERT_TRUE(writer.Flush());
  d.fail = true;
  d.SetDirty();
  {
    TraceCapture capture;
    // Flush() reports the delegate's failure to its caller, and the log gets one line for it.
    EXPECT_FALSE(writer.Flush());
    EXPECT_EQ(capture.Count("Error on delegate->WriteToFile()"), 1);
  }
  EXPECT_TRUE(d.IsDirty()) << "still to be written";
  d.fail = false;
  EXPECT_TRUE(writer.Flush());
  // One failed attempt and one good one.
  EXPECT_EQ(d.Writes(), 2);
  EXPECT_FALSE(d.IsDirty());
}

TEST(FCFileMgtThreadTest, AChangeDuringAWriteIsWrittenOnTheNextPass) {
  // Declared first: a delegate outlives the writer thread that visits it.
  CountingDelegate d;
  FCFileMgtThread writer(5000);
  writer.AddDelegate(&d);
  ASSERT_TRUE(writer.Flush());
  d.changeDuringWrite = true;
  d.SetDirty();
  // Succeeds although the delegate ends up dirty again: the result tells about the writes made,
  // not about changes that came meanwhile. One flush makes one write and does not chase the new
  // change.
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(d.Writes(), 1);
  EXPECT_TRUE(d.IsDirty()) << "the change made during the write is not lost";
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(d.Writes(), 2);
  EXPECT_FALSE(d.IsDirty());
}

TEST(FCFileMgtThreadTest, StopWritesWhatIsDirtyAndThenNothingMore) {
  // Declared first: a delegate outlives the writer thread that visits it.
  CountingDelegate d;
  FCFileMgtThread writer(5000);
  writer.AddDelegate(&d);
  ASSERT_TRUE(writer.Flush());
  d.SetDirty();
  writer.Stop();
  EXPECT_EQ(d.Writes(), 1);
  EXPECT_FALSE(writer.IsRunning());

  // After the stop, each way to ask for a pass is tried in turn. Flush() still returns true, so
  // its result does not prove that a dirty delegate was written.
  d.SetDirty();
  writer.OnWriteToFileTimeout(g_source, 1);
  EXPECT_TRUE(writer.Flush());
  writer.Stop();
  FCFileMgtThread::FlushAll();
  EXPECT_EQ(d.Writes(), 1);
  EXPECT_TRUE(d.IsDirty());
}

// FlushAll() is static and has to find both writers by itself. The delegates are declared before
// the writers and so are destroyed after them.
TEST(FCFileMgtThreadTest, FlushAllWritesEveryRunningWriter) {
  CountingDelegate da, db;
  FCFileMgtThread a(5000), b(5000);
  a.AddDelegate(&da);
  b.AddDelegate(&db);
  ASSERT_TRUE(a.Flush());
  ASSERT_TRUE(b.Flush());
  da.SetDirty();
  db.SetDirty();
  FCFileMgtThread::FlushAll();
  EXPECT_EQ(da.Writes(), 1);
  EXPECT_EQ(db.Writes(), 1);
}

class StoreWriterTest : public TempBoardRoot {};

TEST_F(StoreWriterTest, TheStoreIsWrittenByItsWriterAndRetriedAfterAFailure) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  config.SetString("Settings", "name", "TB-330_000001");
  // The explicit flush puts the text on disk before the read; without it the test would depend on
  // when the writer thread runs.
  ASSERT_TRUE(config.GetFileMgt().Flush());
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[Settings]\nname=TB-330_000001\n\n");

  // The flash refuses the write for a while.
  std::filesystem::create_directories(Path("/mnt/flash/zel.ini.new/x"));
  config.SetString("Settings", "name", "changed");
  {
    TraceCapture capture;
    EXPECT_FALSE(config.GetFileMgt().Flush());
    EXPECT_EQ(capture.Count("Error on delegate->WriteToFile()"), 1);
  }
  EXPECT_TRUE(config.IsDirty());
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[Settings]\nname=TB-330_000001\n\n");

  std::filesystem::remove_all(Path("/mnt/flash/zel.ini.new"));
  // Calls the timer's handler directly, so no clock has to be moved for the retry.
  config.GetFileMgt().OnWriteToFileTimeout(g_source, 1);
  ASSERT_TRUE(config.GetFileMgt().Flush());
  EXPECT_FALSE(config.IsDirty());
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[Settings]\nname=changed\n\n");
}

TEST_F(StoreWriterTest, OtherDelegatesShareTheStoresWriter) {
  FCConfig config("/mnt/flash/zel.ini", "Settings");
  CountingDelegate settingsFile;
  config.GetFileMgt().AddDelegate(&settingsFile);
  settingsFile.SetDirty();
  config.SetString("S", "k", "v");
  // The stop makes a last pass over both the store and the added delegate. It also has to come
  // before the end of the test, because settingsFile is declared after config and is destroyed
  // first.
  config.StopFileMgt();
  EXPECT_EQ(settingsFile.Writes(), 1);
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[S]\nk=v\n\n");
  // The store still accepts changes after the stop, but nothing carries them to the file.
  config.SetString("S", "k", "after stop");
  EXPECT_EQ(Read("/mnt/flash/zel.ini"), "[S]\nk=v\n\n");
}

}  // namespace
