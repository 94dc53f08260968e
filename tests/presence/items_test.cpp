// Behaviour of the five presence items, driven through a small model that
// wires and deletes them as the presence manager does.
#include <gtest/gtest.h>

#include <sstream>

#include "presence/names.h"
#include "support/jq.h"
#include "support/presence_items.h"
#include "support/presence_json.h"
#include "support/trace_capture.h"

using namespace Presence;
using namespace presence_test;
using Hooks = std::vector<std::string>;

namespace {

// Renders an item through its PrintOn into a string, so a test can compare the whole line, spacing
// and optional fields included. It takes a reference, so callers dereference their shared pointer
// first.
template <class T>
std::string Printed(const T& item) {
  std::ostringstream out;
  item.PrintOn(out);
  return out.str();
}

class ItemsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so each test gets a fresh model. That
  // is why the tests can reuse ids such as 1 and 5 and compare counters with absolute numbers.
  MiniModel model;
};

// ---- Participant

TEST(ParticipantType, FromClientName) {
  struct Case {
    const char* name;
    uint32_t type;
  };
  // The part after the first dot picks the type and later parts are ignored:
  // "client_oxr.generic.x.y" gives 99. The prefix must match exactly up to the dot, so
  // "client_oxrx.bp.1" gives 0, and case matters, so "BP" gives 0 too. A missing part or an empty
  // name also ends at 0.
  const Case cases[] = {
      {"client_oxr.bp.17", 11},
      {"client_oxr.kvBridge", 33},
      {"client_oxr.generic.x.y", 99},
      {"client_oxr.qvoxc.2", 24},
      {"client_oxr", 0},
      {"client_oxr.", 0},
      {"client_oxrx.bp.1", 0},
      {"other.bp.1", 0},
      {"client_oxr.BP.1", 0},
      {"", 0},
  };
  // The rows share one loop, so the name is streamed into the message to show which row failed.
  for (const Case& c : cases) EXPECT_EQ(Participant::TypeFromClientName(c.name), c.type) << c.name;
}

// Separates two effects of a setter: the data version goes up on a real change with or without a
// server, while the hooks here wait for a server.
TEST_F(ItemsTest, ParticipantSettersCallHooksOnlyOnARealChangeWithAServer) {
  auto participant = model.AddParticipant(1);
  // Later checks are relative to this value, so they do not depend on the version a new
  // participant starts with.
  const uint32_t version = participant->GetDataVersion();
  participant->SetStatus(2);
  EXPECT_EQ(participant->GetStatus(), 2u);
  EXPECT_EQ(participant->GetDataVersion(), version + 1);
  EXPECT_TRUE(participant->hooks.Take().empty());

  auto server = model.AddServer(1);
  ASSERT_TRUE(participant->SetServer(server));
  // Attaching a server reports the status at once, after OnServerSet. This is how the status set
  // earlier without a server still reaches the hooks.
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnServerSet", "OnStatusChanged"}));
  participant->SetStatus(4);
  participant->SetStatus(4);
  participant->SetDisplayName("Anna");
  participant->SetDisplayName("Anna");
  participant->SetExternalConnectionStatus(3);
  participant->SetExternalConnectionStatus(3);
  participant->SetRole(5);
  participant->SetPotentiallyOffline(true);
  participant->SetPotentiallyOffline(true);
  // Four hooks for five changed values: SetRole calls none, and the potentially-offline flag is
  // reported through OnStatusChanged, which is why that name appears twice. The repeated calls
  // with equal values add nothing.
  EXPECT_EQ(participant->hooks.Take(),
            (Hooks{"OnStatusChanged", "OnDisplayNameChanged", "OnExternalConnectionStatus", "OnStatusChanged"}));
  EXPECT_EQ(participant->GetRole(), 5u);
  // Six real changes: status 2 before the server was attached, then status 4, name, external
  // status, role and the offline flag. Attaching the server and repeating a value do not count.
  EXPECT_EQ(participant->GetDataVersion(), version + 6);
  // Every data change also went to OnDataChanged with the whole item.
  EXPECT_EQ(participant->dataChanges, 6);
  // The last change was the offline flag, so the record kept from it must already hold the new
  // flag and the final version. That fails if the data is passed on before the version is raised.
  EXPECT_EQ(test_support::Jq(".Participant|[.id,.dver,.po]", participant->lastChange),
            "[1," + std::to_string(version + 6) + ",true]");
  participant->SetServer(nullptr);
}

TEST_F(ItemsTest, ParticipantEventsMaskAndVoxBits) {
  auto participant = model.AddParticipant(1);
  auto server = model.AddServer(1);
  participant->SetServer(server);
  participant->hooks.Take();
  // The second, identical call changes no bit, so only one hook is expected for the pair.
  participant->SetEvents(0x4, 0x4);
  participant->SetEvents(0x4, 0x4);
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnParticipantEvents"}));
  EXPECT_EQ(participant->GetEvents(), 0x4u);

  // Name, display name, address and status repeat what the participant already has, so a change of
  // vox is the only reason for a hook. The record's own event bits are 0.
  ParticipantData update("client_oxr.bp.1", "P1", participant->GetOXPAddress(), 4, 2);
  EXPECT_TRUE(participant->Update(update));  // vox 2; events copied (0)
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnParticipantEvents"}));
  // The update wiped bit 0x4 along with the other copied events, so it is set again. Together with
  // vox 2 in the low bits this gives 0x4 | 0x2 = 0x6.
  participant->SetEvents(0x4, 0x4);
  EXPECT_EQ(participant->GetEvents(), 0x6u);  // vox in the low two bits
  // 0x6 splits into the low two bits, value 2, printed as V:2, and bit 2, printed as 1-GPI.
  EXPECT_EQ(Participant::EventsToString(participant->GetEvents()), "{ V:2 1-GPI:1 }");
  // Bit 5 (0x20) is the fourth GPI and bits 6 to 9 (0x3C0) are the four GPOs. V is left out
  // because the low two bits are 0.
  EXPECT_EQ(Participant::EventsToString(0x3C0 | 0x20), "{ 4-GPI:1 1-GPO:1 2-GPO:1 3-GPO:1 4-GPO:1 }");
  EXPECT_EQ(Participant::EventsToString(0), "{ }");
  participant->SetServer(nullptr);
}

