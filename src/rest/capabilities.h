// What the station is and can do, as the host asks it: the capability files
// "/etc/capabilities/<kind>.json" of the firmware image (kinds "devices",
// "interfaces", "endpoints", "connections"), served whole or as the first
// element of the file's array whose "type" is the one asked for.
// Thread rules: no state; the files are read anew for every request on the
// web server thread.
#pragma once

#include <string>

namespace http {
class RequestContext;
class ResponseWriter;
}  // namespace http

namespace REST {
namespace api {

class ClientCapabilities {
 public:
  static constexpr const char* kDirectory = "/etc/capabilities/";

  virtual ~ClientCapabilities() = default;
  // Each answers the kind with the path parameter "type" (empty: the whole
  // file) and returns true.
  virtual bool Devices(http::RequestContext& context, http::ResponseWriter& writer);
  bool Interfaces(http::RequestContext& context, http::ResponseWriter& writer);
  // Without a type (A/capability) the entry of this station's model, except
  // on a voice router, which answers its whole file.
  bool Endpoints(http::RequestContext& context, http::ResponseWriter& writer);
  bool Connections(http::RequestContext& context, http::ResponseWriter& writer);

  // Answers the kind: 404 "Failed to load capabilities." without a readable
  // file, 500 "Failed to parse capabilities." for broken JSON, the document
  // or the matching element with 200, else 404 "Capabilitities not found for
  // type: <type>" (also when the file is no array).
  static bool SendCapabilities(const std::string& kind, const std::string& type, http::ResponseWriter& writer);
};

}  // namespace api
}  // namespace REST
