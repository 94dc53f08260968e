/*
 * Builds, unpacks, packs and prints the text-carrying session messages on top of protobuf-c
 * structures. A message to send fills a new structure from its arguments; a received one hands
 * descriptor and bytes to its Payload base. Both keep the strings as members as well, while plain
 * numbers are read from the structure when asked for. Without a structure IsComplete is false and
 * the getters give 0, false or empty, so IsComplete has to be asked before such a value means
 * anything. CSxMsgComponentWithAssts differs: it moves its repeated items out of the structure and
 * lends them back for packing.
 */
#include "message/sxmsgtext.h"

#include <boost/assert.hpp>
#include <ostream>

#include "message/sxmsgbuild.h"
#include "presence/keys.h"
#include "protobufc/sxMessage.pb-c.h"

using sxbuild::CopyString;
using sxbuild::Low32;
using sxbuild::NewStructure;
using sxbuild::StringOf;

// Packing and the completeness test are the same for every class that packs
// its structure as it stands.
#define SX_PAYLOAD_PACKING(Class)                                          \
  void Class::Serialize(std::vector<uint8_t>& out, size_t reserve) const { \
    CSxMessage::Serialize(out, reserve);                                   \
    AppendPacked(out, Body::m_data);                                       \
  }                                                                        \
  bool Class::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

namespace {

// Unpacked structures hold their strings in protobuf-c's allocations; the
// members are what the users read, also after the structure is gone.
std::string Field(const char* text) { return StringOf(text); }

// A borrowed C string for packing only; empty gives null.
char* BorrowText(const std::string& text) { return text.empty() ? nullptr : const_cast<char*>(text.c_str()); }

// Takes a length and not the text, so the secret itself never enters the printing code.
void PrintSecret(std::ostream& out, const char* name, CSxMessage::Command command, size_t length) {
  out << name << "(" << command << ") Request( [secret, " << length << " bytes] )";
}

}  // namespace

// ---- CSxMsgStr

CSxMsgStr::CSxMsgStr(Command command, const std::string& text) : CSxMessage(command), m_text(text) {
  // The table of received classes also decides what may be built for sending: a command fits if it
  // maps to this class on receipt. BOOST_ASSERT can be compiled out, so the caller has to meet the
  // condition itself.
  BOOST_ASSERT(SupportedMessage(command));
  Body::m_data = NewStructure(sx_message__csx_msg1x_str__init);
  // The text is held twice: m_text serves GetText and Print, the structure's copy is what
  // Serialize packs. Code that changed one after construction would have to change the other.
  Body::m_data->value = CopyString(text);
}

CSxMsgStr::CSxMsgStr(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg1x_str__descriptor, data, length) {
  // With no structure the text stays empty, which looks the same as an empty text that did arrive;
  // IsComplete tells the two apart.
  if (Body::m_data != nullptr) m_text = Field(Body::m_data->value);
}

bool CSxMsgStr::SupportedMessage(Command command) { return SxReceivedClassOf(command) == SxClass::CSxMsgStr; }

SX_PAYLOAD_PACKING(CSxMsgStr)

void CSxMsgStr::Print(std::ostream& out) const {
  // The command decides, not the content: a secret command with an empty text still takes this
  // path and prints 0 bytes.
  if (SxCommandCarriesSecret(GetCommand())) {
    PrintSecret(out, "CSxMsgStr", GetCommand(), m_text.size());
    return;
  }
  out << "CSxMsgStr(" << GetCommand() << ") Request( " << m_text << " )";
}

// ---- CSxMsgBytes

CSxMsgBytes::CSxMsgBytes(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg1x_bytes__descriptor, data, length) {
  // The length is tested before the data pointer is used, because protobuf-c may leave that
  // pointer null for an empty value.
  if (Body::m_data != nullptr && Body::m_data->value.len != 0) {
    m_bytes.assign(Body::m_data->value.data, Body::m_data->value.data + Body::m_data->value.len);
  }
}

// The packed bytes come from the structure's own buffer; m_bytes is a copy for readers and plays
// no part here.
SX_PAYLOAD_PACKING(CSxMsgBytes)

void CSxMsgBytes::Print(std::ostream& out) const {
  out << "CSxMsgBytes(" << GetCommand() << ") Value length ( " << m_bytes.size() << " )";
}

// ---- CSxMsgChangePassword

