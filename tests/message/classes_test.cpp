// The message classes: building from values, the bytes they pack, reading
// them back through the factory, list items, printed forms and the guards
// against wrong commands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "factory/sxMsgCreator.h"
#include "message/sxcommands.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "support/sx_payloads.h"
#include "support/trace_capture.h"
#include "sx_test_util.h"

namespace {

// The factory hands back a raw pointer, which the unique_ptr takes over at once. It may be null,
// so the tests check the result before using it.
std::unique_ptr<CSxMessage> Receive(const std::vector<uint8_t>& bytes) {
  return std::unique_ptr<CSxMessage>(sxMsgCreator::Create(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Ownership moves only when the cast succeeds: release() gives the object up and the returned
// pointer holds it. With another class the cast yields null, the message is destroyed on return
// and the caller gets null. A null message also casts to null.
template <class T>
std::unique_ptr<T> ReceiveAs(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<CSxMessage> message = Receive(bytes);
  T* typed = dynamic_cast<T*>(message.get());
  if (typed != nullptr) message.release();
  return std::unique_ptr<T>(typed);
}

std::string Printed(const CSxMessage& message) {
  std::ostringstream out;
  out << message;
  return out.str();
}

// Every class the station builds from values: its bytes, and that the
// factory reads the same class and values back and packs identical bytes.
TEST(SxClasses, ValueMessagesPackAndReadBack) {
  // build is a function, so each message is made inside the loop and owned there. check casts to a
  // reference, which throws std::bad_cast on a wrong class instead of reading through a null
  // pointer.
  struct Case {
    std::function<CSxMessage*()> build;
    const char* bytes;
    std::function<void(const CSxMessage&)> check;
  };
  // The bytes are protobuf fields. In the first row 08 is the tag of field 1, the command, and 9c
  // a4 01 is its varint, lowest seven bits first: 28 + 36 * 128 + 1 * 16384 = 21020. Tag 10 then
  // starts field 2, the value. Text fields, such as tag 12 in CSxMsgStr, carry a length before
  // their characters.
  const Case cases[] = {
      {[] { return new CSxMsg1x8(21020, 0x123456789ull); }, "08 9c a4 01 10 89 cf 95 9a 12",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsg1x8&>(m).GetValue(), 0x123456789ull); }},
      {[] { return new CSxMsg1x4(9000, 0xFFFFFFFFu); }, "08 a8 46 10 ff ff ff ff 0f",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsg1x4&>(m).GetValue(), 4294967295u); }},
      {[] { return new CSxMsg2x8(11000, 1, 0x100000000ull); }, "08 f8 55 10 01 18 80 80 80 80 10",
       [](const CSxMessage& m) {
         EXPECT_EQ(dynamic_cast<const CSxMsg2x8&>(m).GetValue1(), 1u);
         // 2 to the power 32 does not fit in 32 bits, so this value shows that the second field
         // keeps its full width: 80 80 80 80 10 is 16 shifted left by 28.
         EXPECT_EQ(dynamic_cast<const CSxMsg2x8&>(m).GetValue2(), 0x100000000ull);
       }},
      {[] { return new CSxMsg2x4(21060, 3, 0xFFFFFFFFu); }, "08 c4 a4 01 10 03 18 ff ff ff ff 0f",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsg2x4&>(m).GetValue2(), 0xFFFFFFFFu); }},
      {[] { return new CSxMsg8_4(9500, 0x1a00000005ull, 2); }, "08 9c 4a 10 85 80 80 80 a0 03 18 02",
       [](const CSxMessage& m) {
         // Here the first value is the wide one and the second the narrow one; a cut to 32 bits
         // would leave just 5.
         EXPECT_EQ(dynamic_cast<const CSxMsg8_4&>(m).GetValue1(), 0x1a00000005ull);
         EXPECT_EQ(dynamic_cast<const CSxMsg8_4&>(m).GetValue2(), 2u);
       }},
      {[] { return new CSxMsg4x4(10003, 1, 2, 3, 4); }, "08 93 4e 10 01 18 02 20 03 28 04",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsg4x4&>(m).GetValue4(), 4u); }},
      {[] { return new CSxMsg4x8(3, 1, 2, 3, 0x100000000ull); }, "08 03 10 01 18 02 20 03 28 80 80 80 80 10",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsg4x8&>(m).GetValue4(), 0x100000000ull); }},
      {[] { return new CSxMsgStr(10021, "Desk"); }, "08 a5 4e 12 04 44 65 73 6b",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsgStr&>(m).GetText(), "Desk"); }},
      // An empty text still sends its required field, empty.
      {[] { return new CSxMsgStr(22040, ""); }, "08 98 ac 01 12 00",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsgStr&>(m).GetText(), ""); }},
      {[] { return new CSxMsgComponent(10020, 0x1a, "Bob", "main"); },
       "08 a4 4e 10 1a 1a 03 42 6f 62 2a 04 6d 61 69 6e",
       [](const CSxMessage& m) {
         const auto& c = dynamic_cast<const CSxMsgComponent&>(m);
         EXPECT_EQ(c.GetId(), 0x1au);
         EXPECT_EQ(c.GetName(), "Bob");
         // The constructor takes no key name, so field 4 (tag 22) is missing from the bytes and
         // reads back empty. The CSxMsgComponentExt row sends it.
         EXPECT_EQ(c.GetKeyname(), "");
         EXPECT_EQ(c.GetDesc(), "main");
       }},
      {[] { return new CSxMsgComponentExt(5, 2, "n", "k", "d"); }, "08 05 10 02 1a 01 6e 22 01 6b 2a 01 64",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsgComponentExt&>(m).GetKeyname(), "k"); }},
      {[] { return new CSxMsgChat(0x1a, "bob", "hi"); }, "08 8c 79 10 1a 1a 03 62 6f 62 22 02 68 69",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsgChat&>(m).GetMessage(), "hi"); }},
      {[] { return new CSxMsgInvite(12012, 7, "ann"); }, "08 ec 5d 10 07 1a 03 61 6e 6e",
       [](const CSxMessage& m) { EXPECT_EQ(dynamic_cast<const CSxMsgInvite&>(m).GetUname(), "ann"); }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CSxMessage> built(c.build());
    const std::vector<uint8_t> bytes = Packed(*built);
    EXPECT_EQ(Hex(bytes), c.bytes) << Printed(*built);
    std::unique_ptr<CSxMessage> received = Receive(bytes);
    // Dereferencing a null pointer in the typeid below would throw, so the case stops here first.
    ASSERT_NE(received, nullptr) << c.bytes;
    // typeid asks for the exact class, where a dynamic_cast would also accept a derived one.
    // CSxMsg1x4 and CSxMsg1x8 use the same field layout, so the command has to lead the factory to
    // the right class.
    EXPECT_EQ(typeid(*received), typeid(*built)) << c.bytes;
    EXPECT_EQ(received->GetCommand(), built->GetCommand());
    c.check(*received);
    EXPECT_EQ(Hex(Packed(*received)), c.bytes);
  }
}

