/*
 * Turns link events into endpoint hooks, and outgoing requests into bytes for a channel.
 * Initialise creates the channel; until then Open fails, Send returns 0 and the timeout setters do
 * nothing. The channel reports back through the On... methods, and m_open, set when the link
 * connects, decides whether close and keep-alive events reach the endpoint. The OXP variant
 * reports a lost link to its call instead of the endpoint, and packs each request as the message
 * type chosen by its shape.
 */
#include "interface/dataconnection.h"

#include <boost/assert.hpp>

#include "interface/datachannel.h"
#include "interface/oxpdatacall.h"
#include "message/sxmessage.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kConnectionCategory = "Collections";
}

namespace {
// Where a detached connection's hooks go: nowhere, including the hooks whose
// defaults are assertions.
class CDetachedEndPoint : public CDataEndPoint {
 public:
  bool OnPanelTypeRequest(const WORD&, FCStringArray&, Datacom::pan_type_var_reply_t&) override { return false; }
  bool OnPanelTypeRequest(const WORD&, FCStringArray&, Datacom::pan_type_reply_t&) override { return false; }
  void OnReceiveSipDialOut(const FCString&, const WORD&) override {}
  void OnReceiveSipDisconnectOutboundCall(const WORD&) override {}
  void OnReceiveSipDialInfoOutboundCall(const FCString&, const WORD&) override {}
  void OnReceiveSipIncomingCallReply(bool, const WORD&) override {}
  void OnReceiveSipDisconnectInboundCallReply(bool, const WORD&) override {}
};

// All detached connections share this one endpoint. It is created on the first call, and the
// language guarantees a single initialisation even if two threads arrive together.
CDataEndPoint* DetachedEndPoint() {
  // Never destroyed: detached connections may be dropped at any time.
  static CDataEndPoint* const endpoint = new CDetachedEndPoint();
  return endpoint;
}
}  // namespace

CDataConnection::CDataConnection(CDataEndPoint& endpoint, WORD token) : m_endpoint(&endpoint), m_token(token) {}

// The release store pairs with the acquire load in GetEndpoint, so a thread that sees the new
// pointer also sees a fully built endpoint.
void CDataConnection::DetachEndpoint() { m_endpoint.store(DetachedEndPoint(), std::memory_order_release); }

CDataConnection::~CDataConnection() { CDataConnection::Destroy(); }

CDataChannel* CDataConnection::CreateChannel() { return new CDataChannel(this); }

bool CDataConnection::Initialise() {
  // The channel is created here and not in the constructor, where the virtual call would still
  // reach the base CreateChannel and make a channel without a link.
  if (m_channel == nullptr) m_channel = CreateChannel();
  return m_channel != nullptr;
}

// Lets the channel let go of its call but keeps the channel itself, so m_channel stays valid until
// Destroy.
void CDataConnection::Release() {
  if (m_channel) m_channel->Release();
}

void CDataConnection::Destroy() {
  // Because of this return, a repeated call, such as the one from the destructor, does nothing and
  // writes no second trace line.
  if (m_channel == nullptr) return;
  delete m_channel;
  m_channel = nullptr;
  FC_TRACE(FC_TRACE_PROTOCOL, kConnectionCategory, "CDataConnection: Destroyed");
}

bool CDataConnection::Open(const FCString& userName, const FCString& remoteCallNumber) {
  FC_TRACE(FC_TRACE_PROTOCOL, kConnectionCategory, "CDataConnection::Open(): Opening connection");
  return m_channel != nullptr && m_channel->Open(userName, remoteCallNumber);
}

void CDataConnection::Close() {
  if (m_channel) m_channel->Close();
}

int CDataConnection::Send(const uint8_t* data, uint32_t length) {
  return m_channel ? m_channel->Send(data, length) : 0;
}

void CDataConnection::SetNetworkTimeout(unsigned seconds) {
  if (m_channel) m_channel->SetNetworkTimeout(seconds);
}

void CDataConnection::SetKeepAliveTime(unsigned seconds) {
  if (m_channel) m_channel->SetKeepAliveTime(seconds);
}

void CDataConnection::OnClosed() {
  if (m_open) {
    // The hook takes a shared pointer. The lock gives null when no shared pointer owns the
    // connection any more, as during its destruction, and the endpoint is then not told.
    FCSharedPtr<CDataConnection> self = weak_from_this().lock();
    if (self) Endpoint().OnDataConnectionClosed(self);
  }
  m_open = false;
}