CSxMsgChangePassword::CSxMsgChangePassword(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg2x_str__descriptor, data, length) {
  if (Body::m_data != nullptr) {
    m_value1 = Field(Body::m_data->value1);
    m_value2 = Field(Body::m_data->value2);
  }
}

SX_PAYLOAD_PACKING(CSxMsgChangePassword)

void CSxMsgChangePassword::Print(std::ostream& out) const {
  // One total covers both values: 8 and 10 bytes print as 18, so the single lengths are not shown.
  PrintSecret(out, "CSxMsgChangePassword", GetCommand(), m_value1.size() + m_value2.size());
}

// ---- CSxMsgComponentExt, CSxMsgComponent

CSxMsgComponentExt::CSxMsgComponentExt(Command command, uint32_t id, const std::string& name,
                                       const std::string& keyname, const std::string& desc)
    : CSxMessage(command), m_name(name), m_keyname(keyname), m_desc(desc) {
  // Accepts the commands of both component classes, because CSxMsgComponent builds itself through
  // this constructor. The narrower test for that class is made in Checked.
  BOOST_ASSERT(SupportedMessage(command) || CSxMsgComponent::SupportedMessage(command));
  Body::m_data = NewStructure(sx_message__csx_msg_component__init);
  Body::m_data->id = id;
  Body::m_data->name = CopyString(name);
  Body::m_data->keyname = CopyString(keyname);
  Body::m_data->desc = CopyString(desc);
}

CSxMsgComponentExt::CSxMsgComponentExt(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_component__descriptor, data, length) {
  if (Body::m_data != nullptr) {
    m_name = Field(Body::m_data->name);
    m_keyname = Field(Body::m_data->keyname);
    m_desc = Field(Body::m_data->desc);
  }
}

bool CSxMsgComponentExt::SupportedMessage(Command command) {
  return SxReceivedClassOf(command) == SxClass::CSxMsgComponentExt;
}

// The id has no member copy. A result of 0 means either an id of 0 or no structure.
uint32_t CSxMsgComponentExt::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }

SX_PAYLOAD_PACKING(CSxMsgComponentExt)

void CSxMsgComponentExt::Print(std::ostream& out) const {
  // The id prints in hex, 255 as ff. std::dec then resets the stream, since the base would
  // otherwise stay hex for whatever the caller prints next.
  out << "CSxMsgComponentExt(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '" << m_name
      << "', '" << m_keyname << "', '" << m_desc << " )";
}

// Checked runs while the base constructor's arguments are evaluated, so the command is tested
// before any structure is built. The empty string takes the place of the key name.
CSxMsgComponent::CSxMsgComponent(Command command, uint32_t id, const std::string& name, const std::string& desc)
    : CSxMsgComponentExt(Checked(command), id, name, std::string(), desc) {}

// The base reads all text fields, so a key name that did arrive is still returned by GetKeyname,
// although Print here leaves it out.
CSxMsgComponent::CSxMsgComponent(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMsgComponentExt(header, data, length) {}

bool CSxMsgComponent::SupportedMessage(Command command) {
  return SxReceivedClassOf(command) == SxClass::CSxMsgComponent;
}

// The base assertion would also let a CSxMsgComponentExt command through; this one does not.
CSxMessage::Command CSxMsgComponent::Checked(Command command) {
  BOOST_ASSERT(SupportedMessage(command));
  return command;
}

void CSxMsgComponent::Print(std::ostream& out) const {
  out << "CSxMsgComponent(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '" << GetName()
      << "', '" << GetDesc() << " )";
}

// ---- CSxMsgComponentWithAssts

CSxMsgComponentWithAssts::CSxMsgComponentWithAssts(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_component_with_assts__descriptor, data, length) {
  SxMessage__CSxMsgComponentWithAssts* body = Body::m_data;
  // Leaves id 0, empty strings and no assets; Serialize and IsComplete test for the same null.
  if (body == nullptr) return;
  m_name = Field(body->name);
  m_desc = Field(body->desc);
  // The items live on as members; the structure keeps an empty list, which
  // Serialize fills again.
  m_assets.resize(body->n_assets);
  // Moves the items over one by one: the strings are copied first, then the item that owns them is
  // freed.
  for (size_t i = 0; i < body->n_assets; ++i) {
    SxMessage__CSxMsgComponentWithAssts__CSxComponentItem* item = body->assets[i];
    m_assets[i].id = item->id;
    m_assets[i].string1 = Field(item->string1);
    m_assets[i].string2 = Field(item->string2);
    m_assets[i].perms = item->perms;
    // The null allocator selects protobuf-c's default one, which is malloc and free. It has to
    // match the allocator the structure was unpacked with, as does the std::free of the array
    // below.
    protobuf_c_message_free_unpacked(&item->base, nullptr);
    body->assets[i] = nullptr;
  }
  std::free(body->assets);
  body->assets = nullptr;
  // The count and the pointer are cleared together. A count left above 0 would make a later pack
  // or free of the structure walk items that are gone.
  body->n_assets = 0;
}

uint32_t CSxMsgComponentWithAssts::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }

