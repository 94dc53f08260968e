/*
 * Checks how the host's role list is read and how it is requested. A table of bodies gives for
 * each one whether it counts as readable and which roles come out, written as one line of text;
 * the skipping of the byte-order mark is also tested alone. The last two tests send requests
 * through a real HTTP client to a loopback host. Their outcome arrives on the client's thread, so
 * a small box with a mutex and a condition variable hands it to the test.
 */
#include "ui/pages/rolesresponse.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/role_fixture.h"
#include "core/roles/oxrhttpclient.h"
#include "support/trace_capture.h"

namespace {

// Keeps the order of arrival and marks the default with a star: "Zeta=/r/2;Alpha*=/r/3;". Sorting
// is not done at this level.
std::string AnswerLabels(const RoleListAnswer& answer) {
  std::string text;
  for (const RoleListEntry& r : answer.roles) text += r.label + (r.isDefault ? "*" : "") + "=" + r.res + ";";
  return text;
}

TEST(RoleListAnswerTest, ReadsRolesSkipsAndStopsAsTheHostWritesThem) {
  struct Row {
    const char* what;
    std::string body;
    bool ok;
    const char* roles;
  };
  // An element without res is skipped and reading goes on; one without a usable label or isDefault
  // ends the list. What was read before it stays and the answer still counts as good: A, an
  // element without label, then C gives only A. Text that is not valid JSON, or is not an array of
  // objects, fails as a whole and yields no roles.
  const Row rows[] = {
      {"two roles and the default", R"([{"res":"/r/2","label":"Zeta","isDefault":false},
          {"res":"/r/3","label":"Alpha","isDefault":true},{"res":"/r/4","label":"Beta","isDefault":false}])",
       true, "Zeta=/r/2;Alpha*=/r/3;Beta=/r/4;"},
      {"an element without res is skipped", R"([{"label":"NoRes","isDefault":false},
          {"res":"/r/4","label":"Beta","isDefault":false}])",
       true, "Beta=/r/4;"},
      {"an element without label ends the list", R"([{"res":"/r/1","label":"A","isDefault":false},
          {"res":"/r/2","isDefault":false},{"res":"/r/3","label":"C","isDefault":false}])",
       true, "A=/r/1;"},
      {"an element without isDefault ends the list", R"([{"res":"/r/1","label":"A"},
          {"res":"/r/3","label":"C","isDefault":false}])",
       true, ""},
      {"a label of another type counts as missing", R"([{"res":"/r/1","label":7,"isDefault":false}])", true, ""},
      {"an empty array", "[]", true, ""},
      {"a byte-order mark is skipped", "\xEF\xBB\xBF[{\"res\":\"/r/1\",\"label\":\"A\",\"isDefault\":false}]", true,
       "A=/r/1;"},
      {"no JSON", "<html>Not Found</html>", false, ""},
      {"an object instead of an array", R"({"roles":[]})", false, ""},
      {"an array of texts", R"(["a","b"])", false, ""},
      {"a cut answer", R"([{"res":"/r/1","label":"A")", false, ""},
      {"a broken mark", "\xEF\xBB[]", true, ""},
      {"a mark in the wrong place", "[]\xEF\xBB\xBF", false, ""},
      {"invalid UTF-8 in a label", "[{\"res\":\"/r/1\",\"label\":\"\xFF\",\"isDefault\":false}]", false, ""},
      {"an empty body", "", false, ""},
  };
  for (const Row& row : rows) {
    const RoleListAnswer answer = ParseRoleListAnswer(row.body.data(), row.body.size());
    EXPECT_EQ(answer.ok, row.ok) << row.what;
    EXPECT_EQ(AnswerLabels(answer), row.roles) << row.what;
    // The error text is filled exactly when the answer is not ok.
    EXPECT_EQ(answer.error.empty(), row.ok) << row.what;
  }
}