void CDataConnection::OnConnected() {
  // Set before the hook, so an endpoint that asks IsOpen inside it already gets true.
  m_open = true;
  Endpoint().OnDataConnected(m_token);
}

void CDataConnection::OnDisconnected() {
  // Here the hook runs first, so IsOpen still gives the earlier state inside it. There is no
  // m_open test: the endpoint is told even if the link never came up.
  Endpoint().OnDataDisconnected(m_token);
  m_open = false;
}

void CDataConnection::OnKeepAliveMissed() {
  // Keep-alive events that come before the link is up, or after it was lost, are dropped.
  if (m_open) Endpoint().OnKeepAliveMissed(m_token);
}

void CDataConnection::OnKeepAliveRecovered() {
  if (m_open) Endpoint().OnKeepAliveRecovered(m_token);
}

void CDataConnection::SetPanelReset(int) { BOOST_ASSERT(false); }

void CDataConnection::SendDumbPanelMessage(const Datacom::port_msg_t&, unsigned int) { BOOST_ASSERT(false); }

OxpDataConnection::OxpDataConnection(CDataEndPoint& endpoint, WORD token, const FCSharedPtr<IOxpDataCall>& call)
    : CDataConnection(endpoint, token), m_call(call) {}

// Left to the base destructor, the channel would be deleted only after this class's members are
// gone. That destructor calls Destroy again and finds no channel.
OxpDataConnection::~OxpDataConnection() {
  // The channel reads the call; it goes first.
  CDataConnection::Destroy();
  m_call.reset();
}

CDataChannel* OxpDataConnection::CreateChannel() { return new OxpDataChannel(*this); }

// Replaces the base behaviour entirely: OnDataDisconnected is not raised and m_open is left as it
// is.
void OxpDataConnection::OnDisconnected() {
  if (m_open && m_call) m_call->OnNetworkTimeout();
}

// Has no m_open test, so the call also hears of a timeout on a link that was never up.
void OxpDataConnection::OnConnectionTimeout() {
  if (m_call) m_call->OnNetworkTimeout();
}

void OxpDataConnection::OnRequestConfList(bool) { BOOST_ASSERT(false); }

int OxpDataConnection::SendRequest(const OXPAddress& from, const OXPAddress& to,
                                   const IClient::RequestMessage& message) {
  using Shape = IClient::RequestMessage::Shape;
  // Stays empty unless a case packs a message, so a shape that matches no case also ends in the
  // return of 0 below.
  std::vector<uint8_t> bytes;
  switch (message.shape) {
    case Shape::kOneValue:
      bytes = SerializeSxMessage(from, to, CSxMsg1x8(message.command, message.value1));
      break;
    case Shape::kTwoValues:
      bytes = SerializeSxMessage(from, to, CSxMsg2x8(message.command, message.value1, message.value2));
      break;
    case Shape::kText:
      // Only the text shape is checked before packing, because CSxMsgStr supports just some of the
      // commands.
      if (!CSxMsgStr::SupportedMessage(message.command)) {
        FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
                 "OxpDataConnection::SendRequest() command " << message.command << " carries no string, not sent");
        return 0;
      }
      bytes = SerializeSxMessage(from, to, CSxMsgStr(message.command, message.text));
      break;
    case Shape::kConferenceIds: {
      // Only the ids are filled in, in their given order: ids 7 and 9 give two items with those
      // ids and default values elsewhere. The braces around the case give items a scope of its
      // own, since the next case declares the same name.
      std::vector<CSxConferenceItem> items(message.ids.size());
      for (size_t i = 0; i < items.size(); ++i) items[i].id = message.ids[i];
      bytes = SerializeSxMessage(from, to, CSxMsgConferenceList(items, message.command));
      break;
    }
    case Shape::kParticipantIds: {
      std::vector<CVParticipantItem> items(message.ids.size());
      for (size_t i = 0; i < items.size(); ++i) items[i].id = message.ids[i];
      bytes = SerializeSxMessage(from, to, CSxMsgParticipantList(items, message.command));
      break;
    }
  }
  // An empty result was refused (and logged) by the packing.
  if (bytes.empty()) return 0;
  return Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Goes straight to the call and not over the link, so neither the channel nor m_open matters here.
void OxpDataConnection::SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) {
  if (m_call) m_call->SetVolumeForIncomingUser(user, source, volume);
}
