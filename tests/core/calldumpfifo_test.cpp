// The call dump pipe read with cat, as a maintainer reads it on the board.
#include "core/hostlink/calldumpfifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "support/wait.h"
#include "tool_run.h"
#include "twfc/fcconfig.h"

namespace {

class CallDumpFifoTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override { Write("/var/tmp/.keep", ""); }
  // A reader arriving while the previous one is still leaving may find the
  // pipe empty: read once the pipe waits again, as a maintainer would.
  std::string Cat(const CallDumpFifo& fifo) {
    EXPECT_TRUE(WaitFor([&] { return fifo.IsWaitingForReader(); }));
    const coretest::ToolResult r = coretest::RunTool({"cat", Path(CallDumpFifo::kPath)});
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
  }
};

TEST_F(CallDumpFifoTest, EveryReaderGetsOneFreshDump) {
  std::atomic<int> n{0};
  CallDumpFifo fifo([&](std::ostream& out) { out << "dump " << ++n << "\n"; });
  ASSERT_TRUE(fifo.Start());
  struct stat st {};
  ASSERT_EQ(::lstat(Path(CallDumpFifo::kPath).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(Cat(fifo), "dump 1\n");
  EXPECT_EQ(Cat(fifo), "dump 2\n");
}

TEST_F(CallDumpFifoTest, AReaderThatNeverReadsBlocksNobody) {
  std::atomic<int> n{0};
  auto fifo = std::make_unique<CallDumpFifo>([&](std::ostream& out) { out << "dump " << ++n << "\n"; });
  ASSERT_TRUE(fifo->Start());
  const int idle = ::open(Path(CallDumpFifo::kPath).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(WaitFor([&] { return fifo->GetDumpCount() == 1; }));
  // It gets nothing further while it keeps the pipe, and the owner can still
  // shut the pipe down.
  fifo.reset();
  char buffer[64];
  EXPECT_EQ(::read(idle, buffer, sizeof(buffer)), 7);
  ::close(idle);
  EXPECT_FALSE(Exists(CallDumpFifo::kPath));
}

TEST_F(CallDumpFifoTest, ALinkInThePipesPlaceIsReplaced) {
  Write("/var/tmp/target", "keep");
  ASSERT_EQ(::symlink(Path("/var/tmp/target").c_str(), Path(CallDumpFifo::kPath).c_str()), 0);
  CallDumpFifo fifo([](std::ostream& out) { out << "x"; });
  ASSERT_TRUE(fifo.Start());
  EXPECT_EQ(Cat(fifo), "x");
  EXPECT_EQ(Read("/var/tmp/target"), "keep");
}

TEST_F(CallDumpFifoTest, TheManagersDumpThroughThePipe) {
  FCConfig store("", "Settings");
  LocalSingleton<IClientConfig> config;
  config->SetConfig(&store, nullptr);
  IClientOxpManager manager(
      *config, [](fcEvent*) {}, [](const std::string&) {});
  CallDumpFifo fifo([&](std::ostream& out) { manager.DumpCalls(out); });
  ASSERT_TRUE(fifo.Start());
  EXPECT_EQ(Cat(fifo), "");
  IClientTask task;
  task.SetParticipantKey(0xb1);
  task.SetRemoteOxpAddress(0x10002);
  task.SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
  manager.AddTask(task);
  EXPECT_EQ(
      Cat(fifo), "b1: callNo=" + [&] {
        std::ostringstream id;
        id << std::hex << task.GetTaskId();
        return id.str();
      }() + " token=10002\n  No Connection\n\n");
  manager.RemoveTask(task);
}

}  // namespace
