// Traffic statistics of the session messages: one fixed table of named
// commands with message and byte counters per direction, fed by every
// message the station packs for sending and dumped as JSON for the debug
// pipe. Commands without a record of their own count under "CMD_Others".
// Thread rules: Count from any thread (the counters are atomic, so no count
// is lost); ToJson from any thread, without a consistent snapshot: a count
// and its byte sum may be one message apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "base/sxcommandtable.h"

struct sxMsgStatRecord {
  const char* name;
  uint32_t command;
  std::atomic<int32_t> inCount{0};
  std::atomic<uint64_t> inBytes{0};
  std::atomic<int32_t> outCount{0};
  std::atomic<uint64_t> outBytes{0};
};

class sxMsgStatistics {
 public:
  enum Direction { Incoming, Outgoing };
  // One record per statistics record of the command table.
  static constexpr size_t kRecordCount = kSxStatisticsRecordCount;

  // A table with every counter at 0. The station uses Instance(); a table of
  // its own is for tests.
  sxMsgStatistics();
  sxMsgStatistics(const sxMsgStatistics&) = delete;
  sxMsgStatistics& operator=(const sxMsgStatistics&) = delete;

  // The process-wide table; it counts from program start and is never reset.
  static sxMsgStatistics& Instance();

  void Count(uint32_t command, uint32_t size, Direction direction);
  // Pretty JSON (indent of four spaces): one member per record with traffic,
  // under the record's name, holding "In" and/or "Out" objects with "cnt"
  // and "size". No traffic at all gives an empty object.
  void ToJson(std::ostream& out) const;

  // The record of a command ("CMD_Others" for one without its own).
  const sxMsgStatRecord& RecordOf(uint32_t command) const;
  const sxMsgStatRecord& GetRecord(size_t index) const { return m_records[index]; }

 private:
  sxMsgStatRecord m_records[kRecordCount];
};
