#include "factory/sxMsgCreator.h"

#include <memory>

#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "twfc/fctrace.h"

namespace {

enum class SxClass {
  None,
  Msg1x8,
  Msg1x4,
  Msg2x8,
  Msg2x4,
  Msg8_4,
  Msg3x8,
  Msg3x4,
  Msg8_4_4,
  Msg4x8,
  Msg4x4,
  Msg5x8,
  Str,
  Bytes,
  ChangePassword,
  ComponentExt,
  Component,
  ComponentWithAssts,
  Chat,
  Invite,
  ClientStatus,
  SetParticipantDisplayName,
  Authentication,
  SipRoute,
  Event,
  ConferenceList,
  ConferenceLinkList,
  ParticipantList,
  ServerList,
};

// The received commands this version accepts and the class of each. The
// sets are disjoint; the classes that test commands themselves
// (SupportedMessage) answer for their own.
SxClass ClassOf(CSxMessage::Command command) {
  if (CSxMsgStr::SupportedMessage(command)) return SxClass::Str;
  if (CSxMsgComponent::SupportedMessage(command)) return SxClass::Component;
  if (CSxMsgInvite::SupportedMessage(command)) return SxClass::Invite;
  if (CSxMsgConferenceLinkList::SupportedMessage(command)) return SxClass::ConferenceLinkList;
  switch (command) {
    case 1:
      return SxClass::Msg3x4;
    case 2:
      return SxClass::Msg3x8;
    case 3:
      return SxClass::Msg4x8;
    case 4:
      return SxClass::Msg5x8;
    case 5:
      return SxClass::ComponentExt;
    case 6:
      return SxClass::ComponentWithAssts;
    case 1000:
      return SxClass::ChangePassword;
    case 1050:
    case 1200:
    case 1205:
    case 2000:
    case 2500:
    case 3000:
    case 3500:
    case 4000:
    case 4009:
    case 6000:
    case 6025:
    case 7000:
    case 7020:
    case 9000:
    case 9700:
    case 10023:
    case 10024:
    case 10050:
    case 10053:
    case 10057:
    case 10060:
    case 14000:
    case 14005:
    case 18000:
    case 18005:
    case 20000:
    case 21030:
    case 21031:
    case 21070:
    case 22000:
    case 22010:
    case 22020:
    case 22030:
      return SxClass::Msg1x4;
    case 2902:
    case 2911:
    case 2912:
      return SxClass::ServerList;
    case 7025:
    case 21060:
      return SxClass::Msg2x4;
    case 8050:
    case 8200:
      return SxClass::Msg8_4_4;
    case 9002:
    case 9003:
      return SxClass::ConferenceList;
    case 9500:
    case 9505:
    case 9509:
    case 17000:
    case 21000:
    case 21005:
    case 21009:
    case 21010:
    case 21015:
    case 21019:
    case 21061:
    case 21062:
      return SxClass::Msg8_4;
    case 9624:
    case 9625:
    case 9630:
    case 21011:
    case 21021:
    case 21065:
      return SxClass::ParticipantList;
    case 10002:
      return SxClass::ClientStatus;
    case 10003:
      return SxClass::Msg4x4;
    case 10007:
    case 10010:
    case 11000:
      return SxClass::Msg2x8;
    case 10022:
      return SxClass::SetParticipantDisplayName;
    case 11005:
      return SxClass::Authentication;
    case 13000:
    case 13002:
    case 21020:
    case 21025:
    case 21029:
      return SxClass::Msg1x8;
    case 15500:
    case 15501:
      return SxClass::Chat;
    case 18002:
      return SxClass::SipRoute;
    case 19000:
      return SxClass::Event;
    case 24000:
      return SxClass::Bytes;
    default:
      return SxClass::None;
  }
}

CSxMessage* Build(SxClass type, CSxMessage& header, const uint8_t* data, size_t length) {
  switch (type) {
    case SxClass::Msg1x8:
      return new CSxMsg1x8(header, data, length);
    case SxClass::Msg1x4:
      return new CSxMsg1x4(header, data, length);
    case SxClass::Msg2x8:
      return new CSxMsg2x8(header, data, length);
    case SxClass::Msg2x4:
      return new CSxMsg2x4(header, data, length);
    case SxClass::Msg8_4:
      return new CSxMsg8_4(header, data, length);
    case SxClass::Msg3x8:
      return new CSxMsg3x8(header, data, length);
    case SxClass::Msg3x4:
      return new CSxMsg3x4(header, data, length);
    case SxClass::Msg8_4_4:
      return new CSxMsg8_4_4(header, data, length);
    case SxClass::Msg4x8:
      return new CSxMsg4x8(header, data, length);
    case SxClass::Msg4x4:
      return new CSxMsg4x4(header, data, length);
    case SxClass::Msg5x8:
      return new CSxMsg5x8(header, data, length);
    case SxClass::Str:
      return new CSxMsgStr(header, data, length);
    case SxClass::Bytes:
      return new CSxMsgBytes(header, data, length);
    case SxClass::ChangePassword:
      return new CSxMsgChangePassword(header, data, length);
    case SxClass::ComponentExt:
      return new CSxMsgComponentExt(header, data, length);
    case SxClass::Component:
      return new CSxMsgComponent(header, data, length);
    case SxClass::ComponentWithAssts:
      return new CSxMsgComponentWithAssts(header, data, length);
    case SxClass::Chat:
      return new CSxMsgChat(header, data, length);
    case SxClass::Invite:
      return new CSxMsgInvite(header, data, length);
    case SxClass::ClientStatus:
      return new CSxMsgClientStatus(header, data, length);
    case SxClass::SetParticipantDisplayName:
      return new CSxMsgSetParticipantDisplayName(header, data, length);
    case SxClass::Authentication:
      return new CSxMsgAuthentication(header, data, length);
    case SxClass::SipRoute:
      return new CSxMsgSipRoute(header, data, length);
    case SxClass::Event:
      return new CSxMsgEvent(header, data, length);
    case SxClass::ConferenceList:
      return new CSxMsgConferenceList(header, data, length);
    case SxClass::ConferenceLinkList:
      return new CSxMsgConferenceLinkList(header, data, length);
    case SxClass::ParticipantList:
      return new CSxMsgParticipantList(header, data, length);
    case SxClass::ServerList:
      return new CSxMsgServerList(header, data, length);
    case SxClass::None:
      break;
  }
  return nullptr;
}

}  // namespace