void CSxMsgComponentWithAssts::Serialize(std::vector<uint8_t>& out, size_t reserve) const {
  CSxMessage::Serialize(out, reserve);
  SxMessage__CSxMsgComponentWithAssts* body = Body::m_data;
  // Without a structure the output ends with what the base class wrote.
  if (body == nullptr) return;
  // The items borrow the members' strings for the time of the packing only.
  std::vector<SxMessage__CSxMsgComponentWithAssts__CSxComponentItem> items(m_assets.size());
  // protobuf-c wants an array of pointers to items. These point into the items vector, which has
  // its full size from the start; growing it later would move the items and leave the pointers
  // dangling.
  std::vector<SxMessage__CSxMsgComponentWithAssts__CSxComponentItem*> pointers(m_assets.size());
  for (size_t i = 0; i < m_assets.size(); ++i) {
    // The init call sets the descriptor that protobuf-c needs to pack the item, so it has to come
    // before the fields are filled.
    sx_message__csx_msg_component_with_assts__csx_component_item__init(&items[i]);
    items[i].id = m_assets[i].id;
    // The pointer refers to the text inside m_assets, so nothing is allocated and nothing needs
    // freeing after the packing.
    items[i].string1 = BorrowText(m_assets[i].string1);
    items[i].string2 = BorrowText(m_assets[i].string2);
    items[i].perms = m_assets[i].perms;
    pointers[i] = &items[i];
  }
  body->n_assets = pointers.size();
  body->assets = pointers.data();
  AppendPacked(out, body);
  // Takes the borrowed list back before the local vectors are destroyed. With three assets the
  // count goes from 0 to 3 for the packing and back to 0, so the next call starts from the same
  // state and the structure never frees memory it does not own.
  body->n_assets = 0;
  body->assets = nullptr;
}

bool CSxMsgComponentWithAssts::IsComplete() const { return CSxMessage::IsComplete() && Body::m_data != nullptr; }

void CSxMsgComponentWithAssts::Print(std::ostream& out) const {
  out << "CSxMsgComponentWithAssts(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '"
      << m_name << "', '" << m_desc;
}

// ---- CSxMsgChat

const char* const CSxMsgChat::kTypingMarker = "@@__typing__@@";

// The whole text has to equal the marker to select kTyping; the marker with one space after it
// goes out as kChat. The comparison uses the parameter, because the base is initialised before
// m_message exists. A typing message still carries the marker as its text.
CSxMsgChat::CSxMsgChat(uint64_t id, const std::string& uname, const std::string& message)
    : CSxMessage(message == kTypingMarker ? kTyping : kChat), m_uname(uname), m_message(message) {
  Body::m_data = NewStructure(sx_message__csx_msg_chat__init);
  Body::m_data->id = id;
  Body::m_data->uname = CopyString(uname);
  Body::m_data->message = CopyString(message);
}

CSxMsgChat::CSxMsgChat(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_chat__descriptor, data, length) {
  if (Body::m_data != nullptr) {
    m_uname = Field(Body::m_data->uname);
    m_message = Field(Body::m_data->message);
  }
}

// Returns all 64 bits; 0 also stands for a missing structure.
uint64_t CSxMsgChat::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }

SX_PAYLOAD_PACKING(CSxMsgChat)

void CSxMsgChat::Print(std::ostream& out) const {
  out << "CSxMsgChat(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '" << m_uname << ", '"
      << m_message << " )";
}

// ---- CSxMsgInvite

