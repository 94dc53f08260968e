/*
 * Builds and reads OXP full frames in place, in the buffer of an oxp_frame. Writing starts with
 * oxp_write_full_header, which sets the length to the bare header; the append functions then add
 * type, length and value at the current end and move it on. Reading goes two ways: oxp_parse_ies
 * walks all elements and turns the texts into C strings inside the buffer, while oxp_ie_get_text
 * searches for one text and copies it out. The parser overwrites the type bytes, so a frame can be
 * searched before it is parsed but not afterwards.
 */
#include "oxp/oxp_wire.h"

#include <cstring>

#include "twfc/fctrace.h"

namespace {

constexpr const char* kWireCategory = "Collections";

// Holds the same set of numbers that oxp_parse_ies hands out as strings. A text element added
// there but not here would be refused by oxp_ie_get_text even when the frame carries it.
bool IsTextIe(uint8_t ie) {
  switch (ie) {
    case IE_MATRIX_CALL:
    case IE_UNUSED_2:
    case IE_CALLING_NAME:
    case IE_UNUSED_5:
    case IE_USERNAME:
    case IE_UNUSED_13:
    case IE_CAUSE:
    case IE_KEY_TOKEN:
    case IE_AUTH_KEY:
    case IE_DISPLAY_NAME:
      return true;
    default:
      return false;
  }
}

// Low byte first, unlike oxp_get16: the bytes 80 3E (hex) read as 16000 here and as 32830 there.
uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Logs a fixed-size IE of the wrong length; its field keeps zero.
bool SizeOk(const char* what, size_t expected, uint8_t actual) {
  if (actual == expected) return true;
  FC_TRACE(FC_TRACE_ERROR, kWireCategory,
           "Expecting " << what << " to be " << expected << " bytes long but was " << int{actual});
  return false;
}

}  // namespace

void oxp_write_full_header(oxp_frame* frame, uint16_t srcCallno, uint16_t dstCallno, uint32_t timestamp, uint8_t oseqno,
                           uint8_t iseqno, uint8_t type, uint8_t subclass) {
  uint8_t* b = frame->buffer;
  // The top bit is set on the source number and cleared on the destination number, where
  // oxp_is_retransmission looks for it; a newly written header therefore never counts as a
  // retransmission.
  oxp_put16(b, static_cast<uint16_t>(srcCallno | 0x8000));
  oxp_put16(b + 2, static_cast<uint16_t>(dstCallno & 0x7FFF));
  b[4] = b[0];
  b[5] = b[1];
  oxp_put32(b + 6, timestamp);
  b[10] = oseqno;
  b[11] = iseqno;
  b[12] = type;
  b[13] = subclass;
  // Drops whatever was appended before, so the header has to be written first.
  frame->length = OXP_FULL_HEADER_SIZE;
}

void oxp_copy_header_fields(oxp_frame* frame) {
  frame->frame_type = oxp_frame_type(frame);
  frame->subclass = oxp_subclass(frame);
  // Copies the four raw bytes, so the descriptor keeps the time stamp in wire order; oxp_timestamp
  // returns the converted value.
  std::memcpy(&frame->timestamp, frame->buffer + 6, 4);
  frame->oseqno = oxp_oseqno(frame);
  frame->iseqno = oxp_iseqno(frame);
}

bool oxp_parse_ies(oxp_ies* out, oxp_frame* frame) {
  // From here an absent text is a null pointer and an absent number is 0, the same as a number
  // sent as 0.
  std::memset(out, 0, sizeof(*out));
  out->display_name = "";
  // The terminating zero goes behind the frame, inside the buffer.
  if (frame->length < OXP_FULL_HEADER_SIZE || frame->length >= static_cast<uint32_t>(frame->capacity)) return false;
  uint8_t* b = frame->buffer;
  uint32_t pos = OXP_FULL_HEADER_SIZE;
  uint32_t remaining = frame->length - OXP_FULL_HEADER_SIZE;
  // pos plus remaining stays equal to the frame length. An element takes at least its type and
  // length byte, which also keeps remaining - 2 from wrapping below.
  while (remaining >= 2) {
    const uint8_t t = b[pos];
    const uint8_t n = b[pos + 1];
    if (n > remaining - 2) {
      // The text of the IE before stays usable: the NEW handling goes on
      // with what was parsed.
      b[pos] = 0;
      FC_TRACE(FC_TRACE_ERROR, kWireCategory, "Information element length exceeds message size");
      return false;
    }
    const uint8_t* v = b + pos + 2;
    const char* text = reinterpret_cast<const char*>(v);
    // A text pointer is stored before its text is terminated. With "bob" as the first element,
    // type and length sit at 14 and 15 and the text at 16 to 18; the next round sets byte 19 to 0.
    // When a number occurs twice, the later element wins, while oxp_ie_get_text takes the first.
    switch (t) {
      case IE_MATRIX_CALL:
        out->matrix_call = text;
        break;
      case IE_UNUSED_2:
        out->ie2 = text;
        break;
      case IE_CALLING_NAME:
        out->calling_name = text;
        break;
      case IE_UNUSED_5:
        out->ie5 = text;
        break;
      case IE_USERNAME:
        out->username = text;
        break;
      case IE_UNUSED_13:
        out->ie13 = text;
        break;
      case IE_CAUSE:
        out->cause = text;
        break;
      case IE_KEY_TOKEN:
        out->key_token = text;
        break;
      case IE_AUTH_KEY:
        out->auth_key = text;
        break;
      case IE_DISPLAY_NAME:
        out->display_name = text;
        break;
      case IE_CAPABILITY:
        if (SizeOk("capability", 4, n)) out->capability = oxp_get32(v);
        break;
      case IE_FORMAT:
        if (SizeOk("format", 4, n)) out->format = oxp_get32(v);
        break;
      case IE_USERID:
        if (SizeOk("userid", 4, n)) out->userid = oxp_get32(v);
        break;
      case IE_VERSION:
        if (SizeOk("version", 2, n)) out->version = oxp_get16(v);
        break;
      case IE_PROVISIONING:
        if (SizeOk("provivioning", 6, n)) {
          out->frame_size = GetLe16(v);
          out->frame_time = GetLe16(v + 2);
          out->frames_per_packet = GetLe16(v + 4);
        }
        break;
      case IE_SAMPLINGRATE:
        if (SizeOk("samplingrate", 2, n)) out->sampling_rate = GetLe16(v);
        break;
      case IE_BITRATE:
        // Four big-endian bytes arrive but the field has 16 bits, so the low half is taken: 00 00
        // 00 40 (hex) gives 64.
        if (SizeOk("bitrate", 4, n)) out->bitrate = oxp_get16(v + 2);
        break;
      case IE_CAUSECODE:
        if (n == 1) {
          out->causecode = v[0];
        } else {
          FC_TRACE(FC_TRACE_ERROR, kWireCategory, "Expecting causecode to be single byte but was " << int{n});
        }
        break;
      case IE_PROTECTIONLEVEL:
        if (n == 1) {
          out->protection_level = v[0];
        } else {
          FC_TRACE(FC_TRACE_ERROR, kWireCategory, "Expecting protectionlevel to be single byte but was " << int{n});
        }
        break;
      default:
        FC_TRACE(FC_TRACE_ERROR, kWireCategory,
                 "Ignoring unknown information element " << int{t} << " of length " << int{n});
        break;
    }
    b[pos] = 0;  // terminates the previous IE's text in place
    pos += n + 2u;
    remaining -= n + 2u;
  }
  // Ends the last text. pos is the frame length, or the stray last byte, and the capacity test at
  // the top leaves room for both.
  b[pos] = 0;
  if (remaining == 1) {
    FC_TRACE(FC_TRACE_ERROR, kWireCategory, "Invalid information element contents, strange boundary");
    return false;
  }
  return true;
}

