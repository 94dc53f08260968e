// A session message: a numeric command plus a protobuf payload, carried
// behind a 16-byte address header (from, to; each 64-bit big-endian) as the
// payload of one data-link frame. The header encoding (field 1, the command)
// and the payload encoding follow each other with no length prefix; payload
// messages number their fields from 2, so both together still parse as one
// header message. The concrete message classes are in sxmsgvalues.h,
// sxmsgtext.h and sxmsglists.h; received bytes become messages through
// sxMsgCreator (factory/sxmsgcreator.h).
// Thread rules: a message object belongs to one thread; packing touches only
// the traffic statistics, which are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sxcommandtable.h"
#include "presence/oxpaddress.h"

struct ProtobufCMessage;
struct ProtobufCMessageDescriptor;
struct SxMessage__CSxMessage;

// Well-known addresses of the session protocol: the hosts expect exactly
// these values.
namespace SxAddress {
// Sender of every session request the station sends.
constexpr uint64_t kStation = 0x0000000000000001ull;
// The session service: generic one- and two-value, client-master and string requests.
constexpr uint64_t kSessionService = 0x7FFFFFFF00000000ull;
// The conference service: conference, status, link and IFB link requests.
constexpr uint64_t kConferenceService = 0x7FFFFFFFFFFF0000ull;
// The status service: client status and display-name messages.
constexpr uint64_t kStatusService = 0x7FFFFFFFFF000000ull;
// Masks and limits of the same constant set.
constexpr uint64_t kLowMask = 0x00000000FFFFFFFFull;
constexpr uint64_t kHighMask = 0xFFFFFFFF00000000ull;
constexpr uint64_t kServerMask = 0xFFFFFFFFFFFF0000ull;
constexpr uint64_t kTopGroupMask = 0xFFFF000000000000ull;
}  // namespace SxAddress

// Bytes of the from/to address header in front of every session message.
constexpr size_t kSxAddressHeaderBytes = 16;

// One session message is the payload of one HDLC I-frame, and the link sends
// that frame byte-stuffed as the body of one OXP data frame. A data frame's
// body holds 3082 bytes; the I-frame adds two flags, the address, two control
// bytes and two check bytes, and the control bytes may need an escape each
// (their values follow the sequence numbers, unknown when the message is
// packed). Every 0x7E or 0x7D byte of the message takes one escape byte more.
constexpr size_t kSxLinkFrameBodyBytes = 3082;
constexpr size_t kSxLinkFrameOverheadBytes = 9;
// True when the complete message (address header included) goes out in one
// frame whose body holds frameBodyBytes.
bool SxMessageFitsLinkFrame(const uint8_t* data, size_t length, size_t frameBodyBytes = kSxLinkFrameBodyBytes);

// Root of every payload holder; a holder owns one protobuf-c structure.
class PayloadBase {
 public:
  PayloadBase() = default;
  PayloadBase(const PayloadBase&) = delete;
  PayloadBase& operator=(const PayloadBase&) = delete;
  virtual ~PayloadBase();
};

// Owns one protobuf-c structure T, null when there is none. Whether unpacked
// or built by hand, the structure is freed with protobuf-c's own free
// function, so hand-built structures allocate every string and array with
// malloc. Instantiated for the schema's structures in payload.cpp.
template <class T>
class Payload : public PayloadBase {
 public:
  Payload() = default;
  // Unpacks the bytes; null when they do not unpack (a required field
  // missing, a wrong wire type, truncation).
  Payload(const ProtobufCMessageDescriptor* descriptor, const uint8_t* data, size_t length);
  ~Payload() override;

 protected:
  T* m_data = nullptr;
};

// The header of every session message: its command.
class CSxMessage : public Payload<SxMessage__CSxMessage> {
 public:
  typedef uint32_t Command;

  explicit CSxMessage(Command command);
  // Takes over the other's header; the other is left without one. The
  // message classes adopt the header the factory unpacked this way.
  explicit CSxMessage(CSxMessage& other);
  // Unpacks all the bytes as a header (the payload's fields, numbered from 2,
  // are skipped) and sets length to the size of a header holding only the
  // command: where the payload starts. Bytes that do not unpack leave no
  // header and length 0.
  CSxMessage(const uint8_t* data, size_t& length);
  ~CSxMessage() override;

  // 0 when there is no header.
  Command GetCommand() const;
  void SetCommand(Command command);

  // Resizes out to exactly reserve bytes (new bytes zero, the first ones
  // kept), then appends the header and, in the message classes, the payload.
  virtual void Serialize(std::vector<uint8_t>& out, size_t reserve) const;
  // A received message is complete when it has a command and, in the message
  // classes, its payload unpacked.
  virtual bool IsComplete() const;
  // The trace form: class name, "(", the command, ") Request( ", the values,
  // " )". Secrets never appear in it.
  virtual void Print(std::ostream& out) const;

  // Packed size of a header holding only this command: 1 + its varint.
  static size_t HeaderSize(Command command);

 protected:
  // Appends the packed structure behind what out holds; null appends nothing.
  static void AppendPacked(std::vector<uint8_t>& out, const void* protobufStructure);
};

std::ostream& operator<<(std::ostream& out, const CSxMessage& message);

// Commands whose payload carries a password or a key: their messages are
// traced by command and length only, never as text or hex.
bool SxCommandCarriesSecret(CSxMessage::Command command);
// The same for the bytes of a whole message as the link carries it (address
// header first), for layers that would dump frames: true when its header
// names such a command. Bytes too short for the address header, or without a
// readable header, are no session message of that kind.
bool SxMessageCarriesSecret(const uint8_t* message, size_t length);

// The complete bytes of a message: address header (from, to, big-endian),
// then header and payload. Counts the message as outgoing in the traffic
// statistics. A message that would not fit one data-link frame is refused:
// it is neither cut short nor counted, one line is logged, and the result is
// empty.
std::vector<uint8_t> SerializeSxMessage(const OXPAddress& from, const OXPAddress& to, const CSxMessage& message);
