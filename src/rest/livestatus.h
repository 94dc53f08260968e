// GET A/liveStatus: who the station is, how the presence model knows it, the
// live state of its keysets and how long the board has run, in one array of
// one object: {"id", "label", ["res",] "state", "keysets", ["uptime"]}.
// The application answers the questions through LiveStatusSource.
// Thread rules: runs on the web server thread; the source guards its own data
// (presence model, keyset list) and is called from that thread.
#pragma once

#include <cstdint>
#include <string>

#include "http/json_types.h"

namespace http {
class RequestContext;
class ResponseWriter;
}  // namespace http

// What the live status needs of the station application.
class LiveStatusSource {
 public:
  struct Participant {
    uint32_t key = 0;
    std::string name;
    std::string status;  // the presence status text
  };
  virtual ~LiveStatusSource() = default;
  // The participant of the main voice client in the presence model; false
  // before the station is known to a host.
  virtual bool GetMainParticipant(Participant& participant) = 0;
  virtual uint32_t GetUserId() = 0;
  virtual std::string GetStationName() = 0;
  // Adds "keysets" to the object.
  virtual void AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) = 0;
};

class LiveStatusRoutes {
 public:
  static constexpr const char* kUptimeFile = "/proc/uptime";

  explicit LiveStatusRoutes(LiveStatusSource& source) : m_source(source) {}

  // GET only (false for other methods, which the route table never sends).
  bool Get(http::RequestContext& context, http::ResponseWriter& writer);

 private:
  LiveStatusSource& m_source;
};
