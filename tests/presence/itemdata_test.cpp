/*
 * Checks the data records behind presence items: how a merge exchanges values between two records,
 * how setters raise the version and call the delegate, and how records turn into text and JSON.
 * The version ties these together, since setters raise it and Merge compares it to decide whether
 * the incoming record is taken. An accepted merge changes both sides, so the tests look at the
 * argument as well as at the target. The JSON tests read members and their order through jq and
 * are skipped without it.
 */
#include "presence/itemdata.h"

#include <gtest/gtest.h>

#include "presence/names.h"
#include "support/jq.h"
#include "support/presence_json.h"
#include "support/trace_capture.h"

using namespace Presence;

namespace {

// Counts calls only, so a test can tell one notification from two but not which field changed.
class CountingDelegate : public FcItemDataChangeDelegate {
 public:
  void OnDataChanged() override { ++calls; }
  int calls = 0;
};

using test_support::ToJsonText;

// A conference record with a version, as the host would send it.
struct Conf : ConferenceData {
  // The version is set after construction and taken as given, so a test can place a record at an
  // exact point in the sequence.
  Conf(const std::string& name, uint32_t version) : ConferenceData(name) { SetVersion(version); }
};

TEST(ItemDataMerge, AcceptsVersionZeroOrNewerOnly) {
  struct Case {
    uint32_t incoming;
    bool accepted;
    uint32_t versionAfter;
    bool logsLate;
  };
  // The held record is at version 5. An equal version is refused silently and a lower one is
  // refused with a log line, while 0 is taken and becomes the held version. 0xFFFFFFFF counts as
  // newer, so the comparison is unsigned: read as signed it would be -1 and lose to 5.
  const Case cases[] = {
      {6, true, 6, false},
      {5, false, 5, false},
      {4, false, 5, true},
      {0, true, 0, false},
      {0xFFFFFFFF, true, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    Conf held("held", 5);
    Conf incoming("new", c.incoming);
    test_support::TraceCapture capture;
    EXPECT_EQ(held.Merge(incoming), c.accepted) << c.incoming;
    const std::string log = capture.Take();
    EXPECT_EQ(held.GetVersion(), c.versionAfter) << c.incoming;
    EXPECT_EQ(held.GetName(), c.accepted ? "new" : "held") << c.incoming;
    // A refused merge changes neither side.
    EXPECT_EQ(incoming.GetName(), c.accepted ? "held" : "new") << c.incoming;
    EXPECT_EQ(log.find("late version mismatch: 5, 4") != std::string::npos, c.logsLate) << c.incoming << log;
    if (!c.logsLate) {
      EXPECT_EQ(log, "") << c.incoming;
    }
  }
}

// Merging version 0 lowers the held version from 9 to 0. That is why version 1 is then accepted,
// though it would have been refused against 9.
TEST(ItemDataMerge, VersionZeroLetsTheNextVersionInWhateverItsNumber) {
  Conf held("held", 9);
  Conf zero("zero", 0);
  ASSERT_TRUE(held.Merge(zero));
  Conf low("low", 1);
  EXPECT_TRUE(held.Merge(low));
  EXPECT_EQ(held.GetName(), "low");
}

// Every field gets a different value on each side, so the checks can tell an exchanged field from
// a copied one. After the merge an exchanged field shows the old value in the argument, and a
// copied field shows the new value in both records.
TEST(ItemDataMerge, ParticipantMergeExchangesAllButVoxEventsAndEcs) {
  ParticipantData held("old", "Old", OXPAddress(1), 4, 1);
  held.SetEvents(0x10);
  held.SetExternalConnectionStatus(3);
  held.SetPotentiallyOffline(true);
  held.SetRole(7);
  held.SetKeyValuePairs({{"a", "1"}});
  // Read back instead of written as a number, because the setters above have raised it.
  const uint32_t heldVersion = held.GetVersion();

  ParticipantData incoming("new", "New", OXPAddress(2), 2, 2);
  incoming.SetEvents(0x20);
  incoming.SetExternalConnectionStatus(-1);
  // Set after the other setters, as those raise the version too and the checks below expect
  // exactly heldVersion + 10.
  incoming.SetVersion(heldVersion + 10);

  ASSERT_TRUE(held.Merge(incoming));
  EXPECT_EQ(held.GetName(), "new");
  EXPECT_EQ(held.GetDisplayName(), "New");
  EXPECT_EQ(held.GetOXPAddress(), OXPAddress(2));
  EXPECT_EQ(held.GetStatus(), 2u);
  EXPECT_FALSE(held.IsPotentiallyOffline());
  // The incoming record never set a role or key-value pairs, and its defaults still replace 7 and
  // {a:1}: a merge takes the whole record, not just the fields that were set.
  EXPECT_EQ(held.GetRole(), 0u);
  EXPECT_TRUE(held.GetKeyValuePairs().empty());
  EXPECT_EQ(held.GetVox(), 2u);
  EXPECT_EQ(held.GetEvents(), 0x20u);
  EXPECT_EQ(held.GetExternalConnectionStatus(), -1);
  EXPECT_EQ(held.GetVersion(), heldVersion + 10);

  // The argument gives back the old values, but keeps the new copied ones.
  EXPECT_EQ(incoming.GetName(), "old");
  EXPECT_EQ(incoming.GetDisplayName(), "Old");
  EXPECT_EQ(incoming.GetOXPAddress(), OXPAddress(1));
  EXPECT_EQ(incoming.GetStatus(), 4u);
  EXPECT_TRUE(incoming.IsPotentiallyOffline());
  EXPECT_EQ(incoming.GetRole(), 7u);
  EXPECT_EQ(incoming.GetKeyValueText(), "{a:1}");
  EXPECT_EQ(incoming.GetVersion(), heldVersion);
  EXPECT_EQ(incoming.GetVox(), 2u);
  EXPECT_EQ(incoming.GetEvents(), 0x20u);
  EXPECT_EQ(incoming.GetExternalConnectionStatus(), -1);
}

TEST(ItemDataMerge, LinkRecordsGiveBackTheirOldValues) {
  ParticipantConfLinkData link(1, 5, true, false);
  link.SetEvents(1);
  ParticipantConfLinkData incoming(2, 6, false, true);
  incoming.SetEvents(2);
  // Both records have been through one setter, so their versions could be equal and the merge
  // refused. Version 2 makes the incoming one newer.
  incoming.SetVersion(2);
  ASSERT_TRUE(link.Merge(incoming));
  EXPECT_EQ(link.GetStatus(), 2u);
  EXPECT_EQ(link.GetIfbDim(), 6);
  EXPECT_FALSE(link.GetCall());
  EXPECT_TRUE(link.GetRMK());
  EXPECT_EQ(link.GetEvents(), 2u);
  EXPECT_EQ(incoming.GetStatus(), 1u);
  EXPECT_EQ(incoming.GetIfbDim(), 5);
  EXPECT_EQ(incoming.GetEvents(), 2u);  // copied, not exchanged

  // No version is set on these two: both stay at 0, and an incoming 0 is always accepted.
  ConferenceConfLinkData conferenceLink(0x80);
  ConferenceConfLinkData newer(1);
  ASSERT_TRUE(conferenceLink.Merge(newer));
  EXPECT_EQ(conferenceLink.GetIfbDim(), 1);
  EXPECT_EQ(newer.GetIfbDim(), 0x80);
}

// This constructor merges the given record into an empty one, so it consumes its argument: the
// caller's record is left with the empty values. The delegate belongs to the new record alone and
// isn't passed back in the exchange.
TEST(ItemDataMerge, MergeConstructorStartsEmptyAndAttachesTheDelegate) {
  CountingDelegate delegate;
  ServerData given("host", "2.1", OXPAddress(0x10000), "10.1.2.3:7000");
  ServerData held(given, delegate);
  EXPECT_EQ(held.GetName(), "host");
  EXPECT_EQ(held.GetUdpPort(), 7000);
  EXPECT_EQ(held.GetChangeDelegate(), &delegate);
  // given holds the empty start: empty texts, port 0, the unset address.
  EXPECT_EQ(given.GetName(), "");
  EXPECT_EQ(given.GetIP(), "");
  EXPECT_EQ(given.GetUdpPort(), 0);
  EXPECT_TRUE(given.GetOXPAddress().IsUnset());
  EXPECT_EQ(given.GetChangeDelegate(), nullptr);
}

TEST(ItemDataSetters, EverySetterRaisesTheVersionAndTellsTheDelegate) {
  CountingDelegate delegate;
  ConferenceData given("c");
  ConferenceData held(given, delegate);
  // Setting the version isn't a data change: the delegate count below comes from the two SetName
  // calls alone, which also take the version from 7 to 9.
  held.SetVersion(7);
  held.SetName("x");
  held.SetName("x");  // setters do not compare
  EXPECT_EQ(held.GetVersion(), 9u);
  EXPECT_EQ(delegate.calls, 2);

  // Setters work without a delegate too, and the version still rises, here from 0 to 1.
  ParticipantData alone("p", "P", OXPAddress(1), 4, 0);
  alone.SetStatus(2);
  EXPECT_EQ(alone.GetVersion(), 1u);
}

// The text is split at the colons: the first part is the IP, the second the port, and a third is
// ignored. Without a port the result is 6001, even for an empty text. The port is kept in 16 bits,
// so 70000 becomes 70000 - 65536 = 4464.
TEST(ItemDataServer, AddressTextGivesIpAndPort) {
  struct Case {
    const char* address;
    const char* ip;
    uint16_t port;
  };
  const Case cases[] = {
      {"192.168.1.20:7000", "192.168.1.20", 7000},  {"192.168.1.20", "192.168.1.20", 6001},
      {"192.168.1.20:70000", "192.168.1.20", 4464}, {"", "", 6001},
      {"10.0.0.1:6002:x", "10.0.0.1", 6002},
  };
  for (const Case& c : cases) {
    ServerData data("s", "v", OXPAddress(1), c.address);
    EXPECT_EQ(data.GetIP(), c.ip) << c.address;
    EXPECT_EQ(data.GetUdpPort(), c.port) << c.address;
  }
}

// The members "po" and "ecs" are written only once they hold something to report, so readers of
// the JSON must accept a record without them.
TEST(ItemDataJson, ParticipantOptionalMembersAndTypes) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq not installed";
  ParticipantData plain("client_oxr.bp.1", "Beltpack \"1\"", OXPAddress::FromGroups(1, 2, 3, 4), 4, 2);
  plain.SetKeyValuePairs({{"b", "2"}, {"a", "1"}});
  const std::string json = ToJsonText([&](JSONValue& o, JSONAllocator& a) { plain.SerializeTo(o, a); });
  // The jq function keys_unsorted keeps the order of the document, which plain keys would sort, so
  // this check also fixes the order in which members are written.
  EXPECT_EQ(test_support::Jq("keys_unsorted", json),
            R"(["dver","name","dname","oxp","status","role","kvp","vox","events"])");
  // The address is text: the groups 1, 2, 3, 4 are joined as four hex digits each and the leading
  // zeros dropped, so 0001 0002 0003 0004 reads 1000200030004. The version is 1 because of the
  // single setter call above.
  EXPECT_EQ(test_support::Jq("[.dver,.name,.dname,.oxp,.status,.role,.vox,.events]", json),
            R"([1,"client_oxr.bp.1","Beltpack \"1\"","1000200030004",4,0,2,0])");
  // The pairs were given as b, a and come out sorted by key.
  EXPECT_EQ(test_support::Jq(".kvp|keys_unsorted", json), R"(["a","b"])");

