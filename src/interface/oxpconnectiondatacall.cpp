/*
 * Presents an OXPConnection as a data call: queries and sends go to the connection, and received
 * payloads go to m_receiver. Methods that need the connection fetch it through GetConnection() and
 * fall back to zero, empty, false or no action when there is none. SetDataProcessor opens the
 * receive path that ends in OnReceiveData.
 */
#include "interface/oxpconnectiondatacall.h"

#include <utility>

#include "oxp/oxp_connection.h"
#include "oxp/oxp_frame.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kCallCategory = "OxpConnectionDataCall";
}

OxpConnectionDataCall::OxpConnectionDataCall(std::shared_ptr<OXPConnection> connection)
    : m_connection(std::move(connection)) {}

OxpConnectionDataCall::~OxpConnectionDataCall() {
  // The connection may outlive this face (its manager holds it until the
  // call ends); it must not call into a destroyed processor.
  auto connection = GetConnection();
  // Compared first, so a processor that has since taken this one's place stays attached.
  if (connection && connection->GetDataProcessor() == this) connection->SetDataProcessor(nullptr);
}

uint16_t OxpConnectionDataCall::GetLocalCallNumber() const {
  auto connection = GetConnection();
  return connection ? connection->GetLocalCallNumber() : 0;
}

uint16_t OxpConnectionDataCall::GetRemoteCallNumber() const {
  auto connection = GetConnection();
  return connection ? connection->GetRemoteCallNumber() : 0;
}

std::string OxpConnectionDataCall::GetUserName() const {
  auto connection = GetConnection();
  return connection ? connection->GetUserName() : std::string();
}

bool OxpConnectionDataCall::SendData(const uint8_t* data, uint32_t length, uint32_t& count) {
  size_t sent = 0;
  auto connection = GetConnection();
  if (!connection || !connection->SendData(data, length, &sent)) return false;
  // count is written only on success; after a false return it keeps the caller's value.
  count = static_cast<uint32_t>(sent);
  return true;
}

void OxpConnectionDataCall::SetDataProcessor(IOxpDataReceiver* receiver) {
  // Stored before attaching, so the first frame already finds its receiver. The pointer is not
  // owned: pass null before the receiver is destroyed.
  m_receiver = receiver;
  if (auto connection = GetConnection()) connection->SetDataProcessor(receiver != nullptr ? this : nullptr);
}

void OxpConnectionDataCall::OnNetworkTimeout() {
  if (auto connection = GetConnection()) connection->OnNetworkTimeout();
}

void OxpConnectionDataCall::SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) {
  if (auto connection = GetConnection()) connection->SetVolumeForIncomingUser(user, source, volume);
}

void OxpConnectionDataCall::OnReceiveData(oxp_frame* frame) {
  if (m_receiver == nullptr) return;
  if (frame->length < OXP_FULL_HEADER_SIZE) {
    FC_TRACE(FC_TRACE_ERROR, kCallCategory,
             "OxpConnectionDataCall::OnReceiveData() frame of " << frame->length << " bytes has no payload");
    return;
  }
  // The payload points into the frame's buffer and is not copied. A frame of exactly header size
  // is passed on with length 0.
  m_receiver->OnReceiveData(frame->buffer + OXP_FULL_HEADER_SIZE, frame->length - OXP_FULL_HEADER_SIZE);
}

bool OxpConnectionDataCall::IsCallEstablished() const {
  auto connection = GetConnection();
  return connection && connection->GetState() == OXPConnection::kConnected;
}
