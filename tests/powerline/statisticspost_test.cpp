// The statistics POST as the main station receives it (a loopback peer).
#include "powerline/statisticspost.h"

#include <gtest/gtest.h>

#include "core/role_fixture.h"
#include "core/roles/oxrhttpclient.h"
#include "support/trace_capture.h"

namespace {

// The client pointer is kept without ownership, so whatever owns the client has to outlive this
// source.
class ClientSource : public IAppHttpClientSource {
 public:
  explicit ClientSource(http::Client* c) : client(c) {}
  http::Client* GetHttpClient() override { return client; }
  http::Client* client;
};

TEST(StatisticsPostTest, PostsTheDocumentWithTheCredentialAndReportsTheAnswer) {
  roletest::HostPeer peer;
  ClientSource source(peer.client());
  COxrHttpClient client(source);
  peer.Answer("200 OK", "{\"ok\":true}");
  test_support::TraceCapture capture;
  // The start value -5 differs from the 0 expected below, so that check passes only if the call
  // really wrote its result.
  int clientError = -5, status = 0;
  PostPowerlineStatistics(client, "127.0.0.1", "c2VjcmV0LWNyZWQ=", "{\"key\":\"abc\"}", &clientError, &status);
  EXPECT_EQ(0, clientError);
  EXPECT_EQ(200, status);
  roletest::HostPeer::Received received;
  ASSERT_TRUE(peer.Next(&received));
  EXPECT_EQ("POST /api/1/plstatinfo", received.line);
  // The credential goes in bare and arrives with "Basic " in front, so callers must not add the
  // scheme themselves.
  EXPECT_EQ("Basic c2VjcmV0LWNyZWQ=", received.authorization);
  EXPECT_EQ("application/json", received.contentType);
  EXPECT_EQ("{\"key\":\"abc\"}", received.body);
  EXPECT_EQ(std::string::npos, capture.Take().find("c2VjcmV0LWNyZWQ="));

  // A refusal is still an answer: 401 comes back through the same status argument as the 200 did.
  peer.Answer("401 Unauthorized", "{}");
  PostPowerlineStatistics(client, "127.0.0.1", "wrong", "{}", &clientError, &status);
  EXPECT_EQ(401, status);
}

}  // namespace
