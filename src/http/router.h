// The static route tree and its walk. Every delivery of every request walks
// the tree by path segment and method; handlers that return false act as
// middleware and let the walk go on, the first handler that returns true ends
// it.
// Thread rules: the tree is built of constant records before the server runs
// and never changes, so the web server thread walks it without locks.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_types.h"

namespace http {

class RequestContext;
class ResponseWriter;

typedef bool (*RouteHandlerFunction)(void* data, RequestContext& context, ResponseWriter& writer);

// Method bits (1 << method) and the two delivery flags of a route node.
enum : uint32_t {
  ROUTE_GET = 1u << GET,
  ROUTE_POST = 1u << POST,
  ROUTE_HEAD = 1u << HEAD,
  ROUTE_PUT = 1u << PUT,
  ROUTE_DELETE = 1u << DELETE,
  ROUTE_OPTIONS = 1u << OPTIONS,
  ROUTE_ALL_METHODS = 0x3f,
  // The handler also runs on deliveries that do not carry the whole body:
  // every block of a body delivered in blocks, and the abort dispatch.
  ROUTE_EARLY = 0x40000000u,
  // The handler does not run on deliveries after the first.
  ROUTE_FIRST_DELIVERY_ONLY = 0x80000000u,
  // What structure-only nodes and middleware carry.
  ROUTE_ANY = ROUTE_ALL_METHODS | ROUTE_EARLY | ROUTE_FIRST_DELIVERY_ONLY,
};

// One node of the tree. Segment kinds: literal text (exact bytes); ':' and a
// name (any segment, also empty; records name = segment); ":#" and a name
// (digits only, an empty segment passes); "*" (the whole rest of the path,
// recorded as "*"; has no children).
struct RouteNode {
  const char* m_segment;
  uint32_t m_flags;
  RouteHandlerFunction m_handler;  // null for a node that only structures the tree
  void* m_data;                    // handed to the handler unchanged
  const RouteNode* m_next;
  const RouteNode* m_child;
};

class Router {
 public:
  // Stores the context's URI as its request path and walks the tree from root
  // with the URI less one leading '/'. True when a handler answered; false
  // for a null root.
  static bool Dispatch(const RouteNode* root, RequestContext& context, ResponseWriter& writer);

  // Walks the sibling list that starts at node against path at the given
  // depth. True when a handler answered (the variables of its path stay on
  // the context); otherwise the context's path variables are as they were.
  static bool Match(const RouteNode* node, RequestContext& context, ResponseWriter& writer, const std::string& path,
                    int level);
};

}  // namespace http