TEST_F(ItemsTest, ParticipantUpdateHooks) {
  auto participant = model.AddParticipant(1);
  // Only po changed, no server: the status hook still runs.
  ParticipantData poOnly("client_oxr.bp.1", "P1", participant->GetOXPAddress(), 4, 0);
  poOnly.SetPotentiallyOffline(true);
  poOnly.SetVersion(0);
  EXPECT_TRUE(participant->Update(poOnly));
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnStatusChanged"}));
  // Status and name changes without a server call nothing.
  ParticipantData quiet("client_oxr.bp.1", "Other", participant->GetOXPAddress(), 2, 0);
  // Keeps the flag as the previous update left it. Were it to fall back to false, the status hook
  // would run even without a server and hide what is tested here.
  quiet.SetPotentiallyOffline(true);
  quiet.SetVersion(0);
  EXPECT_TRUE(participant->Update(quiet));
  EXPECT_TRUE(participant->hooks.Take().empty());

  auto server = model.AddServer(1);
  participant->SetServer(server);
  participant->hooks.Take();
  ParticipantData all("renamed", "New", OXPAddress(9), 4, 1);
  all.SetPotentiallyOffline(true);
  all.SetVersion(50);
  EXPECT_TRUE(participant->Update(all));
  // Status goes from 2 to 4, the display name from Other to New and vox from 0 to 1, and the hooks
  // run in that order. The new name and address add no entry.
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnStatusChanged", "OnDisplayNameChanged", "OnParticipantEvents"}));
  // Name, address, role and kvp changes call no hook; a stale one is refused.
  ParticipantData stale("x", "New", OXPAddress(9), 4, 1);
  // The accepted record left the participant at version 50, so 49 is older and is refused.
  stale.SetVersion(49);
  EXPECT_FALSE(participant->Update(stale));
  // Display name, status, vox and the offline flag repeat the current values, so a hook here could
  // only come from the name, the address or the key-value pairs.
  ParticipantData silent("other-name", "New", OXPAddress(10), 4, 1);
  silent.SetPotentiallyOffline(true);
  silent.SetKeyValuePairs({{"k", "v"}});
  silent.SetVersion(60);
  EXPECT_TRUE(participant->Update(silent));
  EXPECT_TRUE(participant->hooks.Take().empty());
  EXPECT_EQ(participant->GetName(), "other-name");
  // The type stays what the first name gave.
  EXPECT_EQ(participant->GetType(), 11u);
  participant->SetServer(nullptr);
}

// Follows one detection flag from the participant through its links to the conferences, where only
// a link with a talking status passes it on.
TEST_F(ItemsTest, ParticipantAudioDetectionGoesToTheConferencesItTalksIn) {
  auto participant = model.AddParticipant(1);
  auto talking = model.AddConference(5);
  auto listening = model.AddConference(6);
  model.Join(participant, talking, CONF_REQUEST_TALK_LISTEN);
  model.Join(participant, listening, CONF_REQUEST_LISTEN);
  participant->hooks.Take();

  participant->SetAudioDetection(true);
  participant->SetAudioDetection(true);
  // The participant reports the change once; the second call with true finds the flag already set.
  EXPECT_EQ(participant->hooks.Take(), (Hooks{"OnAudioDetectionChange 1"}));
  EXPECT_TRUE(talking->IsAudioDetected());
  EXPECT_FALSE(listening->IsAudioDetected());
  // Only the last entry is compared, because joining has already left other entries in the
  // conference's hook list.
  EXPECT_EQ(talking->hooks.Take().back(), "OnAudioDetectionChanged 1");

  // A link whose status rises passes the detection on.
  auto link = std::static_pointer_cast<TestParticipantConfLink>(
      model.participantLinks.Find(ParticipantConfLinkKey(ParticipantKey(1), ConferenceKey(6))));
  // Detection is still on when this link moves from listening to talking, so the conference must
  // learn of it from the status change, without a new SetAudioDetection call.
  link->SetStatus(CONF_REQUEST_TALK, false);
  EXPECT_TRUE(listening->IsAudioDetected());
  // Leaving the conference clears it there.
  participant->RemoveConference(link);
  EXPECT_FALSE(listening->IsAudioDetected());
  participant->TearDownRelationships(model);
  // Tearing the participant down has the same effect as leaving: the conference it was still
  // talking in must not keep showing detected audio.
  EXPECT_FALSE(talking->IsAudioDetected());
}

TEST_F(ItemsTest, ParticipantTearDownDeletesLinksLeavesServerAndClosesItself) {
  auto server = model.AddServer(1);
  auto participant = model.AddParticipant(1);
  auto conference = model.AddConference(5);
  // Server and participant are joined in two steps, one for each direction: the server's
  // collection here and the participant's server pointer next. Teardown has to undo both.
  ASSERT_TRUE(server->AddParticipant(participant));
  ASSERT_TRUE(participant->SetServer(server));
  auto link = model.Join(participant, conference, CONF_REQUEST_TALK);
  conference->hooks.Take();

  EXPECT_TRUE(participant->TearDownRelationships(model));
  EXPECT_TRUE(participant->IsTornDown());
  EXPECT_EQ(model.participantLinks.Find(link->GetKey()), nullptr);
  // The local pointer keeps the link object alive after it has left the model, so its final state
  // can still be read: the status has gone back to 0.
  EXPECT_EQ(link->GetStatus(), 0);
  EXPECT_FALSE(conference->HasParticipantLink(link->GetKey()));
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnParticipantLinkRemoved"}));
  EXPECT_EQ(model.incompleteDeletions, 1);
  EXPECT_EQ(participant->GetServer(), nullptr);
  EXPECT_TRUE(server->GetParticipants().IsEmpty());

  // Torn down: no server and no link can be attached any more.
  EXPECT_FALSE(participant->SetServer(server));
  // Clearing the server stays allowed after teardown; only attaching one is refused.
  EXPECT_TRUE(participant->SetServer(nullptr));
  // Capturing starts just before the call under test, so the expected message cannot come from the
  // teardown above.
  test_support::TraceCapture capture;
  EXPECT_FALSE(participant->AddConference(link));
  EXPECT_NE(capture.Take().find("m_ParticipantConfLinks.Add() failed, collection closed"), std::string::npos);
}

