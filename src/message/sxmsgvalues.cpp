/*
 * Builds, reads, packs and prints messages whose payload is one to five integers. A message starts
 * either from a command and its values, which fill a fresh protobuf-c structure, or from a header
 * and payload bytes, which are unpacked through the structure's descriptor; three and five values
 * come in the second way only. Serialize writes the CSxMessage part and then the packed payload,
 * and IsComplete asks for both parts. The narrow classes hold no structure of their own: they
 * widen on the way in and cut the 64-bit accessors' results to 32 bits on the way out.
 */
#include "message/sxmsgvalues.h"

#include <ostream>

#include "message/sxmsgbuild.h"
#include "protobufc/sxMessage.pb-c.h"

using sxbuild::Low32;
using sxbuild::NewStructure;

// ---- CSxMsg1x8, CSxMsg1x4

CSxMsg1x8::CSxMsg1x8(Command command, uint64_t value) : CSxMessage(command) {
  // The generated init sets the descriptor that protobuf-c packs by and the fields' defaults, so
  // it has to come before the value is stored.
  Body::m_data = NewStructure(sx_message__csx_msg1x8__init);
  Body::m_data->value = value;
}

// CSxMessage is the first base, so the header is taken over before Body unpacks the bytes. Nothing
// here checks the outcome; the caller has to ask IsComplete.
CSxMsg1x8::CSxMsg1x8(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg1x8__descriptor, data, length) {}

// A message without a payload reads as 0, just like one that really carries 0; IsComplete tells
// the two apart.
uint64_t CSxMsg1x8::GetValue() const { return Body::m_data != nullptr ? Body::m_data->value : 0; }

void CSxMsg1x8::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  // The base part goes in first and the payload is appended behind it; swapping the two calls
  // would change the layout of the message.
  CSxMessage::Serialize(out, reserve);
  AppendPacked(out, Body::m_data);
}

bool CSxMsg1x8::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsg1x8::Print(std::ostream& out) const {
  out << "CSxMsg1x4(" << GetCommand() << ") Request( " << GetValue() << " )";
}

// The value widens without a sign: 0xFFFFFFFF is stored as 0x00000000FFFFFFFF.
CSxMsg1x4::CSxMsg1x4(Command command, uint32_t value) : CSxMsg1x8(command, value) {}
CSxMsg1x4::CSxMsg1x4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg1x8(header, data, length) {}
// The class name in the call is needed, as the plain name would be this very method and recurse. A
// larger received value is cut, not refused: 0x100000005 reads as 5.
uint32_t CSxMsg1x4::GetValue() const { return Low32(CSxMsg1x8::GetValue()); }

// ---- CSxMsg2x8, CSxMsg2x4, CSxMsg8_4

CSxMsg2x8::CSxMsg2x8(Command command, uint64_t value1, uint64_t value2) : CSxMessage(command) {
  Body::m_data = NewStructure(sx_message__csx_msg2x8__init);
  Body::m_data->value1 = value1;
  Body::m_data->value2 = value2;
}

CSxMsg2x8::CSxMsg2x8(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg2x8__descriptor, data, length) {}

uint64_t CSxMsg2x8::GetValue1() const { return Body::m_data != nullptr ? Body::m_data->value1 : 0; }
uint64_t CSxMsg2x8::GetValue2() const { return Body::m_data != nullptr ? Body::m_data->value2 : 0; }

void CSxMsg2x8::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  AppendPacked(out, Body::m_data);
}

bool CSxMsg2x8::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsg2x8::Print(std::ostream& out) const {
  out << "CSxMsg2x4(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << " )";
}

// CSxMsg2x8, CSxMsg2x4 and CSxMsg8_4 share one payload structure, so the payload does not tell
// which of them wrote it; the reader chooses the class.
CSxMsg2x4::CSxMsg2x4(Command command, uint32_t value1, uint32_t value2) : CSxMsg2x8(command, value1, value2) {}
CSxMsg2x4::CSxMsg2x4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg2x8(header, data, length) {}
uint32_t CSxMsg2x4::GetValue1() const { return Low32(CSxMsg2x8::GetValue1()); }
uint32_t CSxMsg2x4::GetValue2() const { return Low32(CSxMsg2x8::GetValue2()); }

// Here value2 alone is narrow. value1 keeps its 64 bits, so the inherited GetValue1 serves
// unchanged.
CSxMsg8_4::CSxMsg8_4(Command command, uint64_t value1, uint32_t value2) : CSxMsg2x8(command, value1, value2) {}
CSxMsg8_4::CSxMsg8_4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg2x8(header, data, length) {}
uint32_t CSxMsg8_4::GetValue2() const { return Low32(CSxMsg2x8::GetValue2()); }

// The accessors are not virtual, so the Print of CSxMsg2x8 would call its own 64-bit GetValue2.
// This override binds to the narrow one, while GetValue1 is still the inherited one.
void CSxMsg8_4::Print(std::ostream& out) const {
  out << "CSxMsg8_4(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << " )";
}

// ---- CSxMsg3x8, CSxMsg3x4, CSxMsg8_4_4

CSxMsg3x8::CSxMsg3x8(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg3x8__descriptor, data, length) {}

// With no constructor from values, the structure can come only from the payload bytes; without it
// all three accessors give 0.
uint64_t CSxMsg3x8::GetValue1() const { return Body::m_data != nullptr ? Body::m_data->value1 : 0; }
uint64_t CSxMsg3x8::GetValue2() const { return Body::m_data != nullptr ? Body::m_data->value2 : 0; }
uint64_t CSxMsg3x8::GetValue3() const { return Body::m_data != nullptr ? Body::m_data->value3 : 0; }