bool oxp_ie_get_text(const oxp_frame* frame, uint8_t ie, char* dest, size_t destSize) {
  if (!IsTextIe(ie) || frame->length > static_cast<uint32_t>(frame->capacity)) return false;
  const uint8_t* b = frame->buffer;
  uint32_t pos = OXP_FULL_HEADER_SIZE;
  // A frame shorter than the header never enters the loop and counts as having no such element.
  while (pos + 2 <= frame->length) {
    const uint8_t t = b[pos];
    const uint8_t n = b[pos + 1];
    if (pos + 2u + n > frame->length) return false;
    if (t == ie) {
      // One byte is kept for the zero. A first match that is too long fails the call; later ones
      // are not tried.
      if (n >= destSize) return false;
      std::memcpy(dest, b + pos + 2, n);
      dest[n] = '\0';
      return true;
    }
    pos += n + 2u;
  }
  return false;
}

bool oxp_ie_append_raw(oxp_frame* frame, uint8_t ie, const void* data, size_t length) {
  // The length field is a single byte, hence the 255. With capacity 100 and 90 bytes used, a value
  // of 8 bytes still fits and one of 9 does not.
  if (length > 255 || frame->length + 2 + length > static_cast<uint32_t>(frame->capacity)) {
    FC_TRACE(FC_TRACE_ERROR, kWireCategory,
             "oxp_ie_append_raw() IE " << int{ie} << " of " << length << " bytes does not fit, frame length "
                                       << frame->length);
    return false;
  }
  uint8_t* p = frame->buffer + frame->length;
  p[0] = ie;
  p[1] = static_cast<uint8_t>(length);
  // data may be null when length is 0, as oxp_ie_append_text passes it for a null text.
  if (length > 0) std::memcpy(p + 2, data, length);
  frame->length += static_cast<uint32_t>(length) + 2;
  return true;
}

bool oxp_ie_append_u32(oxp_frame* frame, uint8_t ie, uint32_t value) {
  uint8_t v[4];
  oxp_put32(v, value);
  return oxp_ie_append_raw(frame, ie, v, sizeof(v));
}

bool oxp_ie_append_u16(oxp_frame* frame, uint8_t ie, uint16_t value) {
  uint8_t v[2];
  oxp_put16(v, value);
  return oxp_ie_append_raw(frame, ie, v, sizeof(v));
}

bool oxp_ie_append_byte(oxp_frame* frame, uint8_t ie, uint8_t value) { return oxp_ie_append_raw(frame, ie, &value, 1); }

// A null text becomes an element of length 0 rather than being left out, and a text above 255
// bytes is refused, not cut.
bool oxp_ie_append_text(oxp_frame* frame, uint8_t ie, const char* text) {
  return oxp_ie_append_raw(frame, ie, text, text != nullptr ? std::strlen(text) : 0);
}

bool oxp_ie_append_samplingrate(oxp_frame* frame, uint16_t hz) {
  uint8_t v[2];
  PutLe16(v, hz);
  return oxp_ie_append_raw(frame, IE_SAMPLINGRATE, v, sizeof(v));
}

// The order and the low-byte-first layout must match the IE_PROVISIONING case of oxp_parse_ies.
bool oxp_ie_append_provisioning(oxp_frame* frame, uint16_t frameSize, uint16_t frameTime, uint16_t framesPerPacket) {
  uint8_t v[6];
  PutLe16(v, frameSize);
  PutLe16(v + 2, frameTime);
  PutLe16(v + 4, framesPerPacket);
  return oxp_ie_append_raw(frame, IE_PROVISIONING, v, sizeof(v));
}
