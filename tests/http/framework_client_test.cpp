// The HTTP client over the server's engine, against raw loopback peers: the
// request on the wire, answers and their copies, connect failures, resets,
// a full request ring, stopping with requests outstanding, and the bounded
// blocking call.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework_loopback.h"
#include "http/client.h"
#include "http/response_writer.h"
#include "platform/clock.h"

namespace {

using http_test::RawClient;
using http_test::RawPeer;
using http_test::SendAll;
using http_test::ServerRunner;

// Counts events on other threads; a test waits (bounded) for a count.
class Counter {
 public:
  void Increment() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    // Notifying with the mutex still held means a waiter cannot return, and let its Counter go out
    // of scope, before this call is done.
    m_changed.notify_all();
  }
  // Returns the count reached, not a flag: after the time limit it hands back the smaller number,
  // so the caller's EXPECT or ASSERT reports how far things got. The count may also be higher than
  // asked for.
  int Wait(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(http_test::kIoLimitMs), [&] { return m_count >= count; });
    return m_count;
  }
  // Does not wait. Tests use it where the event must already have happened by the time the call
  // under test returns.
  int Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

// Records every outcome it hears; counts its own destruction.
class RecordingHandler : public http::ResponseHandler {
 public:
  // Holds copies of the strings, so a test thread can read an outcome after HandleResponse has
  // returned and the response is gone.
  struct Outcome {
    http::ClientError error;
    int status;
    std::string body;
    std::string header;
    std::thread::id thread;
  };
  // The counter is borrowed and is touched in the destructor, so it must outlive the handler.
  explicit RecordingHandler(Counter* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~RecordingHandler() override {
    if (m_destroyed) m_destroyed->Increment();
  }
  void HandleResponse(http::ResponseContext& response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An error response may carry no data. The null check below matters because building a
    // std::string from a null pointer is undefined.
    const char* data = static_cast<const char*>(response.GetData());
    m_outcomes.push_back({response.GetClientError(), response.GetStatus(),
                          data ? std::string(data, response.GetDataSize()) : std::string(),
                          response.GetHeader("x-test"), std::this_thread::get_id()});
    // The clone is taken under the same lock as the outcome and before the notify, so a test that
    // has come back from Wait() finds m_clone set.
    if (m_keepClone) m_clone.reset(response.Clone());
    m_changed.notify_all();
  }
  // Waits (bounded) for the first outcome.
  Outcome Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(http_test::kIoLimitMs), [this] { return !m_outcomes.empty(); });
    return m_outcomes.empty() ? Outcome{http::NO_ERROR, 0, "<none>", "", {}} : m_outcomes.front();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes.size();
  }

  // Set this before sending the request, since HandleResponse reads it on whichever thread
  // delivers the answer.
  bool m_keepClone = false;
  std::unique_ptr<http::ResponseContext> m_clone;

 private:
  Counter* m_destroyed;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Keeps each outcome instead of the latest one, so that Count() exposes a handler called twice.
  std::vector<Outcome> m_outcomes;
};

// Leaves the method at the builder's default, which the wire test below shows to be GET.
http::Request MakeRequest(const std::string& uri, const std::string& query = "",
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  http::RequestBuilder builder;
  builder.m_uri = uri;
  builder.m_queryString = query;
  for (const auto& h : headers) builder.AddHeader(h.first, h.second);
  return http::Request(builder);
}

// Content-Length matches the five bytes of "hello", so the answer is complete by its own count and
// does not depend on how the peer closes. RecordingHandler picks out the X-Test header.
const char kHello[] = "HTTP/1.1 200 OK\r\nX-Test: yes\r\nContent-Length: 5\r\n\r\nhello";

class ClientLoopback : public ::testing::Test {
 protected:
  // The runner is built but not started. Each test starts it when it needs to, which lets the ring
  // tests queue requests while nobody serves them.
  ClientLoopback() : m_runner(nullptr) {}
  http::Client& client() { return m_runner.server().GetClient(); }
  ServerRunner m_runner;
};