TEST_F(ItemsTest, ParticipantPrintOn) {
  auto participant = model.AddParticipant(0x2a, "client_oxr.bp.1");
  // Keys print in hexadecimal: id 0x2a shows as 2a, while the model's default display name uses
  // the decimal 42. ORPHAN stands there as long as no server is attached, and events are left out
  // while they are 0.
  EXPECT_EQ(Printed(*participant),
            "[ part-key[ 2a ] name=client_oxr.bp.1 dname=P42 oxp=a:1:7:2a status=Online type=beltpack vox=unknown "
            "role=0 ORPHAN ]");
  auto server = model.AddServer(1);
  participant->SetServer(server);
  ParticipantData withKvp("client_oxr.bp.1", "P42", participant->GetOXPAddress(), 4, 2);
  withKvp.SetPotentiallyOffline(true);
  withKvp.SetKeyValuePairs({{"a", "1"}});
  withKvp.SetVersion(0);
  participant->Update(withKvp);
  // A merge copies events and ecs from the record, so set them afterwards.
  participant->SetEvents(0x8, 0x8);
  participant->SetExternalConnectionStatus(12);
  // With a server the ORPHAN mark goes, and the optional fields appear once they hold something:
  // events, the offline flag, the external status and the key-value pairs.
  EXPECT_EQ(Printed(*participant),
            "[ part-key[ 2a ] name=client_oxr.bp.1 dname=P42 oxp=a:1:7:2a status=Online type=beltpack vox=voice "
            "events={ V:2 2-GPI:1 } role=0 potentiallyOffline=true estatus=ECS_BUSY kvp={a:1} ]");
  EXPECT_STREQ(participant->StatusToString(), "Online");
  EXPECT_STREQ(Participant::StatusToString(8), "Away");
  // 12 is a valid external connection status, printed above as ECS_BUSY, but not a valid status.
  // The two codes have separate tables and must not be mixed up.
  EXPECT_STREQ(Participant::StatusToString(12), "Undefined");
  participant->SetServer(nullptr);
}

TEST_F(ItemsTest, ParticipantFoundByOXPAddress) {
  model.AddParticipant(3);
  auto second = model.AddParticipant(4);
  // The model gives participants addresses of the form a:1:7:id, so the last group 4 selects the
  // second one. Group 5 belongs to nobody and the search returns null.
  EXPECT_EQ(FindParticipantByOXPAddress(model.participants, OXPAddress::FromGroups(0xa, 1, 7, 4)), second);
  EXPECT_EQ(FindParticipantByOXPAddress(model.participants, OXPAddress::FromGroups(0xa, 1, 7, 5)), nullptr);
}

// ---- Participant-conference link

TEST_F(ItemsTest, LinkEndsCompleteOnce) {
  auto participant = model.AddParticipant(1);
  auto conference = model.AddConference(5);
  // The link is put straight into the collection instead of going through Join, so it starts with
  // neither end set and the ends can be attached one at a time.
  ParticipantConfLinkData data(1, IFB_UNKNOWN, false, false);
  auto link = std::static_pointer_cast<TestParticipantConfLink>(
      model.participantLinks.AddOrUpdate(ParticipantConfLinkKey(ParticipantKey(1), ConferenceKey(5)), data));
  // A link without ends can still be printed: the missing names show as "(null)", and the keys
  // come from the link itself.
  EXPECT_EQ(Printed(*link),
            "[ link[ part-key[ 1 ] - conf-key[ 5 ] ] partName=\"(null)\" confName=\"(null)\" status=1 vol=0 ]");
  // One end alone is not enough for OnRelationshipsComplete. The hook waits until both pointers
  // are set, whichever comes last.
  link->SetConference(conference);
  EXPECT_TRUE(link->hooks.Take().empty());
  link->SetParticipant(participant);
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnRelationshipsComplete"}));
  link->SetParticipant(participant);  // the same object again is allowed
  // Setting an end again does not change it but does run the completion hook again, so the hook
  // must cope with being called more than once.
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnRelationshipsComplete"}));
  EXPECT_EQ(link->GetParticipant(), participant);
  EXPECT_EQ(link->GetConference(), conference);
}

