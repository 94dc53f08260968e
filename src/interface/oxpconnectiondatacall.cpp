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
  if (m_connection && m_connection->GetDataProcessor() == this) m_connection->SetDataProcessor(nullptr);
}

uint16_t OxpConnectionDataCall::GetLocalCallNumber() const { return m_connection->GetLocalCallNumber(); }

uint16_t OxpConnectionDataCall::GetRemoteCallNumber() const { return m_connection->GetRemoteCallNumber(); }

std::string OxpConnectionDataCall::GetUserName() const { return m_connection->GetUserName(); }

bool OxpConnectionDataCall::SendData(const uint8_t* data, uint32_t length, uint32_t& count) {
  size_t sent = 0;
  if (!m_connection->SendData(data, length, &sent)) return false;
  count = static_cast<uint32_t>(sent);
  return true;
}

void OxpConnectionDataCall::SetDataProcessor(IOxpDataReceiver* receiver) {
  m_receiver = receiver;
  m_connection->SetDataProcessor(receiver != nullptr ? this : nullptr);
}

void OxpConnectionDataCall::OnNetworkTimeout() { m_connection->OnNetworkTimeout(); }

void OxpConnectionDataCall::SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) {
  m_connection->SetVolumeForIncomingUser(user, source, volume);
}

void OxpConnectionDataCall::OnReceiveData(oxp_frame* frame) {
  if (m_receiver == nullptr) return;
  if (frame->length < OXP_FULL_HEADER_SIZE) {
    FC_TRACE(FC_TRACE_ERROR, kCallCategory,
             "OxpConnectionDataCall::OnReceiveData() frame of " << frame->length << " bytes has no payload");
    return;
  }
  m_receiver->OnReceiveData(frame->buffer + OXP_FULL_HEADER_SIZE, frame->length - OXP_FULL_HEADER_SIZE);
}

bool OxpConnectionDataCall::IsCallEstablished() const {
  return m_connection && m_connection->GetState() == OXPConnection::kConnected;
}
