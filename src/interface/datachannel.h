// The reliable link under a data connection. The base has no link (it sends
// nothing and reports nothing); the OXP channel runs an HDLC link whose
// frames travel as data frames of the connection's OXP call.
// Thread rules: Send from any thread; everything else on the scheduler
// thread.
#pragma once

#include <cstdint>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlclink.h"
#include "interface/oxpdatacall.h"
#include "twfc/fcsharedptr.h"
#include "twfc/fcstring.h"

class CDataConnection;
class CPacketizer;
class OxpDataConnection;

class CDataChannel {
 public:
  // connection: the owner, which outlives the channel (may be null).
  explicit CDataChannel(CDataConnection* connection) : m_connection(connection) {}
  virtual ~CDataChannel();
  CDataChannel(const CDataChannel&) = delete;
  CDataChannel& operator=(const CDataChannel&) = delete;

  virtual CPacketizer* CreatePacketizer();
  virtual bool Initialise();
  virtual void Release() {}
  virtual void Destroy();
  virtual bool Open(const FCString& userName, const FCString& remoteCallNumber);
  virtual void Close();
  virtual void SetNetworkTimeout(unsigned seconds);
  virtual void SetKeepAliveTime(unsigned seconds);
  virtual int Send(const uint8_t* data, uint32_t length);
  virtual bool IsConnected() const { return false; }

  // Link events, passed to the connection (nothing once it is detached).
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void OnConnectionTimeout();
  virtual void OnKeepAliveMissed();
  virtual void OnKeepAliveRecovered();
  virtual void OnClosed();
  virtual void OnReceive(const uint8_t* data, uint32_t length);

  CPacketizer* GetPacketizer() const { return m_packetizer; }

 protected:
  CPacketizer* m_packetizer = nullptr;
  CDataConnection* m_connection;
};

// The HDLC link over an OXP call. Its receiver is what the call hands its
// data frames to, attached in Initialise so that the peer's first answer to
// our SABME already finds it.
class OxpDataChannel : public CDataChannel, private IHdlcLinkListener, public IOxpDataReceiver {
 public:
  explicit OxpDataChannel(OxpDataConnection& connection);
  ~OxpDataChannel() override;

  CPacketizer* CreatePacketizer() override;
  bool Initialise() override;
  void Release() override;
  void Destroy() override;
  bool Open(const FCString& userName, const FCString& remoteCallNumber) override;
  void Close() override;
  void SetNetworkTimeout(unsigned seconds) override;
  void SetKeepAliveTime(unsigned seconds) override;
  int Send(const uint8_t* data, uint32_t length) override;
  bool IsConnected() const override;
  // A link reset stays inside the link.
  void OnClosed() override {}

  // From the OXP call: the HDLC bytes of one data frame.
  void OnReceiveData(const uint8_t* data, size_t length) override;

  using CDataChannel::OnReceive;
  CHdlcChannel& GetLink() { return m_link; }

 private:
  // The HDLC link's events.
  void OnConnected() override { CDataChannel::OnConnected(); }
  void OnDisconnected() override { CDataChannel::OnDisconnected(); }
  void OnConnectionTimeout() override { CDataChannel::OnConnectionTimeout(); }
  void OnKeepAliveMissed() override { CDataChannel::OnKeepAliveMissed(); }
  void OnKeepAliveRecovered() override { CDataChannel::OnKeepAliveRecovered(); }
  void OnReceive(const uint8_t* data, int length) override;

  FCSharedPtr<IOxpDataCall> m_call;
  CHdlcChannel m_link;
  bool m_attached = false;
};