TEST_F(ItemsTest, LinkSettersAndTheirHooks) {
  auto link = model.Join(model.AddParticipant(1), model.AddConference(5), CONF_REQUEST_TALK_LISTEN);
  link->hooks.Take();
  const uint32_t version = link->GetDataVersion();
  link->SetStatus(2, false);
  EXPECT_EQ(link->GetDataVersion(), version);
  // The status is already 2 at this point, yet the version goes up. The second argument decides
  // that, not a change of value.
  link->SetStatus(2, true);
  EXPECT_EQ(link->GetDataVersion(), version + 1);
  link->SetCall(true);
  link->SetCall(true);
  link->ToggleRMK();
  link->ToggleRMK();
  // The second SetCall changes nothing and is silent, while each toggle is a real change and
  // reports itself. Two toggles bring the flag back to false.
  EXPECT_EQ(link->hooks.Take(),
            (Hooks{"OnStatusChanged", "OnCallIndicationChanged", "OnRMKIndication", "OnRMKIndication"}));
  EXPECT_FALSE(link->GetRMK());

  link->SetControlEvent(true);
  link->hooks.Take();
  // UpdateEvents returns the bits that really changed: 2 on the first call, then 0 because the bit
  // is already set. Only the first call runs the hook.
  EXPECT_EQ(link->UpdateEvents(2, 2), 2u);
  // The control event is bit 0 and the talk event bit 1, so 1 | 2 gives 3. Clearing the talk event
  // below leaves 1.
  EXPECT_EQ(link->GetEvents(), 3u);
  EXPECT_EQ(link->UpdateEvents(2, 2), 0u);
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnConferenceEvents"}));
  link->SetTalkEvent(false);
  EXPECT_EQ(link->GetEvents(), 1u);

  link->hooks.Take();
  // With false the volume is stored without a hook, which leaves 500 as the old value for the next
  // step.
  link->SetVolume(500, false);
  EXPECT_TRUE(link->hooks.Take().empty());
  link->SetVolume(700, true);
  link->SetVolume(700, true);
  // The hook is given the previous volume, not the new one: 500 while the link already holds 700.
  // The repeated call is silent.
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnVolumeChanged 500"}));
  link->SetMuted(true);
  link->SetMuted(true);
  // Muting hides the volume but does not overwrite it: the effective value is 0 while the stored
  // one stays 700, ready for unmuting.
  EXPECT_EQ(link->GetEffectiveVolume(), 0);
  EXPECT_EQ(link->GetVolume(), 700);
  // StoreVolume calls no hook, even when it changes the value; the list below holds only the two
  // mute changes. It is put back to 700 so that unmuting has that value to return to.
  link->StoreVolume(0);
  link->StoreVolume(700);
  link->SetMuted(false);
  EXPECT_EQ(link->GetEffectiveVolume(), 700);
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnMuteChanged", "OnMuteChanged"}));
}

TEST_F(ItemsTest, LinkUpdateCallsHooksInOrderForChangedValues) {
  auto link = model.Join(model.AddParticipant(1), model.AddConference(5), CONF_REQUEST_LISTEN);
  link->hooks.Take();
  // The status repeats the one from the join, so only the dim level and the call flag differ and
  // only their two hooks may run.
  ParticipantConfLinkData update(CONF_REQUEST_LISTEN, 1, true, false);
  EXPECT_TRUE(link->Update(update));
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnIFBDimLevelChanged", "OnCallIndicationChanged"}));
  // Differs from the link in all five reported values: status 1 to 3, dim level 1 to 2, call off,
  // RMK on and event bit 0 set. That fixes the full order of the hooks.
  ParticipantConfLinkData all(CONF_REQUEST_TALK, 2, false, true);
  all.SetEvents(1);
  all.SetVersion(0);
  EXPECT_TRUE(link->Update(all));
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnStatusChanged", "OnIFBDimLevelChanged", "OnCallIndicationChanged",
                                       "OnRMKIndication", "OnConferenceEvents"}));
  link->SetCall(true);  // version 1
  ParticipantConfLinkData stale(CONF_REQUEST_LEAVE, 0, false, false);
  // The same version as the link holds, not a lower one. Equal counts as stale, so the update is
  // refused and the only hook in the list is the one from SetCall.
  stale.SetVersion(1);
  EXPECT_FALSE(link->Update(stale));
  EXPECT_TRUE(link->hooks.Take() == Hooks{"OnCallIndicationChanged"});
}

TEST_F(ItemsTest, LinkPrintOn) {
  auto link = model.Join(model.AddParticipant(1), model.AddConference(5, "Chan"), CONF_REQUEST_TALK);
  link->SetVolume(300, false);
  link->SetMuted(true);
  link->SetCall(true);
  link->ToggleRMK();
  link->SetTalkEvent(true);
  // The printed volume is the stored 300 although the link is muted; MUTE is a separate word.
  // MUTE, CALL and RMK are printed only while they are set.
  EXPECT_EQ(Printed(*link),
            "[ link[ part-key[ 1 ] - conf-key[ 5 ] ] partName=\"client_oxr.bp.1\" confName=\"Chan\" status=3 vol=300 "
            "MUTE CALL RMK events={ T:1 } ]");
  link->SetControlEvent(true);
  EXPECT_EQ(ParticipantConfLink::EventsToString(link->GetEvents()), "{ S:1 T:1 }");
}

// ---- Conference-conference link

TEST(ConfConfLinkTest, IfbBits) {
  // Two levels mean no IFB: 0 and 0x80. Values next to them and outside the usual range, such as
  // 0x81 and -1, count as IFB.
  for (int32_t v : {0, 0x80}) EXPECT_FALSE(ConfConfLink::IsIFB(v)) << v;
  for (int32_t v : {1, 0x7F, 0x81, -1}) EXPECT_TRUE(ConfConfLink::IsIFB(v)) << v;
}

// The conference keeps flags derived from its links, so a new level on a link has to make it work
// them out again. The test moves the level and reads the flags after each step.
TEST_F(ItemsTest, ConfConfLinkIfbChangesRefreshTheConferenceFlags) {
  auto conference = model.AddConference(5);
  auto program = model.AddConference(0x10001);
  auto link = model.Link(conference, program, IFB_UNKNOWN);
  EXPECT_TRUE(conference->HasProgramLink());
  EXPECT_FALSE(conference->IsProgramLinkIFB());

  const uint32_t version = link->GetDataVersion();
  // The link already has this level, so neither the version nor the hooks may move.
  link->SetIfbDim(IFB_UNKNOWN);
  EXPECT_EQ(link->GetDataVersion(), version);
  EXPECT_TRUE(link->hooks.Take().empty());
  link->SetIfbDim(1);
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnIFBDimLevelChanged"}));
  EXPECT_TRUE(conference->IsProgramLinkIFB());
  EXPECT_TRUE(conference->HasIFBLink(ConferenceKey(5)));
  // The flags describe the conference end of the link. The program end holds the same link but
  // does not count as having a program.
  EXPECT_FALSE(program->HasProgramLink());
  link->SetIfbDim(0x80);
  EXPECT_TRUE(conference->HasProgramLink());
  // Level 0x80 takes away only the IFB flag. The link still exists, so HasProgramLink stays true.
  EXPECT_FALSE(conference->IsProgramLinkIFB());

  // A refused update and an accepted one with the same level change nothing.
  link->hooks.Take();
  ConferenceConfLinkData stale(3);
  // The two level changes above raised the link from version 0 to 2, so a record with version 1 is
  // too old.
  stale.SetVersion(1);
  EXPECT_FALSE(link->Update(stale));
  ConferenceConfLinkData same(0x80);
  EXPECT_TRUE(link->Update(same));
  EXPECT_TRUE(link->hooks.Take().empty());
  ConferenceConfLinkData ifb(2);
  EXPECT_TRUE(link->Update(ifb));
  EXPECT_EQ(link->hooks.Take(), (Hooks{"OnIFBDimLevelChanged"}));
  EXPECT_TRUE(conference->IsProgramLinkIFB());
}

