/*
 * Counts session messages and their bytes by command and direction, and writes the totals as JSON.
 * The constructor names the records from the command table; Count and ToJson then work on that one
 * array, with RecordOf turning a command number into a slot. The counters are relaxed atomics, so
 * counting takes no lock and orders nothing else in memory.
 */
#include "message/sxmsgstatistics.h"

#include <ostream>

#include "twfc/jsonutils.h"

namespace {

void AddDirection(JSONValue& object, const char* name, int32_t count, uint64_t bytes,
                  TarnwickMemoryPoolAllocator& allocator) {
  JSONValue direction(rapidjson::kObjectType);
  direction.AddMember("cnt", JSONValue(count), allocator);
  direction.AddMember("size", JSONValue(bytes), allocator);
  // StringRef stores the pointer without copying, so name must outlive the document; the callers
  // pass literals.
  object.AddMember(rapidjson::StringRef(name), direction, allocator);
}

}  // namespace

sxMsgStatistics::sxMsgStatistics() {
  m_records[0].name = "CMD_Others";
  m_records[0].command = CMD_Others;
  for (const SxCommandInfo& row : sx_command_table::kRows) {
    // Rows with statistics 0 share slot 0; without the skip they would overwrite the CMD_Others
    // name.
    if (row.statistics == 0) continue;
    m_records[row.statistics].name = row.name;
    m_records[row.statistics].command = row.number;
  }
}

sxMsgStatistics& sxMsgStatistics::Instance() {
  static sxMsgStatistics statistics;
  return statistics;
}

const sxMsgStatRecord& sxMsgStatistics::RecordOf(uint32_t command) const {
  const SxCommandInfo* row = SxCommandInfoOf(command);
  // A command missing from the table and a row with statistics 0 both end in slot 0.
  return m_records[row != nullptr ? row->statistics : 0];
}

void sxMsgStatistics::Count(uint32_t command, uint32_t size, Direction direction) {
  auto& record = const_cast<sxMsgStatRecord&>(RecordOf(command));
  if (direction == Outgoing) {
    record.outCount.fetch_add(1, std::memory_order_relaxed);
    record.outBytes.fetch_add(size, std::memory_order_relaxed);
  } else {
    record.inCount.fetch_add(1, std::memory_order_relaxed);
    record.inBytes.fetch_add(size, std::memory_order_relaxed);
  }
}

void sxMsgStatistics::ToJson(std::ostream& out) const {
  JSONDocument document(rapidjson::kObjectType);
  TarnwickMemoryPoolAllocator& allocator = document.GetAllocator();
  for (const sxMsgStatRecord& record : m_records) {
    const int32_t inCount = record.inCount.load(std::memory_order_relaxed);
    const int32_t outCount = record.outCount.load(std::memory_order_relaxed);
    // Two outgoing messages of 40 and 60 bytes and none incoming give an "Out" object with cnt 2
    // and size 100, and no "In".
    if (inCount == 0 && outCount == 0) continue;
    JSONValue object(rapidjson::kObjectType);
    if (inCount != 0) AddDirection(object, "In", inCount, record.inBytes.load(std::memory_order_relaxed), allocator);
    if (outCount != 0)
      AddDirection(object, "Out", outCount, record.outBytes.load(std::memory_order_relaxed), allocator);
    document.AddMember(JSONValue(record.name, allocator), object, allocator);
  }
  out << JSONUtils::ToString(document, true);
}
