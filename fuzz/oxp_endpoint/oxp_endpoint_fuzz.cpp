// Two endpoints on loopback ports with a connected call between them, and
// random datagrams arriving at one of them. The input is a series of
// records: one control byte (bit 0: sent from a stranger's socket instead
// of the calling endpoint's; bits 1-7: scheduler cycles to run afterwards)
// and a length byte, followed by that many bytes of datagram. Whatever
// arrives, the endpoint must not crash, and once the calls are hung up and
// the endpoints gone, no call and no frame may be left.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "oxp/oxp_connection.h"
#include "oxp/oxp_manager.h"
#include "oxp/oxp_settings.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {

// Takes whatever media arrives.
class SinkPath : public IOXPAudioPath {
 public:
  void Initializing() override {}
  void AttachProcessor(oxp_processor*) override {}
  void* GetMediaProcessor() override { return this; }
  uint32_t GetDriverSamplingRate() override { return 48000; }
  int ConfigTransmission(const OXPTransmissionConfig&) override { return 0; }
  int ConfigRecovery(uint8_t, int) override { return 0; }
  int ConfigAudioProcessing(const OXPAudioProcessingConfig&, const OXPAudioProcessingConfig&) override { return 0; }
  int ConfigSilence(const OXPSilenceConfig&) override { return 0; }
  int ConfigNoiseFilter(const OXPNoiseFilterConfig&) override { return 0; }
  void ReceiveMedia(oxp_frame* frame) override { destroy_oxp_frame(frame, 0); }
  void OnCallDisconnected() override {}
  void Destroy() override { delete this; }
  void PauseMedia() override {}
  void ResumeMedia() override {}
  void SetInputGain(int) override {}
  void SetInputGainOffset(int) override {}
  void SetOutputGain(int) override {}
  void SetOutputGainOffset(int) override {}
  void SetVolumeForIncomingUser(uint32_t, uint32_t, int) override {}
  void RemoveVolumeForIncomingUser(uint32_t, uint32_t) override {}
  void SetSilenceSuppression(int, int, int, int, bool, int) override {}
  bool GetMediaStatistics(OXPMediaStatistics*, bool) override { return false; }
  void ResetEchoCancel(int) override {}
  void UpdateEchoCancel(const int*) override {}
  void SetFFTDetectionParameters(int) override {}
  void PrintOn(std::ostream&) const override {}
};

class SinkFactory : public IOXPAudioPathFactory {
 public:
  IOXPAudioPath* CreateAudioPath(OXPConnection&, int) override { return new SinkPath(); }
};

class SinkLink : public IOXPDataProcessor {
 public:
  void OnReceiveData(oxp_frame*) override {}
};

int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return fd;
}

uint16_t FreePort() {
  const int fd = LoopbackSocket();
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::unique_ptr<OXPManager> Endpoint(SinkFactory* factory) {
  auto m = std::make_unique<OXPManager>();
  m->SetListenInterfaces({"127.0.0.1"});
  m->SetAudioPathFactory(factory);
  for (int i = 0; i < 10; ++i) {
    m->SetListenPort(FreePort());
    if (m->Start(nullptr)) return m;
  }
  return nullptr;
}

void Cycles(platform::FakeClock& clock, int n) {
  for (int i = 0; i < n; ++i) {
    clock.AdvanceMs(3);
    FCScheduler::Instance().RunCycle();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::FakeClock clock(7000000000);
  platform::SetClockForTests(&clock);
  g_fcTraceMask.store(0);
  oxp_frame_manager_create();
  const oxp_frame_stats before = oxp_frame_manager_stats();
  SinkFactory factory;
  SinkLink link;
  auto a = Endpoint(&factory);
  auto b = Endpoint(&factory);
  if (!a || !b) std::abort();
  OXPConnectionParams p;
  p.username = "oxr.3.fuzz";
  p.media_server = "127.0.0.1";
  p.media_port = b->GetListenPort();
  p.key_token = kOxpDefaultCallKey;
  p.codec_family = OXP_CODEC_OPUS;
  p.sampling_rate = 48000;
  p.frame_time = 960;
  p.frames_per_packet = 1;
  auto near = a->ContactRemoteOXP(p, 0);
  if (!near) std::abort();
  Cycles(clock, 20);
  if (auto far = b->FindConnectionByUserName("oxr.3.fuzz")) far->SetDataProcessor(&link);

  const int stranger = LoopbackSocket();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(b->GetListenPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t n = data[pos + 1];
    pos += 2;
    if (n > size - pos) break;
    const int from = (control & 1) ? stranger : a->GetSocketDescriptor();
    sendto(from, data + pos, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    pos += n;
    Cycles(clock, 1 + (control >> 1));
  }
  close(stranger);

  a->DisconnectAll();
  b->DisconnectAll();
  Cycles(clock, 200);
  near.reset();
  a.reset();
  b.reset();
  for (int i = 0; i < 100000 && FCScheduler::Instance().GetLowCount() > 0; ++i) Cycles(clock, 1);
  Cycles(clock, 10);
  const oxp_frame_stats after = oxp_frame_manager_stats();
  if (after.created - after.pooled != before.created - before.pooled) std::abort();  // a frame leaked
  platform::SetClockForTests(nullptr);
  return 0;
}
