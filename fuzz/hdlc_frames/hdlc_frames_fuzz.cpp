// Received carrier packets of the HDLC link: random stuffed byte strings,
// cut into packets, go through the receive side of a fresh link end (parser,
// frame decoder, framer answers). Then the same bytes as a message payload
// must cross stuffing and parsing unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlcframe.h"
#include "hdlc/hdlcframer.h"
#include "hdlc/hdlcprocessor.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"

namespace {

class Sink : public IHdlcPacketizer, public IHdlcLinkListener {
 public:
  int Write(const uint8_t* data, int length) override {
    if (length <= 0 || length > 2 * (hdlc::kMaxContentSize + 2)) std::abort();
    if (data[0] != hdlc::kFlag || data[length - 1] != hdlc::kFlag) std::abort();
    return length;
  }
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnConnectionTimeout() override {}
  void OnKeepAliveMissed() override {}
  void OnKeepAliveRecovered() override {}
  void OnReceive(const uint8_t* data, int length) override {
    if (length < 0 || length > hdlc::kMaxContentSize) std::abort();
    last.assign(data, data + length);
    ++received;
  }
  std::vector<uint8_t> last;
  int received = 0;
};

platform::FakeClock g_clock;

void Collect() {
  for (int i = 0; i < 4; ++i) FCScheduler::Instance().RunCycle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    platform::SetClockForTests(&g_clock);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;

  Sink sink;
  {
    CHdlcChannel channel(&sink);
    channel.Initialise(&sink);
    channel.Open();
    if (control & 0x80) {
      // Settled, so that I-frames are delivered too.
      const uint8_t ua[] = {0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E};
      channel.OnReceiveData(ua, sizeof ua);
    }
    const size_t chunk = 1 + (control & 0x3F) * 7;
    for (size_t at = 0; at < size; at += chunk) channel.OnReceiveData(data + at, size - at < chunk ? size - at : chunk);
    // The decoder reads any raw bytes without going past them.
    const hdlc::FrameView view(data, static_cast<int>(size));
    volatile int sink_fields = view.GetType() + view.GetAddress() + view.GetControlCode() + view.GetSendSequence() +
                               view.GetAckSequence() + view.GetPayloadSize() + view.GetPollFinal();
    (void)sink_fields;
    if (view.GetPayloadSize() < 0) std::abort();
  }
  Collect();

  // Round trip: the bytes as one message of a settled link.
  if (size + hdlc::kIFrameOverhead <= static_cast<size_t>(hdlc::kMaxContentSize)) {
    CHdlcFrame frame(hdlc::kAddressCommand, data, static_cast<int>(size));
    int length = 0;
    const uint8_t* stuffed = frame.GetStuffed(length);
    if (length > 2 * frame.GetRawLength()) std::abort();
    for (int i = 1; i < length - 1; ++i) {
      if (stuffed[i] == hdlc::kFlag) std::abort();
    }
    if (length <= hdlc::kMaxPacketSize) {
      Sink receiver;
      CHdlcChannel channel(&receiver);
      channel.Initialise(&receiver);
      channel.Open();
      const uint8_t ua[] = {0x7E, 0x03, 0x73, 0x00, 0x00, 0x7E};
      channel.OnReceiveData(ua, sizeof ua);
      channel.OnReceiveData(stuffed, static_cast<size_t>(length));
      if (receiver.received != 1 || receiver.last.size() != size ||
          (size > 0 && std::memcmp(receiver.last.data(), data, size) != 0)) {
        std::abort();
      }
    }
    Collect();
  }
  return 0;
}
