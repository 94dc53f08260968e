// The data channel that gives a data connection a reliable, ordered message
// link over an unreliable packet carrier. It owns the two halves of one HDLC
// link, the framer (send side and link state) and the processor (receive
// side and keep-alive supervision), and forwards their link events to the
// connection. Its own work is creation, start and stop order and timer
// settings.
//
// Thread rules: Send may be called from any thread. Everything else (open,
// close, timers, received data, every notification) runs on the scheduler
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hdlc/hdlclink.h"

class CHdlcFramer;
class CHdlcProcessor;

class CHdlcChannel {
 public:
  // listener: the owning connection (not owned; may be null).
  explicit CHdlcChannel(IHdlcLinkListener* listener);
  // Runs Destroy.
  virtual ~CHdlcChannel();
  CHdlcChannel(const CHdlcChannel&) = delete;
  CHdlcChannel& operator=(const CHdlcChannel&) = delete;

  // Creates framer and processor over the packetizer (not owned; it must
  // outlive the channel's Destroy). True when both exist.
  virtual bool Initialise(IHdlcPacketizer* packetizer);
  // Ends framer and processor; the scheduler deletes them.
  virtual void Destroy();
  // Starts the processor, then the framer (which sends the first SABME), so
  // that the peer's first answer finds a receiver.
  virtual bool Open();
  // Stops the framer; the connection hears OnDisconnected when the link was
  // up.
  virtual void Close();
  virtual void SetNetworkTimeout(unsigned seconds);
  // The framer's idle time, and the processor's keep-alive timeout one second
  // longer.
  virtual void SetKeepAliveTime(unsigned seconds);
  // The length when queued, -1 when the ring is full, the message too large
  // or the channel not initialised. Any thread.
  virtual int Send(const uint8_t* data, int length);
  virtual bool IsConnected() const;

  // Link events of the framer and the processor.
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void OnConnectionTimeout();
  virtual void OnKeepAliveMissed();
  virtual void OnKeepAliveRecovered();
  // Every SABME received; a link reset stays inside the link, so the
  // connection above is not told.
  virtual void OnClosed() {}
  virtual void OnReceive(const uint8_t* data, int length);

  // The carrier hands every received packet's HDLC bytes here.
  void OnReceiveData(const uint8_t* data, size_t length);

  CHdlcFramer* GetFramer() const { return m_framer; }
  CHdlcProcessor* GetProcessor() const { return m_processor; }

 protected:
  virtual CHdlcProcessor* CreateProcessor(CHdlcFramer* framer);
  virtual CHdlcFramer* CreateFramer(IHdlcPacketizer* packetizer);

 private:
  IHdlcLinkListener* m_listener;
  CHdlcProcessor* m_processor = nullptr;
  CHdlcFramer* m_framer = nullptr;
};