CSxMsgInvite::CSxMsgInvite(Command command, uint64_t id, const std::string& uname)
    : CSxMessage(command), m_uname(uname) {
  // As in CSxMsgStr, the received class of the command decides, so the invitation and its answers
  // have to be mapped to this class in the table.
  BOOST_ASSERT(SupportedMessage(command));
  Body::m_data = NewStructure(sx_message__csx_msg_invite__init);
  Body::m_data->id = id;
  Body::m_data->uname = CopyString(uname);
}

CSxMsgInvite::CSxMsgInvite(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_invite__descriptor, data, length) {
  if (Body::m_data != nullptr) m_uname = Field(Body::m_data->uname);
}

bool CSxMsgInvite::SupportedMessage(Command command) { return SxReceivedClassOf(command) == SxClass::CSxMsgInvite; }

uint64_t CSxMsgInvite::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }

SX_PAYLOAD_PACKING(CSxMsgInvite)

void CSxMsgInvite::Print(std::ostream& out) const {
  out << "CSxMsgInvite(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '" << m_uname
      << ", ')";
}

// ---- CSxMsgClientStatus

CSxMsgClientStatus::CSxMsgClientStatus(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_client_status__descriptor, data, length) {
  if (Body::m_data != nullptr) m_displayname = Field(Body::m_data->displayname);
}

// Generates a Has and Get pair for an optional number. A status that is absent gives HasStatus
// false and GetStatus 0; a status sent as 0 gives true and 0, so only Has separates the two cases.
// The field name is pasted after has_, which has to match the flag in the generated structure.
#define SX_OPTIONAL(Class, Has, Get, Type, field)                                          \
  bool Class::Has() const { return Body::m_data != nullptr && Body::m_data->has_##field; } \
  Type Class::Get() const { return Body::m_data != nullptr && Body::m_data->has_##field ? Body::m_data->field : 0; }

uint64_t CSxMsgClientStatus::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }
SX_OPTIONAL(CSxMsgClientStatus, HasType, GetType, uint32_t, type)
SX_OPTIONAL(CSxMsgClientStatus, HasOxpId, GetOxpId, uint64_t, oxpid)
SX_OPTIONAL(CSxMsgClientStatus, HasStatus, GetStatus, uint32_t, status)
SX_OPTIONAL(CSxMsgClientStatus, HasMasterId, GetMasterId, uint64_t, masterid)
SX_OPTIONAL(CSxMsgClientStatus, HasInputs, GetInputs, uint32_t, inputs)
SX_OPTIONAL(CSxMsgClientStatus, HasOutputs, GetOutputs, uint32_t, outputs)
SX_OPTIONAL(CSxMsgClientStatus, HasEvents, GetEvents, uint32_t, events)
SX_OPTIONAL(CSxMsgClientStatus, HasMask, GetMask, uint32_t, mask)
SX_OPTIONAL(CSxMsgClientStatus, HasExtConnectionStatus, GetExtConnectionStatus, uint32_t, extconnectionstatus)

bool CSxMsgClientStatus::IsPotentiallyOffline() const {
  // Absent and false are not told apart here, since the flag has no Has method of its own.
  return Body::m_data != nullptr && Body::m_data->has_potentiallyoffline && Body::m_data->potentiallyoffline;
}
bool CSxMsgClientStatus::HasAudio() const { return Body::m_data != nullptr && Body::m_data->has_audio; }
// HasAudio also covers the null structure, so it has to stand first in the condition.
bool CSxMsgClientStatus::GetAudio() const { return HasAudio() && Body::m_data->audio; }

SX_PAYLOAD_PACKING(CSxMsgClientStatus)

void CSxMsgClientStatus::Print(std::ostream& out) const {
  // The printed key is built from the low half of the id; GetId itself still returns the full 64
  // bits.
  out << "CSxMsgClientStatus(" << GetCommand() << ") Request(" << Presence::ParticipantKey(Low32(GetId())) << ", '"
      << GetType() << ", '" << GetStatus() << ", '" << m_displayname << ")";
}

// ---- CSxMsgSetParticipantDisplayName

CSxMsgSetParticipantDisplayName::CSxMsgSetParticipantDisplayName(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_set_participant_display_name__descriptor, data, length) {
  if (Body::m_data != nullptr) m_displayname = Field(Body::m_data->displayname);
}

uint64_t CSxMsgSetParticipantDisplayName::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }

SX_PAYLOAD_PACKING(CSxMsgSetParticipantDisplayName)

