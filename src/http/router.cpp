/*
 * Finds the handler for a request by walking lists of sibling route nodes depth first, one path
 * segment per level. Dispatch removes the leading slash and starts Match, which calls itself on a
 * node's children with the rest of the path. The context holds the state of the walk: a capturing
 * node pushes its variable before its children or handler run, and pops it when they decline.
 * Siblings are tried in list order, so an earlier node takes precedence over a later one.
 */
#include "http/router.h"

#include <cstring>

#include "http/request_context.h"
#include "twfc/fctrace.h"

namespace http {

namespace {

enum SegmentKind { LITERAL, VARIABLE, NUMERIC_VARIABLE, REST };

SegmentKind KindOf(const char* segment) {
  if (segment[0] == '*' && segment[1] == '\0') return REST;
  // ":id" is VARIABLE and ":#id" is NUMERIC_VARIABLE. Only a lone "*" is REST, so "*x" is compared
  // as literal text.
  if (segment[0] == ':') return segment[1] == '#' ? NUMERIC_VARIABLE : VARIABLE;
  return LITERAL;
}

bool AllDigits(const std::string& text, size_t begin, size_t length) {
  for (size_t i = begin; i < begin + length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool MethodAllowed(uint32_t flags, RequestMethod method) {
  // Unknown methods (32) have no bit; shifting by 32 would be undefined.
  if (method < GET || method > OPTIONS) return false;
  return (flags & (1u << method)) != 0;
}

// The two tests are independent. A 1000-byte block of a 4000-byte body is refused without
// ROUTE_EARLY, and a block at offset 1000 is refused under ROUTE_FIRST_DELIVERY_ONLY even when
// ROUTE_EARLY is set.
bool DeliveryAllowed(uint32_t flags, const RequestContext& context) {
  if ((flags & ROUTE_EARLY) == 0 && context.GetBlockLength() != context.GetDataSize()) return false;
  if ((flags & ROUTE_FIRST_DELIVERY_ONLY) != 0 && context.GetBlockOffset() != 0) return false;
  return true;
}

}  // namespace

bool Router::Dispatch(const RouteNode* root, RequestContext& context, ResponseWriter& writer) {
  if (root == nullptr) return false;
  std::string uri = context.GetUri();
  context.SetRequestPath(uri);
  std::string path = (!uri.empty() && uri[0] == '/') ? uri.substr(1) : uri;
  return Match(root, context, writer, path, 0);
}

bool Router::Match(const RouteNode* node, RequestContext& context, ResponseWriter& writer, const std::string& path,
                   int level) {
  // For "a/b" the segment is "a" and the children get "b". For "a/" nothing follows the slash, so
  // the node's own handler is tried, just as for "a".
  const size_t slash = path.find('/');
  const size_t segmentLength = slash == std::string::npos ? path.size() : slash;
  // The segment is followed by '/' and at least one more character.
  const bool continues = slash != std::string::npos && slash + 1 < path.size();

  for (; node != nullptr; node = node->m_next) {
    const SegmentKind kind = KindOf(node->m_segment);
    bool matched = false;
    bool pushed = false;
    switch (kind) {
      case LITERAL:
        matched = std::strlen(node->m_segment) == segmentLength && path.compare(0, segmentLength, node->m_segment) == 0;
        break;
      case NUMERIC_VARIABLE:
        matched = AllDigits(path, 0, segmentLength);
        // Skips the ":#" so that ":#id" is recorded under "id".
        if (matched) context.PushPathVariable(node->m_segment + 2, path.substr(0, segmentLength));
        pushed = matched;
        break;
      case VARIABLE:
        matched = true;
        context.PushPathVariable(node->m_segment + 1, path.substr(0, segmentLength));
        pushed = true;
        break;
      case REST:
        matched = true;
        context.PushPathVariable("*", path);
        pushed = true;
        break;
    }
    if (!matched) {
      FC_TRACE(FC_TRACE_PROTOCOL, "General",
               "No match " << path << " with " << node->m_segment << " level: " << level << "\n");
      continue;
    }
    FC_TRACE(FC_TRACE_PROTOCOL, "General",
             "Match " << path << " with " << node->m_segment << " level: " << level << "\n");

    if (kind != REST && continues && node->m_child != nullptr) {
      if (Match(node->m_child, context, writer, path.substr(slash + 1), level + 1)) return true;
    }
    if (kind == REST || !continues) {
      if (node->m_handler != nullptr && MethodAllowed(node->m_flags, context.GetMethod()) &&
          DeliveryAllowed(node->m_flags, context)) {
        if (node->m_handler(node->m_data, context, writer)) return true;
      }
    }
    // Deeper levels have already removed their own variables, so the last one on the context is
    // the one this node pushed.
    if (pushed) context.PopPathVariable();
  }
  return false;
}

}  // namespace http