TEST_F(ItemsTest, ConfConfLinkWithoutEnds) {
  ConferenceConfLinkData data(7);
  auto link = model.conferenceLinks.AddOrUpdate(ConferenceConfLinkKey(ConferenceKey(5), ConferenceKey(0x10001)), data);
  EXPECT_EQ(Printed(*link),
            "[ link[ conf-key[ 5 ] - prog-key[ 10001 ] ] confName=\"(null)\" progName=\"(null)\" ifb=7 ]");
  test_support::TraceCapture capture;
  // With no ends attached there is nothing to leave, so teardown must cope with two null pointers.
  // The trace still names both keys, since they belong to the link.
  link->TearDownRelationships();
  EXPECT_NE(capture.Take().find("TearDownRelationships() conf-key[ 5 ] prog-key[ 10001 ]"), std::string::npos);
  EXPECT_EQ(link->GetConference(), nullptr);
}

TEST_F(ItemsTest, ConfConfLinkTearDownLeavesAndClearsBothEnds) {
  auto conference = model.AddConference(5);
  auto program = model.AddConference(0x10001);
  auto link = model.Link(conference, program, 1);
  EXPECT_TRUE(conference->HasConferenceLink(link->GetKey()));
  EXPECT_TRUE(program->HasConferenceLink(link->GetKey()));
  // The link takes itself out of both collections and then holds neither end. The conference's
  // program flag must follow, since this was its only such link.
  link->TearDownRelationships();
  EXPECT_FALSE(conference->HasConferenceLinks());
  EXPECT_FALSE(program->HasConferenceLinks());
  EXPECT_FALSE(conference->HasProgramLink());
  EXPECT_EQ(link->GetConference(), nullptr);
  EXPECT_EQ(link->GetProgram(), nullptr);
}

// ---- Conference

TEST_F(ItemsTest, ConferenceProgramLinkFlags) {
  auto conference = model.AddConference(5, "Chan");
  auto program = model.AddConference(0x10001, "Feed");
  auto ifbLink = model.Link(conference, program, 1);
  EXPECT_TRUE(conference->HasProgramLink());
  EXPECT_TRUE(conference->IsProgramLinkIFB());
  EXPECT_FALSE(program->HasProgramLink());
  EXPECT_FALSE(program->IsProgramLinkIFB());
  // PGM and IFB are the two derived flags in print. The key's value picks the prefix: 5 is shown
  // as conf-key, 0x10001 as prog-key.
  EXPECT_EQ(Printed(*conference), "[ conf-key[ 5 ] name=Chan PGM IFB ]");
  EXPECT_EQ(Printed(*program), "[ prog-key[ 10001 ] name=Feed ]");
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnConferenceLinkAdded"}));

  std::vector<FCSharedPtr<ConfConfLink>> links;
  conference->GetConferenceLinks(links);
  EXPECT_EQ(links, (std::vector<FCSharedPtr<ConfConfLink>>{ifbLink}));

  // Removing the only program link must clear both flags, so they are worked out from the links
  // that remain and not just switched on when a link is added.
  conference->RemoveConference(ifbLink);
  EXPECT_FALSE(conference->HasProgramLink());
  EXPECT_FALSE(conference->IsProgramLinkIFB());
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnConferenceLinkRemoved"}));
  // The conference dropped the link above; the program end drops its own entry here, so neither is
  // destroyed while still linked.
  program->RemoveConference(ifbLink);
}

// The conference remembers which participants have detected audio and calls the hook only when
// that set stops or starts being empty. Counting calls instead of keys would break on repeats.
TEST_F(ItemsTest, ConferenceAudioDetectionFollowsTheSet) {
  auto conference = model.AddConference(5);
  conference->hooks.Take();
  conference->SetAudioDetection(ParticipantKey(1), true);
  conference->SetAudioDetection(ParticipantKey(2), true);
  conference->SetAudioDetection(ParticipantKey(2), true);
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnAudioDetectionChanged 1"}));
  conference->SetAudioDetection(ParticipantKey(1), false);
  // Key 3 was never in the set, so removing it changes nothing. Key 2 is still there, so the
  // conference stays detected with no hook.
  conference->SetAudioDetection(ParticipantKey(3), false);
  EXPECT_TRUE(conference->hooks.Take().empty());
  EXPECT_TRUE(conference->IsAudioDetected());
  // Key 2 was added twice but is held once, so a single removal empties the set and the hook
  // reports 0.
  conference->SetAudioDetection(ParticipantKey(2), false);
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnAudioDetectionChanged 0"}));
  EXPECT_FALSE(conference->IsAudioDetected());
}

TEST_F(ItemsTest, ConferenceNameChanges) {
  auto conference = model.AddConference(5, "Chan");
  conference->hooks.Take();
  conference->SetName("Chan");
  // The only real change so far; the call before it repeats the current name and is silent.
  conference->SetName(".hidden");
  EXPECT_TRUE(conference->IsDotNamed());
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnNameChanged"}));
  ConferenceData older("old");  // version 0 of a record that was changed: accepted
  older.SetVersion(0);
  EXPECT_TRUE(conference->Update(older));
  EXPECT_EQ(conference->hooks.Take(), (Hooks{"OnNameChanged"}));
  conference->SetName("x");  // version 1
  conference->hooks.Take();
  ConferenceData stale("y");
  stale.SetVersion(1);
  EXPECT_FALSE(conference->Update(stale));
  ConferenceData sameName("x");
  // Newer than the stored version 1, so the record is accepted, but the name is the same and no
  // hook runs. Accepted does not mean changed.
  sameName.SetVersion(2);
  EXPECT_TRUE(conference->Update(sameName));
  EXPECT_TRUE(conference->hooks.Take().empty());
}