TEST_F(ClientLoopback, RequestOnTheWireAndItsAnswer) {
  std::mutex mutex;
  std::vector<std::string> seen;
  RawPeer peer([&](int fd, const std::string& request) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the answer goes out: once a handler has its answer, the matching request
      // is sure to be in seen.
      seen.push_back(request);
    }
    SendAll(fd, kHello);
  });
  m_runner.Start();
  const std::string port = std::to_string(peer.port());

  RecordingHandler withQuery;
  withQuery.m_keepClone = true;
  // The caller's keep-alive is expected to go out as "Connection: close", while X-Custom passes
  // through unchanged.
  client().SendRequest("127.0.0.1", peer.port(),
                       MakeRequest("/api/1/roles", "a=1", {{"Connection", "keep-alive"}, {"X-Custom", "1"}}),
                       &withQuery);
  const RecordingHandler::Outcome answer = withQuery.Wait();
  EXPECT_EQ(answer.error, http::NO_ERROR);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "hello");
  EXPECT_EQ(answer.header, "yes");
  EXPECT_EQ(answer.thread, m_runner.serverThread());

  RecordingHandler ownHost;
  // A host header given by the caller, here in lower case, takes the place of the generated one.
  // The match must ignore case, or the request would carry two.
  client().SendRequest("127.0.0.1", peer.port(), MakeRequest("/x", "", {{"host", "station"}}), &ownHost);
  // Waiting before the next send keeps the entries of seen in sending order. It also keeps the
  // borrowed handler alive until its call has come.
  ownHost.Wait();

  http::RequestBuilder post;
  post.m_method = http::POST;
  post.m_uri = "/api/1/state";
  // These are 11 bytes, the Content-Length expected on the wire below.
  post.SetData(std::string("{\"state\":1}"));
  RecordingHandler posted;
  client().SendRequest("127.0.0.1", peer.port(), http::Request(post), &posted);
  posted.Wait();

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "GET /api/1/roles?a=1 HTTP/1.1\r\nConnection: close\r\nX-Custom: 1\r\nHost: 127.0.0.1:" + port +
                         "\r\n\r\n");
  EXPECT_EQ(seen[1], "GET /x HTTP/1.1\r\nConnection: close\r\nhost: station\r\n\r\n");
  EXPECT_EQ(seen[2], "POST /api/1/state HTTP/1.1\r\nConnection: close\r\nContent-Length: 11\r\nHost: 127.0.0.1:" +
                         port + "\r\n\r\n{\"state\":1}");

  // The copy outlives the response and its connection.
  ASSERT_NE(withQuery.m_clone, nullptr);
  EXPECT_EQ(withQuery.m_clone->GetStatus(), 200);
  // The stored name is "X-Test", so this also shows that a clone's header lookup ignores case.
  EXPECT_EQ(withQuery.m_clone->GetHeader("X-TEST"), "yes");
  EXPECT_EQ(std::string(static_cast<const char*>(withQuery.m_clone->GetData()), withQuery.m_clone->GetDataSize()),
            "hello");
}

