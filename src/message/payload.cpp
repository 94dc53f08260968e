// The payload holders of every structure of the schema. Kept out of the
// header so that only this library sees protobuf-c and the generated code.
#include <protobuf-c/protobuf-c.h>

#include <cstdlib>

#include "message/sxmessage.h"
#include "protobufc/sxMessage.pb-c.h"

namespace {

// Fields a payload does not know are not kept: the station reads only the
// fields of its schema, and a stray field 1 among them would be packed again
// behind the header as a second command, which the next reader takes for the
// message's command (or refuses, when its wire type is not a number). The
// default allocator unpacked them with malloc.
void DropUnknownFields(ProtobufCMessage* message) {
  if (message == nullptr || message->n_unknown_fields == 0) return;
  for (unsigned i = 0; i < message->n_unknown_fields; ++i) std::free(message->unknown_fields[i].data);
  std::free(message->unknown_fields);
  message->unknown_fields = nullptr;
  message->n_unknown_fields = 0;
}

}  // namespace

template <class T>
Payload<T>::Payload(const ProtobufCMessageDescriptor* descriptor, const uint8_t* data, size_t length) {
  if (data == nullptr && length != 0) return;
  ProtobufCMessage* message = protobuf_c_message_unpack(descriptor, nullptr, length, data);
  DropUnknownFields(message);
  m_data = reinterpret_cast<T*>(message);
}

template <class T>
Payload<T>::~Payload() {
  if (m_data != nullptr) protobuf_c_message_free_unpacked(reinterpret_cast<ProtobufCMessage*>(m_data), nullptr);
}

template class Payload<SxMessage__CSxMessage>;
template class Payload<SxMessage__CSxMsg1x8>;
template class Payload<SxMessage__CSxMsg2x8>;
template class Payload<SxMessage__CSxMsg3x8>;
template class Payload<SxMessage__CSxMsg4x8>;
template class Payload<SxMessage__CSxMsg5x8>;
template class Payload<SxMessage__CSxMsg1xStr>;
template class Payload<SxMessage__CSxMsg2xStr>;
template class Payload<SxMessage__CSxMsg1xBytes>;
template class Payload<SxMessage__CSxMsgEvent>;
template class Payload<SxMessage__CSxMsgSipRoute>;
template class Payload<SxMessage__CSxMsgClientStatus>;
template class Payload<SxMessage__CSxMsgSetParticipantDisplayName>;
template class Payload<SxMessage__CSxMsgChat>;
template class Payload<SxMessage__CSxMsgInvite>;
template class Payload<SxMessage__CSxMsgComponent>;
template class Payload<SxMessage__CSxMsgComponentWithAssts>;
template class Payload<SxMessage__CSxMsgAuthentication>;
template class Payload<SxMessage__CSxMsgParticipantList>;
template class Payload<SxMessage__CSxMsgServerList>;
template class Payload<SxMessage__CSxMsgConferenceList>;
template class Payload<SxMessage__CSxMsgConferenceLinkList>;
