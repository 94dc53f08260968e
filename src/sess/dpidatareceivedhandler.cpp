/*
 * Turns payloads from the matrix link into calls on the endpoint, and builds the panel's own
 * messages to the matrix. OnReceive picks the network message type; for type 1 it copies the panel
 * message into a fixed record, which HandleMessage checks for length, converts to host byte order
 * and dispatches by its first byte. A panel type request goes to HandlePanelTypeRequest, which
 * asks the endpoint for its data and sends two messages back. The token passes unchanged to the
 * endpoint hooks that take one. No state is kept between messages beyond the connection reference.
 */
#include "sess/dpidatareceivedhandler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/dataconnection.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kReceivedCategory = "Collections";

uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Copying with memcpy avoids a misaligned access, since 16-bit fields can sit at odd offsets such
// as 1, 5 and 9.
void WriteHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t ReadHost16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void HostToBE16(uint8_t* p) {
  const uint16_t v = ReadHost16(p);
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Bytes (type byte included) each received panel type needs.
uint32_t MinimumLength(uint8_t type) {
  // Covers the highest fixed offset HandleMessage reads: 0x86 uses byte 8, so it needs 9. Lengths
  // that depend on a count inside the message, as in 0xA9 and 0xF5, are checked separately.
  switch (type) {
    case 0x86:
      return 9;
    case 0x87:
      return 7;
    case 0x98:
      return 5;
    case 0xA9:
      return 9;
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5:
      return 2;
    default:
      return 1;
  }
}

// A version text as three numbers: pieces between '.', each read like atoi,
// missing numbers 0, numbers after the third ignored.
void VersionNumbers(const FCString& text, int out[3]) {
  std::vector<int> numbers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const FCString piece = text.substr(start, dot == FCString::npos ? FCString::npos : dot - start);
    numbers.push_back(std::atoi(piece.c_str()));
    if (dot == FCString::npos) break;
    start = dot + 1;
  }
  // "2.10" gives 2, 10, 0. An empty text still yields one piece, read as 0, so the result is 0, 0,
  // 0.
  for (int i = 0; i < 3; ++i) out[i] = i < static_cast<int>(numbers.size()) ? numbers[i] : 0;
}
}  // namespace

void DPIDataReceivedHandler::OnReceive(const uint8_t* data, uint32_t length, WORD token) {
  if (data == nullptr || length < 4) {
    FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
             "[DCOM][TW]OnReceive - message of " << length << " bytes too short, dropped");
    return;
  }
  // The type is a 32-bit big-endian number: bytes 00 00 00 03 give 3. Widening the high byte first
  // keeps the shift by 24 out of the sign bit of int.
  const uint32_t type = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  switch (type) {
    case 1: {
      FC_TRACE(FC_TRACE_VERBOSE, kReceivedCategory, "[DCOM][TW]OnReceive -> Dumb Panel Msg");
      if (length < 7) {
        FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
                 "[DCOM][TW]OnReceive - dumb panel message of " << length << " bytes too short, dropped");
        return;
      }
      Datacom::port_msg_t message{};
      // The panel message starts at byte 6, so a 7-byte payload leaves one byte, the type.
      // Anything beyond the record's size is cut off, and the copied count n, not the link length,
      // is what the later checks use.
      const uint32_t n = std::min<uint32_t>(length - 6, sizeof message.bytes);
      std::memcpy(message.bytes, data + 6, n);
      HandleMessage(message, n, token);
      return;
    }
    case 2:
      FC_TRACE(FC_TRACE_DETAIL, kReceivedCategory, "[DCOM][TW]OnReceive -> USERNAME_PASSWORD");
      return;
    case 3:
      FC_TRACE(FC_TRACE_DETAIL, kReceivedCategory, "[DCOM][TW]OnReceive -> NWK_CONNECTION_TYPE");
      HandleNetworkConnectionType(data + 4, length - 4, token);
      return;
    default:
      FC_TRACE(FC_TRACE_DETAIL, kReceivedCategory, "[DCOM][TW]OnReceive -> " << type);
  }
}

void DPIDataReceivedHandler::HandleNetworkConnectionType(const uint8_t* body, uint32_t size, WORD token) {
  // Between 11 and 14 bytes the error is traced but the configuration is still used, because the
  // fields read below end at byte 10.
  if (size < 15) FC_TRACE(FC_TRACE_ERROR, kReceivedCategory, "[DCOM][TW] - i_size too short for structure");
  if (size < 11) {
    FC_TRACE(FC_TRACE_ERROR, kReceivedCategory, "[DCOM][TW] - network configuration of " << size << " bytes dropped");
    return;
  }
  Datacom::nwk_config_t config{};
  config.channel = ReadBE16(body);
  config.min_jb = ReadBE16(body + 2);
  config.max_jb = ReadBE16(body + 4);
  config.codec = body[6];
  config.fec_level = body[7];
  config.silencesuppr = body[8];
  config.noisefilter = body[9];
  config.echocancel = body[10];
  config.reserved = 0;
  m_connection.GetEndpoint().OnReceiveNetworkConfigurationData(token, config);
}