// Only the exact marker text switches the command to 15501. One trailing space, or an empty text,
// makes it ordinary chat with 15500.
TEST(SxClasses, ChatTypingIndicationHasItsOwnCommand) {
  EXPECT_EQ(CSxMsgChat(1, "a", "@@__typing__@@").GetCommand(), 15501u);
  EXPECT_EQ(CSxMsgChat(1, "a", "@@__typing__@@ ").GetCommand(), 15500u);
  EXPECT_EQ(CSxMsgChat(1, "a", "").GetCommand(), 15500u);
}

TEST(SxClasses, ReceivedOnlyClassesReadTheirFields) {
  using namespace sx_samples;
  auto status = ReceiveAs<CSxMsgClientStatus>(Received(10002, PayloadFor("CSxMsgClientStatus")));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetId(), 0x1au);
  EXPECT_TRUE(status->HasType());
  EXPECT_EQ(status->GetType(), 3u);
  // An absent optional field reads as 0 or false, so the Has method is what tells it from a zero
  // that was sent.
  EXPECT_FALSE(status->HasOxpId());
  EXPECT_EQ(status->GetOxpId(), 0u);
  EXPECT_FALSE(status->IsPotentiallyOffline());
  EXPECT_FALSE(status->HasAudio());
  EXPECT_FALSE(status->GetAudio());
  EXPECT_EQ(status->GetDisplayname(), "Bob");

  auto bytes = ReceiveAs<CSxMsgBytes>(Received(24000, PayloadFor("CSxMsgBytes")));
  ASSERT_NE(bytes, nullptr);
  // The last byte is zero, so the content must be taken by its length and not as a C string.
  EXPECT_EQ(bytes->GetBytes(), (std::vector<uint8_t>{1, 2, 0x7e, 0}));

  auto event = ReceiveAs<CSxMsgEvent>(Received(19000, PayloadFor("CSxMsgEvent")));
  ASSERT_NE(event, nullptr);
  // The value needs more than 32 bits; a narrower field would lose the leading 1.
  EXPECT_EQ(event->GetAppId(), 0x100001234ull);
  EXPECT_EQ(event->GetEvent(), "boot");

  auto auth = ReceiveAs<CSxMsgAuthentication>(Received(11005, PayloadFor("CSxMsgAuthentication")));
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->GetQsmOXPAddress(), 0x20000u);
  EXPECT_TRUE(auth->HasRoleKey());
  EXPECT_EQ(auth->GetRoleKey(), 4u);

  auto small = ReceiveAs<CSxMsg8_4_4>(Received(8050, PayloadFor("CSxMsg8_4_4")));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->GetValue3(), 3u);

  auto assets = ReceiveAs<CSxMsgComponentWithAssts>(Received(6, PayloadFor("CSxMsgComponentWithAssts")));
  ASSERT_NE(assets, nullptr);
  // The size is asserted because the lines below index the list, which has no bounds check.
  ASSERT_EQ(assets->GetAssets().size(), 2u);
  EXPECT_EQ(assets->GetAssets()[0].string2, "s2");
  EXPECT_EQ(assets->GetAssets()[1].id, 2u);
  EXPECT_EQ(assets->GetAssets()[1].string1, "") << "an absent asset string reads empty";
  EXPECT_EQ(assets->GetAssets()[1].perms, 4u);
  // Its assets are packed again from the members, as received.
  EXPECT_EQ(Hex(Packed(*assets)), Hex(Received(6, PayloadFor("CSxMsgComponentWithAssts"))));
}

