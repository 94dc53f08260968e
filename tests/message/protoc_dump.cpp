// Writes the packed form (header and payload) of one message of every class
// into a folder, with a manifest line per message: file name, the schema
// message of its payload and its command. protoc_check.py decodes each with
// protoc against the schema.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "factory/sxMsgCreator.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "support/sx_payloads.h"

namespace {

// Owns its message, so a Sample can be moved but not copied. The schema is kept apart from the
// name because several classes pack into one schema message, such as CSxMsg1x4 into CSxMsg1x8.
struct Sample {
  std::string name;
  std::string schema;
  std::unique_ptr<CSxMessage> message;
};

// Makes a message from sample payload bytes by way of the factory. The caller owns the result,
// which is null if the factory builds nothing; main checks for that.
CSxMessage* Received(uint32_t command, const char* className) {
  const std::vector<uint8_t> bytes = sx_samples::Received(command, sx_samples::PayloadFor(className));
  return sxMsgCreator::Create(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Some samples are built from values, the others received from prepared payloads. Names must be
// unique, since each becomes a file name and a repeated one would overwrite the earlier file.
std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  // Takes ownership of the raw pointer, null included, so the calls below can pass new objects or
  // factory results directly.
  auto add = [&samples](const char* name, const char* schema, CSxMessage* message) {
    samples.push_back(Sample{name, schema, std::unique_ptr<CSxMessage>(message)});
  };
  add("CSxMsg1x8", "CSxMsg1x8", new CSxMsg1x8(21020, 0x123456789ull));
  add("CSxMsg1x4", "CSxMsg1x8", new CSxMsg1x4(9000, 0xFFFFFFFFu));
  add("CSxMsg2x8", "CSxMsg2x8", new CSxMsg2x8(11000, 1, 0x100000000ull));
  add("CSxMsg2x4", "CSxMsg2x8", new CSxMsg2x4(21060, 3, 4));
  add("CSxMsg8_4", "CSxMsg2x8", new CSxMsg8_4(9500, 0x1a00000005ull, 2));
  add("CSxMsg3x8", "CSxMsg3x8", Received(2, "CSxMsg3x8"));
  add("CSxMsg3x4", "CSxMsg3x8", Received(1, "CSxMsg3x4"));
  add("CSxMsg8_4_4", "CSxMsg3x8", Received(8050, "CSxMsg8_4_4"));
  add("CSxMsg4x8", "CSxMsg4x8", new CSxMsg4x8(3, 1, 2, 3, 0x100000000ull));
  add("CSxMsg4x4", "CSxMsg4x8", new CSxMsg4x4(10003, 1, 2, 3, 4));
  add("CSxMsg5x8", "CSxMsg5x8", Received(4, "CSxMsg5x8"));
  add("CSxMsgStr", "CSxMsg1xStr", new CSxMsgStr(10021, "Desk 4"));
  // The suffix keeps this sample from replacing the file of the one above. The text is empty but
  // its field is still sent.
  add("CSxMsgStr_empty", "CSxMsg1xStr", new CSxMsgStr(22040, ""));
  add("CSxMsgBytes", "CSxMsg1xBytes", Received(24000, "CSxMsgBytes"));
  add("CSxMsgChangePassword", "CSxMsg2xStr", Received(1000, "CSxMsgChangePassword"));
  add("CSxMsgComponentExt", "CSxMsgComponent", new CSxMsgComponentExt(5, 2, "name", "key", "desc"));
  add("CSxMsgComponent", "CSxMsgComponent", new CSxMsgComponent(10020, 0x1a, "Bob", "main"));
  add("CSxMsgComponentWithAssts", "CSxMsgComponentWithAssts", Received(6, "CSxMsgComponentWithAssts"));
  // This text makes the constructor choose the typing command, so the manifest takes the command
  // from the message itself.
  add("CSxMsgChat", "CSxMsgChat", new CSxMsgChat(0x1a, "bob", "@@__typing__@@"));
  add("CSxMsgInvite", "CSxMsgInvite", new CSxMsgInvite(12000, 7, "ann"));
  add("CSxMsgClientStatus", "CSxMsgClientStatus", Received(10002, "CSxMsgClientStatus"));
  add("CSxMsgSetParticipantDisplayName", "CSxMsgSetParticipantDisplayName",
      Received(10022, "CSxMsgSetParticipantDisplayName"));
  add("CSxMsgAuthentication", "CSxMsgAuthentication", Received(11005, "CSxMsgAuthentication"));
  add("CSxMsgSipRoute", "CSxMsgSipRoute", Received(18002, "CSxMsgSipRoute"));
  add("CSxMsgEvent", "CSxMsgEvent", Received(19000, "CSxMsgEvent"));
  add("CSxMsgServerList", "CSxMsgServerList", Received(2902, "CSxMsgServerList"));

  // The first item fills the texts and permissions, the second only an id and the remove flag, so
  // present and absent optional fields are both dumped.
  std::vector<CSxConferenceItem> conferences(2);
  conferences[0].id = 5;
  conferences[0].name = "Stage";
  conferences[0].keyname = "STG";
  conferences[0].desc = "stage manager";
  conferences[0].hasPerms = true;
  conferences[0].perms = 3;
  conferences[1].id = 0x10002;
  conferences[1].hasRemove = true;
  conferences[1].remove = true;
  add("CSxMsgConferenceList", "CSxMsgConferenceList", new CSxMsgConferenceList(conferences, 9003));

  CSxMsgConferenceLinkList::CSxConferenceLinkItem link;
  link.confId = 5;
  link.progId = Presence::ProgramKey(0x10001);
  link.ifbDimLevel = 128;
  add("CSxMsgConferenceLinkList", "CSxMsgConferenceLinkList", new CSxMsgConferenceLinkList(link));
  // The same link is used twice: the first list goes out without the optional request, the second
  // with it.
  link.hasConfRequest = true;
  link.confRequest = 2;
  add("CSxMsgConferenceIFBList", "CSxMsgConferenceLinkList", new CSxMsgConferenceIFBList(link));

  // The two items split the optional fields between them: a call state on the first, a role key
  // and conference events on the second.
  std::vector<CVParticipantItem> participants(2);
  participants[0].id = 0x1a;
  participants[0].confId = 5;
  participants[0].displayname = "Ann";
  participants[0].type = 3;
  participants[0].status = 2;
  participants[0].hasCall = true;
  participants[0].call = true;
  participants[1].id = 0x1b;
  participants[1].confId = 5;
  participants[1].hasRoleKey = true;
  participants[1].roleKey = 9;
  participants[1].hasConferenceEvents = true;
  participants[1].conferenceEvents = 17;
  add("CSxMsgParticipantList", "CSxMsgParticipantList", new CSxMsgParticipantList(participants, 9624));
  return samples;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a sample is null or the manifest stream has failed, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  // Opening a file does not create its folder. If the folder is missing, this stream fails and the
  // run ends with 1.
  std::ofstream manifest(folder + "/manifest.txt");
  for (const Sample& sample : Samples()) {
    if (!sample.message) {
      std::cerr << sample.name << ": the sample did not build\n";
      // Stops at the first null sample; files written before it stay in the folder.
      return 1;
    }
    std::vector<uint8_t> bytes;
    sample.message->Serialize(bytes, 0);
    // Binary mode keeps bytes that look like line ends unchanged. The temporary stream closes at
    // the end of the statement, so the file is complete before its manifest line is written.
    std::ofstream(folder + "/" + sample.name + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Three fields separated by tabs, one line per message.
    manifest << sample.name << '\t' << sample.schema << '\t' << sample.message->GetCommand() << '\n';
  }
  return manifest ? 0 : 1;
}