  plain.SetPotentiallyOffline(true);
  plain.SetExternalConnectionStatus(-1);
  const std::string withOptions = ToJsonText([&](JSONValue& o, JSONAllocator& a) { plain.SerializeTo(o, a); });
  EXPECT_EQ(test_support::Jq("[.po,.ecs,(.status|type)]", withOptions), R"([true,-1,"number"])");
}

TEST(ItemDataJson, LinkConferenceAndServerRecords) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq not installed";
  ParticipantConfLinkData link(2, -1, false, false);
  EXPECT_EQ(
      test_support::Jq("[keys_unsorted, [.[]|type]]",
                       ToJsonText([&](JSONValue& o, JSONAllocator& a) { link.SerializeTo(o, a); })),
      R"([["dver","status","call","ifbDim","rmk","events"],["number","number","boolean","number","boolean","number"]])");
  // The type check above would accept any number, so the value is read separately to show that -1
  // keeps its sign.
  EXPECT_EQ(test_support::Jq(".ifbDim", ToJsonText([&](JSONValue& o, JSONAllocator& a) { link.SerializeTo(o, a); })),
            "-1");

  ConferenceConfLinkData conferenceLink(0x81);
  // The text is compared directly, which fixes the spacing as well: 0x81 is written in decimal as
  // 129.
  EXPECT_EQ(ToJsonText([&](JSONValue& o, JSONAllocator& a) { conferenceLink.SerializeTo(o, a); }),
            R"({"dver":0,"ifbDim":129})");
  ConferenceData conference("Chan 1");
  EXPECT_EQ(ToJsonText([&](JSONValue& o, JSONAllocator& a) { conference.SerializeTo(o, a); }),
            R"({"dver":0,"name":"Chan 1"})");

  ServerData server("host", "3.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "10.0.0.9:6005");
  // The group 0xa gives the first digit of the address, and the port cut from the address text is
  // a number. With no pairs set, "kvp" is an empty object and not left out.
  EXPECT_EQ(test_support::Jq("[keys_unsorted, .oxp, .udpPort, .kvp]",
                             ToJsonText([&](JSONValue& o, JSONAllocator& a) { server.SerializeTo(o, a); })),
            R"([["dver","name","appVersion","oxp","ip","udpPort","kvp"],"a000100070000",6005,{}])");
}

// The type table has gaps, so 5 falls back just as 100 does, which lies past its end. For
// statuses, 11 has a name and 12 doesn't. The external connection fallback puts the code into its
// text, so unlike the others it differs from code to code.
TEST(PresenceNames, TablesAndFallbacks) {
  EXPECT_STREQ(ParticipantTypeToString(11), "beltpack");
  EXPECT_STREQ(ParticipantTypeToString(5), "TYPE_UNKNOWN");
  EXPECT_STREQ(ParticipantTypeToString(100), "TYPE_UNKNOWN");
  EXPECT_STREQ(PresenceStatusToString(11), "On Air");
  EXPECT_STREQ(PresenceStatusToString(12), "STATUS_UNKNOWN");
  EXPECT_STREQ(AudioDetectionToString(2), "voice");
  EXPECT_STREQ(AudioDetectionToString(3), "unknown");
  EXPECT_EQ(ExternalConnectionStatusToString(12), "ECS_BUSY");
  EXPECT_EQ(ExternalConnectionStatusToString(13), "Unkown code 13");
  EXPECT_EQ(StringMapToString({{"b", "2"}, {"a", "1"}}), "{a:1, b:2}");
  EXPECT_EQ(StringMapToString({}), "{}");
}

}  // namespace