TEST_F(ItemsTest, ConferenceCallsAndStatistics) {
  auto conference = model.AddConference(5);
  auto beltpack = model.AddParticipant(1, "client_oxr.bp.1");
  auto mainStation = model.AddParticipant(2, "client_oxr.ms.1");
  auto twoWire = model.AddParticipant(3, "client_oxr.qv2.1");
  auto fourWire = model.AddParticipant(4, "client_oxr.om4.1");
  auto other = model.AddParticipant(5, "someone");
  auto link1 = model.Join(beltpack, conference, CONF_REQUEST_TALK);
  model.Join(mainStation, conference, CONF_REQUEST_TALK_LISTEN | 8);
  model.Join(twoWire, conference, CONF_REQUEST_LISTEN);
  model.Join(fourWire, conference, CONF_REQUEST_JOIN);
  model.Join(other, conference, CONF_REQUEST_TALK);
  // The start values are deliberately not 0, so a result of 1 shows that the counters are
  // overwritten and not added to.
  uint32_t devices = 9, mainStations = 9, wire2 = 9, wire4 = 9;
  // Talking: 3, 2 with bit 8, 3 of a participant of no group, and the join
  // code 10, which is 2 with bit 8.
  EXPECT_EQ(conference->GetParticipantStatistics(devices, mainStations, wire2, wire4), 4u);
  // The four groups count participants by type whether or not they talk: the listening two-wire
  // one is counted here but not among the talkers. The one named "someone" is a talker but belongs
  // to no group.
  EXPECT_EQ(devices, 1u);
  EXPECT_EQ(mainStations, 1u);
  EXPECT_EQ(wire2, 1u);
  EXPECT_EQ(wire4, 1u);

  EXPECT_FALSE(conference->GetCallingLink());
  link1->SetCall(true);
  EXPECT_TRUE(conference->GetCallingLink());
  // The caller's own call is left out: participant 1 is the only one calling, so asking on its
  // behalf finds nothing, while participant 2 sees the call.
  EXPECT_FALSE(conference->GetCallFromOtherParticipant(ParticipantKey(1)));
  EXPECT_TRUE(conference->GetCallFromOtherParticipant(ParticipantKey(2)));
  EXPECT_EQ(conference->hooks.Take().front(), "OnParticipantLinkAdded 0");
  EXPECT_TRUE(conference->TearDownRelationships(model));
}

TEST_F(ItemsTest, ConferenceTearDownDeletesEveryLinkAndClosesIt) {
  auto conference = model.AddConference(0x9001);
  auto program = model.AddConference(0x10001);
  auto participant = model.AddParticipant(1);
  auto link = model.Join(participant, conference, CONF_REQUEST_TALK);
  // This link joins the same participant to the other conference. It must survive the teardown,
  // which may delete only links that end at the conference being torn down.
  model.Join(participant, program, CONF_REQUEST_LISTEN);
  model.Link(conference, program, 1);
  EXPECT_EQ(program->hooks.Take().front(), "OnParticipantLinkAdded 1");
  conference->hooks.Take();

  EXPECT_TRUE(conference->TearDownRelationships(model));
  EXPECT_EQ(model.conferenceLinks.GetCount(), 0u);
  EXPECT_EQ(model.participantLinks.GetCount(), 1u);  // the program's link stays
  EXPECT_FALSE(program->HasConferenceLinks());
  // The link is gone from the far side too: the participant no longer finds it, although it was
  // not torn down itself.
  EXPECT_FALSE(participant->GetConferenceLinks().Find(link->GetKey()));
  EXPECT_FALSE(conference->HasProgramLink());
  const Hooks hooks = conference->hooks.Take();
  // OnTearDown comes last, after the hooks for the links that were removed.
  EXPECT_EQ(hooks.back(), "OnTearDown");

  test_support::TraceCapture capture;
  EXPECT_FALSE(conference->AddParticipant(link));
  EXPECT_NE(capture.Take().find("m_ParticipantConfLinks.Add() failed, collection closed"), std::string::npos);
  participant->TearDownRelationships(model);
  program->TearDownRelationships(model);
}

// ---- Server

TEST_F(ItemsTest, ServerUpdateAndSetters) {
  auto server = model.AddServer(1, "host", "10.0.0.1:6001");
  EXPECT_EQ(server->GetConnectionStatus(), Server::Disconnected);
  // Changes the name, the version text and the key-value pairs together, which gives two hooks:
  // the name first, then the status.
  ServerData renamed("renamed", "2.0", server->GetOXPAddress(), "10.0.0.1:6001");
  renamed.SetKeyValuePairs({{"site", "A"}});
  renamed.SetVersion(10);
  EXPECT_TRUE(server->Update(renamed));
  EXPECT_EQ(server->hooks.Take(), (Hooks{"OnNameChanged", "OnStatusChanged"}));

  // The key-value pairs are repeated so that only the IP differs. An IP that arrives in an update
  // calls no hook, while SetIP below does.
  ServerData ipOnly("renamed", "2.0", server->GetOXPAddress(), "10.0.0.2:6001");
  ipOnly.SetKeyValuePairs({{"site", "A"}});
  ipOnly.SetVersion(11);
  EXPECT_TRUE(server->Update(ipOnly));
  EXPECT_TRUE(server->hooks.Take().empty());
  EXPECT_EQ(server->GetIP(), "10.0.0.2");
  server->SetIP("10.0.0.3");
  server->SetIP("10.0.0.3");
  // The value 0x10000 prints as 0:0:1:0 because the address is shown in groups of 16 bits. Setting
  // it a second time is silent.
  server->SetOXPAddress(OXPAddress(0x10000));
  server->SetOXPAddress(OXPAddress(0x10000));
  server->SetConnectionStatus(Server::Connected);
  server->SetConnectionStatus(Server::Connected);
  EXPECT_EQ(server->hooks.Take(), (Hooks{"OnIPAddressChanged", "OnOXPAddressChanged", "OnStatusChanged"}));
  EXPECT_EQ(
      Printed(*server),
      "[ server-key[ 1 ] name=\"renamed\" oxp=0:0:1:0 ip=10.0.0.3:6001 version=2.0 status=Connected kvp={site:A} ]");
}

