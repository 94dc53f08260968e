// Cost of trace statements: a disabled one (one load and one test of the
// global mask), and an enabled one sent to a syslog socket, with and without
// the error log file.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "twfc/fclogger.h"
#include "twfc/fcsyslog.h"
#include "twfc/fctrace.h"

namespace {

void BM_DisabledTrace(benchmark::State& state) {
  g_fcTraceMask.store(FC_TRACE_BANNER | FC_TRACE_ERROR | FC_TRACE_LIFE);
  int value = 0;
  for (auto _ : state) {
    FC_TRACE(FC_TRACE_DETAIL, "Collections", "CFoo::Bar() value " << value << " of " << state.iterations());
    benchmark::DoNotOptimize(++value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledTrace);

// The loop alone, for subtracting from the disabled statement.
void BM_EmptyLoop(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++value);
}
BENCHMARK(BM_EmptyLoop);

// A board root whose /dev/log is drained by a reader thread, as syslogd does.
class SyslogSink {
 public:
  SyslogSink() {
    char pattern[] = "/tmp/zel-bench-XXXXXX";
    m_root = ::mkdtemp(pattern);
    ::mkdir((m_root + "/dev").c_str(), 0755);
    ::mkdir((m_root + "/flash").c_str(), 0755);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (m_root + "/dev/log").c_str(), sizeof address.sun_path - 1);
    ::bind(m_socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    struct timeval limit = {0, 100000};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_reader = std::thread([this] {
      char buffer[2048];
      while (!m_stop.load()) {
        if (::recv(m_socket, buffer, sizeof buffer, 0) > 0) ++m_received;
      }
    });
    platform::SetBoardRootForTests(m_root);
    SyslogClose(true);
    SyslogOpen("zel", 0, FC_SYSLOG_FACILITY_USER);
  }
  ~SyslogSink() {
    SyslogClose(true);
    m_stop.store(true);
    m_reader.join();
    ::close(m_socket);
    platform::SetBoardRootForTests("");
    const std::string command = "rm -rf '" + m_root + "'";
    int rc = std::system(command.c_str());
    (void)rc;
  }
  long Received() const { return m_received.load(); }

 private:
  std::string m_root;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_received{0};
  std::thread m_reader;
};

void BM_EnabledTraceToSyslog(benchmark::State& state) {
  SyslogSink sink;
  g_fcTraceMask.store(FC_TRACE_DETAIL);
  int value = 0;
  for (auto _ : state) {
    FC_TRACE(FC_TRACE_DETAIL, "Collections", "CFoo::Bar() value " << ++value << " of a typical trace line");
  }
  state.SetItemsProcessed(state.iterations());
  g_fcTraceMask.store(0);
}
BENCHMARK(BM_EnabledTraceToSyslog);

// A trace-log configuration without a store: the defaults.
void BM_EnabledTraceToSyslogAndErrorFile(benchmark::State& state) {
  SyslogSink sink;
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  // Large enough that the benchmark never rotates.
  logger.ConfigureErrorLog(nullptr, "/flash/error.log", 1 << 30, 2);
  g_fcTraceMask.store(FC_TRACE_ERROR);
  int value = 0;
  for (auto _ : state) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "CFoo::Bar() value " << ++value << " of a typical trace line");
  }
  state.SetItemsProcessed(state.iterations());
  g_fcTraceMask.store(0);
}
BENCHMARK(BM_EnabledTraceToSyslogAndErrorFile);

}  // namespace
