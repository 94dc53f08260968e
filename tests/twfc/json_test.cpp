/*
 * Checks the JSON helpers in three layers: lenient getters that report success through an optional
 * flag, strict readers that return a bool and log one line on failure, and the pool allocator for
 * the documents. The getter and reader tests are table driven: they parse a small text, call the
 * helper, then compare value, flag or log. The allocator tests first take raw pieces, then build,
 * print and reparse a document with 5000 list elements.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/trace_capture.h"
#include "twfc/jsonutils.h"

namespace {

// A parse error is recorded without stopping the test, and the text is printed so that the bad
// input can be found.
JSONDocument Parse(const char* text) {
  JSONDocument d;
  d.Parse(text);
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// The member big is 2 to the power 32, one more than a uint32_t can hold. s42 and s42x differ by
// one trailing letter, which separates a full number text from a partial one.
const char* kMembers =
    R"({"b":true,"f":false,"s":"text","n42":42,"neg":-1,"frac":3.5,"s42":"42","s42x":"42x","sneg":"-7",)"
    R"("big":4294967296,"empty":"","arr":[1],"obj":{}})";

TEST(JSONUtilsTest, GettersReportFoundOnlyForTheirOwnType) {
  JSONDocument d = Parse(kMembers);
  struct Case {
    const char* member;
    // In the sneg row the text -7 wraps to 4294967296 - 7 = 4294967289, while the JSON number -1
    // in neg is refused and gives 0.
    uint32_t uintValue;
    bool uintFound;
    int32_t intValue;
    bool intFound;
  } cases[] = {
      {"n42", 42, true, 42, true},    {"s42", 42, true, 42, true},
      {"s42x", 42, false, 42, false},                                         // leading digits count, but not found
      {"neg", 0, false, -1, true},    {"sneg", 4294967289u, true, -7, true},  // unsigned text wraps like strtoul
      {"frac", 0, false, 0, false},   {"big", 0, false, 0, false},
      {"empty", 0, false, 0, false},  {"b", 0, false, 0, false},
      {"arr", 0, false, 0, false},    {"absent", 0, false, 0, false},
  };
  for (const auto& c : cases) {
    // The flag starts as the opposite of the expected answer, so a getter that forgets to write it
    // fails the row. For s42x the value is 42 but the flag is false, so a caller has to look at
    // the flag and not at the value.
    bool found = !c.uintFound;
    EXPECT_EQ(JSONUtils::GetUInt(d, c.member, &found), c.uintValue) << c.member;
    EXPECT_EQ(found, c.uintFound) << c.member;
    found = !c.intFound;
    EXPECT_EQ(JSONUtils::GetInt(d, c.member, &found), c.intValue) << c.member;
    EXPECT_EQ(found, c.intFound) << c.member;
  }

  bool found = false;
  EXPECT_TRUE(JSONUtils::GetBool(d, "b", &found));
  EXPECT_TRUE(found);
  EXPECT_FALSE(JSONUtils::GetBool(d, "f", &found));
  EXPECT_TRUE(found);
  // n42 is a number, so the flag left true by the call before must be turned back to false.
  EXPECT_FALSE(JSONUtils::GetBool(d, "n42", &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(JSONUtils::GetString(d, "s", &found), "text");
  EXPECT_TRUE(found);
  EXPECT_EQ(JSONUtils::GetString(d, "n42", &found), "");
  EXPECT_FALSE(found);
  // The flag is optional.
  EXPECT_EQ(JSONUtils::GetInt(d, "n42"), 42);
  EXPECT_TRUE(JSONUtils::FindMember(d, "s") != d.MemberEnd());
  EXPECT_TRUE(JSONUtils::FindMember(d, "nope") == d.MemberEnd());
}

TEST(JSONUtilsTest, GettersOnAValueThatIsNoObjectFindNothing) {
  // The root is an array and the member a sits one level down. The getters must not search inside
  // the element, and must not run a member lookup on the array itself, which RapidJSON does not
  // permit.
  JSONDocument d = Parse(R"([{"a":1}])");
  bool found = true;
  EXPECT_EQ(JSONUtils::GetUInt(d, "a", &found), 0u);
  EXPECT_FALSE(found);
  found = true;
  EXPECT_EQ(JSONUtils::GetString(d, "a", &found), "");
  EXPECT_FALSE(found);
}

TEST(JSONUtilsTest, CompactAndPrettyText) {
  JSONDocument d = Parse(R"({ "name" : "TB-330", "list" : [ 1, 2 ], "x" : 0.5 })");
  EXPECT_EQ(JSONUtils::ToString(d), R"({"name":"TB-330","list":[1,2],"x":0.5})");
  EXPECT_EQ(JSONUtils::ToString(d, true),
            "{\n    \"name\": \"TB-330\",\n    \"list\": [\n        1,\n        2\n    ],\n    \"x\": 0.5\n}");

  // ToString must also take the library's own document type, not just JSONDocument.
  rapidjson::Document plain;
  plain.Parse(R"({"a" : 1})");
  EXPECT_EQ(JSONUtils::ToString(plain), R"({"a":1})");
  EXPECT_EQ(JSONUtils::ToString(plain, true), "{\n    \"a\": 1\n}");
}

struct ReaderCase {
  const char* name;
  const char* json;
  bool optional;
  bool result;
  const char* logLine;  // expected single log line, or "" for none
};

TEST(JSONSerializationTest, ReadUInt8Table) {
  // The optional flag excuses a missing member, not a wrong container: the array row sets it and
  // still fails. 256 is the first value past the range of uint8_t.
  const ReaderCase cases[] = {
      {"255", R"({"v":255})", false, true, ""},
      {"0", R"({"v":0})", false, true, ""},
      {"256", R"({"v":256})", false, false, "Ctx field v is outside of the valid uint32 range. Value: 256"},
      {"text", R"({"v":"7"})", false, false, "Ctx field v expected type Number"},
      {"negative", R"({"v":-1})", false, false, "Ctx field v expected type Number"},
      {"absent optional", R"({})", true, true, ""},
      {"absent", R"({})", false, false, "Ctx missing field v"},
      {"array", R"([255])", true, false, "Ctx missing field v"},
  };
  for (const auto& c : cases) {
    JSONDocument d = Parse(c.json);
    // No row reads the value 9, so it marks an output that was not written.
    uint8_t out = 9;
    TraceCapture capture;
    bool result = JSONSerialization::ReadUInt8("Ctx", d, "v", out, c.optional);
    EXPECT_EQ(result, c.result) << c.name;
    if (std::string(c.logLine).empty()) {
      EXPECT_EQ(capture.Count("\n"), 0) << c.name;
    } else {
      EXPECT_EQ(capture.Count("\n"), 1) << c.name;
      EXPECT_EQ(capture.Count(c.logLine), 1) << c.name << ": " << capture.Text();
    }
    // Success does not imply that a value was stored: the "absent optional" row returns true and
    // leaves 9 in place. IsObject comes first because HasMember may not be called on the array
    // row.
    if (result && d.IsObject() && d.HasMember("v")) {
      EXPECT_EQ(out, d["v"].GetUint()) << c.name;
    } else {
      EXPECT_EQ(out, 9) << c.name << ": output must stay untouched";
    }
  }
}

TEST(JSONSerializationTest, EachReaderChecksItsType) {
  JSONDocument d = Parse(R"({"i":-5,"big":3000000000,"s":"hi","b":true})");
  // The member big is above the int32_t maximum of 2147483647, so ReadInt refuses it with the same
  // message as it gives for a text value.
  struct Case {
    const char* field;
    const char* reader;
    bool result;
    const char* typeName;  // logged type name on a mismatch
  } cases[] = {
      {"i", "int", true, ""},
      {"big", "int", false, "Number"},
      {"s", "int", false, "Number"},
      {"s", "string", true, ""},
      {"i", "string", false, "String"},
      {"s", "cstring", true, ""},
      {"b", "cstring", false, "String"},
      {"b", "bool", true, ""},
      {"i", "bool", false, "Bool"},
  };
  for (const auto& c : cases) {
    TraceCapture capture;
    std::string reader = c.reader;
    bool result = false;
    int32_t i = 77;
    std::string s = "keep";
    const char* cs = nullptr;
    bool b = false;
    // The reader name picks one of the four calls. The other outputs keep their start values, so
    // the checks after a mismatch need not know which reader ran.
    if (reader == "int") result = JSONSerialization::ReadInt("Role", d, c.field, i);
    if (reader == "string") result = JSONSerialization::ReadString("Role", d, c.field, s);
    if (reader == "cstring") result = JSONSerialization::ReadCString("Role", d, c.field, cs);
    if (reader == "bool") result = JSONSerialization::ReadBool("Role", d, c.field, b);
    EXPECT_EQ(result, c.result) << c.field << " as " << c.reader;
    if (c.result) {
      EXPECT_EQ(capture.Count("\n"), 0);
    } else {
      std::string expected = std::string("Role field ") + c.field + " expected type " + c.typeName;
      EXPECT_EQ(capture.Count(expected), 1) << capture.Text();
      EXPECT_EQ(i, 77);
      EXPECT_EQ(s, "keep");
      EXPECT_EQ(cs, nullptr);
    }
  }
  int32_t i = 0;
  std::string s;
  const char* cs = nullptr;
  bool b = false;
  EXPECT_TRUE(JSONSerialization::ReadInt("Role", d, "i", i));
  EXPECT_EQ(i, -5);
  EXPECT_TRUE(JSONSerialization::ReadString("Role", d, "s", s));
  EXPECT_EQ(s, "hi");
  EXPECT_TRUE(JSONSerialization::ReadCString("Role", d, "s", cs));
  EXPECT_STREQ(cs, "hi");
  // Equal addresses show that no copy is made: cs is valid only while d lives and this member
  // stays unchanged.
  EXPECT_EQ(cs, d["s"].GetString()) << "the text stays inside the document";
  EXPECT_TRUE(JSONSerialization::ReadBool("Role", d, "b", b));
  EXPECT_TRUE(b);
}

TEST(TarnwickAllocatorTest, PiecesAreAlignedAndChunksGrowAsNeeded) {
  TarnwickMemoryPoolAllocator a(256);
  EXPECT_EQ(a.Malloc(0), nullptr);
  void* p1 = a.Malloc(3);
  void* p2 = a.Malloc(5);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p1) % alignof(void*), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p2) % alignof(void*), 0u);
  // Both small pieces fit in the first chunk, so the capacity is still that of one chunk, not the
  // sum of the requests.
  EXPECT_EQ(a.Capacity(), 256u);
  // A request larger than the chunk capacity gets a chunk of its own size.
  void* big = a.Malloc(1000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(a.Capacity(), 256u + 1000u);
  a.Clear();
  EXPECT_EQ(a.Capacity(), 0u);
}

TEST(TarnwickAllocatorTest, ReallocGrowsTheLastPieceInPlaceAndCopiesOthers) {
  TarnwickMemoryPoolAllocator a(1024);
  char* first = static_cast<char*>(a.Malloc(16));
  std::memcpy(first, "0123456789abcde", 16);
  EXPECT_EQ(a.Realloc(first, 16, 8), first) << "shrinking keeps the memory";
  EXPECT_EQ(a.Realloc(first, 16, 64), first) << "the last piece grows where it stands";
  // This piece now lies behind first, which can no longer grow in place, so the next Realloc has
  // to take new memory and copy the text.
  char* second = static_cast<char*>(a.Malloc(16));
  char* moved = static_cast<char*>(a.Realloc(first, 64, 128));
  EXPECT_NE(moved, first);
  EXPECT_NE(moved, second);
  EXPECT_STREQ(moved, "0123456789abcde");
  EXPECT_EQ(a.Realloc(nullptr, 0, 8) != nullptr, true);
}

TEST(TarnwickAllocatorTest, DocumentsBuildAndParseOnThePool) {
  JSONDocument d;
  d.SetObject();
  auto& alloc = d.GetAllocator();
  JSONValue list(rapidjson::kArrayType);
  for (int i = 0; i < 5000; ++i) list.PushBack(i, alloc);
  // AddMember moves the array into d and leaves list null, so list no longer holds the elements
  // after this line.
  d.AddMember("list", list, alloc);
  d.AddMember("name", JSONValue("beltpack", alloc), alloc);
  std::string text = JSONUtils::ToString(d);
  JSONDocument back;
  back.Parse(text.c_str());
  ASSERT_FALSE(back.HasParseError());
  EXPECT_EQ(back["list"].Size(), 5000u);
  EXPECT_EQ(back["list"][4999].GetInt(), 4999);
  EXPECT_EQ(JSONUtils::GetString(back, "name"), "beltpack");
}

}  // namespace