TEST_F(ClientLoopback, FailuresReachTheHandlerOnceOnTheServerThread) {
  // Returns without sending anything, so the client sees the connection close with no answer.
  RawPeer silentClose([](int, const std::string&) {});
  RawPeer shortBody(
      [](int fd, const std::string&) { SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"); });
  // A port where nothing listens: bound once, then released.
  int closedPort = 0;
  {
    RawPeer gone([](int, const std::string&) {});
    closedPort = gone.port();
  }
  m_runner.Start();

  // CONNECT_FAILED stands for requests refused before a connection is made. A refused connect and
  // a close without an answer both count as CONNECTION_RESET.
  struct Case {
    const char* what;
    std::string host;
    int port;
    http::Request request;
    http::ClientError expected;
  } cases[] = {
      {"unresolvable", "", silentClose.port(), MakeRequest("/"), http::CONNECT_FAILED},
      {"invalid port", "127.0.0.1", 0, MakeRequest("/"), http::CONNECT_FAILED},
      {"header injection", "127.0.0.1", silentClose.port(),
       MakeRequest("/", "", {{"X-Role", "1\r\nAuthorization: Basic eA=="}}), http::CONNECT_FAILED},
      {"uri injection", "127.0.0.1", silentClose.port(), MakeRequest("/a HTTP/1.0\r\nX: y"), http::CONNECT_FAILED},
      {"nothing listens", "127.0.0.1", closedPort, MakeRequest("/"), http::CONNECTION_RESET},
      {"closed without answer", "127.0.0.1", silentClose.port(), MakeRequest("/"), http::CONNECTION_RESET},
  };
  for (Case& c : cases) {
    // Declared before the handler and waited on in every round, so the counter is still there when
    // the server side deletes the handler.
    Counter destroyed;
    auto* handler = new RecordingHandler(&destroyed);
    client().SendRequest(c.host, c.port, c.request, std::unique_ptr<http::ResponseHandler>(handler));
    // The owned handler is deleted right after its one call.
    ASSERT_EQ(destroyed.Wait(1), 1) << c.what;
  }
  // Four of the six cases name this peer's port, but three of them must fail before connecting,
  // which leaves one accepted connection. The check has to stand before the second loop, which
  // connects again.
  EXPECT_EQ(silentClose.accepted(), 1);

  // The same cases with borrowed handlers. The owned ones above are deleted after their call, so
  // their outcomes could not be read.
  for (Case& c : cases) {
    RecordingHandler handler;
    client().SendRequest(c.host, c.port, c.request, &handler);
    const RecordingHandler::Outcome outcome = handler.Wait();
    EXPECT_EQ(outcome.error, c.expected) << c.what;
    // Without an answer from a peer there is no real status; the error response reports 500 in its
    // place.
    EXPECT_EQ(outcome.status, 500) << c.what;
    EXPECT_EQ(outcome.thread, m_runner.serverThread()) << c.what;
    EXPECT_EQ(handler.Count(), 1u) << c.what;
  }

  // An answer cut short by the peer is no success; its bytes are still there.
  RecordingHandler cut;
  // The peer announces 100 bytes and sends 10. The ten must reach the handler, yet the outcome
  // must be an error.
  client().SendRequest("127.0.0.1", shortBody.port(), MakeRequest("/"), &cut);
  const RecordingHandler::Outcome outcome = cut.Wait();
  EXPECT_EQ(outcome.error, http::CONNECTION_RESET);
  EXPECT_EQ(outcome.body, "0123456789");
  EXPECT_FALSE(http::ResponseHandler::CheckResponse(
      *std::unique_ptr<http::ResponseContext>(new http::generic::ErrorResponseContext(0, http::CONNECTION_RESET))));
}

TEST_F(ClientLoopback, FullRingRefusesAtOnceAndTheRestAreServed) {
  RawPeer peer([](int fd, const std::string&) { SendAll(fd, kHello); });
  // Not serving yet: the ring fills.
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  // With nothing taking requests out, 63 fit and the next one is refused. These tests depend on
  // that number, so a change of ring size must change it here too.
  for (int i = 0; i < 63; ++i) {
    handlers.emplace_back(new RecordingHandler);
    client().SendRequest("127.0.0.1", peer.port(), MakeRequest("/"), handlers.back().get());
  }
  Counter destroyed;
  auto* refused = new RecordingHandler(&destroyed);
  client().SendRequest("127.0.0.1", peer.port(), MakeRequest("/"), std::unique_ptr<http::ResponseHandler>(refused));
  // Read without waiting: no server thread runs yet, so the refused handler must have been deleted
  // inside SendRequest itself.
  EXPECT_EQ(destroyed.Get(), 1);
  for (const auto& h : handlers) EXPECT_EQ(h->Count(), 0u);

  m_runner.Start();
  for (const auto& h : handlers) {
    const RecordingHandler::Outcome outcome = h->Wait();
    EXPECT_EQ(outcome.error, http::NO_ERROR);
    EXPECT_EQ(outcome.body, "hello");
  }
  // The refused request made no connection; it was dropped, not put off until the start.
  EXPECT_EQ(peer.accepted(), 63);
}

TEST_F(ClientLoopback, FullRingReportsOnTheCallersThread) {
  RawPeer peer([](int, const std::string&) {});
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  // One more than the ring holds: the first 63 stay queued and the last is refused. Its handler is
  // borrowed, so its outcome can be inspected.
  for (int i = 0; i < 64; ++i) {
    handlers.emplace_back(new RecordingHandler);
    client().SendRequest("127.0.0.1", peer.port(), MakeRequest("/"), handlers.back().get());
  }
  // Checked before any Wait(), as the refusal is reported during the SendRequest call.
  EXPECT_EQ(handlers.back()->Count(), 1u);
  const RecordingHandler::Outcome outcome = handlers.back()->Wait();
  EXPECT_EQ(outcome.error, http::TOO_MANY_REQUESTS);
  EXPECT_EQ(outcome.thread, std::this_thread::get_id());
  // Never served: the server's end reports the rest as reset.
  m_runner.Destroy();
  for (int i = 0; i < 63; ++i) {
    EXPECT_EQ(handlers[i]->Count(), 1u);
    EXPECT_EQ(handlers[i]->Wait().error, http::CONNECTION_RESET);
  }
}

// Holds the server thread inside a route handler until released.
std::promise<void>* g_entered = nullptr;
// Both globals point at locals of the running test and are set before its server starts. A promise
// takes one value, so a second request to the route would make set_value throw.
std::shared_future<void>* g_release = nullptr;
bool BlockingRoute(void*, http::RequestContext&, http::ResponseWriter& writer) {
  g_entered->set_value();
  g_release->wait();
  writer.WriteStatus(http::OK);
  return true;
}

TEST(ClientStop, RequestsOutstandingAtStopEndAsResetOnTheServerThread) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  g_entered = &entered;
  g_release = &released;
  std::promise<void> peerRelease;
  std::shared_future<void> peerReleased = peerRelease.get_future().share();
  // The wait is bounded so that the callback ends even when a failed assertion leaves the test
  // before peerRelease is set.
  RawPeer holding([&](int, const std::string&) { peerReleased.wait_for(std::chrono::seconds(20)); });

  static const http::RouteNode block{"*", http::ROUTE_GET, &BlockingRoute, nullptr, nullptr, nullptr};
  ServerRunner runner(&block);
  runner.Start();
  http::Client& client = runner.server().GetClient();

  RecordingHandler inFlight;
  client.SendRequest("127.0.0.1", holding.port(), MakeRequest("/"), &inFlight);
  // An accepted connection proves this request has left the ring. Without the wait, it might still
  // be queued when the server thread blocks, and the in-flight case would go untested.
  ASSERT_TRUE(holding.WaitAccepted(1));

  RawClient raw(runner.port());
  raw.Send("GET /block HTTP/1.1\r\n\r\n");
  // Returns once the server thread is inside BlockingRoute, so the requests sent next cannot be
  // picked up.
  entered.get_future().wait();
  // The server thread is busy: these wait in the ring.
  std::vector<std::unique_ptr<RecordingHandler>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.emplace_back(new RecordingHandler);
    client.SendRequest("127.0.0.1", holding.port(), MakeRequest("/"), queued.back().get());
  }
  // Stop comes before the release. The other way round, the freed server thread could start on the
  // queued requests before it was told to stop.
  runner.server().Stop();
  release.set_value();
  runner.StopAndJoin();

  for (const auto& h : queued) {
    const RecordingHandler::Outcome outcome = h->Wait();
    EXPECT_EQ(outcome.error, http::CONNECTION_RESET);
    EXPECT_EQ(outcome.thread, runner.serverThread());
  }
  const RecordingHandler::Outcome outcome = inFlight.Wait();
  EXPECT_EQ(outcome.error, http::CONNECTION_RESET);
  EXPECT_EQ(outcome.thread, runner.serverThread());
  EXPECT_EQ(inFlight.Count(), 1u);

  // After the end nothing can serve a request: it is reset at once.
  RecordingHandler late;
  client.SendRequest("127.0.0.1", holding.port(), MakeRequest("/"), &late);
  // The server thread has been joined, so the handler must have been called within SendRequest.
  EXPECT_EQ(late.Count(), 1u);
  EXPECT_EQ(late.Wait().error, http::CONNECTION_RESET);
  // Comes last: releasing the peer earlier could close its connection, and the in-flight request
  // would be reset for that reason instead of the stop.
  peerRelease.set_value();
}