bool DPIDataReceivedHandler::PortMsgToHostOrder(Datacom::port_msg_t& message, uint32_t length) {
  if (length == 0) return false;
  if (message.bytes[0] != 0xA9) return true;
  if (length < 9) return false;
  const uint32_t count = message.bytes[8];
  // count comes from one byte, so the sum cannot overflow; three characters need 9 + 6 = 15 bytes.
  // This check also bounds the character loops here and in HandleMessage.
  if (9 + 2 * count > length) return false;
  // Conversion happens in place, so it must run once per message: on a little-endian host a second
  // run would swap the bytes back.
  WriteHost16(message.bytes + 5, ReadBE16(message.bytes + 5));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = message.bytes + 9 + 2 * i;
    WriteHost16(p, ReadBE16(p));
  }
  return true;
}

void DPIDataReceivedHandler::PortMsgToNetworkOrder(Datacom::port_msg_t& message) {
  switch (message.bytes[0]) {
    case 0x90:
      HostToBE16(message.bytes + 1);
      break;
    case 0x9E:
      // These offsets match the WriteHost16 calls in SendPanelInformation; a new 16-bit field
      // there needs a line here too.
      HostToBE16(message.bytes + 1);
      HostToBE16(message.bytes + 12);
      HostToBE16(message.bytes + 16);
      break;
    default:
      break;
  }
}

void DPIDataReceivedHandler::HandleMessage(Datacom::port_msg_t& message, uint32_t length, WORD token) {
  const uint8_t* m = message.bytes;
  // The length test comes first: each type needs at least one byte, so an empty message stops here
  // whatever its first byte holds.
  if (length < MinimumLength(m[0]) || !PortMsgToHostOrder(message, length)) {
    FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
             "[DCOM][TW]HandleMessage - panel message 0x" << std::hex << unsigned{m[0]} << std::dec << " of " << length
                                                          << " bytes too short, dropped");
    return;
  }
  switch (m[0]) {
    case 0x63:
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleMatriceReset()");
      m_connection.GetEndpoint().OnMatriceReset();
      return;
    case 0x80:
      HandlePanelTypeRequest(token);
      return;
    case 0x86: {
      const uint32_t page = m[1], region = m[8];
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory,
               "[DCOM][TW]HandleSetCurrentPage, Region:" << region << ",Page:" << page);
      // Page 1 has its own hook, called instead of the general one, not in addition.
      if (page == 1) {
        m_connection.GetEndpoint().OnFirstPageSelected(token);
      } else {
        m_connection.GetEndpoint().OnPageSelected(token);
      }
      return;
    }
    case 0x87: {
      const uint32_t key = m[1], page = m[2], rate = m[3] & 0x0F, ind = m[4], region = m[5], value = m[6];
      FC_TRACE(FC_TRACE_VERBOSE, kReceivedCategory, "[DCOM][TW]HandleIndicationData()");
      FC_TRACE(FC_TRACE_VERBOSE, kReceivedCategory,
               "[DCOM][TW](): "
                   << "region:" << region << ", page:" << page << ", key:" << key << ", rate_id:" << rate
                   << ", ind_data:" << ind << ", value:" << value);
      FC_TRACE(FC_TRACE_VERBOSE, kReceivedCategory, "FullKey:" << ((region << 24) | (page << 16) | key));
      m_connection.GetEndpoint().OnReceiveIndicationData(token, key, page, region, rate, ind, value);
      return;
    }
    case 0x8C:
      FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
               "[DCOM][TW]ERROR: HandleTextData() -> deprecated in 2.5, use HandleTextDataUnicode instead");
      return;
    case 0x98:
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleMultiPotPos()");
      // A message of exactly 5 bytes is accepted and passes a remaining length of zero.
      m_connection.GetEndpoint().OnReceiveMultiPotPos(token, m[1], m[2], m[3], m[4], m + 5, length - 5);
      return;
    case 0xA9: {
      const uint32_t region = m[1], key = m[2], page = m[3], offset = m[4], count = m[8];
      // Region fills the top byte, page the next, and key the low end: region 7, page 2, key 5
      // give 0x07020005.
      const uint32_t fullKey = (region << 24) | (page << 16) | key;
      // The array holds as many characters as fit in the record after the 9-byte header.
      // PortMsgToHostOrder has already limited count by length, so the loop stays inside as long
      // as the caller's length does not exceed the record.
      uint16_t chars[(sizeof message.bytes - 9) / 2];
      for (uint32_t i = 0; i < count; ++i) chars[i] = ReadHost16(m + 9 + 2 * i);
      // The text is built only when its trace level is on. It stops at the first zero character,
      // while the hook below still gets all count characters.
      if (region == 7 && key == 0 && FCTraceEnabled(FC_TRACE_DETAIL)) {
        std::ostringstream text;
        for (uint32_t i = 0; i < count && chars[i] != 0; ++i) text << ":" << chars[i];
        FC_TRACE(FC_TRACE_DETAIL, kReceivedCategory, "UNICODE STRING  " << text.str());
      }
      FC_TRACE(FC_TRACE_DETAIL, kReceivedCategory,
               "[DCOM][TW]HandleTextDataUnicode, region:" << region << ", key:" << key << ", page:" << page
                                                          << ", offset:" << offset << ", flags:" << ReadHost16(m + 5)
                                                          << ", length:" << count);
      m_connection.GetEndpoint().OnReceiveTextDataUnicode(token, fullKey, chars, count);
      return;
    }
    case 0xF1: {
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleSipDialOut");
      const char* text = reinterpret_cast<const char*>(m + 1);
      // The text may lack a terminating zero, so the search stops at the end of the message; a
      // bare type byte gives an empty text.
      const size_t available = length - 1;
      m_connection.GetEndpoint().OnReceiveSipDialOut(FCString(text, strnlen(text, available)), token);
      return;
    }
    case 0xF2:
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleSipIncomingCallReply");
      m_connection.GetEndpoint().OnReceiveSipIncomingCallReply(m[1] != 0, token);
      return;
    case 0xF3:
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleSipDisconnectInboundCallReply");
      m_connection.GetEndpoint().OnReceiveSipDisconnectInboundCallReply(m[1] != 0, token);
      return;
    case 0xF4:
      FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandleSipDisconnectOutboundCall");
      FC_TRACE(FC_TRACE_PROTOCOL, kReceivedCategory,
               "[DCOM][TW]HandleSipDisconnectOutboundCall call ended for reason: " << unsigned{m[1]});
      m_connection.GetEndpoint().OnReceiveSipDisconnectOutboundCall(token);
      return;
    case 0xF5: {
      const uint32_t n = m[1];
      // Byte 1 is the text's length and the text begins at byte 2: a length of 10 needs 12
      // received bytes.
      if (2 + n > length) {
        FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
                 "[DCOM][TW]HandleSipDialInfoOutboundCall - text of " << n << " bytes runs past the message, dropped");
        return;
      }
      const FCString text(reinterpret_cast<const char*>(m + 2), n);
      FC_TRACE(FC_TRACE_VERBOSE, kReceivedCategory,
               "[DCOM][TW]HandleSipDialInfoOutboundCall dialing: " << text << " len: " << static_cast<char>(m[1]));
      m_connection.GetEndpoint().OnReceiveSipDialInfoOutboundCall(text, token);
      return;
    }
    default:
      FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
               "[DCOM][TW]WARNING ----[ Unsupported message type:" << static_cast<char>(m[0]) << " ]----");
  }
}

