#include "message/sxmsgstatistics.h"

#include <ostream>

#include "message/sxcommands.h"
#include "twfc/jsonutils.h"

namespace {

struct NamedCommand {
  const char* name;
  uint32_t command;
};

// Record order is the order of the dump.
const NamedCommand kRecords[sxMsgStatistics::kRecordCount] = {
    {"CMD_Others", CMD_Others},
    {"CMD_LOG_EVENT", CMD_LOG_EVENT},
    {"CMD_AUTHENTICATED", CMD_AUTHENTICATED},
    {"CMD_ROUTER_AUTHENTICATED", CMD_ROUTER_AUTHENTICATED},
    {"CMD_USE_ENCRYPTION_KEY", CMD_USE_ENCRYPTION_KEY},
    {"CMD_USE_ENCRYPTION_KEY_OK", CMD_USE_ENCRYPTION_KEY_OK},
    {"CMD_USE_ENCRYPTION_KEY_FAILED", CMD_USE_ENCRYPTION_KEY_FAILED},
    {"CMD_SERVER_LIST", CMD_SERVER_LIST},
    {"CMD_ADD_UPDATE_SERVER", CMD_ADD_UPDATE_SERVER},
    {"CMD_DELETE_SERVER", CMD_DELETE_SERVER},
    {"CMD_UPDATE_SERVER_UP", CMD_UPDATE_SERVER_UP},
    {"CMD_GET_CONFS", CMD_GET_CONFS},
    {"CMD_GET_CONFS_LIST", CMD_GET_CONFS_LIST},
    {"CMD_CONF_LIST", CMD_CONF_LIST},
    {"CMD_CONF_PARTICIPANT_LIST", CMD_CONF_PARTICIPANT_LIST},
    {"CMD_UPDATE_CONF_PARTICIPANT", CMD_UPDATE_CONF_PARTICIPANT},
    {"CMD_GET_PARTICIPANTS_LIST", CMD_GET_PARTICIPANTS_LIST},
    {"CMD_GET_CONF_LINKS", CMD_GET_CONF_LINKS},
    {"CMD_CONF_LINKS_LIST", CMD_CONF_LINKS_LIST},
    {"CMD_CONF_LINKS_IFB", CMD_CONF_LINKS_IFB},
    {"CMD_UPDATE_CONF_STATUS", CMD_UPDATE_CONF_STATUS},
    {"CMD_UPDATE_CONF_STATUS_OK", CMD_UPDATE_CONF_STATUS_OK},
    {"CMD_UPDATE_CONF_STATUS_FAILED", CMD_UPDATE_CONF_STATUS_FAILED},
    {"CMD_UPDATE_CONF_CALL", CMD_UPDATE_CONF_CALL},
    {"CMD_CONF_CALL_FROM_PARTICIPANT", CMD_CONF_CALL_FROM_PARTICIPANT},
    {"CMD_UPDATE_CONF_CALL_OK", CMD_UPDATE_CONF_CALL_OK},
    {"CMD_UPDATE_CONF_CALL_FAILED", CMD_UPDATE_CONF_CALL_FAILED},
    {"CMD_FC_UPDATE_CLIENT_STATUS", CMD_FC_UPDATE_CLIENT_STATUS},
    {"CMD_TC_UPDATE_CLIENT_STATUS", CMD_TC_UPDATE_CLIENT_STATUS},
    {"CMD_UPDATE_CONF_VOLUME", CMD_UPDATE_CONF_VOLUME},
    {"CMD_UPDATE_CONF_VOLUME_OK", CMD_UPDATE_CONF_VOLUME_OK},
    {"CMD_UPDATE_CONF_VOLUME_FAILED", CMD_UPDATE_CONF_VOLUME_FAILED},
    {"CMD_FC_UPDATE_CLIENT_MASTER", CMD_FC_UPDATE_CLIENT_MASTER},
    {"CMD_FC_SET_CLIENT_DISPLAY_NAME", CMD_FC_SET_CLIENT_DISPLAY_NAME},
    {"CMD_TC_SET_CLIENT_DISPLAY_NAME", CMD_TC_SET_CLIENT_DISPLAY_NAME},
};

void AddDirection(JSONValue& object, const char* name, int32_t count, uint64_t bytes,
                  TarnwickMemoryPoolAllocator& allocator) {
  JSONValue direction(rapidjson::kObjectType);
  direction.AddMember("cnt", JSONValue(count), allocator);
  direction.AddMember("size", JSONValue(bytes), allocator);
  object.AddMember(rapidjson::StringRef(name), direction, allocator);
}

}  // namespace

sxMsgStatistics::sxMsgStatistics() {
  for (size_t i = 0; i < kRecordCount; ++i) {
    m_records[i].name = kRecords[i].name;
    m_records[i].command = kRecords[i].command;
  }
}

sxMsgStatistics& sxMsgStatistics::Instance() {
  static sxMsgStatistics statistics;
  return statistics;
}

const sxMsgStatRecord& sxMsgStatistics::RecordOf(uint32_t command) const {
  for (size_t i = 1; i < kRecordCount; ++i) {
    if (m_records[i].command == command) return m_records[i];
  }
  return m_records[0];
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
    if (inCount == 0 && outCount == 0) continue;
    JSONValue object(rapidjson::kObjectType);
    if (inCount != 0) AddDirection(object, "In", inCount, record.inBytes.load(std::memory_order_relaxed), allocator);
    if (outCount != 0)
      AddDirection(object, "Out", outCount, record.outBytes.load(std::memory_order_relaxed), allocator);
    document.AddMember(JSONValue(record.name, allocator), object, allocator);
  }
  out << JSONUtils::ToString(document, true);
}