TEST(ClientIdle, SilentPeerIsResetAfterTheRequestsTimeout) {
  // The server's idle time follows this clock. The waits in Counter and RecordingHandler use a
  // condition variable's real time and are not shortened by it.
  platform::ScopedFakeClock clock;
  std::promise<void> peerRelease;
  std::shared_future<void> peerReleased = peerRelease.get_future().share();
  Counter received;
  RawPeer silent([&](int, const std::string&) {
    received.Increment();
    peerReleased.wait_for(std::chrono::seconds(20));
  });
  {
    // The inner scope ends the server before the peer is released. A peer that closed earlier
    // would also give CONNECTION_RESET and hide a timeout that does not work.
    ServerRunner runner(nullptr);
    runner.Start();
    http::RequestBuilder builder;
    builder.m_timeoutSeconds = 5;
    RecordingHandler handler;
    runner.server().GetClient().SendRequest("127.0.0.1", silent.port(), http::Request(builder), &handler);
    // Idle time counts from the last bytes sent: wait until the request is out.
    ASSERT_EQ(received.Wait(1), 1);
    EXPECT_EQ(handler.Count(), 0u);
    // 5100 ms is the request's 5 s timeout and 100 ms over.
    clock.AdvanceMs(5100);
    EXPECT_EQ(handler.Wait().error, http::CONNECTION_RESET);
  }
  peerRelease.set_value();
}