void DPIDataReceivedHandler::HandlePanelTypeRequest(WORD token) {
  FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]HandlePanelTypeRequest()");
  Datacom::port_msg_t message{};
  message.bytes[0] = 0x90;
  FCStringArray texts(3);
  Datacom::pan_type_reply_t reply{};
  // A refusal sends neither message and skips OnPanelConfigured as well.
  if (!m_connection.GetEndpoint().OnPanelTypeRequest(token, texts, reply)) {
    FC_TRACE(FC_TRACE_ERROR, kReceivedCategory,
             "[DCOM][TW]HandlePanelTypeRequest() refused by the endpoint, no answer");
    return;
  }
  // The endpoint gets the array to fill and could change its size; resizing makes the three
  // indexes below valid.
  texts.resize(3);
  WriteHost16(message.bytes + 1, reply.panelType);
  std::memcpy(message.bytes + 3, reply.rest, sizeof reply.rest);
  m_connection.SendDumbPanelMessage(message, 8);
  SendPanelInformation(reply.panelType, texts[0], texts[1], texts[2]);
  // Raised only after both messages were handed to the connection; no result of the sends is
  // looked at here.
  m_connection.GetEndpoint().OnPanelConfigured(token);
}

void DPIDataReceivedHandler::SendPanelInformation(uint16_t panelType, const FCString& appVersion,
                                                  const FCString& osVersion, const FCString& appInfo) {
  int app[3], os[3];
  VersionNumbers(appVersion, app);
  VersionNumbers(osVersion, os);
  FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]SendPanelInformation()");
  Datacom::port_msg_t message{};
  message.bytes[0] = 0x9E;
  WriteHost16(message.bytes + 1, panelType);
  message.bytes[10] = static_cast<uint8_t>(app[0]);
  message.bytes[11] = static_cast<uint8_t>(app[1]);
  WriteHost16(message.bytes + 12, static_cast<uint16_t>(app[2]));
  message.bytes[14] = static_cast<uint8_t>(os[0]);
  message.bytes[15] = static_cast<uint8_t>(os[1]);
  WriteHost16(message.bytes + 16, static_cast<uint16_t>(os[2]));
  std::memcpy(message.bytes + 18, appInfo.data(), std::min<size_t>(appInfo.size(), 70));
  m_connection.SendDumbPanelMessage(message, 87);
}

void DPIDataReceivedHandler::SetPanelReset() {
  FC_TRACE(FC_TRACE_LIFE, kReceivedCategory, "[DCOM][TW]SetPanelReset()");
  // The record starts zeroed, so the bytes after the type stay zero.
  Datacom::port_msg_t message{};
  message.bytes[0] = 0x92;
  m_connection.SendDumbPanelMessage(message, 9);
}
