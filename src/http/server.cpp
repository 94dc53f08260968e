/*
 * Keeps the root of the route tree, which can be installed once, and starts the router's walk
 * there.
 */
#include "http/server.h"

#include <boost/assert.hpp>

namespace http {

void Server::SetRoutes(const RouteNode* root) {
  BOOST_ASSERT(m_routes == NULL);
  m_routes = root;
}

bool Server::HandleRequest(RequestContext& context, ResponseWriter& writer) {
  BOOST_ASSERT(m_routes != NULL);
  return Router::Dispatch(m_routes, context, writer);
}

}  // namespace http
