/*
 * Turns received bytes into message objects of the class that belongs to their command.
 * CreateFromFrame takes the two addresses off the front and passes the rest to Create. Create
 * parses the common header, looks up the class for its command, has Build construct it from the
 * payload and discards it if it is incomplete. A returned message belongs to the caller; null
 * means the bytes were refused.
 */
#include "factory/sxMsgCreator.h"

#include <memory>

#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "twfc/fctrace.h"

namespace {

// The class of the command's row: the table names it, this builds it.
CSxMessage* Build(SxClass type, CSxMessage& header, const uint8_t* data, size_t length) {
  // SX_MESSAGE_CLASSES expands to one case per listed class. A class missing from that list would
  // fall through to the null return, which Create does not expect.
  switch (type) {
#define SX_BUILD(cls) \
  case SxClass::cls:  \
    return new cls(header, data, length);
    SX_MESSAGE_CLASSES(SX_BUILD)
#undef SX_BUILD
    case SxClass::None:
      break;
  }
  return nullptr;
}

}  // namespace

CSxMessage* sxMsgCreator::Create(const uint8_t* data, uint32_t length) {
  if (data == nullptr) length = 0;
  // Goes in as the bytes available and comes back as the bytes the header took: of 20 bytes with a
  // header of 6, 14 are payload.
  size_t headerLength = length;
  CSxMessage header(data, headerLength);
  // The payload starts behind the header's command; a command encoded longer
  // than its minimal form cannot make headerLength pass the end.
  const size_t payloadLength = headerLength <= length ? length - headerLength : 0;
  const uint8_t* payload = data != nullptr ? data + headerLength : nullptr;
  const CSxMessage::Command command = header.GetCommand();

  SxClass type = SxClass::None;
  if (command == 0) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg", "Create(): The message's command value was not initialized.");
  } else {
    type = SxReceivedClassOf(command);
    if (type == SxClass::None) {
      FC_TRACE(FC_TRACE_DETAIL, "SxMsg",
               "Create(): The command(" << command << ") received is currently not "
                                        << "supported in this version.");
    }
  }
  // Command 0 and unknown commands both end here, before Build, so the message dereferenced below
  // is not null for want of a class.
  if (type == SxClass::None) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg", "Create(): Invalid byte stream: " << payloadLength);
    return nullptr;
  }

  std::unique_ptr<CSxMessage> message(Build(type, header, payload, payloadLength));
  // The unique_ptr deletes a message whose payload was too short for its class on the early
  // return.
  if (!message->IsComplete()) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg",
             "Create() failure with " << payloadLength << " bytes, command " << message->GetCommand());
    return nullptr;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, "SxMsg", "Create(): " << *message);
  return message.release();
}

CSxMessage* sxMsgCreator::CreateFromFrame(const uint8_t* data, size_t length, OXPAddress* from, OXPAddress* to) {
  if (data == nullptr || length < kSxAddressHeaderBytes) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg",
             "CreateFromFrame(): message of " << (data == nullptr ? 0 : length)
                                              << " bytes is shorter than its address header; dropped");
    return nullptr;
  }
  // Either pointer may be null if the caller does not need that address. Both are filled before
  // the payload is parsed, so they are set even when Create then returns null. The reads cover
  // bytes 0 to 15, which kSxAddressHeaderBytes must not fall below.
  if (from != nullptr) *from = OXPAddress::FromBytes(8, data);
  if (to != nullptr) *to = OXPAddress::FromBytes(8, data + 8);
  const size_t rest = length - kSxAddressHeaderBytes;
  // Create takes a 32-bit length; without this test the cast would turn 4294967301 bytes into 5.
  if (rest > UINT32_MAX) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg", "CreateFromFrame(): message of " << length << " bytes dropped");
    return nullptr;
  }
  return Create(data + kSxAddressHeaderBytes, static_cast<uint32_t>(rest));
}

// Uses the same lookup as Create, so the name matches the class Create would build.
const char* sxMsgCreator::ClassNameOf(CSxMessage::Command command) { return SxClassName(SxReceivedClassOf(command)); }
