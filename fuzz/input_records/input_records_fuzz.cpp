// Bytes from the front-panel input device, cut into reads of any length, and
// the device list the input thread chooses from: every record must come out
// whole and in order, and every event must be one the UI knows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"

namespace {

class CheckingListener : public CGPIEventListener {
 public:
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
    if (id < 0 || id > kMaxInputEventId || kind < CGPI_PRESS || kind > CGPI_ENCODER_STEP) std::abort();
    fcEventUI* event = NewInputUIEvent(id, value, kind);
    if (event->getKey() > fcEventUI::dplCall40 || event->GetData() != value) std::abort();
    delete event;
    ++events;
  }
  size_t events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the read lengths (1 to 32 bytes).
  uint32_t seed = data[0];
  ++data;
  --size;
  CheckingListener listener;
  CGPIRecordAssembler assembler;
  std::vector<CGPIInputRecord> pieces;
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 32;
    if (n > size - at) n = size - at;
    assembler.Feed(data + at, n, [&](const CGPIInputRecord& r) {
      pieces.push_back(r);
      DispatchInputRecord(r, &listener);
    });
    at += n;
  }
  // Whatever the cuts, the records are those of the whole stream.
  if (pieces.size() != size / CGPIInputRecord::kSize || assembler.HeldBytes() != size % CGPIInputRecord::kSize) {
    std::abort();
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const CGPIInputRecord whole = DecodeInputRecord(data + i * CGPIInputRecord::kSize);
    if (whole.type != pieces[i].type || whole.code != pieces[i].code || whole.value != pieces[i].value ||
        whole.seconds != pieces[i].seconds || whole.micros != pieces[i].micros) {
      std::abort();
    }
  }
  const std::string device = ChooseInputDevice(std::string(reinterpret_cast<const char*>(data), size));
  if (!device.empty() && device != "/dev/input/event0" && device != "/dev/input/event1") std::abort();
  return 0;
}
