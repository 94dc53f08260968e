// The factory: which class every accepted command gets, which commands are
// refused and with what log lines, and that bad or short input is dropped
// and secrets never reach the log.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "factory/sxMsgCreator.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "support/sx_payloads.h"
#include "support/trace_capture.h"

namespace {

using sx_samples::PayloadFor;
using sx_samples::Received;

// Hands the bytes to the factory and takes ownership of the raw pointer it returns, so a created
// message is freed when the test drops it. A refusal comes back as an empty pointer, which the
// tests compare with nullptr.
std::unique_ptr<CSxMessage> Create(const std::vector<uint8_t>& bytes) {
  return std::unique_ptr<CSxMessage>(sxMsgCreator::Create(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Ties the class names used in kMapping to C++ types, so that the name the factory reports and the
// object it builds can be checked separately. A class added to kMapping needs an entry here too:
// the lookup uses at(), which throws for an unknown name, and std::type_index has no default
// constructor, so operator[] would not compile.
const std::map<std::string, std::type_index> kTypes = {
    {"CSxMsg1x8", typeid(CSxMsg1x8)},
    {"CSxMsg1x4", typeid(CSxMsg1x4)},
    {"CSxMsg2x8", typeid(CSxMsg2x8)},
    {"CSxMsg2x4", typeid(CSxMsg2x4)},
    {"CSxMsg8_4", typeid(CSxMsg8_4)},
    {"CSxMsg3x8", typeid(CSxMsg3x8)},
    {"CSxMsg3x4", typeid(CSxMsg3x4)},
    {"CSxMsg8_4_4", typeid(CSxMsg8_4_4)},
    {"CSxMsg4x8", typeid(CSxMsg4x8)},
    {"CSxMsg4x4", typeid(CSxMsg4x4)},
    {"CSxMsg5x8", typeid(CSxMsg5x8)},
    {"CSxMsgStr", typeid(CSxMsgStr)},
    {"CSxMsgBytes", typeid(CSxMsgBytes)},
    {"CSxMsgChangePassword", typeid(CSxMsgChangePassword)},
    {"CSxMsgComponentExt", typeid(CSxMsgComponentExt)},
    {"CSxMsgComponent", typeid(CSxMsgComponent)},
    {"CSxMsgComponentWithAssts", typeid(CSxMsgComponentWithAssts)},
    {"CSxMsgChat", typeid(CSxMsgChat)},
    {"CSxMsgInvite", typeid(CSxMsgInvite)},
    {"CSxMsgClientStatus", typeid(CSxMsgClientStatus)},
    {"CSxMsgSetParticipantDisplayName", typeid(CSxMsgSetParticipantDisplayName)},
    {"CSxMsgAuthentication", typeid(CSxMsgAuthentication)},
    {"CSxMsgSipRoute", typeid(CSxMsgSipRoute)},
    {"CSxMsgEvent", typeid(CSxMsgEvent)},
    {"CSxMsgConferenceList", typeid(CSxMsgConferenceList)},
    {"CSxMsgConferenceLinkList", typeid(CSxMsgConferenceLinkList)},
    {"CSxMsgParticipantList", typeid(CSxMsgParticipantList)},
    {"CSxMsgServerList", typeid(CSxMsgServerList)},
};

// Every command the station accepts, by class.
const std::map<std::string, std::vector<uint32_t>> kMapping = {
    {"CSxMsg3x4", {1}},
    {"CSxMsg3x8", {2}},
    {"CSxMsg4x8", {3}},
    {"CSxMsg5x8", {4}},
    {"CSxMsgComponentExt", {5}},
    {"CSxMsgComponentWithAssts", {6}},
    {"CSxMsgChangePassword", {1000}},
    {"CSxMsg1x4", {1050,  1200,  1205,  2000,  2500,  3000,  3500,  4000,  4009,  6000,  6025,
                   7000,  7020,  9000,  9700,  10023, 10024, 10050, 10053, 10057, 10060, 14000,
                   14005, 18000, 18005, 20000, 21030, 21031, 21070, 22000, 22010, 22020, 22030}},
    {"CSxMsgComponent", {1202, 6020, 10020, 17002}},
    {"CSxMsgStr",
     {1250, 2913, 5000, 6015, 7015, 8000, 10021, 10056, 10058, 10062, 14002, 17005, 17009, 17500, 17505, 17509, 18020,
      22040, 22050}},
    {"CSxMsgServerList", {2902, 2911, 2912}},
    {"CSxMsg2x4", {7025, 21060}},
    {"CSxMsg8_4_4", {8050, 8200}},
    {"CSxMsgConferenceList", {9002, 9003}},
    {"CSxMsg8_4", {9500, 9505, 9509, 17000, 21000, 21005, 21009, 21010, 21015, 21019, 21061, 21062}},
    {"CSxMsgParticipantList", {9624, 9625, 9630, 21011, 21021, 21065}},
    {"CSxMsgConferenceLinkList", {9702, 9703}},
    {"CSxMsgClientStatus", {10002}},
    {"CSxMsg4x4", {10003}},
    {"CSxMsg2x8", {10007, 10010, 11000}},
    {"CSxMsgSetParticipantDisplayName", {10022}},
    {"CSxMsgAuthentication", {11005}},
    {"CSxMsgInvite", {12000, 12002, 12005, 12006, 12009, 12010, 12011, 12012}},
    {"CSxMsg1x8", {13000, 13002, 21020, 21025, 21029}},
    {"CSxMsgChat", {15500, 15501}},
    {"CSxMsgSipRoute", {18002}},
    {"CSxMsgEvent", {19000}},
    {"CSxMsgBytes", {24000}},
};

// Checks the factory in two ways for each command in kMapping: ClassNameOf must report the class
// by name, and Create must build an object of it. Both answers are compared with the table and not
// with each other, so a mistake they share still shows.
TEST(SxCreator, EveryAcceptedCommandGetsItsClass) {
  for (const auto& entry : kMapping) {
    for (uint32_t command : entry.second) {
      EXPECT_STREQ(sxMsgCreator::ClassNameOf(command), entry.first.c_str()) << command;
      // The sample payload is picked by class, so one sample serves all commands of that class and
      // only the command in front of it differs.
      std::unique_ptr<CSxMessage> message = Create(Received(command, PayloadFor(entry.first)));
      ASSERT_NE(message, nullptr) << command;
      // typeid on the dereferenced pointer gives the dynamic type, so an object of a base or
      // derived class fails here. The ASSERT above has to stop the test first, since a null
      // message cannot be dereferenced.
      EXPECT_EQ(std::type_index(typeid(*message)), kTypes.at(entry.first)) << command;
      EXPECT_EQ(message->GetCommand(), command);
      EXPECT_TRUE(message->IsComplete());
    }
  }
}

// Compares two statements of the same rule: SupportedMessage of five classes and ClassNameOf of
// the factory. It works both ways, so a class fails for claiming a foreign command and for denying
// its own. For example, 12001 has no class name, so CSxMsgInvite must deny it although 12000 and
// 12002 are its commands. The bound of 30000 lies above 24000, the highest command in kMapping;
// raise it if a higher one is added.
TEST(SxCreator, ClassesThatTestCommandsAgreeWithTheMapping) {
  for (uint32_t command = 0; command < 30000; ++command) {
    const char* name = sxMsgCreator::ClassNameOf(command);
    // ClassNameOf returns null for a refused command, and a std::string must not be built from
    // null. The empty string equals none of the names below, so all five classes are then expected
    // to say no.
    const std::string cls = name != nullptr ? name : "";
    EXPECT_EQ(CSxMsgStr::SupportedMessage(command), cls == "CSxMsgStr") << command;
    EXPECT_EQ(CSxMsgInvite::SupportedMessage(command), cls == "CSxMsgInvite") << command;
    EXPECT_EQ(CSxMsgComponent::SupportedMessage(command), cls == "CSxMsgComponent") << command;
    EXPECT_EQ(CSxMsgComponentExt::SupportedMessage(command), cls == "CSxMsgComponentExt") << command;
    EXPECT_EQ(CSxMsgConferenceLinkList::SupportedMessage(command), cls == "CSxMsgConferenceLinkList") << command;
  }
}

TEST(SxCreator, RefusedCommandsNeverReachAHandler) {
  // Answers whose handlers this version does not enable, and a number inside
  // the invitation range that is none of its commands.
  const uint32_t refused[] = {1005,  1009,  1055,  1057,  1059,  2002,  2005,  2009,  2505,       2509,  3002,
                              3005,  3009,  3505,  3509,  4005,  5005,  5009,  6002,  6005,       6009,  6017,
                              6027,  7002,  7005,  7009,  7017,  7021,  7022,  8002,  8005,       8009,  8305,
                              8309,  16000, 20005, 20009, 22002, 22004, 22006, 22012, 22014,      22016, 22022,
                              22024, 22026, 22032, 22034, 22036, 12001, 9501,  24001, 0xFFFFFFFFu};
  for (uint32_t command : refused) {
    EXPECT_EQ(sxMsgCreator::ClassNameOf(command), nullptr) << command;
    // The payload is one that CSxMsg1x4 accepts, so the command alone can be the reason for the
    // refusal.
    const std::vector<uint8_t> bytes = Received(command, PayloadFor("CSxMsg1x4"));
    // A new capture for each command keeps the line counts below to a single call of Create.
    TraceCapture capture;
    EXPECT_EQ(Create(bytes), nullptr) << command;
    const std::string line =
        "Create(): The command(" + std::to_string(command) + ") received is currently not supported in this version.";
    EXPECT_EQ(capture.LinesWith(line).size(), 1u) << command;
    // The figure counts the bytes behind the header, not the whole stream. It is 2 for command
    // 1005, whose header takes three bytes, and also for 0xFFFFFFFF, whose header takes six.
    EXPECT_EQ(capture.LinesWith("Create(): Invalid byte stream: 2").size(), 1u) << command;
  }
}

// One refusal writes two lines at different levels: the unsupported command as a detail and the
// invalid stream as an error. A capture takes the level it is given and not the more severe ones
// as well, which is why the detail capture must not hold the error line.
TEST(SxCreator, LogLevelsOfTheRefusals) {
  const std::vector<uint8_t> bytes = Received(12001, PayloadFor("CSxMsg1x4"));
  {
    TraceCapture capture(FC_TRACE_ERROR);
    EXPECT_EQ(Create(bytes), nullptr);
    EXPECT_FALSE(capture.Contains("currently not"));
    EXPECT_TRUE(capture.Contains("Invalid byte stream"));
  }
  {
    TraceCapture capture(FC_TRACE_DETAIL);
    EXPECT_EQ(Create(bytes), nullptr);
    EXPECT_TRUE(capture.Contains("SxMsg:Create(): The command(12001)"));
    EXPECT_FALSE(capture.Contains("Invalid byte stream"));
  }
  {
    // An accepted message is traced in its printed form at the protocol level only.
    TraceCapture capture(FC_TRACE_PROTOCOL);
    EXPECT_NE(Create(Received(9000, PayloadFor("CSxMsg1x4"))), nullptr);
    EXPECT_TRUE(capture.Contains("sxMsgCreator.cpp"));
    EXPECT_TRUE(capture.Contains("SxMsg:Create(): CSxMsg1x4(9000) Request( 7 )"));
  }
}

// Covers streams from which no command can be read, and command 0, which counts as no command.
// Each case must log once that the command was not initialized and once that the stream is
// invalid.
TEST(SxCreator, BytesWithoutACommandAreAnInvalidStream) {
  struct Case {
    std::vector<uint8_t> bytes;
    // The byte count in this line depends on whether a header could be taken off. In 08 00 10 05
    // the first two bytes are a readable header with command 0, so the 2 bytes behind it are
    // counted. With ff ff ff there is no header, and the whole length of 3 is given.
    const char* invalid;
  } cases[] = {
      {{}, "Create(): Invalid byte stream: 0"},
      {{0x08, 0x00}, "Create(): Invalid byte stream: 0"},              // command 0
      {{0x08, 0x00, 0x10, 0x05}, "Create(): Invalid byte stream: 2"},  // command 0 with a payload
      {{0x10, 0x05}, "Create(): Invalid byte stream: 2"},              // no field 1
      {{0xff, 0xff, 0xff}, "Create(): Invalid byte stream: 3"},        // no protobuf at all
      {{0x08, 0x9c}, "Create(): Invalid byte stream: 2"},              // truncated command
      {{0x08, 0x9c, 0x4a, 0x13}, "Create(): Invalid byte stream: 4"},  // unknown wire type 3 behind
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    EXPECT_EQ(Create(c.bytes), nullptr);
    EXPECT_EQ(capture.LinesWith("Create(): The message's command value was not initialized.").size(), 1u) << c.invalid;
    EXPECT_EQ(capture.LinesWith(c.invalid).size(), 1u) << c.invalid;
  }
  TraceCapture capture;
  // A null pointer counts as an empty stream whatever length comes with it: 12 is passed and 0 is
  // logged.
  EXPECT_EQ(sxMsgCreator::Create(nullptr, 12), nullptr);
  EXPECT_TRUE(capture.Contains("Invalid byte stream: 0"));
}

// Here the commands are accepted ones and the payload is at fault. Once the header has been read,
// the log names the command and the length of the payload without the header, so 08 02 gives 0
// bytes for command 2.
TEST(SxCreator, PayloadsThatDoNotUnpackAreRefused) {
  std::vector<uint8_t> status = Received(9500, PayloadFor("CSxMsg8_4"));
  // Command 9500 takes three header bytes, 08 9c 4a, and the sample payload four. One byte less
  // leaves 6, and the log gives all 6 because no header could be taken off.
  std::vector<uint8_t> truncated(status.begin(), status.end() - 1);
  // The tag 0x12 says field 2 with a length, where 0x10 would say field 2 as a number. The header
  // still parses, since it only skips this field, and the refusal comes from unpacking the
  // payload.
  std::vector<uint8_t> wrongType = Received(9500, {0x12, 0x01, 0x41, 0x18, 0x02});  // value1 as a string
  struct Case {
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      // Header only: the required values of the payload are missing.
      {{0x08, 0x02}, "Create() failure with 0 bytes, command 2"},
      {Received(9500, {0x10, 0x05}), "Create() failure with 2 bytes, command 9500"},
      // Cut inside the payload: the whole stream no longer parses as a header.
      {truncated, "Create(): Invalid byte stream: 6"},
      {wrongType, "Create() failure with 5 bytes, command 9500"},
      {Received(10022, {0x10, 0x1a}), "Create() failure with 2 bytes, command 10022"},
      {Received(9002, {0x12, 0x02, 0x12, 0x00}), "Create() failure with 4 bytes, command 9002"},  // item without id
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    EXPECT_EQ(Create(c.bytes), nullptr) << c.line;
    EXPECT_EQ(capture.LinesWith(c.line).size(), 1u) << c.line;
  }
}

TEST(SxCreator, ExamplesOfTheWireFormat) {
  // 08 is the tag of field 1 as a number, and A8 46 is 0x28 + 0x46 * 128 = 40 + 8960 = 9000. 10 05
  // is field 2 with the value 5, which GetValue returns below.
  std::vector<uint8_t> bytes = {0x08, 0xA8, 0x46, 0x10, 0x05};
  std::unique_ptr<CSxMessage> message = Create(bytes);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(typeid(*message), typeid(CSxMsg1x4));
  EXPECT_EQ(message->GetCommand(), 9000u);
  EXPECT_EQ(dynamic_cast<CSxMsg1x4&>(*message).GetValue(), 5u);

  std::unique_ptr<CSxMessage> list = Create(Received(9003, PayloadFor("CSxMsgConferenceList")));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(typeid(*list), typeid(CSxMsgConferenceList));
}

TEST(SxCreator, FieldsAPayloadDoesNotKnowAreNotPackedAgain) {
  // The header reads its command from the last field 1 (22040, a text
  // message); from where that command's header ends, the payload holds a
  // field 1 as a 64-bit value and the empty text. Packed again, that field
  // may not follow the header: the next reader would find a second command
  // of the wrong wire type and refuse the message.
  const std::vector<uint8_t> bytes = {0x08, 0x02, 0x90, 0x01, 0x09, 0x18, 0x02, 0x20,
                                      0x03, 0x08, 0x98, 0xac, 0x01, 0x12, 0x00};
  // The header for 22040 packs into four bytes, 08 98 ac 01, so the payload is taken from offset 4
  // even though that field stands later in the stream. There 09 is the tag of field 1 as a 64-bit
  // value, the next eight bytes, 18 to 01, are that value, and 12 00 is the empty text. Read from
  // the start, the same bytes give field 1 as 2 and later as 22040, and the last one wins.
  std::unique_ptr<CSxMessage> message = Create(bytes);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetCommand(), 22040u);
  std::vector<uint8_t> packed;
  message->Serialize(packed, 0);
  // Six of the fifteen bytes are left: the header with its command and the empty text in field 2.
  // The 64-bit field 1 is gone, so Create can read the result again.
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x08, 0x98, 0xac, 0x01, 0x12, 0x00}));
  std::unique_ptr<CSxMessage> again = Create(packed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetCommand(), 22040u);
}

