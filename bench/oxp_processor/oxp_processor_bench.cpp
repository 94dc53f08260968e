// Processor costs on the scheduler thread: handling one received full frame
// of a connected call (a PING, answered by a PONG: hand-over, one step,
// acknowledgement walk, reply), and routing one media frame through the
// peer map among many calls. Budget: a few microseconds per full frame and
// well under a microsecond per media lookup on the PC, so a 3 ms cycle on
// the board has room for its 50 datagrams.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "oxp/oxp_ack.h"
#include "oxp/oxp_processor.h"

namespace {

oxp_frame_list g_sent;
oxp_engine* g_engine = nullptr;

bool QueueAndDrop(void*, oxp_frame* f) {
  destroy_oxp_frame(f, 0);
  return true;
}
bool SendNow(void*, oxp_frame* f) {
  destroy_oxp_frame(f, 0);
  return true;
}
int DeleteAcked(void*, const oxp_frame* r) { return oxp_delete_acked_frames(&g_sent, r); }
int MediaSink(oxp_processor*, void*, intptr_t v, intptr_t) {
  destroy_oxp_frame(reinterpret_cast<oxp_frame*>(v), 0);
  return 0;
}

sockaddr_in Addr(uint32_t host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(host);
  return a;
}

// calls connected calls, one per peer port; returns the first.
oxp_processor* Setup(int calls) {
  g_engine = oxp_engine_create(nullptr);
  oxp_frame_list_init(&g_sent);
  oxp_transmitter_ops ops{&QueueAndDrop, &SendNow, &DeleteAcked, nullptr};
  oxp_processor_set_transmitter(g_engine, &ops);
  oxp_processor* first = nullptr;
  for (int i = 0; i < calls; ++i) {
    oxp_processor* call = new_oxp_processor(g_engine, static_cast<uint16_t>(i + 1));
    call->peer_addr = Addr(0x7F000002, static_cast<uint16_t>(7000 + i));
    call->remote_callno = 200;
    call->authenticated = 1;
    call->state = OXP_STATE_CONNECTED;
    call->peer_key = 0;
    oxp_processor_set_callback(call, OXP_EV_MEDIA_RECEIVED, &MediaSink, nullptr);
    // The peer map learns the call from its first frame.
    oxp_frame* f = new_oxp_frame(0);
    const uint8_t ping[] = {0x80, 200, uint8_t(call->callno >> 8), uint8_t(call->callno), 0x80, 200, 0, 0, 0, 1, 1, 1,
                            6,    2};
    std::memcpy(f->buffer, ping, sizeof(ping));
    f->length = sizeof(ping);
    oxp_processor_process_protocolframe(g_engine, oxp_peer_key(call->peer_addr, 200), f, &call->peer_addr);
    oxp_processor_run(call);
    if (first == nullptr) first = call;
  }
  return first;
}

void Teardown() {
  oxp_engine_destroy(g_engine);
  g_engine = nullptr;
}

// One received frame, kept out of line so that callgrind can count it
// (--toggle-collect='*ReceiveOneFrame*').
__attribute__((noinline)) int ReceiveOneFrame(oxp_processor* call, uint64_t key, const sockaddr_in& peer,
                                              const uint8_t* datagram, size_t size) {
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer, datagram, size);
  f->length = static_cast<uint32_t>(size);
  oxp_processor_process_protocolframe(g_engine, key, f, &peer);
  return oxp_processor_run(call);
}

void BM_ReceivedFullFrame(benchmark::State& state) {
  oxp_processor* call = Setup(1);
  const sockaddr_in peer = call->peer_addr;
  const uint64_t key = oxp_peer_key(peer, 200);
  uint8_t ping[] = {0x80, 200, 0, 1, 0x80, 200, 0, 0, 0, 1, 2, 1, 6, 2};
  uint32_t ts = 2;
  for (auto _ : state) {
    ping[9] = static_cast<uint8_t>(ts++);
    benchmark::DoNotOptimize(ReceiveOneFrame(call, key, peer, ping, sizeof(ping)));
  }
  Teardown();
}
BENCHMARK(BM_ReceivedFullFrame);

// Out of line for callgrind (--toggle-collect='*DeliverOneMediaFrame*').
__attribute__((noinline)) void DeliverOneMediaFrame(uint64_t key) {
  oxp_frame* f = new_oxp_frame(0);
  oxp_processor_deliver_media_frame(g_engine, key, f);
}

void BM_MediaFramePeerMapLookup(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  oxp_processor* first = Setup(calls);
  std::vector<uint64_t> keys;
  for (int i = 0; i < calls; ++i) keys.push_back(oxp_peer_key(Addr(0x7F000002, static_cast<uint16_t>(7000 + i)), 200));
  (void)first;
  size_t i = 0;
  for (auto _ : state) {
    DeliverOneMediaFrame(keys[i]);
    i = (i + 7) % keys.size();
  }
  Teardown();
}
BENCHMARK(BM_MediaFramePeerMapLookup)->Arg(1)->Arg(64)->Arg(1000);

}  // namespace
