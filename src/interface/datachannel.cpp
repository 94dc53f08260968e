/*
 * Joins a data connection to the link that carries its bytes. The base owns the packetizer and
 * passes link events to the connection; the OXP variant adds an HDLC link that works with that
 * packetizer. Initialise has to succeed before Open, which fails without a packetizer. Incoming
 * frames go from the call through OnReceiveData into the link, and the link's events and payload
 * come back through the listener overrides to the connection.
 */
#include "interface/datachannel.h"

#include "interface/dataconnection.h"
#include "interface/packetizer.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kChannelCategory = "Collections";
}

// The derived part is already gone here, so a derived channel has to clean up its own link in its
// own destructor. A second Destroy deletes a null pointer, which does nothing.
CDataChannel::~CDataChannel() { CDataChannel::Destroy(); }

CPacketizer* CDataChannel::CreatePacketizer() { return new CPacketizer(); }

bool CDataChannel::Initialise() {
  // A repeated call keeps the existing packetizer. CreatePacketizer is virtual, so an OXP channel
  // gets its own kind here.
  if (m_packetizer == nullptr) m_packetizer = CreatePacketizer();
  return m_packetizer != nullptr;
}

void CDataChannel::Destroy() {
  delete m_packetizer;
  m_packetizer = nullptr;
}

bool CDataChannel::Open(const FCString& userName, const FCString& remoteCallNumber) {
  return m_packetizer != nullptr && m_packetizer->Open(userName, remoteCallNumber);
}

void CDataChannel::Close() {
  if (m_packetizer) m_packetizer->Close();
}

void CDataChannel::SetNetworkTimeout(unsigned) {
  FC_TRACE(FC_TRACE_ERROR, kChannelCategory, "CDataChannel::SetNetworkTimeout - NOT implemented in this class!!!");
}

void CDataChannel::SetKeepAliveTime(unsigned) {
  FC_TRACE(FC_TRACE_ERROR, kChannelCategory, "CDataChannel::SetKeepAliveTime - NOT implemented in this class!!!");
}

int CDataChannel::Send(const uint8_t*, uint32_t) { return 0; }

void CDataChannel::OnConnected() {
  if (m_connection) m_connection->OnConnected();
}
void CDataChannel::OnDisconnected() {
  if (m_connection) m_connection->OnDisconnected();
}
void CDataChannel::OnConnectionTimeout() {
  if (m_connection) m_connection->OnConnectionTimeout();
}
void CDataChannel::OnKeepAliveMissed() {
  if (m_connection) m_connection->OnKeepAliveMissed();
}
void CDataChannel::OnKeepAliveRecovered() {
  if (m_connection) m_connection->OnKeepAliveRecovered();
}
void CDataChannel::OnClosed() {
  if (m_connection) m_connection->OnClosed();
}
void CDataChannel::OnReceive(const uint8_t* data, uint32_t length) {
  if (m_connection) m_connection->OnReceive(data, length);
}

OxpDataChannel::OxpDataChannel(OxpDataConnection& connection)
    : CDataChannel(&connection), m_call(connection.GetCall()), m_link(this) {}

OxpDataChannel::~OxpDataChannel() { OxpDataChannel::Destroy(); }

CPacketizer* OxpDataChannel::CreatePacketizer() { return new COxpPacketizer(m_call); }

bool OxpDataChannel::Initialise() {
  // The link is given the packetizer, so the base must create it first. The call is attached last:
  // if either earlier step fails, it never gets this receiver.
  if (!CDataChannel::Initialise() || !m_link.Initialise(m_packetizer)) return false;
  if (m_call) {
    m_call->SetDataProcessor(this);
    m_attached = true;
  }
  return true;
}

void OxpDataChannel::Release() {
  // Without the m_attached test, a channel that never attached would clear a receiver that it had
  // not set.
  if (m_call && m_attached) m_call->SetDataProcessor(nullptr);
  m_attached = false;
}

void OxpDataChannel::Destroy() {
  Release();
  // Stopping the link reports a lost link; the connection that destroys its
  // channel must not hear it (it may be inside its own destructor).
  m_connection = nullptr;
  // The link goes before the packetizer it was given in Initialise, which the base deletes next.
  m_link.Destroy();
  CDataChannel::Destroy();
}

bool OxpDataChannel::Open(const FCString& userName, const FCString& remoteCallNumber) {
  // The packetizer opens before the link, and Close takes them down in the reverse order.
  if (!CDataChannel::Open(userName, remoteCallNumber)) return false;
  return m_link.Open();
}

void OxpDataChannel::Close() {
  m_link.Close();
  CDataChannel::Close();
}

void OxpDataChannel::SetNetworkTimeout(unsigned seconds) { m_link.SetNetworkTimeout(seconds); }
void OxpDataChannel::SetKeepAliveTime(unsigned seconds) { m_link.SetKeepAliveTime(seconds); }

int OxpDataChannel::Send(const uint8_t* data, uint32_t length) { return m_link.Send(data, static_cast<int>(length)); }

bool OxpDataChannel::IsConnected() const { return m_link.IsConnected(); }

void OxpDataChannel::OnReceiveData(const uint8_t* data, size_t length) {
  // A frame the call had already queued when the processor was detached.
  if (!m_attached) return;
  m_link.OnReceiveData(data, length);
}

void OxpDataChannel::OnReceive(const uint8_t* data, int length) {
  // A negative length would turn into a huge unsigned one in the cast: -1 would become 4294967295.
  if (length < 0) return;
  CDataChannel::OnReceive(data, static_cast<uint32_t>(length));
}
