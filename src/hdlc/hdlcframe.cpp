/*
 * Builds, reads and byte-stuffs single link frames. FrameView decodes the type, numbers and
 * payload from raw bytes, and CHdlcFrame owns such bytes, edits their control fields and produces
 * the wire form on demand. For frames that need an answer it also runs a resend timer, which only
 * marks the frame and wakes the framer; the framer does the sending.
 */
#include "hdlc/hdlcframe.h"

#include <cstdlib>
#include <cstring>

#include "hdlc/hdlcframer.h"
#include "twfc/fcassert.h"
#include "twfc/fctrace.h"

namespace hdlc {

namespace {
constexpr const char* kFrameCategory = "DCOM-HDLC";
}

int Stuff(const uint8_t* raw, int rawLength, uint8_t* out) {
  if (rawLength <= 0) return 0;
  if (rawLength == 1) {
    out[0] = raw[0];
    return 1;
  }
  int n = 0;
  // The outer bytes are the flags and must stay bare, while flag and escape values between them
  // become two bytes. Raw 7E 01 7E 7E goes out as 7E 01 7D 5E 7E.
  out[n++] = raw[0];
  for (int i = 1; i < rawLength - 1; ++i) {
    const uint8_t b = raw[i];
    if (b == kFlag) {
      out[n++] = kEscape;
      out[n++] = kEscapedFlag;
    } else if (b == kEscape) {
      out[n++] = kEscape;
      out[n++] = kEscapedEscape;
    } else {
      out[n++] = b;
    }
  }
  out[n++] = raw[rawLength - 1];
  return n;
}

int StuffedSize(const uint8_t* bytes, int length) {
  // Each flag or escape byte costs one extra byte, so 7D 41 counts as 3.
  int n = length;
  for (int i = 0; i < length; ++i) {
    if (bytes[i] == kFlag || bytes[i] == kEscape) ++n;
  }
  return n;
}

int FrameView::GetType() const {
  if (!Has(2)) return kTypeU;
  // The low bits of the first control byte give the type: bit 0 clear is I, 01 is S and 11 is U.
  const uint8_t c = m_raw[2];
  if ((c & 0x01) == 0) return kTypeI;
  return (c & 0x03) == 0x01 ? kTypeS : kTypeU;
}

// 255 stands for a missing address and equals neither the command nor the response address.
uint8_t FrameView::GetAddress() const { return Has(1) ? m_raw[1] : 255; }

uint8_t FrameView::GetControlCode() const {
  switch (GetType()) {
    case kTypeU:
      // The mask removes the P/F bit, so a SABME sent as 0x7F still compares equal to kUSabme,
      // 0x6F.
      return Has(2) ? static_cast<uint8_t>(m_raw[2] & 0xEF) : 0;
    case kTypeS:
      return static_cast<uint8_t>(m_raw[2] & 0x0C);
    default:
      return 255;
  }
}

// The number sits above the type bit: 0x0A reads as 5.
uint8_t FrameView::GetSendSequence() const { return GetType() == kTypeI ? static_cast<uint8_t>(m_raw[2] >> 1) : 0; }

uint8_t FrameView::GetAckSequence() const {
  if (GetType() == kTypeU || !Has(3)) return 0;
  return static_cast<uint8_t>(m_raw[3] >> 1);
}

bool FrameView::GetPollFinal() const {
  // A U-frame keeps P/F in bit 4 of its only control byte; I- and S-frames keep it in bit 0 of the
  // second one.
  if (GetType() == kTypeU) return Has(2) && (m_raw[2] & kUPollFinal) != 0;
  return Has(3) && (m_raw[3] & 0x01) != 0;
}

const uint8_t* FrameView::GetPayload() const { return GetPayloadSize() > 0 ? m_raw + 4 : nullptr; }

int FrameView::GetPayloadSize() const {
  // Four bytes precede the payload and three follow it, so a raw length of 10 holds 3 payload
  // bytes and 7 holds none.
  if (GetType() != kTypeI || m_length <= kIFrameOverhead) return 0;
  return m_length - kIFrameOverhead;
}

void FrameView::Dump() const {
  if (!FCTraceEnabled(FC_TRACE_LINK)) return;
  FC_TRACE(FC_TRACE_LINK, kFrameCategory, "CHdlcFrame: Frame Dump:");
  // GetType would call a view without bytes a U-frame, so that case is sorted out first and
  // printed as unknown.
  const int type = m_raw == nullptr ? 0 : GetType();
  switch (type) {
    case kTypeI:
      FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tType: I-Frame - Payload size: " << GetPayloadSize());
      break;
    case kTypeS:
      FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tType: S-Frame");
      break;
    case kTypeU:
      FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tType: U-Frame");
      break;
    default:
      FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tType: Unknown");
      break;
  }
  const uint8_t address = GetAddress();
  FC_TRACE(FC_TRACE_LINK, kFrameCategory,
           (address == kAddressCommand    ? "\tAddress: Command"
            : address == kAddressResponse ? "\tAddress: Response"
                                          : "\tAddress: Unknown"));
  if (type == kTypeS) {
    FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tControl: " << std::hex << static_cast<int>(GetControlCode()));
    FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tAck sequence: " << std::hex << static_cast<int>(GetAckSequence()));
  } else if (type == kTypeI) {
    FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tFrame sequence: " << std::hex << static_cast<int>(GetSendSequence()));
  }
  if (GetPollFinal()) FC_TRACE(FC_TRACE_LINK, kFrameCategory, "\tPoll/Final: Set");
}

}  // namespace hdlc

