// Drives one outgoing call of ours against a peer on a loopback UDP port:
// our frames go out through a plain socket, the peer's come back through the
// processor. Used by oxp_wire_peer.py, which plays the peer from the
// protocol's tables. Exits 0 once the call ended with its HANGUP
// acknowledged, 1 on a time-out or error.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oxp/oxp_ack.h"
#include "oxp/oxp_processor.h"

namespace {

int g_socket = -1;
// Frames waiting for the peer's acknowledgement. Queue() hands them over, DeleteAcked() takes them
// out, and main() reports success only when the list has run empty. Nothing in this driver sends a
// listed frame a second time.
oxp_frame_list g_sent;
oxp_engine* g_engine = nullptr;

bool SendDatagram(oxp_processor* call, oxp_frame* f) {
  return sendto(g_socket, f->buffer, f->length, 0, reinterpret_cast<const sockaddr*>(&call->peer_addr),
                sizeof(call->peer_addr)) == static_cast<ssize_t>(f->length);
}

// Sends at once; frames that want an acknowledgement wait in the sent list.
bool Queue(void*, oxp_frame* f) {
  // The frame knows only its call number, while the peer's address is kept in the processor, hence
  // the lookup. Without a matching call nothing is sent, but the frame is still listed or
  // destroyed below, because the transmitter owns it from here on.
  oxp_processor* call = oxp_processor_by_callno(g_engine, static_cast<uint16_t>(f->callno));
  if (call != nullptr) SendDatagram(call, f);
  if (f->retransmissions_left > 0) {
    oxp_frame_list_append(&g_sent, f);
  } else {
    destroy_oxp_frame(f, 0);
  }
  return true;
}
bool SendNow(void*, oxp_frame* f) {
  destroy_oxp_frame(f, 0);
  return true;
}
int DeleteAcked(void*, const oxp_frame* r) { return oxp_delete_acked_frames(&g_sent, r); }

bool g_hungUp = false;
// The peer's first data triggers our answer and the hangup. g_hungUp lets main() tell a call ended
// from this side from one that terminated earlier for another reason. The length 5 leaves out the
// terminating zero.
int OnData(oxp_processor* call, void*, intptr_t, intptr_t) {
  static const char kHello[] = "hello";
  oxp_processor_send_data(call, kHello, 5);
  oxp_processor_hangup(call, "Bye", OXP_REASON_NETWORK_TIMEOUT);
  g_hungUp = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <peer port on 127.0.0.1>\n", argv[0]);
    return 2;
  }
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, so the system picks a free one. The peer learns it from the sender
  // address of our first datagram.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (g_socket < 0 || bind(g_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return 1;

  g_engine = oxp_engine_create(nullptr);
  oxp_frame_list_init(&g_sent);
  oxp_transmitter_ops ops{&Queue, &SendNow, &DeleteAcked, nullptr};
  oxp_processor_set_transmitter(g_engine, &ops);

  oxp_processor* call = new_oxp_processor(g_engine, 0x1234);
  oxp_processor_set_callback(call, OXP_EV_DATA_RECEIVED, &OnData, nullptr);
  oxp_call_params p{};
  p.userid = 0xCAFE;
  p.username = "bp1";
  p.media_server = "127.0.0.1";
  p.media_port = static_cast<uint16_t>(std::atoi(argv[1]));
  p.key_token = kOxpDefaultCallKey;
  p.protection_level = 1;
  p.calling_name = "caller";
  p.codec_family = OXP_CODEC_OPUS;
  p.sampling_rate = 48000;
  p.frame_size = 1920;
  p.frame_time = 960;
  p.frames_per_packet = 1;
  p.display_name = "Belt Pack";
  if (!oxp_processor_call(call, &p)) return 1;

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    // A terminated call with frames still waiting in g_sent counts as a failure, since some frame
    // was then never acknowledged.
    if (g_hungUp && call->state == OXP_STATE_TERMINATED) return g_sent.count == 0 ? 0 : 1;
    pollfd pfd{g_socket, POLLIN, 0};
    // The wait is cut to 50 ms so that the call state and the ten-second limit are checked even
    // when the peer stays silent.
    if (poll(&pfd, 1, 50) <= 0) continue;
    oxp_frame* f = new_oxp_frame(0);
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n =
        recvfrom(g_socket, f->buffer, OXP_FRAME_CAPACITY - 3, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A full frame has the top bit of its first byte set. Anything shorter than the full header,
    // or without that bit, is dropped before the header fields are read.
    if (n < OXP_FULL_HEADER_SIZE || (f->buffer[0] & 0x80) == 0) {
      destroy_oxp_frame(f, 0);
      continue;
    }
    f->length = static_cast<uint32_t>(n);
    f->data_start = OXP_FULL_HEADER_SIZE;
    // The frame is not touched again after this call. It ends up in the call's incoming list,
    // which the loop below drains before the state is looked at again.
    oxp_processor_process_protocolframe(g_engine, oxp_peer_key(from, oxp_src_callno(f)), f, &from);
    while (call->incoming.count > 0) oxp_processor_run(call);
  }
  std::fprintf(stderr, "the call did not end: state %d\n", call->state);
  return 1;
}