TEST_F(ItemsTest, ServerPrintOnWithoutKeyValuePairs) {
  auto server = model.AddServer(0x1f, "host", "10.0.0.1");
  // An address without a port gets 6001 when printed. The kvp part is left out when there are no
  // pairs.
  EXPECT_EQ(Printed(*server),
            "[ server-key[ 1f ] name=\"host\" oxp=a:1:7:0 ip=10.0.0.1:6001 version=1.0 status=Disconnected ]");
}

TEST_F(ItemsTest, ServerTearDownDeletesItsParticipants) {
  auto server = model.AddServer(1);
  auto conference = model.AddConference(5);
  // Each participant is wired in both directions and also joined to the conference, so deleting it
  // has to clean up a link as well.
  for (uint32_t id : {1u, 2u}) {
    auto participant = model.AddParticipant(id);
    ASSERT_TRUE(server->AddParticipant(participant));
    participant->SetServer(server);
    model.Join(participant, conference, CONF_REQUEST_TALK);
  }
  test_support::TraceCapture nullCapture;
  // A null participant is refused with a trace instead of being stored, since teardown later walks
  // this collection.
  EXPECT_FALSE(server->AddParticipant(nullptr));
  EXPECT_NE(nullCapture.Take().find("AddParticipant(NULL)"), std::string::npos);

  EXPECT_TRUE(server->TearDownRelationships(model));
  // The participants are deleted through the model, so they leave the model's own collection and
  // take their links with them. The conference only loses its links and stays.
  EXPECT_EQ(model.deletedParticipants, 2);
  EXPECT_TRUE(model.participants.IsEmpty());
  EXPECT_TRUE(model.participantLinks.IsEmpty());
  EXPECT_TRUE(server->GetParticipants().IsEmpty());
  EXPECT_NE(model.conferences.Find(ConferenceKey(5)), nullptr);
  EXPECT_FALSE(conference->GetParticipantLinks().GetCount());

  auto late = model.AddParticipant(3);
  test_support::TraceCapture capture;
  // The teardown closed the collection for good: even a participant the server never had is
  // refused.
  EXPECT_FALSE(server->AddParticipant(late));
  EXPECT_NE(capture.Take().find("m_Participants.Add() failed, collection closed"), std::string::npos);
}

TEST_F(ItemsTest, AnItemDestroyedWhileStillLinkedRaisesAnAlert) {
  // A link without ends does not keep the conference alive.
  ParticipantConfLinkData data(1, IFB_UNKNOWN, false, false);
  auto link =
      model.participantLinks.AddOrUpdate(ParticipantConfLinkKey(ParticipantKey(1), ConferenceKey(0x9001)), data);
  auto conference = model.AddConference(0x9001);
  ASSERT_TRUE(conference->AddParticipant(link));
  // Takes away the model's reference only; the local pointer still keeps the conference alive for
  // now.
  model.conferences.Remove(conference);
  test_support::TraceCapture capture(FC_TRACE_ERROR);
  // Releases the last reference, so the destructor runs while the link is still in the
  // conference's collection. Capturing began before this, because the alert is raised inside the
  // destructor.
  conference.reset();
  EXPECT_NE(capture.Take().find("~Conference() ALERT: Conference destruction while ParticipantConf Links still"),
            std::string::npos);
}

// While a leaving item's children are deleted, they are already out of its
// collection, and the collection is closed, so nothing can come back in.
class OrderCheckingModel : public MiniModel {
 public:
  // A null pointer means the item is not watched. A test sets one of these after wiring the model
  // and just before the teardown.
  FCSharedPtr<Participant> watchedParticipant;
  FCSharedPtr<Conference> watchedConference;
  FCSharedPtr<Server> watchedServer;
  // One entry for each deletion noted, in the order of the calls, so both the number and the state
  // at each call can be compared.
  std::vector<std::string> seen;

  bool DeleteParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link) override {
    // The state is noted before the base class deletes anything. Afterwards the link would be gone
    // in any case and the entry would prove nothing.
    if (watchedParticipant) Note("participant", watchedParticipant->GetConferenceLinks(), link->GetKey());
    if (watchedConference) Note("conference", watchedConference->GetParticipantLinks(), link->GetKey());
    return MiniModel::DeleteParticipantConfLink(link);
  }
  bool DeleteConfConfLink(const FCSharedPtr<ConfConfLink>& link) override {
    if (watchedConference) Note("conference", watchedConference->GetConferenceLinkCollection(), link->GetKey());
    return MiniModel::DeleteConfConfLink(link);
  }
  bool DeleteParticipant(const ParticipantKey& key) override {
    if (watchedServer) Note("server", watchedServer->GetParticipants(), key);
    return MiniModel::DeleteParticipant(key);
  }

 private:
  template <class C, class K>
  void Note(const std::string& owner, const C& collection, const K& key) {
    // Puts both facts in one text, for instance "participant let go, closed" when the key is no
    // longer found and the collection takes no more entries.
    seen.push_back(owner + (collection.Find(key) ? " still holds it" : " let go") +
                   (collection.IsClosed() ? ", closed" : ", open"));
  }
};

