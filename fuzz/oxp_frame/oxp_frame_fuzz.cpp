// A datagram from the network as a full frame: the header readers, the
// single-IE reader and the IE parser must stay inside the frame's buffer,
// and every text the parser hands out must end inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "oxp/oxp_frame.h"
#include "oxp/oxp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The receiver stores at most 3093 bytes of a datagram.
  if (size < OXP_FULL_HEADER_SIZE || size > OXP_FRAME_CAPACITY - OXP_MINI_OFFSET) return 0;
  oxp_frame* f = new_oxp_frame(0);
  std::memcpy(f->buffer, data, size);
  f->length = static_cast<uint32_t>(size);
  f->data_start = OXP_FULL_HEADER_SIZE;
  (void)oxp_src_callno(f);
  (void)oxp_dst_callno(f);

  char text[OXP_TEXT_SIZE];
  for (uint8_t ie : {IE_USERNAME, IE_KEY_TOKEN, IE_AUTH_KEY, IE_CAUSE, IE_DISPLAY_NAME, IE_FORMAT}) {
    if (oxp_ie_get_text(f, ie, text, sizeof(text)) && std::strlen(text) >= sizeof(text)) std::abort();
  }
  oxp_ies ies;
  oxp_parse_ies(&ies, f);
  const char* begin = reinterpret_cast<const char*>(f->buffer) + OXP_FULL_HEADER_SIZE;
  const char* end = reinterpret_cast<const char*>(f->buffer) + f->length;
  for (const char* t : {ies.matrix_call, ies.ie2, ies.calling_name, ies.ie5, ies.username, ies.ie13, ies.cause,
                        ies.key_token, ies.auth_key}) {
    if (t == nullptr) continue;
    if (t < begin || t > end) std::abort();
    if (t + std::strlen(t) > end) std::abort();
  }
  destroy_oxp_frame(f, 0);
  return 0;
}
