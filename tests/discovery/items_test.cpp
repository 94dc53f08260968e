// TXT records and the items built from them and written into them.
#include "discovery/items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/browser.h"
#include "discovery/registration.h"
#include "discovery/txtrecord.h"
#include "support/trace_capture.h"

namespace {

using discovery::PairingInfoItem;
using discovery::ServerItem;
using discovery::TxtRecordWriter;

// A record of length-prefixed strings.
std::vector<uint8_t> Record(const std::vector<std::string>& strings) {
  std::vector<uint8_t> bytes;
  for (const auto& s : strings) {
    // The cast keeps only the low 8 bits, so each string must be at most 255 bytes. A 300-byte
    // string would get the length 44 (300 - 256) ahead of all 300 bytes.
    bytes.push_back(static_cast<uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  return bytes;
}

// Turns a record back into readable strings through the code under test. An entry with an empty
// key shows its value alone, without a leading "=".
std::vector<std::string> Strings(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const auto& e : discovery::ReadTxt(bytes.data(), bytes.size())) {
    out.push_back(e.key.empty() ? e.value : e.key + "=" + e.value);
  }
  return out;
}

TEST(TxtRecordWriterTest, WritesLengthPrefixedStringsReusingTheEmptyFirstOne) {
  TxtRecordWriter writer;
  // A new writer already holds one empty string, the single zero length byte. The first string
  // added takes its place, otherwise the comparison with Record() below would find an extra
  // leading 0.
  EXPECT_EQ(writer.Bytes(), std::vector<uint8_t>{0});
  writer.AddString("version", "zel-3.2.0.1");
  // Numbers are written as hex digits without prefix or padding, so 14 becomes "e".
  writer.AddHex("endpointType", 14);
  // The low 32 bits of this id are all zero, so a writer that cut it to 32 bits would lose the 1f.
  writer.AddHex64("id", 0x1f00000000ull);
  writer.AddLabel("local");
  EXPECT_EQ(writer.Bytes(), Record({"version=zel-3.2.0.1", "endpointType=e", "id=1f00000000", "local"}));
  EXPECT_FALSE(writer.Overflowed());
}

TEST(TxtRecordWriterTest, AStringStopsAt255BytesAndRemembersTheOverflow) {
  TxtRecordWriter exact;
  exact.AddString("k", std::string(253, 'v'));  // 1 + 1 + 253 = 255
  EXPECT_FALSE(exact.Overflowed());
  EXPECT_EQ(exact.Bytes()[0], 255);
  // The string is full: one more character sets the flag but leaves the record at 256 bytes, the
  // length byte plus 255.
  exact.AppendChar('x');
  EXPECT_TRUE(exact.Overflowed());
  EXPECT_EQ(exact.Bytes().size(), 256u);

  TxtRecordWriter over;
  // 200 + 1 + 100 = 301 bytes, 46 more than fit.
  over.AddString(std::string(200, 'k'), std::string(100, 'v'));
  over.AddString("next", "ok");
  // Checked after a string that did fit, because the overflow must stay remembered once it has
  // happened.
  EXPECT_TRUE(over.Overflowed());
  // The cut string keeps its 255 bytes and the next string still follows it.
  EXPECT_EQ(over.Bytes()[0], 255);
  EXPECT_EQ(Strings(over.Bytes()).back(), "next=ok");
}

TEST(TxtRecordReaderTest, ServerItemsFromRecords) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint64_t id;
    std::string version;
  };
  // Both strings are well formed, and only the trailing length byte breaks the record. The case
  // expects no id and no version, so a malformed end discards the valid strings before it too.
  std::vector<uint8_t> pastEnd = Record({"id=1f", "version=zel-3.2.0.1"});
  pastEnd.back() = 'x';
  pastEnd.push_back(9);  // a length byte pointing past the end
  // Keys match by exact case ("ID" is ignored), and a missing key leaves kNoId or an empty
  // version. The empty record may pass a null data pointer with size 0.
  const std::vector<Case> cases = {
      {"both keys", Record({"id=1f", "version=zel-3.2.0.1"}), 31, "zel-3.2.0.1"},
      {"id without =", Record({"id", "version=v"}), ServerItem::kNoId, "v"},
      {"later duplicate wins", Record({"id=1", "id=ff", "version=a", "version=b"}), 255, "b"},
      {"value holds =", Record({"version=a=b"}), ServerItem::kNoId, "a=b"},
      {"other keys ignored", Record({"txtvers=1", "=1f", "ID=2"}), ServerItem::kNoId, ""},
      {"64-bit id", Record({"id=FFFFFFFFFFFFFFFE"}), 0xfffffffffffffffeull, ""},
      {"empty record", {}, ServerItem::kNoId, ""},
      {"last length past the end", pastEnd, ServerItem::kNoId, ""},
      {"single zero length byte", {0}, ServerItem::kNoId, ""},
  };
  for (const Case& c : cases) {
    ServerItem item("NAME", c.record.data(), c.record.size());
    EXPECT_EQ(item.name, "NAME") << c.what;
    EXPECT_EQ(item.id, c.id) << c.what;
    EXPECT_EQ(item.version, c.version) << c.what;
  }
}

