// A board root with the REST API's shipped files, the route tree over the
// objects that answer 501 and a live status source the test sets, served by
// the HTTP engine on 127.0.0.1 and asked with curl (the independent client).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "http/framework_loopback.h"
#include "rest/livestatus.h"
#include "rest/schemacache.h"
#include "support/checker.h"
#include "support/jq.h"
#include "support/rest_route_objects.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"

namespace rest_test {

// base64 of "station:secret".
const char* const kCredential = "c3RhdGlvbjpzZWNyZXQ=";

// Read on the server's thread while the test thread sets it: the request
// that follows a change reaches the server through curl, an order the
// thread checker cannot see, so the lock states it.
class FakeLiveStatusSource : public LiveStatusSource {
 public:
  bool GetMainParticipant(Participant& participant) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_paired) return false;
    participant = m_participant;
    return true;
  }
  void Pair(const Participant& participant) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_paired = true;
    m_participant = participant;
  }
  uint32_t GetUserId() override { return 0x1234; }
  std::string GetStationName() override { return "Stage left"; }
  void AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) override {
    JSONValue keysets(rapidjson::kArrayType);
    JSONValue keyset(rapidjson::kObjectType);
    keyset.AddMember("talk", true, allocator);
    keysets.PushBack(keyset, allocator);
    object.AddMember("keysets", keysets, allocator);
  }

 private:
  std::mutex m_lock;
  bool m_paired = false;
  Participant m_participant;
};

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool Has(const std::string& name) const { return headers.count(name) != 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class RestServerTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    PrepareRoot();
    if (IsSkipped() || HasFatalFailure()) return;
    Serve();
  }
  void TearDown() override {
    if (m_server) m_server->Destroy();
    BoardIdentity::ResetForTests();
  }

  // The board root with the station's REST files in it, when curl is here
  // to ask the server; a SetUp returns when this skipped or failed.
  void PrepareRoot() {
    std::string probe;
    if (RunChecker({"curl", "--version"}, &probe) != 0) GTEST_SKIP() << "curl is not installed";
    BoardIdentity::ResetForTests();
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZEL_SOURCE_DIR names the source tree";
    std::filesystem::copy(std::string(source) + "/src/rest/files", root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }

  // Serves the tree over m_objects (its slots as the test filled them).
  void Serve() {
    m_routes = m_objects.Routes();
    m_server.reset(new http_test::ServerRunner(m_routes));
    m_server->server().SetSchemaResolver(&m_schemas);
    m_server->Start();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_server->port()) + path;
  }

  // One request with curl; extra arguments go before the URL.
  Answer Ask(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"curl", "-sS", "-i", "--path-as-is", "--max-time", "20", "-H", "Expect:"};
    if (method == "HEAD") {
      args.push_back("-I");
    } else {
      args.insert(args.end(), {"-X", method});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(Url(path));
    std::string output;
    RunChecker(args, &output);
    return Parse(output);
  }
  Answer AskWithCredential(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-H", std::string("Authorization: Basic ") + kCredential});
    return Ask(method, path, extra);
  }

  static Answer Parse(const std::string& output) {
    Answer answer;
    const size_t head = output.find("\r\n\r\n");
    std::istringstream lines(output.substr(0, head));
    std::string line;
    std::getline(lines, line);
    if (line.size() > 9) answer.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                             ? line.size()
                                             : line.find_first_not_of(' ', colon + 1));
    }
    if (head != std::string::npos) answer.body = output.substr(head + 4);
    return answer;
  }

  static std::string Jq(const std::string& filter, const std::string& json) { return test_support::Jq(filter, json); }

  // The credential in force, read on the server's thread (see
  // FakeLiveStatusSource for why it takes a lock).
  void SetCredential(const std::string& credential) {
    std::lock_guard<std::mutex> guard(m_credentialLock);
    m_credential = credential;
  }
  std::string Credential() {
    std::lock_guard<std::mutex> guard(m_credentialLock);
    return m_credential;
  }

  FakeLiveStatusSource m_source;
  std::mutex m_credentialLock;
  std::string m_credential = kCredential;
  test_support::RestRouteObjects m_objects{m_source, [this] { return Credential(); }};
  REST::utils::SchemaCache m_schemas;
  const http::RouteNode* m_routes = nullptr;
  std::unique_ptr<http_test::ServerRunner> m_server;
};

}  // namespace rest_test
