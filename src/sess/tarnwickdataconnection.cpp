/*
 * Turns panel actions such as dialling and volume changes into byte messages for the matrix, and
 * hands received bytes to m_handler. Outgoing messages are bare nine-byte records from SendRaw,
 * framed records from SendDumbPanelMessage or six-byte audio switches. All three pass through
 * Send, which can trace the bytes before the base class sends them.
 */
#include "sess/tarnwickdataconnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>

#include "interface/oxpdatacall.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kTarnwickCategory = "Collections";
}

// m_handler receives this object while it is still under construction; being the last member
// declared, it is built after the base class and the volume fields.
CTarnwickDataConnection::CTarnwickDataConnection(CDataEndPoint& endpoint, const WORD& token,
                                                 const FCSharedPtr<IOxpDataCall>& call)
    : OxpDataConnection(endpoint, token, call), m_handler(endpoint, *this) {
  FC_TRACE(FC_TRACE_VERBOSE, kTarnwickCategory, "[DCOM][TW] Instantiating new Tarnwick data connection...");
  FC_TRACE(FC_TRACE_VERBOSE, kTarnwickCategory, "CTarnwickDataConnection:: Created");
}

CTarnwickDataConnection::~CTarnwickDataConnection() {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory, "[DCOM][TW]Destruction complete");
}

void CTarnwickDataConnection::OnReceive(const uint8_t* data, uint32_t length) {
  FC_TRACE(FC_TRACE_VERBOSE, kTarnwickCategory, "[DCOM][TW]OnReceive");
  // With a call attached, its local call number identifies the data to the handler; the
  // connection's own token serves only when there is none.
  const WORD token = GetCall() ? GetCall()->GetLocalCallNumber() : GetToken();
  m_handler.OnReceive(data, length, token);
}

int CTarnwickDataConnection::Send(const uint8_t* data, uint32_t length) {
  // The check keeps the cost of formatting the dump away from sends that are not traced.
  if (FCTraceEnabled(FC_TRACE_PROTOCOL)) {
    std::ostringstream dump;
    dump << std::hex << std::setfill('0');
    for (uint32_t i = 0; i < length; ++i) dump << std::setw(2) << unsigned{data[i]} << ' ';
    FC_TRACE(FC_TRACE_PROTOCOL, kTarnwickCategory, "[DCOM][TW] Send Dump " << dump.str());
  }
  return OxpDataConnection::Send(data, length);
}

void CTarnwickDataConnection::SetPanelReset(int) { m_handler.SetPanelReset(); }

void CTarnwickDataConnection::SendDumbPanelMessage(const Datacom::port_msg_t& message, unsigned int length) {
  length = std::min(length, Datacom::kPortMsgPayloadMax);
  // The byte order is changed on a copy, so the caller's record stays as it was.
  Datacom::port_msg_t copy = message;
  DPIDataReceivedHandler::PortMsgToNetworkOrder(copy);
  uint8_t out[7 + Datacom::kPortMsgPayloadMax] = {0, 0, 0, 1, 0, 0};
  // The type byte sits in front of the payload, hence length + 1; with the six header bytes, a
  // length of 8 sends 15 bytes.
  std::memcpy(out + 6, copy.bytes, length + 1);
  Send(out, length + 7);
}

void CTarnwickDataConnection::SendRaw(uint8_t type, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b8) {
  const uint8_t message[9] = {type, b1, b2, b3, 0, 0, 0, 0, b8};
  Send(message, sizeof message);
}

void CTarnwickDataConnection::StartDial() {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory, "[DCOM][TW]Panel->Matrice: Start Dial");
  SendRaw(0x93, 1, 1, 0, 2);
}

void CTarnwickDataConnection::SetStopDial() {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory, "[DCOM][TW]SetStopDial()");
  SendRaw(0x93, 0, 0, 0, 1);
}

void CTarnwickDataConnection::Dial(int digit) {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory, "[DCOM][TW]Dial:" << digit << ", sent");
  SendRaw(0x93, static_cast<uint8_t>(digit), 1, 0, 2);
}

void CTarnwickDataConnection::RequestVolume(int volume) {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory, "[DCOM][TW]RequestVolume:" << volume << ", sent");
  m_requestedVolume = volume;
  // Only the lowest and highest bytes travel: 40 gives 0x28 and 0, while -1 gives 0xFF for both.
  const uint8_t v = static_cast<uint8_t>(volume);
  const uint8_t high = static_cast<uint8_t>(static_cast<uint32_t>(volume) >> 24);
  SendRaw(0x93, 0, 1, 0, 0);
  SendRaw(0x93, 0, 0, 0, 0);
  SendRaw(0x93, v, 1, 0, high);
  SendRaw(0x93, v, 0, 0, high);
}

void CTarnwickDataConnection::SetVolumeChanged(int conference, int volume) {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory,
           "[DCOM][TW]SetVolumeChanged on conf" << conference << "vol:" << volume << ",MainVolume:" << m_mainVolume);
  if (conference >= 0) {
    SendRaw(0x96, 0, 1, static_cast<uint8_t>(volume), 0);
    return;
  }
  if (conference != -1) return;
  const int delta = volume - m_mainVolume;
  if (delta == 0) return;
  // A main volume change goes out as repeated steps of 3 or 0xFD, which is -3 as a signed byte. A
  // delta of 50 gives 6 * 50 / 100 + 1 = 4 messages; the + 1 makes a delta of -10, which divides
  // to 0, still send one.
  const int steps = std::abs(6 * delta / 100) + 1;
  for (int i = 0; i < steps; ++i) SendRaw(0x96, 0, 1, delta > 0 ? 3 : 0xFD, 0);
}

void CTarnwickDataConnection::SetFieldUpdate(int key, int region, int value, FCString parameters) {
  FC_TRACE(FC_TRACE_LIFE, kTarnwickCategory,
           "SetFieldUpdate( key:" << key << ", region:" << region << ", value:" << value << ", params:'" << parameters
                                  << "' )");
  Datacom::port_msg_t message{};
  message.bytes[0] = 0x93;
  message.bytes[1] = static_cast<uint8_t>(key);
  message.bytes[2] = static_cast<uint8_t>(value);
  message.bytes[8] = static_cast<uint8_t>(region);
  // Length 8 is the smallest that still carries the region in byte 8.
  SendDumbPanelMessage(message, 8);
}

void CTarnwickDataConnection::SetProcessingAudio(bool enabled) {
  FC_TRACE(FC_TRACE_DETAIL, kTarnwickCategory,
           "[DCOM][TW]SetProcessingAudio( isEnabled: " << (enabled ? 1 : 0) << " )");
  const uint8_t message[6] = {0, 0, 0, 0x0A, static_cast<uint8_t>(enabled ? 1 : 0), 0};
  Send(message, sizeof message);
}

void CTarnwickDataConnection::SetDspSilenceDetection(bool enabled) {
  FC_TRACE(FC_TRACE_DETAIL, kTarnwickCategory,
           "[DCOM][TW]SetDspSilenceDetection( isEnabled: " << (enabled ? 1 : 0) << " )");
  // The flag travels in the last byte here, but in the one before it for message 0x0A.
  const uint8_t message[6] = {0, 0, 0, 0x0B, 0, static_cast<uint8_t>(enabled ? 1 : 0)};
  Send(message, sizeof message);
}
