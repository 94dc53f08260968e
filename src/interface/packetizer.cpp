/*
 * Frames from the HDLC framer pass through Write to the virtual Send, where the OXP packetizer
 * makes one SendData on its call.
 */
#include "interface/packetizer.h"

#include "interface/oxpdatacall.h"
#include "twfc/fctrace.h"

bool CPacketizer::Open(const FCString&, const FCString&) { return true; }

int CPacketizer::Send(const uint8_t*, uint32_t) {
  FC_TRACE(FC_TRACE_ERROR, "Collections", "CPacketizer: default packetizer should not be used");
  return 0;
}

int CPacketizer::Write(const uint8_t* data, int length) {
  // A negative length would turn into a huge uint32_t in the cast below.
  if (length < 0) return 0;
  return Send(data, static_cast<uint32_t>(length));
}

int COxpPacketizer::Send(const uint8_t* data, uint32_t length) {
  uint32_t count = 0;
  if (!m_call || !m_call->SendData(data, length, count)) return -1;
  return static_cast<int>(count);
}
