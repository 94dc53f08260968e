// The bottom of a data link: puts finished link frames on the transport.
// The base has no transport; the OXP packetizer sends each frame as one data
// frame of its OXP call.
#pragma once

#include <cstdint>

#include "hdlc/hdlclink.h"
#include "twfc/fcsharedptr.h"
#include "twfc/fcstring.h"

class IOxpDataCall;

class CPacketizer : public IHdlcPacketizer {
 public:
  ~CPacketizer() override = default;
  virtual bool Open(const FCString& userName, const FCString& remoteCallNumber);
  virtual void Close() {}
  // The count the transport took, 0 or -1 when it took nothing.
  virtual int Send(const uint8_t* data, uint32_t length);
  // The HDLC framer's view of the same operation.
  int Write(const uint8_t* data, int length) override;
};

class COxpPacketizer : public CPacketizer {
 public:
  explicit COxpPacketizer(const FCSharedPtr<IOxpDataCall>& call) : m_call(call) {}
  // The count the call reports when it accepted the frame, else -1.
  int Send(const uint8_t* data, uint32_t length) override;

 private:
  FCSharedPtr<IOxpDataCall> m_call;
};