void CSxMsg3x8::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  AppendPacked(out, Body::m_data);
}

bool CSxMsg3x8::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsg3x8::Print(std::ostream& out) const {
  out << "CSxMsg3x8(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << ", " << GetValue3()
      << " )";
}

CSxMsg3x4::CSxMsg3x4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg3x8(header, data, length) {}
uint32_t CSxMsg3x4::GetValue1() const { return Low32(CSxMsg3x8::GetValue1()); }
uint32_t CSxMsg3x4::GetValue2() const { return Low32(CSxMsg3x8::GetValue2()); }
uint32_t CSxMsg3x4::GetValue3() const { return Low32(CSxMsg3x8::GetValue3()); }

// Must stay although it resembles the base's Print: a value2 of 0x100000002 prints as 2 here, but
// as 4294967298 from CSxMsg3x8.
void CSxMsg3x4::Print(std::ostream& out) const {
  out << "CSxMsg3x4(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << " , " << GetValue3()
      << " )";
}

CSxMsg8_4_4::CSxMsg8_4_4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg3x8(header, data, length) {}
// value2 and value3 are cut to their lower halves; value1 is read through the inherited accessor
// at full width.
uint32_t CSxMsg8_4_4::GetValue2() const { return Low32(CSxMsg3x8::GetValue2()); }
uint32_t CSxMsg8_4_4::GetValue3() const { return Low32(CSxMsg3x8::GetValue3()); }

void CSxMsg8_4_4::Print(std::ostream& out) const {
  out << "CSxMsg8_4_4(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << " , " << GetValue3()
      << " )";
}

// ---- CSxMsg4x8, CSxMsg4x4

CSxMsg4x8::CSxMsg4x8(Command command, uint64_t value1, uint64_t value2, uint64_t value3, uint64_t value4)
    : CSxMessage(command) {
  // The fields start at their defaults, so one left out of the assignments below would be packed
  // with its default and no error.
  Body::m_data = NewStructure(sx_message__csx_msg4x8__init);
  Body::m_data->value1 = value1;
  Body::m_data->value2 = value2;
  Body::m_data->value3 = value3;
  Body::m_data->value4 = value4;
}

CSxMsg4x8::CSxMsg4x8(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg4x8__descriptor, data, length) {}

uint64_t CSxMsg4x8::GetValue1() const { return Body::m_data != nullptr ? Body::m_data->value1 : 0; }
uint64_t CSxMsg4x8::GetValue2() const { return Body::m_data != nullptr ? Body::m_data->value2 : 0; }
uint64_t CSxMsg4x8::GetValue3() const { return Body::m_data != nullptr ? Body::m_data->value3 : 0; }
uint64_t CSxMsg4x8::GetValue4() const { return Body::m_data != nullptr ? Body::m_data->value4 : 0; }

void CSxMsg4x8::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  AppendPacked(out, Body::m_data);
}

bool CSxMsg4x8::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsg4x8::Print(std::ostream& out) const {
  out << "CSxMsg4x8(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << ", " << GetValue3()
      << ", " << GetValue4() << " )";
}

// Each argument widens with a zero upper half, so the accessors below give back exactly what was
// passed in.
CSxMsg4x4::CSxMsg4x4(Command command, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4)
    : CSxMsg4x8(command, value1, value2, value3, value4) {}
CSxMsg4x4::CSxMsg4x4(CSxMessage& header, const uint8_t* data, size_t length) : CSxMsg4x8(header, data, length) {}
uint32_t CSxMsg4x4::GetValue1() const { return Low32(CSxMsg4x8::GetValue1()); }
uint32_t CSxMsg4x4::GetValue2() const { return Low32(CSxMsg4x8::GetValue2()); }
uint32_t CSxMsg4x4::GetValue3() const { return Low32(CSxMsg4x8::GetValue3()); }
uint32_t CSxMsg4x4::GetValue4() const { return Low32(CSxMsg4x8::GetValue4()); }

void CSxMsg4x4::Print(std::ostream& out) const {
  out << "CSxMsg4x4(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << " , " << GetValue3()
      << " , " << GetValue4() << " )";
}

// ---- CSxMsg5x8

CSxMsg5x8::CSxMsg5x8(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg5x8__descriptor, data, length) {}

uint64_t CSxMsg5x8::GetValue1() const { return Body::m_data != nullptr ? Body::m_data->value1 : 0; }
uint64_t CSxMsg5x8::GetValue2() const { return Body::m_data != nullptr ? Body::m_data->value2 : 0; }
uint64_t CSxMsg5x8::GetValue3() const { return Body::m_data != nullptr ? Body::m_data->value3 : 0; }
uint64_t CSxMsg5x8::GetValue4() const { return Body::m_data != nullptr ? Body::m_data->value4 : 0; }
uint64_t CSxMsg5x8::GetValue5() const { return Body::m_data != nullptr ? Body::m_data->value5 : 0; }

void CSxMsg5x8::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  // Same order as in the other messages: base part, then payload.
  CSxMessage::Serialize(out, reserve);
  AppendPacked(out, Body::m_data);
}

bool CSxMsg5x8::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsg5x8::Print(std::ostream& out) const {
  out << "CSxMsg5x8(" << GetCommand() << ") Request( " << GetValue1() << ", " << GetValue2() << ", " << GetValue3()
      << ", " << GetValue4() << ", " << GetValue5() << " )";
}
