// Sample session message bytes for tests, fuzz seeds and the protoc check:
// one valid payload per schema message, packed with the generated code, and
// the received form (header plus payload) of a command.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protobufc/sxMessage.pb-c.h"

namespace sx_samples {

// Takes any generated message. Each protobuf-c struct starts with a ProtobufCMessage base, which
// is what makes the cast valid, and that base must have been filled by the type's INIT macro,
// because packing finds the fields through its descriptor.
inline std::vector<uint8_t> Pack(const void* structure) {
  const auto* message = static_cast<const ProtobufCMessage*>(structure);
  // The pack call gets no buffer size and writes as many bytes as the message needs, so the buffer
  // is sized from the same message, unchanged in between.
  std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(message));
  protobuf_c_message_pack(message, bytes.data());
  return bytes;
}

// Sets the command alone; the other header fields keep their INIT defaults.
inline std::vector<uint8_t> Header(uint32_t command) {
  SxMessage__CSxMessage header = SX_MESSAGE__CSX_MESSAGE__INIT;
  header.command = command;
  return Pack(&header);
}

// The bytes behind the address header: header then payload.
inline std::vector<uint8_t> Received(uint32_t command, const std::vector<uint8_t>& payload) {
  // No length or separator goes between the two parts, so the result is exactly as long as both
  // together. An empty payload leaves the header alone.
  std::vector<uint8_t> bytes = Header(command);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Generated string fields are plain char pointers, but packing only reads them, so literals will
// do. Do not pass a message filled this way to a free_unpacked function, which would try to free
// the literals.
inline char* Text(const char* text) { return const_cast<char*>(text); }

// A valid payload for the schema a class uses (class names as the factory
// reports them).
inline std::vector<uint8_t> PayloadFor(const std::string& className) {
  // Classes that use the same schema share one sample, so the names are grouped by generated
  // struct.
  if (className == "CSxMsg1x8" || className == "CSxMsg1x4") {
    SxMessage__CSxMsg1x8 m = SX_MESSAGE__CSX_MSG1X8__INIT;
    m.value = 7;
    return Pack(&m);
  }
  if (className == "CSxMsg2x8" || className == "CSxMsg2x4" || className == "CSxMsg8_4") {
    SxMessage__CSxMsg2x8 m = SX_MESSAGE__CSX_MSG2X8__INIT;
    // The two values differ, as do the numbered values in the larger samples below, so a reader
    // that swaps fields gives a visibly wrong result.
    m.value1 = 0x1a;
    m.value2 = 2;
    return Pack(&m);
  }
  if (className == "CSxMsg3x8" || className == "CSxMsg3x4" || className == "CSxMsg8_4_4") {
    SxMessage__CSxMsg3x8 m = SX_MESSAGE__CSX_MSG3X8__INIT;
    m.value1 = 1;
    m.value2 = 2;
    m.value3 = 3;
    return Pack(&m);
  }
  if (className == "CSxMsg4x8" || className == "CSxMsg4x4") {
    SxMessage__CSxMsg4x8 m = SX_MESSAGE__CSX_MSG4X8__INIT;
    m.value1 = 1;
    m.value2 = 2;
    m.value3 = 3;
    m.value4 = 4;
    return Pack(&m);
  }
  if (className == "CSxMsg5x8") {
    SxMessage__CSxMsg5x8 m = SX_MESSAGE__CSX_MSG5X8__INIT;
    m.value1 = 1;
    m.value2 = 2;
    m.value3 = 3;
    m.value4 = 4;
    m.value5 = 5;
    return Pack(&m);
  }
  if (className == "CSxMsgStr") {
    SxMessage__CSxMsg1xStr m = SX_MESSAGE__CSX_MSG1X_STR__INIT;
    m.value = Text("hello");
    return Pack(&m);
  }
  if (className == "CSxMsgChangePassword") {
    SxMessage__CSxMsg2xStr m = SX_MESSAGE__CSX_MSG2X_STR__INIT;
    m.value1 = Text("old-pw-1234");
    m.value2 = Text("new-pw-5678");
    return Pack(&m);
  }
  if (className == "CSxMsgBytes") {
    // The final 0 is part of the data. A bytes field carries its own length, here 4, so the zero
    // survives, whereas a string field would end at it.
    static uint8_t raw[] = {1, 2, 0x7e, 0};
    SxMessage__CSxMsg1xBytes m = SX_MESSAGE__CSX_MSG1X_BYTES__INIT;
    m.value.len = sizeof raw;
    m.value.data = raw;
    return Pack(&m);
  }
  if (className == "CSxMsgEvent") {
    SxMessage__CSxMsgEvent m = SX_MESSAGE__CSX_MSG_EVENT__INIT;
    m.event = Text("boot");
    // Needs more than 32 bits: cut to 32 bits it would read 0x1234, so a narrowed id shows up.
    m.appid = 0x100001234ull;
    m.eventtypeid = 7;
    return Pack(&m);
  }
  if (className == "CSxMsgSipRoute") {
    SxMessage__CSxMsgSipRoute m = SX_MESSAGE__CSX_MSG_SIP_ROUTE__INIT;
    m.id = 0xab;
    m.ext = 100;
    m.confid = 5;
    m.siptarget = Text("sip:desk@host");
    return Pack(&m);
  }
  if (className == "CSxMsgClientStatus") {
    SxMessage__CSxMsgClientStatus m = SX_MESSAGE__CSX_MSG_CLIENT_STATUS__INIT;
    m.id = 0x1a;
    // An optional number is packed only when its has_ flag is true; setting type alone would leave
    // it out. An optional string has no flag and counts as present when its pointer is set.
    m.has_type = true;
    m.type = 3;
    m.has_status = true;
    m.status = 2;
    m.displayname = Text("Bob");
    return Pack(&m);
  }
  if (className == "CSxMsgSetParticipantDisplayName") {
    SxMessage__CSxMsgSetParticipantDisplayName m = SX_MESSAGE__CSX_MSG_SET_PARTICIPANT_DISPLAY_NAME__INIT;
    m.id = 0x1a;
    m.displayname = Text("Bob");
    return Pack(&m);
  }
  if (className == "CSxMsgChat") {
    SxMessage__CSxMsgChat m = SX_MESSAGE__CSX_MSG_CHAT__INIT;
    m.id = 0x1a;
    m.uname = Text("bob");
    m.message = Text("hi");
    return Pack(&m);
  }
  if (className == "CSxMsgInvite") {
    SxMessage__CSxMsgInvite m = SX_MESSAGE__CSX_MSG_INVITE__INIT;
    m.id = 0x1a;
    m.uname = Text("bob");
    return Pack(&m);
  }
  if (className == "CSxMsgComponent" || className == "CSxMsgComponentExt") {
    SxMessage__CSxMsgComponent m = SX_MESSAGE__CSX_MSG_COMPONENT__INIT;
    m.id = 0x10;
    m.name = Text("name");
    m.keyname = Text("key");
    m.desc = Text("desc");
    return Pack(&m);
  }
  if (className == "CSxMsgComponentWithAssts") {
    SxMessage__CSxMsgComponentWithAssts__CSxComponentItem a =
        SX_MESSAGE__CSX_MSG_COMPONENT_WITH_ASSTS__CSX_COMPONENT_ITEM__INIT;
    SxMessage__CSxMsgComponentWithAssts__CSxComponentItem b =
        SX_MESSAGE__CSX_MSG_COMPONENT_WITH_ASSTS__CSX_COMPONENT_ITEM__INIT;
    // Item a has its strings filled in, while b keeps the INIT defaults for them, so one payload
    // covers both forms.
    a.id = 1;
    a.string1 = Text("s1");
    a.string2 = Text("s2");
    a.perms = 3;
    b.id = 2;
    b.perms = 4;
    SxMessage__CSxMsgComponentWithAssts__CSxComponentItem* items[] = {&a, &b};
    SxMessage__CSxMsgComponentWithAssts m = SX_MESSAGE__CSX_MSG_COMPONENT_WITH_ASSTS__INIT;
    m.id = 0x10;
    m.name = Text("group");
    m.desc = Text("desc");
    // The count must match the pointer array, because packing reads that many entries; 3 would
    // read past items. The items are locals, which is enough since Pack copies them into bytes
    // before the return.
    m.n_assets = 2;
    m.assets = items;
    return Pack(&m);
  }
  if (className == "CSxMsgAuthentication") {
    SxMessage__CSxMsgAuthentication m = SX_MESSAGE__CSX_MSG_AUTHENTICATION__INIT;
    m.routerid = 1;
    m.routeroxpaddress = 0x10000;
    m.qsmoxpaddress = 0x20000;
    m.name = Text("router");
    m.has___rolekey = true;
    m.__rolekey = 4;
    return Pack(&m);
  }
  if (className == "CSxMsgParticipantList") {
    SxMessage__CSxMsgParticipantList__CVParticipantItem a =
        SX_MESSAGE__CSX_MSG_PARTICIPANT_LIST__CVPARTICIPANT_ITEM__INIT;
    // Another id wider than 32 bits; cut short it would read 5.
    a.id = 0x100000005ull;
    a.confid = 7;
    a.displayname = Text("Ann");
    a.status = 2;
    a.type = 3;
    a.has_call = true;
    a.call = true;
    SxMessage__CSxMsgParticipantList__CVParticipantItem* items[] = {&a};
    SxMessage__CSxMsgParticipantList m = SX_MESSAGE__CSX_MSG_PARTICIPANT_LIST__INIT;
    m.n_participants = 1;
    m.participants = items;
    return Pack(&m);
  }
  if (className == "CSxMsgServerList") {
    SxMessage__CSxMsgServerList__CSxServerItem a = SX_MESSAGE__CSX_MSG_SERVER_LIST__CSX_SERVER_ITEM__INIT;
    a.id = 3;
    a.name = Text("main");
    a.ip = Text("10.0.0.2");
    a.has_oxp = true;
    a.oxp = 0x10000;
    a.has_local = true;
    a.local = true;
    SxMessage__CSxMsgServerList__CSxServerItem b = SX_MESSAGE__CSX_MSG_SERVER_LIST__CSX_SERVER_ITEM__INIT;
    // Only the id is set, so the list holds one full server and one without its optional fields.
    b.id = 4;
    SxMessage__CSxMsgServerList__CSxServerItem* items[] = {&a, &b};
    SxMessage__CSxMsgServerList m = SX_MESSAGE__CSX_MSG_SERVER_LIST__INIT;
    m.n_servers = 2;
    m.servers = items;
    return Pack(&m);
  }
  if (className == "CSxMsgConferenceList") {
    SxMessage__CSxMsgConferenceList__CSxConferenceItem a =
        SX_MESSAGE__CSX_MSG_CONFERENCE_LIST__CSX_CONFERENCE_ITEM__INIT;
    a.id = 5;
    a.name = Text("Stage");
    a.has_perms = true;
    a.perms = 3;
    SxMessage__CSxMsgConferenceList__CSxConferenceItem* items[] = {&a};
    SxMessage__CSxMsgConferenceList m = SX_MESSAGE__CSX_MSG_CONFERENCE_LIST__INIT;
    m.n_conferences = 1;
    m.conferences = items;
    return Pack(&m);
  }
  if (className == "CSxMsgConferenceLinkList") {
    SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem a =
        SX_MESSAGE__CSX_MSG_CONFERENCE_LINK_LIST__CSX_CONFERENCE_LINK_ITEM__INIT;
    a.confid = 5;
    // Wider than 16 bits: cut to 16 it would read 1.
    a.progid = 0x10001;
    a.ifbdimlevel = 128;
    SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem* items[] = {&a};
    SxMessage__CSxMsgConferenceLinkList m = SX_MESSAGE__CSX_MSG_CONFERENCE_LINK_LIST__INIT;
    m.n_conferencelinks = 1;
    m.conferencelinks = items;
    return Pack(&m);
  }
  // An unknown class name gives an empty vector. Each sample above sets nonzero fields and so
  // packs to at least one byte, which lets a caller take empty as "no sample". A new message class
  // needs its own branch before this line.
  return {};
}

}  // namespace sx_samples