// CreateFromFrame expects the two addresses first and the message behind them. The test goes from
// frames too short for the addresses, through addresses with nothing behind them, to a full frame.
// Null pointers for the two addresses are allowed when the caller does not want them.
TEST(SxCreator, FramesShorterThanTheirAddressHeaderAreDropped) {
  std::vector<uint8_t> frame(kSxAddressHeaderBytes + 40, 0);
  for (size_t length = 0; length < kSxAddressHeaderBytes; ++length) {
    TraceCapture capture(FC_TRACE_ERROR);
    // The buffer itself is long enough in each round, so it is the length argument alone that has
    // to cause the drop.
    EXPECT_EQ(sxMsgCreator::CreateFromFrame(frame.data(), length, nullptr, nullptr), nullptr);
    EXPECT_EQ(capture
                  .LinesWith("CreateFromFrame(): message of " + std::to_string(length) +
                             " bytes is shorter than its address header; dropped")
                  .size(),
              1u);
  }
  {
    TraceCapture capture(FC_TRACE_ERROR);
    // As in Create, null data counts as 0 bytes, so the stated 40 must not get past the length
    // check.
    EXPECT_EQ(sxMsgCreator::CreateFromFrame(nullptr, 40, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("message of 0 bytes is shorter"));
  }
  {
    // Addresses alone: no header.
    TraceCapture capture(FC_TRACE_ERROR);
    // This length passes the address check, and the empty rest goes on to Create, which logs its
    // own line. The boundary is therefore exactly kSxAddressHeaderBytes.
    EXPECT_EQ(sxMsgCreator::CreateFromFrame(frame.data(), kSxAddressHeaderBytes, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("Create(): Invalid byte stream: 0"));
  }

  // A round trip through the real serializer. The sender needs more than 32 bits and differs from
  // the receiver, so a narrowed address or a swapped pair would show.
  const std::vector<uint8_t> sent =
      SerializeSxMessage(OXPAddress(0x7FFFFFFFFF000000ull), OXPAddress(1), CSxMsg8_4(9505, 0x1a, 2));
  OXPAddress from, to;
  std::unique_ptr<CSxMessage> message(sxMsgCreator::CreateFromFrame(sent.data(), sent.size(), &from, &to));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(from, OXPAddress(0x7FFFFFFFFF000000ull));
  EXPECT_EQ(to, OXPAddress(1));
  EXPECT_EQ(dynamic_cast<CSxMsg8_4&>(*message).GetValue1(), 0x1au);
}

// Secret payloads are traced by command and length only: never as text, at
// no level, whether they are accepted or refused.
TEST(SxCreator, SecretsNeverReachTheLog) {
  // This secret and the new password below both begin with Zq9, so one search for that prefix
  // finds either of them.
  const std::string secret = "Zq9-very-secret-key";
  SxMessage__CSxMsg1xStr key = SX_MESSAGE__CSX_MSG1X_STR__INIT;
  // The generated struct wants a char*, while packing only reads the text. The string has to live
  // until Pack has copied it into the payload.
  key.value = const_cast<char*>(secret.c_str());
  SxMessage__CSxMsg2xStr passwords = SX_MESSAGE__CSX_MSG2X_STR__INIT;
  passwords.value1 = const_cast<char*>(secret.c_str());
  passwords.value2 = const_cast<char*>("Zq9-new-password");
  const std::vector<uint8_t> keyPayload = sx_samples::Pack(&key);
  const std::vector<uint8_t> passwordPayload = sx_samples::Pack(&passwords);

  const std::vector<std::vector<uint8_t>> inputs = {
      Received(17500, keyPayload),
      Received(17505, keyPayload),
      Received(17509, keyPayload),
      Received(1000, passwordPayload),
      // Refused: the passwords of a truncated payload.
      Received(1000, std::vector<uint8_t>(passwordPayload.begin(), passwordPayload.end() - 2)),
  };
  for (const auto& bytes : inputs) {
    TraceCapture capture;
    std::unique_ptr<CSxMessage> message = Create(bytes);
    EXPECT_FALSE(capture.Contains("Zq9")) << capture.Text();
    // 5a 71 39 are the bytes of Zq9 in hexadecimal, so a hex dump of the payload is caught as
    // well, in lower or upper case.
    EXPECT_FALSE(capture.Contains("5a 71 39")) << capture.Text();
    EXPECT_FALSE(capture.Contains("5A 71 39")) << capture.Text();
    // The truncated password message is refused and yields no object. For the accepted ones the
    // marker must be present, which proves that the message was traced and that the checks above
    // did not pass merely because nothing was logged.
    if (message) {
      EXPECT_TRUE(capture.Contains("[secret, ")) << capture.Text();
    }
  }
  EXPECT_TRUE(SxCommandCarriesSecret(1000));
  EXPECT_TRUE(SxCommandCarriesSecret(17500));
  // 1250 and 17500 are both CSxMsgStr in kMapping, so secrecy goes by the command and not by the
  // class.
  EXPECT_FALSE(SxCommandCarriesSecret(1250));
}

}  // namespace