TEST_F(ClientLoopback, BlockingSendReturnsACopyOrTheError) {
  RawPeer peer([](int fd, const std::string&) { SendAll(fd, kHello); });
  m_runner.Start();
  // This overload blocks and returns a raw pointer that the caller owns, hence the unique_ptr
  // around it.
  std::unique_ptr<http::ResponseContext> answer(client().SendRequest("127.0.0.1", peer.port(), MakeRequest("/")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->GetClientError(), http::NO_ERROR);
  EXPECT_EQ(answer->GetStatus(), 200);
  EXPECT_EQ(std::string(static_cast<const char*>(answer->GetData()), answer->GetDataSize()), "hello");

  // A failure also comes back as a response object, not as null.
  std::unique_ptr<http::ResponseContext> failed(client().SendRequest("", 1, MakeRequest("/")));
  EXPECT_EQ(failed->GetClientError(), http::CONNECT_FAILED);
  EXPECT_EQ(failed->GetStatus(), 500);
}

// A client that keeps the handler and never answers on its own.
class SilentClient : public http::Client {
 public:
  // Overriding two overloads would hide the base's blocking SendRequest; the using declaration
  // below makes it callable again.
  void SendRequest(const std::string&, int, const http::Request&, http::ResponseHandler* handler) override {
    m_handler = handler;
  }
  void SendRequest(const std::string&, int, const http::Request&,
                   std::unique_ptr<http::ResponseHandler> handler) override {
    // The blocking call hands over its handler on the async thread while the test thread polls
    // HasRequest(), so m_owned is guarded.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owned = std::move(handler);
  }
  using http::Client::SendRequest;
  bool HasRequest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owned != nullptr;
  }
  // Moving out leaves m_owned null, so HasRequest() is false afterwards and the caller decides how
  // long the handler lives.
  std::unique_ptr<http::ResponseHandler> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_owned);
  }

 private:
  std::mutex m_mutex;
  http::ResponseHandler* m_handler = nullptr;
  std::unique_ptr<http::ResponseHandler> m_owned;
};

TEST(ClientBlocking, GivesUpWithTimeoutAfterItsBound) {
  platform::ScopedFakeClock clock;
  SilentClient client;
  http::RequestBuilder builder;
  builder.m_timeoutSeconds = 5;
  const http::Request request(builder);
  // The blocking call needs a thread of its own, because this one has to move the clock while the
  // call waits.
  auto result = std::async(std::launch::async, [&] { return client.SendRequest("h", 1, request); });
  while (!client.HasRequest()) std::this_thread::yield();
  // The bound is the request's timeout plus the grace, and this stops 1 ms short of it. The loop
  // above first waits for the request, since time advanced before the call began would not count
  // towards the bound.
  clock.AdvanceMs((5 + http::Client::kBlockingGraceSeconds) * 1000 - 1);
  // Gives the call 100 ms of real time to return too early.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock.AdvanceMs(1);
  std::unique_ptr<http::ResponseContext> response(result.get());
  EXPECT_EQ(response->GetClientError(), http::TIMEOUT);

  // An answer that comes after the caller gave up goes nowhere, safely.
  std::unique_ptr<http::ResponseHandler> late = client.Take();
  http::generic::ErrorResponseContext reset(0, http::CONNECTION_RESET);
  // The blocking call has already returned, so the handler must not rely on anything that lived in
  // that call's stack frame.
  late->HandleResponse(reset);
}

TEST(ClientNames, ErrorAndStatusNames) {
  EXPECT_STREQ(http::ClientErrroAsString(http::NO_ERROR), "NO_ERROR");
  EXPECT_STREQ(http::ClientErrroAsString(http::TIMEOUT), "TIMEOUT");
  EXPECT_STREQ(http::ClientErrroAsString(http::CONNECTION_RESET), "CONNECTION_RESET");
  EXPECT_STREQ(http::ClientErrroAsString(http::TOO_MANY_REQUESTS), "TOO_MANY_REQUESTS");
  EXPECT_STREQ(http::ClientErrroAsString(http::CONNECT_FAILED), "CONNECT_FAILED");
  EXPECT_STREQ(http::ResponseStatusName(413), "REQUEST_TOO_LARGE");
  // An unknown code yields a fixed text, so callers can print the result without a null check.
  EXPECT_STREQ(http::ResponseStatusName(418), "Undefined http response code");
}

}  // namespace