TEST(ItemTest, PairingRecordIsThreeStringsAndReadsBack) {
  PairingInfoItem item;
  item.name = "zel-1000";
  item.endpointType = 14;
  item.softwareVersion = "zel-3.2.0.1";
  item.powerlineAdapter = true;
  TxtRecordWriter writer;
  item.Serialize(writer);
  EXPECT_EQ(writer.Bytes(), Record({"endpointType=e", "softwareVersion=zel-3.2.0.1", "powerlineAdapter=yes"}));

  // The name is not part of the record, so it is passed separately. It has to match, since Differs
  // compares it as well.
  PairingInfoItem back("zel-1000", writer.Bytes().data(), writer.Bytes().size());
  EXPECT_FALSE(back.Differs(item));
  back.powerlineAdapter = false;
  EXPECT_TRUE(back.Differs(item));
}

TEST(ItemTest, DiffersComparesEveryFieldAndInequalityOnlyTheName) {
  ServerItem a;
  a.name = "A";
  a.id = 31;
  a.version = "zel-3.2.0.1";
  ServerItem b = a;
  EXPECT_FALSE(a.Differs(b));
  EXPECT_FALSE(a != b);
  b.name = "B";
  EXPECT_TRUE(a.Differs(b));
  EXPECT_TRUE(a != b);
  b = a;
  b.version = "zel-3.1.0.0";
  EXPECT_TRUE(a.Differs(b));
  EXPECT_FALSE(a != b);
  // Same name but another item type: this alone must count as a difference.
  PairingInfoItem other;
  other.name = "A";
  EXPECT_TRUE(a.Differs(other));
}

// A serialised ServerItem reads back the same (written lower-case hex).
TEST(ItemTest, ServerItemRoundTrip) {
  ServerItem a;
  a.name = "A";
  a.id = 0xabcdef0123ull;
  a.version = "zel-3.2.0.1";
  TxtRecordWriter writer;
  a.Serialize(writer);
  EXPECT_EQ(Strings(writer.Bytes())[0], "id=abcdef0123");
  ServerItem b("A", writer.Bytes().data(), writer.Bytes().size());
  EXPECT_FALSE(a.Differs(b));
}

TEST(RegistrationTest, ARecordOverOneStringRegistersNothing) {
  test_support::TraceCapture traces;
  discovery::Registration<PairingInfoItem> registration("_tw-kv_device._tcp");
  PairingInfoItem item;
  item.name = "zel-1000";
  // With "softwareVersion=" in front the string needs 316 bytes, so the writer overflows.
  item.softwareVersion = std::string(300, '9');
  // No daemon is needed: the record is refused before the library is asked.
  EXPECT_FALSE(registration.Register(item, 80, "eth0"));
  EXPECT_FALSE(registration.IsRegistered());
  EXPECT_TRUE(traces.Contains("discovery: Serializing data overflowed buffer"));
}

// The browser's bookkeeping, fed as the response thread would feed it.
class RecordingDelegate : public discovery::BrowserDelegate<ServerItem> {
 public:
  // All three callbacks append to one log, so the test can check the order of events across kinds.
  void OnItemAdded(std::shared_ptr<ServerItem> item) override { log.push_back("added " + Describe(*item)); }
  void OnItemUpdated(std::shared_ptr<ServerItem> item) override { log.push_back("updated " + Describe(*item)); }
  void OnItemRemoved(std::shared_ptr<ServerItem> item) override { log.push_back("removed " + Describe(*item)); }
  static std::string Describe(const ServerItem& item) {
    // The id is printed in decimal, or as "-" when there is none: "id=1f" with version 1 gives
    // "A/31/1".
    return item.name + "/" + (item.HasValidId() ? std::to_string(item.id) : std::string("-")) + "/" + item.version;
  }
  std::vector<std::string> log;
};

TEST(BrowserItemsTest, MatchesByIdWhenBothHaveOneElseByName) {
  // Declared before the browser so that it is destroyed after it, as the browser is given its
  // address.
  RecordingDelegate delegate;
  discovery::Browser<ServerItem> browser("_tw-kv-oxr._udp", &delegate);
  // The record's bytes live only for the duration of the call.
  auto found = [&](const std::string& name, const std::vector<std::string>& strings) {
    const std::vector<uint8_t> r = Record(strings);
    browser.OnServiceFound(name, r.data(), r.size());
  };
  found("A", {"id=1f", "version=1"});
  found("A", {"id=1f", "version=1"});  // unchanged: still an update
  found("B", {"id=1f", "version=2"});  // same id, new name
  found("C", {"version=3"});           // no id: by name
  // The update replaces the whole item instead of merging it: this record has no version, so the
  // old "3" is gone and the log shows "C/2/".
  found("C", {"id=2"});                // stored C has no id: by name
  found("D", {"id=3"});
  found("C", {"id=4"});        // both valid, ids differ: a new item of the same name
  browser.OnServiceLost("X");  // never seen (lost before it resolved): nothing
  browser.OnServiceLost("C");  // the first C only
  const std::vector<std::string> expected = {
      "added A/31/1", "updated A/31/1", "updated B/31/2", "added C/-/3",
      "updated C/2/", "added D/3/",     "added C/4/",     "removed C/2/",
  };
  EXPECT_EQ(delegate.log, expected);
  std::vector<std::string> left;
  for (const auto& item : browser.GetItems()) left.push_back(RecordingDelegate::Describe(*item));
  // Updates keep an item's place in the list: B stands where A was first added, and the second C
  // comes last.
  EXPECT_EQ(left, (std::vector<std::string>{"B/31/2", "D/3/", "C/4/"}));
}

}  // namespace
