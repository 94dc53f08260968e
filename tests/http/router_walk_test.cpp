// The route tree walk: segment kinds, method bits, delivery flags, middleware
// order and the path variables a handler sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework_fakes.h"
#include "http/router.h"

namespace {

using http::RouteNode;
using http_test::FakeRequestContext;
using http_test::RecordingWriter;

// A handler that records its name and the path variables it saw.
struct Probe {
  std::string m_name;
  // Returned by Handle(): true ends the walk, false lets it go on to the next sibling, as
  // middleware does.
  bool m_answers;
  std::vector<std::string>* m_log;

  // A RouteNode holds a plain function pointer and a data pointer, so this is static and gets its
  // Probe back through data. The entry is logged before the answer is given, so a handler that
  // declines still shows up in the log.
  static bool Handle(void* data, http::RequestContext& context, http::ResponseWriter&) {
    Probe* probe = static_cast<Probe*>(data);
    std::string entry = probe->m_name;
    for (const auto& v : context.GetPathVariables()) entry += " " + v.first + "=" + v.second;
    probe->m_log->push_back(entry);
    return probe->m_answers;
  }
};

class RouterWalk : public ::testing::Test {
 protected:
  // Each probe has its own heap block, so the pointer handed to a node stays valid when m_probes
  // grows. The probes share one m_log, which makes their order visible.
  Probe* Make(const std::string& name, bool answers) {
    m_probes.push_back(std::unique_ptr<Probe>(new Probe{name, answers, &m_log}));
    return m_probes.back().get();
  }
  bool Run(const RouteNode* root, http::RequestMethod method, const std::string& uri) {
    FakeRequestContext context(method, uri);
    RecordingWriter writer;
    return http::Router::Dispatch(root, context, writer);
  }
  std::vector<std::string> m_log;
  std::vector<std::unique_ptr<Probe>> m_probes;
};

TEST_F(RouterWalk, MiddlewareRunsBeforeTheHandlerThatAnswers) {
  Probe* log = Make("log", false);
  Probe* version = Make("version", true);
  Probe* fallback = Make("fallback", true);
  // Siblings are built last to first, because each node takes the address of the next one. The
  // fifth field is that sibling, the sixth the first child.
  RouteNode fallbackNode{"*", http::ROUTE_ALL_METHODS, &Probe::Handle, fallback, nullptr, nullptr};
  RouteNode versionNode{"version", http::ROUTE_GET, &Probe::Handle, version, &fallbackNode, nullptr};
  RouteNode logNode{"*", http::ROUTE_ANY, &Probe::Handle, log, &versionNode, nullptr};

  EXPECT_TRUE(Run(&logNode, http::GET, "/version"));
  // The '*' node binds the rest of the path without its leading '/'. That variable is dropped once
  // the node declines, so version logs none.
  EXPECT_EQ(m_log, (std::vector<std::string>{"log *=version", "version"}));

  // A trailing '/' ends at the same node.
  m_log.clear();
  EXPECT_TRUE(Run(&logNode, http::GET, "/version/"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"log *=version/", "version"}));

  // A method the node lacks falls through to the next sibling.
  m_log.clear();
  EXPECT_TRUE(Run(&logNode, http::PUT, "/version"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"log *=version", "fallback *=version"}));
}

TEST_F(RouterWalk, SegmentKinds) {
  struct Case {
    const char* segment;
    const char* uri;
    bool matches;
    const char* seen;
  } cases[] = {
      {":#id", "/12", true, "h id=12"},  {":#id", "/12a", false, ""},        {":#id", "/", true, "h id="},
      {":id", "/12a", true, "h id=12a"}, {":id", "/", true, "h id="},        {"Api", "/api", false, ""},
      {"api", "/api", true, "h"},        {"api", "/apix", false, ""},        {"", "/", true, "h"},
      {"*", "/", true, "h *="},          {"*", "/a/b/c", true, "h *=a/b/c"},
  };
  // A ':#' segment takes 12 but not 12a, yet an empty segment passes as "id=". Literal segments
  // compare case-sensitively and as a whole: Api refuses api, and api refuses apix.
  for (const Case& c : cases) {
    m_log.clear();
    Probe* probe = Make("h", true);
    RouteNode node{c.segment, http::ROUTE_GET, &Probe::Handle, probe, nullptr, nullptr};
    EXPECT_EQ(Run(&node, http::GET, c.uri), c.matches) << c.segment << " " << c.uri;
    EXPECT_EQ(m_log.empty() ? std::string() : m_log[0], c.seen) << c.segment << " " << c.uri;
  }
}

