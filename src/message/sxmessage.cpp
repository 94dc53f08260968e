/*
 * Builds, reads and packs the command header of a session message and assembles the complete bytes
 * to send. SerializeSxMessage lets the virtual Serialize leave room for the addresses and append
 * header and payload, then writes the addresses into that room and checks the stuffed size. On
 * receipt, one constructor unpacks the header and reports where the payload starts; another moves
 * that header into the concrete message.
 */
#include "message/sxmessage.h"

#include <protobuf-c/protobuf-c.h>

#include <cstdlib>
#include <ostream>

#include "message/sxmsgstatistics.h"
#include "protobufc/sxMessage.pb-c.h"
#include "twfc/fctrace.h"

namespace {

// protobuf-c's buffer whose append inserts at the end of a byte vector.
struct VectorBuffer {
  // Must stay the first member: AppendToVector is handed a pointer to base and casts it back to
  // the whole VectorBuffer.
  ProtobufCBuffer base;
  std::vector<uint8_t>* out;
};

void AppendToVector(ProtobufCBuffer* buffer, size_t length, const uint8_t* data) {
  std::vector<uint8_t>& out = *reinterpret_cast<VectorBuffer*>(buffer)->out;
  out.insert(out.end(), data, data + length);
}

SxMessage__CSxMessage* NewHeader(CSxMessage::Command command) {
  auto* header = static_cast<SxMessage__CSxMessage*>(std::malloc(sizeof(SxMessage__CSxMessage)));
  sx_message__csx_message__init(header);
  header->command = command;
  return header;
}

}  // namespace

bool SxMessageFitsLinkFrame(const uint8_t* data, size_t length, size_t frameBodyBytes) {
  size_t escapes = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == 0x7E || data[i] == 0x7D) ++escapes;
  }
  // 100 message bytes, three of them 0x7E or 0x7D, count as 100 + 3 + 9 = 112 against the frame
  // body.
  return length + escapes + kSxLinkFrameOverheadBytes <= frameBodyBytes;
}

PayloadBase::~PayloadBase() = default;

CSxMessage::CSxMessage(Command command) { m_data = NewHeader(command); }

CSxMessage::CSxMessage(CSxMessage& other) : Payload() {
  m_data = other.m_data;
  // Only one holder may keep the pointer, since each destructor frees what its m_data points to.
  other.m_data = nullptr;
}

CSxMessage::CSxMessage(const uint8_t* data, size_t& length) {
  ProtobufCMessage* unpacked = nullptr;
  if (data != nullptr || length == 0) {
    unpacked = protobuf_c_message_unpack(&sx_message__csx_message__descriptor, nullptr, length, data);
  }
  if (unpacked == nullptr) {
    length = 0;
    return;
  }
  // The unpacked header keeps the payload's fields as unknown fields, which
  // a later Serialize would send a second time: keep only the command.
  const Command command = reinterpret_cast<SxMessage__CSxMessage*>(unpacked)->command;
  protobuf_c_message_free_unpacked(unpacked, nullptr);
  m_data = NewHeader(command);
  // This is computed, not measured, so it relies on the command being packed first and as the
  // shortest varint.
  length = HeaderSize(command);
}

CSxMessage::~CSxMessage() = default;

CSxMessage::Command CSxMessage::GetCommand() const { return m_data != nullptr ? m_data->command : 0; }

void CSxMessage::SetCommand(Command command) {
  if (m_data != nullptr) m_data->command = command;
}

void CSxMessage::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  out.resize(reserve);
  AppendPacked(out, m_data);
}

bool CSxMessage::IsComplete() const { return GetCommand() != 0; }

void CSxMessage::Print(std::ostream& out) const { out << "CSxMessage(" << GetCommand() << " )"; }

size_t CSxMessage::HeaderSize(Command command) {
  // Starts with the field tag and one varint byte; each further 7 bits add a byte. Command 300
  // leaves 2 after the first shift and 0 after the next, so its header takes 3 bytes.
  size_t size = 2;
  for (Command rest = command >> 7; rest != 0; rest >>= 7) ++size;
  return size;
}

void CSxMessage::AppendPacked(std::vector<uint8_t>& out, const void* protobufStructure) {
  if (protobufStructure == nullptr) return;
  const auto* message = static_cast<const ProtobufCMessage*>(protobufStructure);
  out.reserve(out.size() + protobuf_c_message_get_packed_size(message));
  VectorBuffer buffer{{AppendToVector}, &out};
  protobuf_c_message_pack_to_buffer(message, &buffer.base);
}

std::ostream& operator<<(std::ostream& out, const CSxMessage& message) {
  message.Print(out);
  return out;
}

bool SxCommandCarriesSecret(CSxMessage::Command command) {
  switch (command) {
    case SXCMD_CHANGE_PASSWORD:  // old and new password
    case CMD_USE_ENCRYPTION_KEY:
    case CMD_USE_ENCRYPTION_KEY_OK:
    case CMD_USE_ENCRYPTION_KEY_FAILED:
      return true;
    default:
      return false;
  }
}

bool SxMessageCarriesSecret(const uint8_t* message, size_t length) {
  if (message == nullptr || length <= kSxAddressHeaderBytes) return false;
  // The constructor takes the length by reference and overwrites it, so it needs a variable of its
  // own.
  size_t headerLength = length - kSxAddressHeaderBytes;
  const CSxMessage header(message + kSxAddressHeaderBytes, headerLength);
  return SxCommandCarriesSecret(header.GetCommand());
}

std::vector<uint8_t> SerializeSxMessage(const OXPAddress& from, const OXPAddress& to, const CSxMessage& message) {
  std::vector<uint8_t> bytes;
  message.Serialize(bytes, kSxAddressHeaderBytes);
  // Serialize has already sized the vector to at least 16 bytes, so both addresses land in front
  // of the packed header.
  from.ToBytes(&bytes[0]);
  to.ToBytes(&bytes[8]);
  if (!SxMessageFitsLinkFrame(bytes.data(), bytes.size())) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg",
             "SerializeSxMessage(): message with command " << message.GetCommand() << " of " << bytes.size()
                                                           << " bytes does not fit one data-link frame; not sent");
    return {};
  }
  sxMsgStatistics::Instance().Count(message.GetCommand(), static_cast<uint32_t>(bytes.size() - kSxAddressHeaderBytes),
                                    sxMsgStatistics::Outgoing);
  return bytes;
}