TEST(RoleListAnswerTest, SkipsOnlyTheBytesOfTheMarkThatStandWhereExpected) {
  EXPECT_EQ(SkipByteOrderMark("\xEF\xBB\xBF[", 4), 3u);
  // The first byte fits its place, but the second and third are swapped and fit neither, so just 1
  // byte is skipped. In the next row the first byte is missing and nothing is skipped.
  EXPECT_EQ(SkipByteOrderMark("\xEF\xBF\xBB[", 4), 1u);
  EXPECT_EQ(SkipByteOrderMark("\xBB\xBF[", 3), 0u);
  EXPECT_EQ(SkipByteOrderMark("\xEF", 1), 1u);
  // With length 0 the pointer is not read, so null is allowed.
  EXPECT_EQ(SkipByteOrderMark(nullptr, 0), 0u);
}

// Waits (bounded) for the outcome the HTTP client's thread hands over.
class OutcomeBox {
 public:
  RoleListRequest::Sink Sink() {
    // The function points to this box, so the box has to live until the outcome has arrived.
    return [this](RoleListRequest::Outcome& o) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcome = o;
      m_done = true;
      m_changed.notify_all();
    };
  }
  bool Wait(RoleListRequest::Outcome* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Because the flag is tested, an outcome that came before Wait is not missed and a wake-up
    // without one is ignored. After 10 seconds the result is false and out stays untouched.
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; })) return false;
    *out = m_outcome;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  RoleListRequest::Outcome m_outcome;
  // Not reset once set, so a box serves one request; a second request needs a box of its own.
  bool m_done = false;
};

class ClientSource : public IAppHttpClientSource {
 public:
  explicit ClientSource(http::Client* c) : client(c) {}
  http::Client* GetHttpClient() override { return client; }
  http::Client* client;
};

TEST(RoleListRequestTest, AsksTheMainStationWithTheCredentialAndReadsItsAnswer) {
  roletest::HostPeer peer;
  ClientSource source(peer.client());
  COxrHttpClient client(source);
  peer.Answer("200 OK", "\xEF\xBB\xBF[{\"res\":\"/api/1/roles/9\",\"label\":\"Stage\",\"isDefault\":false}]");
  test_support::TraceCapture capture;
  OutcomeBox box;
  RoleListRequest::Send(client, "127.0.0.1", "c2VjcmV0LWNyZWQ=", "TB-220", box.Sink());
  RoleListRequest::Outcome outcome;
  ASSERT_TRUE(box.Wait(&outcome));
  roletest::HostPeer::Received received;
  ASSERT_TRUE(peer.Next(&received));
  EXPECT_EQ(received.line, "GET /api/1/roles?filter=type:TB-220&include=res,label,isDefault");
  EXPECT_EQ(received.authorization, "Basic c2VjcmV0LWNyZWQ=");
  EXPECT_TRUE(outcome.answer.ok);
  EXPECT_EQ(AnswerLabels(outcome.answer), "Stage=/api/1/roles/9;");
  const std::string log = capture.Take();
  EXPECT_NE(log.find("rolesListUri '/api/1/roles?filter=type:TB-220&include=res,label,isDefault'"), std::string::npos)
      << log;
  // The path is traced, the credential is not, although it was sent in the Authorization header.
  EXPECT_EQ(log.find("c2VjcmV0LWNyZWQ="), std::string::npos) << log;
}

TEST(RoleListRequestTest, AFailedRequestOrAnUnknownHostGivesAFailure) {
  roletest::HostPeer peer;
  ClientSource source(peer.client());
  COxrHttpClient client(source);
  // An empty list would be a good answer by itself; the 404 status turns it into a failure.
  peer.Answer("404 Not Found", "[]");
  OutcomeBox box;
  RoleListRequest::Send(client, "127.0.0.1", "cred", "TB-220", box.Sink());
  RoleListRequest::Outcome outcome;
  ASSERT_TRUE(box.Wait(&outcome));
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(outcome.status, 404);
  roletest::HostPeer::Received received;
  // Takes the first request out of the peer, so the check for 0 pending ones below covers only the
  // second call.
  ASSERT_TRUE(peer.Next(&received));

  OutcomeBox none;
  // An empty host fails before anything is sent, but the sink is still called, so a waiting caller
  // gets its answer.
  RoleListRequest::Send(client, "", "cred", "TB-220", none.Sink());
  ASSERT_TRUE(none.Wait(&outcome));
  EXPECT_FALSE(outcome.answer.ok);
  EXPECT_EQ(peer.Pending(), 0u);  // nothing went out
}

}  // namespace
