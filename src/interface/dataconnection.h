// One data link of one OXP call: knows its endpoint and token, owns its
// channel, sends bytes and turns link events into endpoint hooks. Protocol
// connections (session, matrix panel) derive from the OXP variant and
// override the requests they serve; the rest do nothing here.
// Thread rules: Send from any thread (it reads only the channel pointer,
// which is set before the connection is published and cleared by Destroy);
// everything else on the scheduler thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clientconnection.h"
#include "interface/datacom.h"
#include "interface/dataendpoint.h"
#include "twfc/fcsharedptr.h"
#include "twfc/fcstring.h"

class CDataChannel;
class IOxpDataCall;

class CDataConnection : public FCEnableSharedFromThis<CDataConnection> {
 public:
  CDataConnection(CDataEndPoint& endpoint, WORD token);
  virtual ~CDataConnection();
  CDataConnection(const CDataConnection&) = delete;
  CDataConnection& operator=(const CDataConnection&) = delete;

  virtual bool IsOpen() const { return m_open; }
  virtual CDataChannel* CreateChannel();
  virtual bool Initialise();
  virtual void Release();
  virtual void Destroy();
  virtual bool Open(const FCString& userName, const FCString& remoteCallNumber);
  virtual void Close();
  virtual void OnReceive(const uint8_t*, uint32_t) {}
  // The channel's result; 0 without a channel.
  virtual int Send(const uint8_t* data, uint32_t length);
  virtual void SetNetworkTimeout(unsigned seconds);
  virtual void SetKeepAliveTime(unsigned seconds);
  virtual void OnClosed();
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void OnConnectionTimeout() {}
  virtual void OnKeepAliveMissed();
  virtual void OnKeepAliveRecovered();

  // Matrix panel requests; only the panel connection serves the first two.
  virtual void SetPanelReset(int code);
  virtual void SendDumbPanelMessage(const Datacom::port_msg_t& message, unsigned int length);
  virtual void StartDial() {}
  virtual void SetStopDial() {}
  virtual void Dial(int) {}
  virtual void RequestVolume(int) {}
  virtual void SetVolumeChanged(int, int) {}
  virtual void SetFieldUpdate(int, int, int, FCString) {}
  virtual void SetProcessingAudio(bool) {}
  virtual void SetDspSilenceDetection(bool) {}

  // Session requests.
  virtual void SetPTT(int) {}
  virtual void RequestPartition(uint32_t) {}
  virtual void RequestRole(uint32_t) {}
  virtual void OnRequestConfList(bool flag) = 0;
  virtual void OnSendConfLink(const Presence::ConferenceConfLinkKey&, uint32_t, uint8_t) {}
  virtual void OnSendInvite(int, const FCString&, const Presence::ConferenceKey&, OXPAddress) {}
  virtual void OnSendChatMsg(const Presence::ParticipantKey&, const FCString&, const FCString&, OXPAddress) {}
  virtual void OnSetConfUpdate(const Presence::ConferenceKey&, uint32_t) {}
  virtual void OnGetContactGroups() {}
  virtual void OnGetContacts() {}
  virtual void OnModifyContact(uint32_t, uint32_t, int) {}
  virtual void OnSetDisplayName(const FCString&) {}
  virtual void OnSetStatus(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void OnSetClientMaster(uint32_t, const FCString&) {}
  virtual void OnSetICMode(uint32_t) {}
  virtual void OnGetPreferences() {}
  virtual void OnGetAltCredentials() {}
  virtual void OnGetChannelContacts() {}

  WORD GetToken() const { return m_token; }
  CDataChannel* GetChannel() const { return m_channel; }
  // The endpoint that receives every hook; an inert one after
  // DetachEndpoint.
  CDataEndPoint& GetEndpoint() const { return *m_endpoint.load(std::memory_order_acquire); }
  // Called by an endpoint that goes while the connection may still live
  // (its last reference waits for the scheduler thread): later link events
  // and received messages then reach no hook.
  void DetachEndpoint();

 protected:
  CDataEndPoint& Endpoint() const { return GetEndpoint(); }

  std::atomic<CDataEndPoint*> m_endpoint;
  CDataChannel* m_channel = nullptr;
  WORD m_token;
  bool m_open = false;
};

// A data connection whose link is an HDLC link inside an OXP call. A lost
// link ends the call; the call's release then removes the connection. It is
// also the data connection through which the presence layer's local
// participants send their requests and set their playback volumes.
class OxpDataConnection : public CDataConnection, public IClient::IDataConnection {
 public:
  OxpDataConnection(CDataEndPoint& endpoint, WORD token, const FCSharedPtr<IOxpDataCall>& call);
  ~OxpDataConnection() override;

  uint16_t GetToken() const override { return CDataConnection::GetToken(); }
  bool IsOpen() const override { return CDataConnection::IsOpen(); }
  // Packs the request as the session message of its shape behind the
  // address header and sends it with Send. 0 when the message cannot be
  // packed (a text command without a string message, or too large for one
  // link frame), each logged.
  int SendRequest(const OXPAddress& from, const OXPAddress& to, const IClient::RequestMessage& message) override;
  // Forwarded to the call; nothing without one.
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override;

  CDataChannel* CreateChannel() override;
  void OnDisconnected() override;
  void OnConnectionTimeout() override;
  void OnRequestConfList(bool flag) override;

  const FCSharedPtr<IOxpDataCall>& GetCall() const { return m_call; }

 private:
  FCSharedPtr<IOxpDataCall> m_call;
};
