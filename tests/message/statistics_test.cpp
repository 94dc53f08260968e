// Traffic statistics: which record a command counts under, the 64-bit byte
// sums, concurrent counting and the JSON dump.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sstream>
#include <thread>
#include <vector>

#include "message/sxmsgstatistics.h"

namespace {

// Goes through a string stream because ToJson writes to an ostream; the tests then compare the
// text itself or parse it.
std::string Json(const sxMsgStatistics& statistics) {
  std::ostringstream out;
  statistics.ToJson(out);
  return out.str();
}

// The last three commands have no record of their own, and 9501 shows that being next to a listed
// command such as 9500 does not help: the lookup needs an exact match.
TEST(SxStatistics, CommandsCountUnderTheirOwnRecordOrUnderOthers) {
  struct Case {
    uint32_t command;
    const char* record;
  } cases[] = {
      {9003, "CMD_GET_CONFS_LIST"},
      {9624, "CMD_GET_PARTICIPANTS_LIST"},
      {9500, "CMD_UPDATE_CONF_STATUS"},
      {10022, "CMD_TC_SET_CLIENT_DISPLAY_NAME"},
      {19000, "CMD_LOG_EVENT"},
      {12000, "CMD_Others"},
      {0, "CMD_Others"},
      {9501, "CMD_Others"},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that exactly one member in the dump proves the command was
    // counted under that record and nowhere else.
    sxMsgStatistics statistics;
    statistics.Count(c.command, 4, sxMsgStatistics::Outgoing);
    EXPECT_STREQ(statistics.RecordOf(c.command).name, c.record) << c.command;
    EXPECT_EQ(statistics.RecordOf(c.command).outCount, 1) << c.command;
    rapidjson::Document json;
    json.Parse(Json(statistics).c_str());
    ASSERT_TRUE(json.IsObject());
    EXPECT_EQ(json.MemberCount(), 1u) << c.command;
    EXPECT_TRUE(json.HasMember(c.record)) << c.command;
  }
}

TEST(SxStatistics, TenSentStatusUpdatesDumpAsOneOutObject) {
  sxMsgStatistics statistics;
  uint64_t sum = 0;
  // The sizes run from 5 to 14, ten calls with a sum of 95 bytes. They differ so that a record
  // which kept only the last size, or multiplied one size by the count, would fail.
  for (uint32_t size = 5; size < 15; ++size) {
    statistics.Count(9500, size, sxMsgStatistics::Outgoing);
    sum += size;
  }
  rapidjson::Document json;
  json.Parse(Json(statistics).c_str());
  ASSERT_TRUE(json.IsObject());
  ASSERT_EQ(json.MemberCount(), 1u);
  const rapidjson::Value& record = json["CMD_UPDATE_CONF_STATUS"];
  // A direction that counted nothing is left out of the record's object, so readers of the dump
  // must check for the member before they use it.
  EXPECT_FALSE(record.HasMember("In"));
  EXPECT_EQ(record["Out"]["cnt"].GetInt(), 10);
  EXPECT_EQ(record["Out"]["size"].GetUint64(), sum);
}

TEST(SxStatistics, DumpIsPrettyInTableOrderAndLeavesIdleRecordsOut) {
  sxMsgStatistics statistics;
  EXPECT_EQ(Json(statistics), "{}");
  // The calls are made in another order than the dump's: 42 is counted last but comes out first
  // under CMD_Others, and 9002 is counted first but comes out last as CMD_CONF_LIST.
  statistics.Count(9002, 3, sxMsgStatistics::Outgoing);
  statistics.Count(19000, 7, sxMsgStatistics::Incoming);
  statistics.Count(19000, 2, sxMsgStatistics::Outgoing);
  statistics.Count(42, 1, sxMsgStatistics::Incoming);
  EXPECT_EQ(Json(statistics),
            "{\n"
            "    \"CMD_Others\": {\n"
            "        \"In\": {\n"
            "            \"cnt\": 1,\n"
            "            \"size\": 1\n"
            "        }\n"
            "    },\n"
            "    \"CMD_LOG_EVENT\": {\n"
            "        \"In\": {\n"
            "            \"cnt\": 1,\n"
            "            \"size\": 7\n"
            "        },\n"
            "        \"Out\": {\n"
            "            \"cnt\": 1,\n"
            "            \"size\": 2\n"
            "        }\n"
            "    },\n"
            "    \"CMD_CONF_LIST\": {\n"
            "        \"Out\": {\n"
            "            \"cnt\": 1,\n"
            "            \"size\": 3\n"
            "        }\n"
            "    }\n"
            "}");
}

TEST(SxStatistics, ByteSumsGoBeyondFourGibibytes) {
  sxMsgStatistics statistics;
  // Three times 4294967295 is 12884901885; a 32-bit sum would wrap to 4294967293.
  for (int i = 0; i < 3; ++i) statistics.Count(9002, 0xFFFFFFFFu, sxMsgStatistics::Outgoing);
  EXPECT_EQ(statistics.RecordOf(9002).outBytes, 3ull * 0xFFFFFFFFull);
  rapidjson::Document json;
  json.Parse(Json(statistics).c_str());
  EXPECT_EQ(json["CMD_CONF_LIST"]["Out"]["size"].GetUint64(), 3ull * 0xFFFFFFFFull);
}

TEST(SxStatistics, ConcurrentSendersLoseNoCount) {
  sxMsgStatistics statistics;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Threads 0 and 2
    // count 9500 while 1 and 3 count 12000, so two threads compete for each record.
    threads.emplace_back([&statistics, t] {
      for (int i = 0; i < kPerThread; ++i) {
        statistics.Count(t % 2 == 0 ? 9500 : 12000, 3, sxMsgStatistics::Outgoing);
      }
    });
  }
  // The dump thread reads meanwhile.
  for (int i = 0; i < 50; ++i) Json(statistics);
  // The totals are final only after the joins, so they must come before the checks.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(statistics.RecordOf(9500).outCount, 2 * kPerThread);
  // Command 12000 has no record of its own, so its 40000 counts and 120000 bytes are found in the
  // shared record that RecordOf(0) returns.
  EXPECT_EQ(statistics.RecordOf(0).outCount, 2 * kPerThread);
  EXPECT_EQ(statistics.RecordOf(0).outBytes, 3ull * 2 * kPerThread);
}

}  // namespace