TEST(ItemTearDownOrder, ChildrenLeaveTheCollectionBeforeTheyAreDeleted) {
  {
    OrderCheckingModel model;
    auto participant = model.AddParticipant(1);
    model.Join(participant, model.AddConference(5), CONF_REQUEST_TALK);
    model.watchedParticipant = participant;
    EXPECT_TRUE(participant->TearDownRelationships(model));
    EXPECT_EQ(model.seen, (Hooks{"participant let go, closed"}));
    // Ends the watching and drops the extra reference the model holds on the participant before
    // the block closes.
    model.watchedParticipant = nullptr;
  }
  {
    OrderCheckingModel model;
    auto conference = model.AddConference(5);
    model.Join(model.AddParticipant(1), conference, CONF_REQUEST_TALK);
    model.Link(conference, model.AddConference(0x10001), 1);
    model.watchedConference = conference;
    EXPECT_TRUE(conference->TearDownRelationships(model));
    // Two entries because the conference has two kinds of links in two collections: one to a
    // participant, one to the program. Both must be emptied and closed before their links are
    // deleted.
    EXPECT_EQ(model.seen, (Hooks{"conference let go, closed", "conference let go, closed"}));
    model.watchedConference = nullptr;
  }
  {
    OrderCheckingModel model;
    auto server = model.AddServer(1);
    auto participant = model.AddParticipant(1);
    server->AddParticipant(participant);
    participant->SetServer(server);
    model.watchedServer = server;
    EXPECT_TRUE(server->TearDownRelationships(model));
    EXPECT_EQ(model.seen, (Hooks{"server let go, closed"}));
    model.watchedServer = nullptr;
  }
}

TEST(ItemTearDownOrder, AFailedDeletionIsReportedAndTheOthersStillRun) {
  struct FailingModel : MiniModel {
    // Really deletes the link each time but reports a failure for the first call. This way the
    // returned value is tested apart from the cleaning up.
    bool DeleteParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link) override {
      ++calls;
      MiniModel::DeleteParticipantConfLink(link);
      return calls != 1;
    }
    int calls = 0;
  } model;
  auto participant = model.AddParticipant(1);
  model.Join(participant, model.AddConference(5), CONF_REQUEST_TALK);
  model.Join(participant, model.AddConference(6), CONF_REQUEST_TALK);
  // One false among the results makes the whole teardown return false, although the second
  // deletion succeeded. The failure must neither stop the loop nor be overwritten by a later
  // success.
  EXPECT_FALSE(participant->TearDownRelationships(model));
  EXPECT_EQ(model.calls, 2);
  EXPECT_TRUE(model.participantLinks.IsEmpty());
}

// ---- JSON of every item type

TEST_F(ItemsTest, EveryItemWritesItsKeyVersionAndData) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq not installed";
  auto server = model.AddServer(300, "host", "10.0.0.1:6002");
  auto participant = model.AddParticipant(0x2a);
  auto conference = model.AddConference(5, "Chan");
  auto program = model.AddConference(0x10001, "Feed");
  auto link = model.Join(participant, conference, CONF_REQUEST_TALK);
  auto conferenceLink = model.Link(conference, program, 1);
  // Raises the link's version from 0 to 1, so the JSON below shows that the version written is the
  // current one.
  link->SetCall(true);

  // A generic lambda, since the items have different types but share the SerializeTo signature. It
  // takes the shared pointer, not the item.
  auto json = [](auto& item) {
    return test_support::ToJsonText([&](JSONValue& o, JSONAllocator& a) { item->SerializeTo(o, a); });
  };
  EXPECT_EQ(test_support::Jq("[.id,.dver,.name,.ip,.udpPort]", json(server)), R"([300,0,"host","10.0.0.1",6002])");
  // The id is written as a decimal number, 42 for 0x2a, but the address as hexadecimal text with
  // the groups after the first padded to four digits: a, 0001, 0007, 002a.
  EXPECT_EQ(test_support::Jq("[.id,.dver,.name,.oxp,.status]", json(participant)),
            R"([42,0,"client_oxr.bp.1","a00010007002a",4])");
  EXPECT_EQ(test_support::Jq("[.id,.dver,.name]", json(conference)), R"([5,0,"Chan"])");
  // A link's id is text made of its two keys in hexadecimal joined by a dash, so participant 0x2a
  // and conference 5 give "2a-5".
  EXPECT_EQ(test_support::Jq("[.id,.dver,.status,.call,.ifbDim]", json(link)), R"(["2a-5",1,3,true,128])");
  EXPECT_EQ(test_support::Jq("[.id,.dver,.ifbDim]", json(conferenceLink)), R"(["5-10001",0,1])");

  participant->TearDownRelationships(model);
  conference->TearDownRelationships(model);
  program->TearDownRelationships(model);
}

TEST(ItemsDeathTest, LinkEndsAreSetOnce) {
  // In this style the child process runs the test again from the start instead of continuing from
  // a bare fork, which is more reliable when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH looks for its pattern in what the child writes to stderr, so error traces are
  // switched on for the assertion text.
  g_fcTraceMask = FC_TRACE_ERROR;
  // Join has already set participant 1, so a different object must stop the process; the same
  // object would be accepted. The pattern escapes the parentheses because it is a regular
  // expression.
  EXPECT_DEATH(
      {
        MiniModel model;
        auto link = model.Join(model.AddParticipant(1), model.AddConference(5), 1);
        link->SetParticipant(model.AddParticipant(2));
      },
      "m_pParticipant.get\\(\\) == pParticipant.get\\(\\)");
  // The same rule for the program end of a link between conferences: once set, it cannot be moved
  // to another program.
  EXPECT_DEATH(
      {
        MiniModel model;
        auto link = model.Link(model.AddConference(5), model.AddConference(0x10001), 1);
        link->SetProgram(model.AddConference(0x10002));
      },
      "m_pProgram.get\\(\\) == pProgram.get\\(\\)");
  // Null is refused as an end by an assertion of its own, so a setter cannot be used to detach a
  // link. Teardown does that.
  EXPECT_DEATH(
      {
        MiniModel model;
        auto link = model.Join(model.AddParticipant(1), model.AddConference(5), 1);
        link->SetConference(nullptr);
      },
      "pConference != nullptr");
  // The mask is global, so it is put back to 0 for the tests that run after this one in the same
  // process.
  g_fcTraceMask = 0;
}

}  // namespace