// The items differ in which fields are present: the first has texts and permissions, the second
// only an id and the remove flag, the third an id and a name. Each optional value has a has-flag
// of its own, which must be set along with it.
std::vector<CSxConferenceItem> SampleConferences() {
  std::vector<CSxConferenceItem> items(3);
  items[0].id = 5;
  items[0].name = "Stage";
  items[0].keyname = "STG";
  items[0].desc = "stage manager";
  items[0].hasPerms = true;
  items[0].perms = 3;
  items[1].id = 0x9001;
  items[1].hasRemove = true;
  items[1].remove = true;
  items[2].id = 0x10002;
  items[2].name = "Program";
  return items;
}

TEST(SxClasses, ConferenceListRoundTripIsByteIdentical) {
  const CSxMsgConferenceList sent(SampleConferences(), CMD_GET_CONFS_LIST);
  // Kept as the reference for both the second packing and the packing of the received list.
  const std::vector<uint8_t> bytes = Packed(sent);
  EXPECT_EQ(Hex(Packed(sent)), Hex(bytes)) << "a second Serialize packs the same bytes";
  auto received = ReceiveAs<CSxMsgConferenceList>(bytes);
  ASSERT_NE(received, nullptr);
  const auto& items = received->GetConferences();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].keyname, "STG");
  EXPECT_TRUE(items[0].hasPerms);
  EXPECT_FALSE(items[0].hasRemove);
  EXPECT_TRUE(items[1].remove);
  // Items that set no name read back with an empty one.
  EXPECT_EQ(items[1].name, "");
  EXPECT_EQ(items[2].id, 0x10002u);
  EXPECT_EQ(Hex(Packed(*received)), Hex(bytes));
}