CSxMessage* sxMsgCreator::Create(const uint8_t* data, uint32_t length) {
  if (data == nullptr) length = 0;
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
    type = ClassOf(command);
    if (type == SxClass::None) {
      FC_TRACE(FC_TRACE_DETAIL, "SxMsg",
               "Create(): The command(" << command << ") received is currently not "
                                        << "supported in this version.");
    }
  }
  if (type == SxClass::None) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg", "Create(): Invalid byte stream: " << payloadLength);
    return nullptr;
  }

  std::unique_ptr<CSxMessage> message(Build(type, header, payload, payloadLength));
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
  if (from != nullptr) *from = OXPAddress::FromBytes(8, data);
  if (to != nullptr) *to = OXPAddress::FromBytes(8, data + 8);
  const size_t rest = length - kSxAddressHeaderBytes;
  if (rest > UINT32_MAX) {
    FC_TRACE(FC_TRACE_ERROR, "SxMsg", "CreateFromFrame(): message of " << length << " bytes dropped");
    return nullptr;
  }
  return Create(data + kSxAddressHeaderBytes, static_cast<uint32_t>(rest));
}

const char* sxMsgCreator::ClassNameOf(CSxMessage::Command command) {
  switch (ClassOf(command)) {
    case SxClass::None:
      return nullptr;
    case SxClass::Msg1x8:
      return "CSxMsg1x8";
    case SxClass::Msg1x4:
      return "CSxMsg1x4";
    case SxClass::Msg2x8:
      return "CSxMsg2x8";
    case SxClass::Msg2x4:
      return "CSxMsg2x4";
    case SxClass::Msg8_4:
      return "CSxMsg8_4";
    case SxClass::Msg3x8:
      return "CSxMsg3x8";
    case SxClass::Msg3x4:
      return "CSxMsg3x4";
    case SxClass::Msg8_4_4:
      return "CSxMsg8_4_4";
    case SxClass::Msg4x8:
      return "CSxMsg4x8";
    case SxClass::Msg4x4:
      return "CSxMsg4x4";
    case SxClass::Msg5x8:
      return "CSxMsg5x8";
    case SxClass::Str:
      return "CSxMsgStr";
    case SxClass::Bytes:
      return "CSxMsgBytes";
    case SxClass::ChangePassword:
      return "CSxMsgChangePassword";
    case SxClass::ComponentExt:
      return "CSxMsgComponentExt";
    case SxClass::Component:
      return "CSxMsgComponent";
    case SxClass::ComponentWithAssts:
      return "CSxMsgComponentWithAssts";
    case SxClass::Chat:
      return "CSxMsgChat";
    case SxClass::Invite:
      return "CSxMsgInvite";
    case SxClass::ClientStatus:
      return "CSxMsgClientStatus";
    case SxClass::SetParticipantDisplayName:
      return "CSxMsgSetParticipantDisplayName";
    case SxClass::Authentication:
      return "CSxMsgAuthentication";
    case SxClass::SipRoute:
      return "CSxMsgSipRoute";
    case SxClass::Event:
      return "CSxMsgEvent";
    case SxClass::ConferenceList:
      return "CSxMsgConferenceList";
    case SxClass::ConferenceLinkList:
      return "CSxMsgConferenceLinkList";
    case SxClass::ParticipantList:
      return "CSxMsgParticipantList";
    case SxClass::ServerList:
      return "CSxMsgServerList";
  }
  return nullptr;
}
