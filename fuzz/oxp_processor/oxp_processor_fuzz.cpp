// The processor fed random frames after a valid call set-up. The input is a
// series of records: one control byte (bit 0: sent from a stranger instead
// of the call's peer; bits 1-7: milliseconds to let pass first, times 100)
// and a length byte, followed by that many bytes of datagram. Whatever
// arrives, no call may crash, leak frames or outlive the module.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "oxp/oxp_ack.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_processor_action.h"
#include "platform/clock.h"
#include "twfc/fcscheduler.h"

namespace {

oxp_frame_list g_sent;
oxp_frame_list g_queued;
oxp_engine* g_engine = nullptr;

bool Queue(void*, oxp_frame* f) {
  oxp_frame_list_append(&g_queued, f);
  return true;
}
bool SendNow(void*, oxp_frame* f) {
  destroy_oxp_frame(f, 0);
  return true;
}
int DeleteAcked(void*, const oxp_frame* r) { return oxp_delete_acked_frames(&g_sent, r); }

// What the transmitter would do with the queued frames, minus the socket.
void Transmit() {
  while (oxp_frame* f = oxp_frame_list_take(&g_queued, 0)) {
    if (f->retransmissions_left > 0 && oxp_processor_by_callno(g_engine, static_cast<uint16_t>(f->callno)) != nullptr) {
      oxp_frame_list_append(&g_sent, f);
    } else {
      destroy_oxp_frame(f, 0);
    }
  }
  // Frames of ended calls go, as the transmitter drops them.
  for (oxp_frame* f = oxp_frame_list_first(&g_sent); f != nullptr; f = oxp_frame_list_next(&g_sent)) {
    if (oxp_processor_by_callno(g_engine, static_cast<uint16_t>(f->callno)) == nullptr) {
      oxp_frame_list_unlink(&g_sent, f);
      destroy_oxp_frame(f, 0);
    }
  }
}

int OnTerminated(oxp_processor* call, void*, intptr_t, intptr_t) {
  oxp_processor_clear_callbacks(call);
  oxp_processor_set_destroy(call, true);
  return 0;
}
int OnConnected(oxp_processor*, void*, intptr_t, intptr_t) { return 0; }
int OnIncoming(oxp_processor* call, void*, intptr_t, intptr_t) {
  oxp_processor_set_callback(call, OXP_EV_TERMINATED, &OnTerminated, nullptr);
  oxp_processor_set_callback(call, OXP_EV_CONNECTED, &OnConnected, nullptr);
  return call->callno % 3;  // answer, deny or leave ringing
}

sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

void Deliver(const sockaddr_in& from, const uint8_t* bytes, size_t n) {
  if (n < OXP_FULL_HEADER_SIZE || (bytes[0] & 0x80) == 0 || ((bytes[0] & 0x7F) | bytes[1]) == 0) return;
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer, bytes, n);
  f->length = static_cast<uint32_t>(n);
  f->data_start = OXP_FULL_HEADER_SIZE;
  const uint16_t src = static_cast<uint16_t>(((bytes[0] & 0x7F) << 8) | bytes[1]);
  oxp_processor_process_protocolframe(g_engine, oxp_peer_key(from, src), f, &from);
}

void Cycle(platform::FakeClock& clock, int64_t ms) {
  clock.AdvanceMs(ms);
  FCScheduler::Instance().RunCycle();
  if (g_engine != nullptr) Transmit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::FakeClock clock(7000000000);
  platform::SetClockForTests(&clock);
  oxp_frame_list_init(&g_sent);
  oxp_frame_list_init(&g_queued);
  g_engine = oxp_engine_create(nullptr);
  oxp_engine_set_new_call_handler(g_engine, &OXPProcessorAction::CreateForIncomingCall, nullptr);
  oxp_transmitter_ops ops{&Queue, &SendNow, &DeleteAcked, nullptr};
  oxp_processor_set_transmitter(g_engine, &ops);
  oxp_engine_set_callback(g_engine, OXP_EV_INCOMING_CALL, &OnIncoming, nullptr);

  // A connected outgoing call to the peer, call number 100, the peer's 200.
  const sockaddr_in peer = Addr("127.0.0.2", 6002);
  const sockaddr_in stranger = Addr("127.0.0.3", 6002);
  oxp_processor* call = new_oxp_processor(g_engine, 100);
  auto* action = new OXPProcessorAction("OXPProc_fuzz", call);
  action->RegisterToScheduler(false);
  oxp_processor_set_callback(call, OXP_EV_TERMINATED, &OnTerminated, nullptr);
  oxp_processor_set_callback(call, OXP_EV_CONNECTED, &OnConnected, nullptr);
  oxp_call_params p{};
  p.username = "bp";
  p.media_server = "127.0.0.2";
  p.media_port = 6002;
  p.key_token = kOxpDefaultCallKey;
  p.codec_family = OXP_CODEC_OPUS;
  p.sampling_rate = 48000;
  oxp_processor_call(call, &p);
  const uint8_t accept[] = {0x80, 200, 0, 100, 0x80, 200, 0, 0, 0, 1, 1, 2, OXP_TYPE_CONTROL, OXP_ACCEPT};
  const uint8_t answer[] = {0x80, 200, 0, 100, 0x80, 200, 0, 0, 0, 2, 2, 2, OXP_TYPE_CALL_CONTROL, OXP_CALL_ANSWER};
  Deliver(peer, accept, sizeof(accept));
  Deliver(peer, answer, sizeof(answer));
  for (int i = 0; i < 4; ++i) Cycle(clock, 3);
  if (call->state != OXP_STATE_CONNECTED) std::abort();

  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t n = data[pos + 1];
    pos += 2;
    if (n > size - pos) break;
    Cycle(clock, (control >> 1) * 100);
    Deliver((control & 1) ? stranger : peer, data + pos, n);
    pos += n;
    Cycle(clock, 3);
    Cycle(clock, 3);
  }
  for (int i = 0; i < 20; ++i) Cycle(clock, 3);

  oxp_engine_destroy(g_engine);
  g_engine = nullptr;
  // The scheduler deletes at most one finished action per cycle.
  for (int i = 0; i < 100000 && FCScheduler::Instance().GetLowCount() > 0; ++i) Cycle(clock, 3);
  while (oxp_frame* f = oxp_frame_list_take(&g_queued, 0)) destroy_oxp_frame(f, 0);
  while (oxp_frame* f = oxp_frame_list_take(&g_sent, 0)) destroy_oxp_frame(f, 0);
  const oxp_frame_stats stats = oxp_frame_manager_stats();
  if (stats.pooled != stats.created) std::abort();  // a frame leaked
  platform::SetClockForTests(nullptr);
  return 0;
}