TEST(SxClasses, ParticipantListRoundTripIsByteIdentical) {
  // The first item carries a call state and conference events, the second a role key and a toggle,
  // so each also shows what the other leaves out.
  std::vector<CVParticipantItem> items(2);
  items[0].id = 0x1a;
  items[0].confId = 5;
  items[0].displayname = "Ann";
  items[0].type = 3;
  items[0].status = 2;
  items[0].hasCall = true;
  items[0].call = true;
  items[0].hasConferenceEvents = true;
  items[0].conferenceEvents = 0x11;
  items[1].id = 0x1b;
  items[1].hasRoleKey = true;
  items[1].roleKey = 9;
  // Only the presence flag is set and the value stays at its default. It must arrive as present
  // and false, which is different from absent.
  items[1].hasRmkToggle = true;
  const CSxMsgParticipantList sent(items, CMD_GET_PARTICIPANTS_LIST);
  const std::vector<uint8_t> bytes = Packed(sent);
  auto received = ReceiveAs<CSxMsgParticipantList>(bytes);
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(received->GetParticipants().size(), 2u);
  EXPECT_EQ(received->GetParticipants()[0].conferenceEvents, 0x11u);
  EXPECT_EQ(received->GetParticipants()[1].displayname, "") << "required, sent empty";
  EXPECT_TRUE(received->GetParticipants()[1].hasRmkToggle);
  EXPECT_FALSE(received->GetParticipants()[1].rmkToggle);
  EXPECT_EQ(Hex(Packed(*received)), Hex(bytes));
}

TEST(SxClasses, ReceivedIdsKeepTheirLowerHalf) {
  auto list =
      ReceiveAs<CSxMsgParticipantList>(sx_samples::Received(9625, sx_samples::PayloadFor("CSxMsgParticipantList")));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetParticipants().size(), 1u);
  // 0x100000005 is 2 to the power 32 plus 5; the upper half is dropped and 5 remains.
  EXPECT_EQ(list->GetParticipants()[0].id, 5u);  // sent as 0x100000005
  EXPECT_EQ(list->GetParticipants()[0].displayname, "Ann");
}

TEST(SxClasses, ServerItemsKeepDefaultsForAbsentFields) {
  auto list = ReceiveAs<CSxMsgServerList>(sx_samples::Received(2902, sx_samples::PayloadFor("CSxMsgServerList")));
  ASSERT_NE(list, nullptr);
  const auto& servers = list->GetServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_TRUE(servers[0].hasOxp);
  EXPECT_EQ(servers[0].oxp, OXPAddress(0x10000));
  EXPECT_EQ(servers[0].ip, "10.0.0.2");
  EXPECT_TRUE(servers[0].local);
  // hasOxp is the only sign that no address was sent, because the item still holds the address 1.
  // Packing goes by presence as well, otherwise that 1 would appear in the bytes compared at the
  // end.
  EXPECT_FALSE(servers[1].hasOxp);
  EXPECT_EQ(servers[1].oxp, OXPAddress(1)) << "the initial address stays";
  EXPECT_FALSE(servers[1].potentiallyoffline);
  EXPECT_EQ(servers[1].name, "");
  // Packed again, the absent fields stay absent.
  EXPECT_EQ(Hex(Packed(*list)), Hex(sx_samples::Received(2902, sx_samples::PayloadFor("CSxMsgServerList"))));
}

TEST(SxClasses, ConferenceLinkListsCarryOneItem) {
  CSxMsgConferenceLinkList::CSxConferenceLinkItem item;
  item.confId = 5;
  item.progId = Presence::ProgramKey(0x10001);
  item.ifbDimLevel = 128;
  item.hasConfRequest = true;
  item.confRequest = 1;
  // Built from an item alone, the list takes command 9702. The form with a command also accepts
  // 9703, the command that CSxMsgConferenceIFBList sets by itself.
  const CSxMsgConferenceLinkList links(item);
  EXPECT_EQ(links.GetCommand(), 9702u);
  EXPECT_EQ(CSxMsgConferenceLinkList(9703, item).GetCommand(), 9703u);
  const CSxMsgConferenceIFBList ifb(item);
  EXPECT_EQ(ifb.GetCommand(), 9703u);
  // After the command 9703 (e7 4b), tag 12 opens one list item of 0b = 11 bytes: conference 5,
  // program 81 80 04 = 1 + 4 * 16384 = 65537 or 0x10001, dim level 80 01 = 128, and request 1.
  EXPECT_EQ(Hex(Packed(ifb)), "08 e7 4b 12 0b 08 05 10 81 80 04 18 80 01 20 01");

  // The IFB list is read back through the link list type, and its bytes must survive that.
  auto received = ReceiveAs<CSxMsgConferenceLinkList>(Packed(ifb));
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(received->GetConferenceLinks().size(), 1u);
  EXPECT_EQ(received->GetConferenceLinks()[0].progId.GetId(), 0x10001u);
  EXPECT_EQ(received->GetConferenceLinks()[0].confRequest, 1u);
  EXPECT_EQ(Hex(Packed(*received)), Hex(Packed(ifb)));
}

