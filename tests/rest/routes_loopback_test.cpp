// The route tree served by the HTTP engine on loopback, asked with curl and
// checked with jq: common answers and headers, the fixed page, capabilities,
// live status, who may change the station, bodies in blocks and the schema
// files.
#include <string>
#include <vector>

#include "rest/restroutes.h"
#include "rest_fixture.h"
#include "support/trace_capture.h"

namespace rest_test {
namespace {

const char* const kNotImplemented = R"({"ok":false,"message":"This resource isn't implemented in this version."})";

TEST_F(RestServerTest, VersionAnswersEveryMethodUnderEveryNumericVersion) {
  for (const char* method : {"GET", "DELETE", "POST"}) {
    for (const char* path : {"/api/1/version", "/api/7/version"}) {
      const Answer answer = method == std::string("GET") ? Ask(method, path) : AskWithCredential(method, path);
      EXPECT_EQ(200, answer.status) << method << " " << path;
      EXPECT_EQ(R"(["Kestrova","zel-4.5.46.0","1"])", Jq("[.serverName,.serverVersion,.apiVersion]", answer.body));
      EXPECT_EQ("application/json", answer.Header("content-type"));
      EXPECT_EQ("no-cache", answer.Header("cache-control"));
      EXPECT_EQ("*", answer.Header("access-control-allow-origin"));
      EXPECT_EQ("Content-Disposition, Content-Length", answer.Header("access-control-expose-headers"));
    }
  }
  // The version changes nothing: no credential needed whatever the method.
  EXPECT_EQ(200, Ask("DELETE", "/api/1/version").status);
}

TEST_F(RestServerTest, PreflightsAreAnsweredWithTheHeadersTheApiUsesOnly) {
  struct Case {
    const char* requested;  // null: no Access-Control-Request-Headers
    const char* granted;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"authorization, X-Evil, content-type", "Authorization, Content-Type"},
      {"Content-Type,Content-Type", "Content-Type"},
      {"X-Evil", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra;
    if (c.requested) extra = {"-H", std::string("Access-Control-Request-Headers: ") + c.requested};
    for (const char* path : {"/api/1/reboot", "/api/3/no/such/route", "/_api/config"}) {
      const Answer answer = Ask("OPTIONS", path, extra);
      EXPECT_EQ(200, answer.status) << path;
      EXPECT_EQ("", answer.body);
      EXPECT_EQ("*", answer.Header("access-control-allow-origin"));
      EXPECT_EQ("GET, HEAD, POST, PUT, DELETE, OPTIONS", answer.Header("access-control-allow-methods"));
      EXPECT_TRUE(answer.Has("access-control-allow-headers"));
      EXPECT_EQ(c.granted, answer.Header("access-control-allow-headers")) << (c.requested ? c.requested : "none");
    }
  }
  // A request a front end forwards gets no CORS answer from the station: the
  // walk goes on to the branch's 404.
  const Answer forwarded = Ask("OPTIONS", "/api/1/version", {"-H", "X-TW-Original-Uri: /x"});
  EXPECT_EQ(200, forwarded.status);  // the version takes every method
  EXPECT_FALSE(forwarded.Has("access-control-allow-origin"));
  const Answer forwardedReboot = Ask("OPTIONS", "/api/1/reboot", {"-H", "X-TW-Original-Uri: /x"});
  EXPECT_EQ(404, forwardedReboot.status);
  EXPECT_FALSE(forwardedReboot.Has("access-control-allow-origin"));
}

TEST_F(RestServerTest, UnknownPathsOfTheApiBranchesAnswerTheJson404AndOthersTheFixedPage) {
  struct Case {
    const char* method;
    const char* path;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/1/reboot"}, {"GET", "/api/1/no/such"}, {"PUT", "/_api/stack"}, {"GET", "/_api/nothing"}}) {
    const Answer answer = AskWithCredential(c.method, c.path);
    EXPECT_EQ(404, answer.status) << c.path;
    EXPECT_EQ(std::string("[false,\"The resource ") + c.path + " wasn't found.\"]", Jq("[.ok,.message]", answer.body));
    EXPECT_EQ("no-cache", answer.Header("cache-control")) << c.path;
    EXPECT_EQ("*", answer.Header("access-control-allow-origin")) << c.path;
  }
  const std::string page = Read("/web/404.html");
  ASSERT_FALSE(page.empty());
  for (const char* path : {"/index.html", "/api/latest/reboot", "/api", "/test/missing.html", "/"}) {
    const Answer answer = Ask("GET", path);
    EXPECT_EQ(200, answer.status) << path;
    EXPECT_EQ(page, answer.body) << path;
    EXPECT_EQ("text/html", answer.Header("content-type")) << path;
    EXPECT_FALSE(answer.Has("access-control-allow-origin")) << path;
  }
  Write("/web/test/hello.txt", "hello\n");
  EXPECT_EQ("hello\n", Ask("GET", "/test/hello.txt").body);
  // Without the page every request still gets an answer.
  std::filesystem::remove(Path("/web/404.html"));
  const Answer noPage = Ask("GET", "/index.html");
  EXPECT_EQ(404, noPage.status);
  EXPECT_EQ(R"({"ok":false,"message":"The resource /index.html wasn't found."})", noPage.body);
}

TEST_F(RestServerTest, CapabilitiesAreServedWholeOrByType) {
  const std::string endpoints = Read("/etc/capabilities/endpoints.json");
  // This station's own entry, and any other type asked for by name.
  Answer own = Ask("GET", "/api/1/capability");
  EXPECT_EQ(200, own.status);
  EXPECT_EQ("true", Jq(". == (input | .[] | select(.type == \"TB-220\"))", own.body + endpoints));
  Write("/etc/capabilities/endpoints.json",
        R"([{"type":"XYZ","n":1},{"type":"TB-220","n":2},{"type":"XYZ","n":3},{"label":"no type"}])");
  EXPECT_EQ(R"({"type":"XYZ","n":1})", Ask("GET", "/api/1/capabilities/endpoints/XYZ").body);
  EXPECT_EQ(R"({"type":"TB-220","n":2})", Ask("GET", "/api/2/capability").body);
  // Whole files, also with a trailing slash.
  for (const char* path : {"/api/1/capabilities/devices", "/api/1/capabilities/devices/"}) {
    const Answer whole = Ask("GET", path);
    EXPECT_EQ(200, whole.status) << path;
    EXPECT_EQ(Jq(".", Read("/etc/capabilities/devices.json")), Jq(".", whole.body)) << path;
  }
  struct Case {
    const char* path;
    int status;
    const char* message;
  };
  Write("/etc/capabilities/interfaces.json", "[{\"type\": ");
  Write("/etc/capabilities/connections.json", R"({"type":"ABC"})");
  const Case failures[] = {
      {"/api/1/capabilities/endpoints/TB-999", 404, "Capabilitities not found for type: TB-999"},
      {"/api/1/capabilities/interfaces", 500, "Failed to parse capabilities."},
      {"/api/1/capabilities/connections/ABC", 404, "Capabilitities not found for type: ABC"},  // no array
  };
  for (const Case& c : failures) {
    const Answer answer = Ask("GET", c.path);
    EXPECT_EQ(c.status, answer.status) << c.path;
    EXPECT_EQ(std::string("[false,\"") + c.message + "\"]", Jq("[.ok,.message]", answer.body)) << c.path;
  }
  std::filesystem::remove(Path("/etc/capabilities/devices.json"));
  EXPECT_EQ(R"({"ok":false,"message":"Failed to load capabilities."})",
            Ask("GET", "/api/1/capabilities/devices/TB-220").body);
}

TEST_F(RestServerTest, LiveStatusTellsWhoTheStationIsPairedOrNot) {
  Write("/proc/uptime", "1234.56 4321.00\n");
  const Answer unpaired = Ask("GET", "/api/1/liveStatus");
  EXPECT_EQ(200, unpaired.status);
  EXPECT_EQ(R"([{"id":4660,"label":"Stage left","state":"Un-paired","keysets":[{"talk":true}],"uptime":1234.56}])",
            Jq(".", unpaired.body));
  EXPECT_EQ(R"(["id","label","state","keysets","uptime"])", Jq(".[0] | keys_unsorted", unpaired.body));

  m_source.Pair({4711, "Alice", "OnLine"});
  std::filesystem::remove(Path("/proc/uptime"));
  const Answer paired = Ask("GET", "/api/1/liveStatus");
  EXPECT_EQ(200, paired.status);
  // Without an uptime file the answer is still whole, only without "uptime".
  EXPECT_EQ(
      R"([{"id":4711,"label":"Alice","res":"/api/1/devices/0/endpoints/4711","state":"OnLine","keysets":[{"talk":true}]}])",
      Jq(".", paired.body));
}

TEST_F(RestServerTest, WhatChangesTheStationNeedsTheHostCredentialAndReadOnlyRoutesStayOpen) {
  struct Route {
    const char* method;
    const char* path;
  };
  const std::vector<Route> guarded = {
      {"POST", "/api/1/reboot"},
      {"POST", "/api/1/resettodefault"},
      {"POST", "/_api/reconnect"},
      {"POST", "/api/1/pair"},
      {"POST", "/_api/update"},
      {"POST", "/_api/frontpanelbuttons"},
      {"POST", "/_api/config"},
      {"PUT", "/_api/config"},
      {"POST", "/api/1/changerole"},
      {"PUT", "/api/1/self"},
      {"POST", "/api/1/plstatreq"},
      {"POST", "/api/1/state"},
      {"POST", "/api/1/nulling"},
      {"GET", "/_api/info"},
      {"HEAD", "/_api/info"},
      {"GET", "/api/1/backup"},
      {"GET", "/api/1/snapshot"},
      {"POST", "/api/1/upload"},
      {"POST", "/api/1/upgrade"},
      {"POST", "/_api/stack"},
      {"DELETE", "/_api/pgmStack"},
      {"POST", "/api/1/expansion"},
      {"PUT", "/api/1/devices/1/interfaces/ports"},
      {"POST", "/api/1/interfaces/2/ports/3/join"},
      {"POST", "/_api/setTwmPasswordIsDefault"},
  };
  TraceCapture trace;
  for (const Route& r : guarded) {
    // A body each route's schema accepts.
    const std::string json = r.path == std::string("/api/1/state") ? R"({"state":1})" : "{}";
    const std::vector<std::string> body = {"-H", "Content-Type: application/json", "--data-binary", json};
    const bool head = r.method == std::string("HEAD");
    const Answer refused = Ask(r.method, r.path, head ? std::vector<std::string>{} : body);
    EXPECT_EQ(401, refused.status) << r.method << " " << r.path;
    if (!head) {
      EXPECT_EQ(R"({"ok":false,"message":"You must authenticate before accessing this resource."})", refused.body)
          << r.path;
    }
    EXPECT_EQ("Basic realm=\"TB-330\"", refused.Header("www-authenticate")) << r.path;
    std::vector<std::string> wrong = head ? std::vector<std::string>{} : body;
    wrong.insert(wrong.end(), {"-H", "Authorization: Basic c3RhdGlvbjpzZWNyZXU="});
    EXPECT_EQ(401, Ask(r.method, r.path, wrong).status) << r.path;
    wrong = head ? std::vector<std::string>{} : body;
    wrong.insert(wrong.end(), {"-H", std::string("Authorization: Bearer ") + kCredential});
    EXPECT_EQ(401, Ask(r.method, r.path, wrong).status) << r.path;
    // With the credential the route answers: 501 here, where the station has none of its parts.
    const Answer admitted = AskWithCredential(r.method, r.path, head ? std::vector<std::string>{} : body);
    EXPECT_EQ(501, admitted.status) << r.method << " " << r.path;
  }
  const std::string log = trace.Text();
  EXPECT_NE(std::string::npos, log.find("refused POST /api/1/reboot from 127.0.0.1: no credential"));
  EXPECT_NE(std::string::npos, log.find("refused POST /api/1/reboot from 127.0.0.1: wrong credential"));
  EXPECT_EQ(std::string::npos, log.find(kCredential)) << "the credential reached the log";
  EXPECT_EQ(std::string::npos, log.find("c3RhdGlvbjpzZWNyZXU=")) << "a presented credential reached the log";

  const std::vector<Route> open = {{"GET", "/api/1/pair"},      {"GET", "/api/1/plstatreq"},
                                   {"GET", "/_api/frontpanel"}, {"GET", "/_api/frontpanelmenu"},
                                   {"GET", "/_api/presence"},   {"GET", "/api/1/gpi"},
                                   {"GET", "/_api/stack"},      {"GET", "/api/1/upgrade"}};
  for (const Route& r : open) {
    const Answer answer = Ask(r.method, r.path);
    EXPECT_NE(401, answer.status) << r.method << " " << r.path;
  }
  EXPECT_EQ(kNotImplemented, Ask("GET", "/api/1/pair").body);
  EXPECT_EQ(R"({"ok":false,"message":"Stacking not implemented on this endpoint"})", Ask("GET", "/_api/stack").body);

  // With no credential in force nobody is admitted.
  SetCredential("");
  EXPECT_EQ(401, AskWithCredential("POST", "/api/1/reboot", {"--data-binary", "{}"}).status);
  EXPECT_EQ(401, Ask("POST", "/api/1/reboot", {"-H", "Authorization: Basic ", "--data-binary", "{}"}).status);
}

TEST_F(RestServerTest, BodiesAreValidatedAgainstTheShippedSchemasOnceAdmitted) {
  const std::vector<std::string> json = {"-H", "Content-Type: application/json", "--data-binary"};
  struct Case {
    const char* path;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"/api/1/reboot", "{}", 501},
      {"/api/1/reboot", R"({"delay": 5, "all": true, "oxr": false, "expansion": true})", 501},
      {"/api/1/reboot", R"({"delay": "12"})", 501},
      {"/api/1/reboot", R"({"delay": "soon"})", 400},
      {"/api/1/reboot", R"({"reboot": true})", 400},
      {"/api/1/resettodefault", R"({"local": true})", 501},
      {"/api/1/resettodefault", R"({"local": 1})", 400},
      {"/api/1/state", R"({"state": 2})", 501},
      {"/api/1/state", "{}", 400},
      {"/api/1/reboot", "not json", 400},
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra = json;
    extra.push_back(c.body);
    const Answer answer = AskWithCredential("POST", c.path, extra);
    EXPECT_EQ(c.status, answer.status) << c.path << " " << c.body << "\n" << answer.body;
    EXPECT_EQ("false", Jq(".ok", answer.body)) << c.path << " " << c.body;
  }
  // The schema files were read once each. The server's thread owns the cache
  // while it serves: it ends first.
  m_server->StopAndJoin();
  EXPECT_EQ(3, m_schemas.GetLoadCount());
}

TEST_F(RestServerTest, ABodyInBlocksIsAnsweredOnceAndTheServerGoesOn) {
  const std::string big = Path("/tmp/big.bin");
  Write("/tmp/big.bin", std::string(300000, 'x'));
  struct Case {
    const char* method;
    const char* path;
    bool credential;
    int status;
  };
  const Case cases[] = {
      {"POST", "/api/1/upload", true, 501},   {"POST", "/api/1/upload", false, 401},
      {"GET", "/_api/info", true, 501},       {"GET", "/_api/info", false, 401},
      {"POST", "/_api/info", true, 404},      {"POST", "/api/1/reboot", true, 404},
      {"POST", "/api/1/version", false, 200},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> body = {"--data-binary", "@" + big};
    const Answer answer = c.credential ? AskWithCredential(c.method, c.path, body) : Ask(c.method, c.path, body);
    EXPECT_EQ(c.status, answer.status) << c.method << " " << c.path;
    EXPECT_EQ(200, Ask("GET", "/api/1/version").status) << "after " << c.path;
  }
}

TEST_F(RestServerTest, SchemaFilesAreServedButNoPathLeadsOutOfTheirFolder) {
  const Answer schema = Ask("GET", "/api/1/schemas/request_schemas/devices_post_reboot.schema.json");
  EXPECT_EQ(200, schema.status);
  EXPECT_EQ(Read("/etc/tarnwick/schemas/request_schemas/devices_post_reboot.schema.json"), schema.body);
  EXPECT_EQ("*", schema.Header("access-control-allow-origin"));
  EXPECT_FALSE(schema.Has("cache-control"));

  Write("/mnt/flash/zel.ini", "[Settings]\nsecret=FLASHSECRET\n");
  Write("/etc/tarnwick/zel.ini", "[Settings]\nsecret=ETCSECRET\n");
  const char* const attempts[] = {
      "/api/1/schemas/..%2f..%2f..%2fmnt/flash/zel.ini",
      "/api/1/schemas/..%2Fzel.ini",
      "/api/1/schemas/%2e%2e%2fzel.ini",
      "/api/1/schemas/%2E%2E/zel.ini",
      "/api/1/schemas/request_schemas/..%2f..%2fzel.ini",
      "/api/1/schemas/..%5czel.ini",
      "/api/1/schemas/..%252fzel.ini",
      "/api/1/schemas/%252e%252e%252fzel.ini",
      "/api/1/schemas/..%c0%afzel.ini",
      "/api/1/schemas/..%00/zel.ini",
      "/api/1/schemas/../zel.ini",
  };
  for (const char* path : attempts) {
    const Answer answer = Ask("GET", path);
    EXPECT_NE(200, answer.status) << path;
    EXPECT_EQ(std::string::npos, answer.body.find("SECRET")) << path;
  }
}

}  // namespace
}  // namespace rest_test
