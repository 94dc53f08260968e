// Key latency: from a record written to the simulated input device to the UI
// handler of its key running on the UI dispatcher thread (the real input
// thread, input handler and event manager), and the input thread's own part
// (decoding a record and building its UI event).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"
#include "platform/boardio.h"
#include "platform/paths.h"
#include "support/input_records.h"
#include "twfc/fceventmanager.h"

namespace {

// A board root of a beltpack with the front-panel FIFO, made once.
void MakeRoot() {
  static bool made = false;
  if (made) return;
  made = true;
  char tmpl[] = "/tmp/zel-bench-iolib-XXXXXX";
  const std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-iolib";
  std::filesystem::create_directories(root + "/proc/bus/input");
  std::filesystem::create_directories(root + "/dev/input");
  std::ofstream(root + "/proc/cmdline") << "dpl_processor_board_type=beltpack_arm serial_number=BENCH\n";
  std::ofstream(root + "/proc/bus/input/devices") << "N: Name=\"rotaryAndbutton\"\n";
  ::mkfifo((root + "/dev/input/event0").c_str(), 0600);
  platform::SetBoardRootForTests(root);
  std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
}

struct KeyCounter {
  std::atomic<int> seen{0};
  void Handle(const fcEvent&) { seen.fetch_add(1, std::memory_order_release); }
};

void BM_KeyRecordToUiHandler(benchmark::State& state) {
  MakeRoot();
  auto counter = std::make_shared<KeyCounter>();
  constexpr fcEventInvoker kCount = &fcMemberInvoker<KeyCounter, &KeyCounter::Handle>;
  fcEventManager::SubscribeUIEvent(fcEventUI::dplTalk1, kCount, counter);
  static bool started = false;
  if (!started) {
    started = true;
    StartInputEvents();
  }
  const std::string press = InputRecordBytes(1, 8, 0) + InputRecordBytes(0, 0, 0);
  // The thread opens the FIFO soon after it starts.
  while (!platform::SimWriteInput("/dev/input/event0", press.data(), press.size())) {
  }
  while (counter->seen.load(std::memory_order_acquire) < 1) {
  }
  int expected = 1;
  for (auto _ : state) {
    platform::SimWriteInput("/dev/input/event0", press.data(), press.size());
    ++expected;
    while (counter->seen.load(std::memory_order_acquire) < expected) {
    }
  }
  fcEventManager::UnsubscribeUIEvent(fcEventUI::dplTalk1, kCount, counter.get());
}
BENCHMARK(BM_KeyRecordToUiHandler)->UseRealTime();

class NullListener : public CGPIEventListener {
 public:
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
    delete NewInputUIEvent(id, value, kind);
  }
};

void BM_RecordToUiEvent(benchmark::State& state) {
  const std::string stream =
      InputRecordBytes(1, 8, 0) + InputRecordBytes(0, 0, 0) + InputRecordBytes(2, 1, -3) + InputRecordBytes(0, 0, 0);
  NullListener listener;
  CGPIRecordAssembler assembler;
  for (auto _ : state) {
    assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                   [&](const CGPIInputRecord& r) { DispatchInputRecord(r, &listener); });
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RecordToUiEvent);

}  // namespace
