// The two narrow faces of the HDLC link towards its neighbours: the packet
// carrier below it (the OXP call's data frames) and the data connection
// above it. The link never sees the OXP stack or the connection classes
// themselves.
#pragma once

#include <cstdint>

// Puts one stuffed frame on the carrier as one packet (on the station: one
// OXP data frame of the call). Called on the scheduler thread only.
class IHdlcPacketizer {
 public:
  virtual ~IHdlcPacketizer() = default;
  // Returns the bytes taken; fewer than length means the packet was not sent.
  virtual int Write(const uint8_t* data, int length) = 0;
};

// What the link reports to the connection that owns it. Every call comes
// from the scheduler thread.
class IHdlcLinkListener {
 public:
  virtual ~IHdlcLinkListener() = default;
  virtual void OnConnected() = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnConnectionTimeout() = 0;
  virtual void OnKeepAliveMissed() = 0;
  virtual void OnKeepAliveRecovered() = 0;
  // One message, in order and once; the bytes are valid during the call only.
  virtual void OnReceive(const uint8_t* data, int length) = 0;
};