using namespace hdlc;

void CHdlcFrame::Allocate(int rawLength) {
  // Raw and stuffed forms share one block: the stuffed form is at most twice
  // the raw one.
  m_raw = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rawLength) * 3, 1));
  if (m_raw == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "DCOM-HDLC", "CHdlcFrame::Allocate() out of memory for " << rawLength << " bytes");
    twfc_print_stack_trace();
  }
  // The stuffed form starts right behind the raw one in the same block, so freeing m_raw releases
  // both.
  m_stuffed = m_raw + rawLength;
  m_rawLength = rawLength;
}

CHdlcFrame::CHdlcFrame(const uint8_t* content, int length) : m_timer(PCREATE_NOTIFIER(OnTransmissionTimeout)) {
  if (length < 0) length = 0;
  Allocate(length + 2);
  m_raw[0] = kFlag;
  if (length > 0) std::memcpy(m_raw + 1, content, static_cast<size_t>(length));
  m_raw[length + 1] = kFlag;
}

CHdlcFrame::CHdlcFrame(uint8_t address, const uint8_t* payload, int payloadLength)
    : m_timer(PCREATE_NOTIFIER(OnTransmissionTimeout)) {
  if (payloadLength < 0) payloadLength = 0;
  // The block starts zeroed, and bytes 2 and 3 are left so. That makes GetType report an I-frame
  // at once, which SetSendSequence depends on.
  Allocate(payloadLength + kIFrameOverhead);
  m_raw[0] = kFlag;
  m_raw[1] = address;
  if (payloadLength > 0) std::memcpy(m_raw + 4, payload, static_cast<size_t>(payloadLength));
  m_raw[m_rawLength - 1] = kFlag;
}

CHdlcFrame::CHdlcFrame(int type, uint8_t address, uint8_t code) : m_timer(PCREATE_NOTIFIER(OnTransmissionTimeout)) {
  const bool isS = type == kTypeS;
  Allocate(isS ? kSFrameSize : kUFrameSize);
  m_raw[0] = kFlag;
  m_raw[1] = address;
  // The low bits added here set the type: S code 0x04 becomes 0x05, while 0x6F already has both U
  // bits.
  m_raw[2] = static_cast<uint8_t>(code | (isS ? 0x01 : 0x03));
  m_raw[m_rawLength - 1] = kFlag;
}

CHdlcFrame::~CHdlcFrame() {
  m_timer.Stop();
  std::free(m_raw);
}

void CHdlcFrame::SetSendSequence(uint8_t sequence) {
  if (GetType() != kTypeI) return;
  // The shift leaves bit 0 clear, so the frame stays an I-frame; 127 is stored as 0xFE.
  m_raw[2] = static_cast<uint8_t>((sequence & 0x7F) << 1);
}

void CHdlcFrame::SetAckSequence(uint8_t sequence) {
  if (GetType() == kTypeU || m_rawLength < 4) return;
  m_raw[3] = static_cast<uint8_t>(((sequence & 0x7F) << 1) | (m_raw[3] & 0x01));
}

void CHdlcFrame::SetPollFinal(bool set) {
  if (GetType() == kTypeU) {
    m_raw[2] = static_cast<uint8_t>(set ? (m_raw[2] | kUPollFinal) : (m_raw[2] & ~kUPollFinal));
  } else if (m_rawLength >= 4) {
    m_raw[3] = static_cast<uint8_t>(set ? (m_raw[3] | 0x01) : (m_raw[3] & ~0x01));
  }
}

const uint8_t* CHdlcFrame::GetStuffed(int& length) {
  // Stuffed anew on each call, because the acknowledge number may have changed since the last
  // transmission.
  m_stuffedLength = Stuff(m_raw, m_rawLength, m_stuffed);
  length = m_stuffedLength;
  return m_stuffed;
}

void CHdlcFrame::InitializeResend(CHdlcFramer* framer) {
  m_framer = framer;
  m_timedOut = false;
  // S-frames are not acknowledged, so they get no resend timer.
  if (GetType() == kTypeS) return;
  FC_TRACE(FC_TRACE_LINK, "DCOM-HDLC", "InitializeResend - transmission timer restarted for 1 second !!!");
  m_timer.SetInterval(kResendMs);
}

void CHdlcFrame::StopTimer() {
  m_timer.Stop();
  // The mark is set although no timeout happened; without it the framer's Resend would skip the
  // frame.
  m_timedOut = true;
}

void CHdlcFrame::OnTransmissionTimeout(PObject&, intptr_t) {
  if (m_framer == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "DCOM-HDLC", "An HDLC Frame had a timeout but Framer is nowhere to be found");
    m_timedOut = true;
    return;
  }
  FC_TRACE(FC_TRACE_LINK, "DCOM-HDLC", "An HDLC Frame had a timeout ");
  m_timedOut = true;
  m_framer->Wake();
}
