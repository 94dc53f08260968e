/*
 * Checks how presence keys print, classify themselves, serialise, compare and refuse ids outside
 * their range. Two helpers turn a key into a plain string: one streams it, the other lets it write
 * itself into a new JSON object and reads the id back. Most tests run tables of ids taken from
 * both sides of a range boundary. The death tests raise the global trace mask and match the lines
 * a stopped child process prints.
 */
#include "presence/keys.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/trace_capture.h"

using namespace Presence;

namespace {

template <class T>
std::string Streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The prefix makes the JSON type part of the compared value, so an id written as the text 300 does
// not pass for the number 300. The callback has to add a member named id.
std::string JsonId(const std::function<void(JSONValue&, JSONAllocator&)>& write) {
  JSONDocument document;
  document.SetObject();
  write(document, document.GetAllocator());
  const JSONValue& id = document["id"];
  return id.IsString() ? std::string("text:") + id.GetString() : "number:" + std::to_string(id.GetUint64());
}

TEST(PresenceKeys, ToStringFlagsPadAndDecorate) {
  struct Case {
    unsigned flags;
    const char* text;
  };
  // The two flags work independently: one pads the hexadecimal id to eight digits, the other adds
  // the key's kind and the brackets.
  const Case cases[] = {
      {0, "1a"},
      {KEY_FORMAT_PAD, "0000001a"},
      {KEY_FORMAT_LOG, " part-key[ 1a ]"},
      {KEY_FORMAT_PAD | KEY_FORMAT_LOG, " part-key[ 0000001a ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParticipantKey(0x1A).ToString(c.flags), c.text) << c.flags;
  EXPECT_EQ(ServerKey(0xBCDEF012).ToString(KEY_FORMAT_LOG), " server-key[ bcdef012 ]");
  // The id is printed in hexadecimal without changing the stream's base.
  std::ostringstream out;
  // 26 is 0x1A, so a stream left in hexadecimal would end in 1a instead of 26.
  out << ParticipantKey(0x1A) << 26;
  EXPECT_EQ(out.str(), " part-key[ 1a ]26");
}

TEST(PresenceKeys, ConferencePrefixFollowsTheIdRange) {
  struct Case {
    uint32_t id;
    const char* text;
  };
  // The boundaries are 0, 1 to 0x8FFF, 0x9000 to 0xFFFF, and 0x10000 upwards. 252 is a stacked id
  // but still prints as conf-key.
  const Case cases[] = {
      {0, " null-key[ 0 ]"},           {1, " conf-key[ 1 ]"},
      {0x8FFF, " conf-key[ 8fff ]"},   {252, " conf-key[ fc ]"},
      {0x9000, " priv-key[ 9000 ]"},   {0xFFFF, " priv-key[ ffff ]"},
      {0x10000, " prog-key[ 10000 ]"}, {0xFFFFFFFF, " prog-key[ ffffffff ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Streamed(ConferenceKey(c.id)), c.text) << c.id;
}

TEST(PresenceKeys, ConferenceRangePredicates) {
  struct Case {
    uint32_t id;
    bool unassigned, isStatic, isProgram, stacked;
  };
  // The predicates overlap: 252 to 255 are static and stacked at once, while 0x9000 to 0xFFFF
  // match none of them and are still valid.
  const Case cases[] = {
      {0, true, false, false, false},       {1, false, true, false, false},       {251, false, true, false, false},
      {252, false, true, false, true},      {255, false, true, false, true},      {256, false, true, false, false},
      {0x8FFF, false, true, false, false},  {0x9000, false, false, false, false}, {0xFFFF, false, false, false, false},
      {0x10000, false, false, true, false},
  };
  for (const Case& c : cases) {
    ConferenceKey key(c.id);
    EXPECT_EQ(key.IsUnassigned(), c.unassigned) << c.id;
    EXPECT_EQ(key.IsValid(), !c.unassigned) << c.id;
    EXPECT_EQ(key.IsStatic(), c.isStatic) << c.id;
    EXPECT_EQ(key.IsProgram(), c.isProgram) << c.id;
    EXPECT_EQ(key.IsStacked(), c.stacked) << c.id;
  }
}

TEST(PresenceKeys, LinkKeysPrintBothEndsAndWriteTextIds) {
  ParticipantConfLinkKey participantLink(ParticipantKey(0x1A), ConferenceKey(5));
  EXPECT_EQ(Streamed(participantLink), " link[ part-key[ 1a ] - conf-key[ 5 ] ]");
  EXPECT_EQ(JsonId([&](JSONValue& o, JSONAllocator& a) { participantLink.SerializeTo(o, a); }), "text:1a-5");

  // Each end chooses its own prefix, so 0x10001 prints as prog-key even inside a link. The JSON
  // text keeps just the unpadded hexadecimal ids and the hyphen.
  ConferenceConfLinkKey conferenceLink(ConferenceKey(5), ConferenceKey(0x10001));
  EXPECT_EQ(Streamed(conferenceLink), " link[ conf-key[ 5 ] - prog-key[ 10001 ] ]");
  EXPECT_EQ(JsonId([&](JSONValue& o, JSONAllocator& a) { conferenceLink.SerializeTo(o, a); }), "text:5-10001");

  // Simple keys write a number, not text.
  EXPECT_EQ(JsonId([](JSONValue& o, JSONAllocator& a) { ServerKey(300).SerializeTo(o, a); }), "number:300");
  // The largest id must stay unsigned; 0xFFFFFFFF read as signed would be -1.
  EXPECT_EQ(JsonId([](JSONValue& o, JSONAllocator& a) { ParticipantKey(0xFFFFFFFF).SerializeTo(o, a); }),
            "number:4294967295");
}

TEST(PresenceKeys, LinkKeysAreValidOnlyWithBothIdsAndOrderByFirstThenSecond) {
  EXPECT_TRUE(ParticipantConfLinkKey(ParticipantKey(1), ConferenceKey(1)).IsValid());
  EXPECT_FALSE(ParticipantConfLinkKey(ParticipantKey(0), ConferenceKey(1)).IsValid());
  EXPECT_FALSE(ParticipantConfLinkKey(ParticipantKey(1), ConferenceKey(0)).IsValid());
  EXPECT_FALSE(ConferenceConfLinkKey(ConferenceKey(1), ConferenceKey(0)).IsValid());

  auto key = [](uint32_t a, uint32_t b) { return ConferenceConfLinkKey(ConferenceKey(a), ConferenceKey(b)); };
  // The first id decides: 3 is below 4 although 7 is above 1.
  EXPECT_LT(key(3, 7), key(4, 1));
  EXPECT_LT(key(3, 6), key(3, 7));
  // Equal keys must not be less than each other, or ordered containers would treat one key as two.
  EXPECT_FALSE(key(3, 7) < key(3, 7));
  // Ids compare unsigned.
  EXPECT_LT(key(1, 0x7FFFFFFF), key(1, 0x80000000));
  EXPECT_LT(ParticipantConfLinkKey(ParticipantKey(0x7FFFFFFF), ConferenceKey(9)),
            ParticipantConfLinkKey(ParticipantKey(0x80000000), ConferenceKey(1)));
}

TEST(PresenceKeys, RestrictedKeysAcceptTheirRange) {
  // 0 lies outside the program and static ranges, but both key types accept it as the unassigned
  // id.
  EXPECT_EQ(ProgramKey(0).GetId(), 0u);
  EXPECT_EQ(ProgramKey(0x10000).GetId(), 0x10000u);
  EXPECT_EQ(StaticConferenceKey(0x8FFF).GetId(), 0x8FFFu);
  EXPECT_EQ(StaticConferenceKey(ConferenceKey(0)).GetId(), 0u);
  EXPECT_EQ(ConferenceGroupKey(252).GetId(), 252u);
  EXPECT_EQ(ConferenceGroupKey(ConferenceKey(255)).GetId(), 255u);
  // The range tests callers use on outside ids before making such keys.
  EXPECT_TRUE(StaticConferenceKey::IsInRange(0x8FFF));
  EXPECT_FALSE(StaticConferenceKey::IsInRange(0x9000));
  EXPECT_FALSE(ProgramKey::IsInRange(5));
  EXPECT_TRUE(ProgramKey::IsInRange(0));
  EXPECT_FALSE(ConferenceGroupKey::IsInRange(256));
}

TEST(PresenceKeysDeathTest, RestrictedKeysOutsideTheirRangeStopTheProgram) {
  // The threadsafe style runs the test binary again for each death check, and the child repeats
  // this body up to its statement. The mask must therefore be set before the first check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_fcTraceMask = FC_TRACE_ERROR;
  EXPECT_DEATH(ConferenceGroupKey(251), "IsStacked\\(\\)");
  EXPECT_DEATH(ConferenceGroupKey(256), "IsStacked\\(\\)");
  // 0x9000 is no program: no warning line first.
  EXPECT_DEATH(StaticConferenceKey(0x9000), "^[^\n]*assertion_failed[^\n]*IsUnassigned\\(\\) \\|\\| IsStatic\\(\\)");
  // A program id first gets a line naming the mistaken conversion; the pattern wants the assertion
  // on the very next line.
  EXPECT_DEATH(StaticConferenceKey(ConferenceKey(0x10000)),
               "Converted ProgramKey as StaticConferenceKey[^\n]*\n[^\n]*IsUnassigned\\(\\) \\|\\| IsStatic\\(\\)");
  EXPECT_DEATH(ProgramKey(5), "Converted StaticConferenceKey as ProgramKey[^\n]*\n[^\n]*IsProgram\\(\\)");
  // The caret and the newline-free pattern tie the assertion to the first line of output, so a
  // warning ahead of it fails the match.
  EXPECT_DEATH(ProgramKey(0x9000), "^[^\n]*assertion_failed[^\n]*IsUnassigned\\(\\) \\|\\| IsProgram\\(\\)");
  // The mask is global and would otherwise stay raised for later tests in this process.
  g_fcTraceMask = 0;
}

}  // namespace