TEST(SxClasses, ReceivedLinkItemsWithoutAProgramAreDropped) {
  using namespace sx_samples;
  SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem good =
      SX_MESSAGE__CSX_MSG_CONFERENCE_LINK_LIST__CSX_CONFERENCE_LINK_ITEM__INIT;
  good.confid = 5;
  good.progid = 0x10001;
  SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem unassigned = good;
  unassigned.progid = 0;
  SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem staticId = good;
  staticId.progid = 7;
  SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem wide = good;
  wide.progid = 0x100000007ull;  // its lower half is a static id
  // The two items to be dropped stand second and fourth, so the kept ones also show that order is
  // preserved. The array holds pointers to locals, which stay alive until the list is packed.
  SxMessage__CSxMsgConferenceLinkList__CSxConferenceLinkItem* items[] = {&good, &staticId, &unassigned, &wide};
  SxMessage__CSxMsgConferenceLinkList list = SX_MESSAGE__CSX_MSG_CONFERENCE_LINK_LIST__INIT;
  list.n_conferencelinks = 4;
  list.conferencelinks = items;

  // Capture has to be running before the message is received, since reading it is what drops the
  // items.
  TraceCapture capture(FC_TRACE_ERROR);
  auto received = ReceiveAs<CSxMsgConferenceLinkList>(Received(9702, Pack(&list)));
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(received->GetConferenceLinks().size(), 2u);
  EXPECT_EQ(received->GetConferenceLinks()[0].progId.GetId(), 0x10001u);
  // Program id 0 is kept and means that no program is assigned. Ids of static objects such as 7
  // are what gets an item dropped.
  EXPECT_EQ(received->GetConferenceLinks()[1].progId.GetId(), 0u);
  // One trace comes from the item with id 7, the other from 0x100000007, whose lower half is also
  // 7.
  EXPECT_EQ(capture.Count("dropped: program id 7 is no program"), 2);
  EXPECT_EQ(capture.Count("Converted"), 0);
}