void CSxMsgSetParticipantDisplayName::Print(std::ostream& out) const {
  // Prints the low half of the id as a participant key, so the line can be matched with those of
  // CSxMsgClientStatus.
  out << "CSxMsgSetParticipantDisplayName(" << GetCommand() << ") Request( " << Presence::ParticipantKey(Low32(GetId()))
      << ", '" << m_displayname << "')";
}

// ---- CSxMsgAuthentication

CSxMsgAuthentication::CSxMsgAuthentication(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_authentication__descriptor, data, length) {
  if (Body::m_data != nullptr) m_name = Field(Body::m_data->name);
}

// The router id and both addresses have no Has method, so a caller sees 0 for a missing structure
// and for a value of 0 alike.
uint64_t CSxMsgAuthentication::GetRouterId() const { return Body::m_data != nullptr ? Body::m_data->routerid : 0; }
uint64_t CSxMsgAuthentication::GetRouterOXPAddress() const {
  return Body::m_data != nullptr ? Body::m_data->routeroxpaddress : 0;
}
uint64_t CSxMsgAuthentication::GetQsmOXPAddress() const {
  return Body::m_data != nullptr ? Body::m_data->qsmoxpaddress : 0;
}
// The field name starts with two underscores, so the pasted flag is has___rolekey with three in a
// row.
SX_OPTIONAL(CSxMsgAuthentication, HasRoleKey, GetRoleKey, uint32_t, __rolekey)

SX_PAYLOAD_PACKING(CSxMsgAuthentication)

void CSxMsgAuthentication::Print(std::ostream& out) const {
  // The id and the addresses print in decimal here, unlike the hex ids of the component and chat
  // messages. The role key is not printed.
  out << "CSxMsgAuthentication(" << GetCommand() << ") Request( " << GetRouterId() << ", " << GetRouterOXPAddress()
      << ", " << GetQsmOXPAddress() << ", " << m_name << " )";
}

// ---- CSxMsgSipRoute

CSxMsgSipRoute::CSxMsgSipRoute(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_sip_route__descriptor, data, length) {
  if (Body::m_data != nullptr) m_sipTarget = Field(Body::m_data->siptarget);
}

// These three numbers are read from the structure at the time of the call; the SIP target is the
// one value kept as a member.
uint32_t CSxMsgSipRoute::GetId() const { return Body::m_data != nullptr ? Body::m_data->id : 0; }
uint32_t CSxMsgSipRoute::GetExt() const { return Body::m_data != nullptr ? Body::m_data->ext : 0; }
uint32_t CSxMsgSipRoute::GetConfId() const { return Body::m_data != nullptr ? Body::m_data->confid : 0; }

SX_PAYLOAD_PACKING(CSxMsgSipRoute)

void CSxMsgSipRoute::Print(std::ostream& out) const {
  // The id is in hex, the extension and the conference id in decimal: an id of 16 prints as 10, an
  // extension of 16 as 16.
  out << "CSxMsgSipRoute(" << GetCommand() << ") Request( " << std::hex << GetId() << std::dec << ", '" << m_sipTarget
      << "', '" << GetExt() << ", " << GetConfId() << " )";
}

// ---- CSxMsgEvent

CSxMsgEvent::CSxMsgEvent(CSxMessage& header, const uint8_t* data, size_t length)
    : CSxMessage(header), Body(&sx_message__csx_msg_event__descriptor, data, length) {
  if (Body::m_data != nullptr) m_event = Field(Body::m_data->event);
}

// Both ids come back with 64 bits; the reduction to 32 happens in Print alone.
uint64_t CSxMsgEvent::GetAppId() const { return Body::m_data != nullptr ? Body::m_data->appid : 0; }
uint64_t CSxMsgEvent::GetEventTypeId() const { return Body::m_data != nullptr ? Body::m_data->eventtypeid : 0; }

SX_PAYLOAD_PACKING(CSxMsgEvent)

void CSxMsgEvent::Print(std::ostream& out) const {
  // Ids that differ only in their upper half print alike. The application id is in hex, the event
  // type in decimal.
  out << "CSxMsgEvent(" << GetCommand() << ") Request( " << std::hex << Low32(GetAppId()) << std::dec << ", '"
      << Low32(GetEventTypeId()) << "', '" << m_event << " )";
}