TEST_F(RouterWalk, VariablesAlongThePathInOrderAndFailedBranchesForgotten) {
  Probe* ports = Make("ports", true);
  Probe* deadEnd = Make("deadEnd", false);
  RouteNode portsNode{"ports", http::ROUTE_GET, &Probe::Handle, ports, nullptr, nullptr};
  RouteNode interfacesNode{"interfaces", http::ROUTE_ANY, nullptr, nullptr, nullptr, &portsNode};
  RouteNode deviceIdNode{":#deviceId", http::ROUTE_ANY, nullptr, nullptr, nullptr, &interfacesNode};
  RouteNode devicesNode{"devices", http::ROUTE_ANY, nullptr, nullptr, nullptr, &deviceIdNode};
  // A branch that matches the first segments and then fails: its variable
  // must not leak into the handler that finally answers.
  RouteNode deadLeaf{"nothing", http::ROUTE_GET, &Probe::Handle, deadEnd, nullptr, nullptr};
  // Tried before devicesNode, this binds name=devices and descends to deadLeaf, whose segment does
  // not match 7. The walk then backs out, drops name and takes the sibling devicesNode, where 7
  // becomes deviceId. version=3 was bound above the fork and so survives.
  RouteNode deadName{":name", http::ROUTE_ANY, nullptr, nullptr, &devicesNode, &deadLeaf};
  RouteNode versionNode{":#version", http::ROUTE_ANY, nullptr, nullptr, nullptr, &deadName};
  RouteNode apiNode{"api", http::ROUTE_ANY, nullptr, nullptr, nullptr, &versionNode};

  EXPECT_TRUE(Run(&apiNode, http::GET, "/api/3/devices/7/interfaces/ports"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"ports version=3 deviceId=7"}));
}

TEST_F(RouterWalk, ANodeWhosePathContinuesIsNotALeaf) {
  Probe* a = Make("a", true);
  Probe* rest = Make("rest", true);
  RouteNode child{"c", http::ROUTE_GET, &Probe::Handle, Make("c", true), nullptr, nullptr};
  RouteNode restNode{"*", http::ROUTE_GET, &Probe::Handle, rest, nullptr, nullptr};
  // For /a/b this node matches a, but b is left over and child c does not take it, so the handler
  // here must stay silent. The sibling '*' starts again from the same level and sees a/b, not b.
  RouteNode aNode{"a", http::ROUTE_GET, &Probe::Handle, a, &restNode, &child};

  EXPECT_TRUE(Run(&aNode, http::GET, "/a/b"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"rest *=a/b"}));
}

TEST_F(RouterWalk, NothingAnswersForUnknownMethodsOrNoRoot) {
  Probe* all = Make("all", true);
  // The mask has all its bits set, so the refusal comes from UNKNOWN_METHOD itself and not from a
  // bit the node lacks.
  RouteNode node{"*", 0xffffffffu, &Probe::Handle, all, nullptr, nullptr};
  EXPECT_FALSE(Run(&node, http::UNKNOWN_METHOD, "/x"));
  EXPECT_TRUE(m_log.empty());
  EXPECT_FALSE(Run(nullptr, http::GET, "/x"));
}

TEST_F(RouterWalk, DeliveryFlagsForBodiesInBlocks) {
  Probe* middleware = Make("middleware", false);
  Probe* upload = Make("upload", false);
  Probe* plain = Make("plain", false);
  RouteNode plainNode{"plain", http::ROUTE_POST, &Probe::Handle, plain, nullptr, nullptr};
  RouteNode uploadNode{"upload", http::ROUTE_POST | http::ROUTE_EARLY, &Probe::Handle, upload, &plainNode, nullptr};
  RouteNode middlewareNode{"*", http::ROUTE_ANY, &Probe::Handle, middleware, &uploadNode, nullptr};

  const std::string block(16384, 'x');
  for (const char* uri : {"/upload", "/plain"}) {
    for (uint64_t offset : {0u, 16384u, 32768u}) {
      FakeRequestContext context(http::POST, uri, block, offset, 300000);
      RecordingWriter writer;
      http::Router::Dispatch(&middlewareNode, context, writer);
    }
  }
  // Six dispatches leave five entries. Middleware runs only for the block at offset 0, while the
  // ROUTE_EARLY node gets all three blocks. plainNode lacks that flag and gets none, although
  // middleware has already seen the first.
  EXPECT_EQ(m_log,
            (std::vector<std::string>{"middleware *=upload", "upload", "upload", "upload", "middleware *=plain"}));

  // The whole body at once reaches the plain route.
  m_log.clear();
  FakeRequestContext whole(http::POST, "/plain", "{}");
  RecordingWriter writer;
  http::Router::Dispatch(&middlewareNode, whole, writer);
  EXPECT_EQ(m_log, (std::vector<std::string>{"middleware *=plain", "plain"}));
}

TEST_F(RouterWalk, DispatchStoresTheRequestPath) {
  RouteNode node{"*", http::ROUTE_GET, &Probe::Handle, Make("h", true), nullptr, nullptr};
  FakeRequestContext context(http::GET, "/some/where");
  RecordingWriter writer;
  EXPECT_TRUE(http::Router::Dispatch(&node, context, writer));
  // With no query in the URI the stored path equals it, leading '/' included.
  EXPECT_EQ(context.GetRequestPath(), "/some/where");
}

}  // namespace