TEST(SxClasses, PrintedForms) {
  using namespace sx_samples;
  // The text is compared exactly, down to spaces and quotes, so a change to a printed form shows
  // here. className only picks the payload. Some commands hide their text: with the same CSxMsgStr
  // payload, 1250 prints hello while 17500 prints just its length, 5 bytes.
  struct Case {
    uint32_t command;
    const char* className;
    const char* printed;
  } cases[] = {
      {9000, "CSxMsg1x4", "CSxMsg1x4(9000) Request( 7 )"},
      {21025, "CSxMsg1x8", "CSxMsg1x4(21025) Request( 7 )"},
      {7025, "CSxMsg2x4", "CSxMsg2x4(7025) Request( 26, 2 )"},
      {10010, "CSxMsg2x8", "CSxMsg2x4(10010) Request( 26, 2 )"},
      {9505, "CSxMsg8_4", "CSxMsg8_4(9505) Request( 26, 2 )"},
      {1, "CSxMsg3x4", "CSxMsg3x4(1) Request( 1, 2 , 3 )"},
      {2, "CSxMsg3x8", "CSxMsg3x8(2) Request( 1, 2, 3 )"},
      {8200, "CSxMsg8_4_4", "CSxMsg8_4_4(8200) Request( 1, 2 , 3 )"},
      {3, "CSxMsg4x8", "CSxMsg4x8(3) Request( 1, 2, 3, 4 )"},
      {10003, "CSxMsg4x4", "CSxMsg4x4(10003) Request( 1, 2 , 3 , 4 )"},
      {4, "CSxMsg5x8", "CSxMsg5x8(4) Request( 1, 2, 3, 4, 5 )"},
      {1250, "CSxMsgStr", "CSxMsgStr(1250) Request( hello )"},
      {17500, "CSxMsgStr", "CSxMsgStr(17500) Request( [secret, 5 bytes] )"},
      {1000, "CSxMsgChangePassword", "CSxMsgChangePassword(1000) Request( [secret, 22 bytes] )"},
      {24000, "CSxMsgBytes", "CSxMsgBytes(24000) Value length ( 4 )"},
      {1202, "CSxMsgComponent", "CSxMsgComponent(1202) Request( 10, 'name', 'desc )"},
      {5, "CSxMsgComponentExt", "CSxMsgComponentExt(5) Request( 10, 'name', 'key', 'desc )"},
      {6, "CSxMsgComponentWithAssts", "CSxMsgComponentWithAssts(6) Request( 10, 'group', 'desc"},
      {15500, "CSxMsgChat", "CSxMsgChat(15500) Request( 1a, 'bob, 'hi )"},
      {12002, "CSxMsgInvite", "CSxMsgInvite(12002) Request( 1a, 'bob, ')"},
      {10002, "CSxMsgClientStatus", "CSxMsgClientStatus(10002) Request( part-key[ 1a ], '3, '2, 'Bob)"},
      {10022, "CSxMsgSetParticipantDisplayName",
       "CSxMsgSetParticipantDisplayName(10022) Request(  part-key[ 1a ], 'Bob')"},
      {11005, "CSxMsgAuthentication", "CSxMsgAuthentication(11005) Request( 1, 65536, 131072, router )"},
      {18002, "CSxMsgSipRoute", "CSxMsgSipRoute(18002) Request( ab, 'sip:desk@host', '100, 5 )"},
      {19000, "CSxMsgEvent", "CSxMsgEvent(19000) Request( 1234, '7', 'boot )"},
      {9003, "CSxMsgConferenceList", "CSxMsgConferenceList(9003 )"},
      {9703, "CSxMsgConferenceLinkList", "CSxMsgConferenceLinkList(9703 )"},
      {21011, "CSxMsgParticipantList", "CSxMsgParticipantList(21011 )"},
      {2911, "CSxMsgServerList", "CSxMsgServerList(2911 )"},
  };
  for (const Case& c : cases) {
    // The message goes through the factory, so the command decides which class does the printing.
    std::unique_ptr<CSxMessage> message = Receive(Received(c.command, PayloadFor(c.className)));
    ASSERT_NE(message, nullptr) << c.command;
    EXPECT_EQ(Printed(*message), c.printed);
  }
  EXPECT_EQ(Printed(CSxMessage(7)), "CSxMessage(7 )");
}

TEST(SxClassesDeathTest, ValueConstructorsRefuseForeignCommands) {
  // In this style the child process runs the test again from its start up to the dying statement,
  // so the setup lines above that statement take effect there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_fcTraceMask = FC_TRACE_ERROR;
  // The pattern is a regular expression matched against the child's error output. It names the
  // failed condition, hence the escaped parentheses.
  EXPECT_DEATH(CSxMsgStr(9000, "x"), "SupportedMessage\\(command\\)");
  EXPECT_DEATH(CSxMsgInvite(12001, 1, "x"), "SupportedMessage\\(command\\)");
  // Command 5 belongs to CSxMsgComponentExt, as the cases above show, and the plain component
  // class must refuse it.
  EXPECT_DEATH(CSxMsgComponent(5, 1, "x", "y"), "SupportedMessage\\(command\\)");
  // The extended class checks two conditions, its own commands or those of CSxMsgComponent.
  // Command 6 is in neither set.
  EXPECT_DEATH(CSxMsgComponentExt(6, 1, "x", "y", "z"),
               "SupportedMessage\\(command\\) \\|\\| CSxMsgComponent::SupportedMessage\\(command\\)");
  CSxMsgConferenceLinkList::CSxConferenceLinkItem item;
  // The condition here names its parameter message, so the expected text differs from the ones
  // above.
  EXPECT_DEATH(CSxMsgConferenceLinkList(9700, item), "SupportedMessage\\(message\\)");
}

}  // namespace
