// The authentication handler: one check at a time on its own thread, a
// newer request or a cancel drops the verdict of the check that runs, and
// requests are told apart even when they name the same connection.
#include "core/voice/authenticationhandler.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/hostlink/connectionevents.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "voiceclient_fixture.h"

namespace {

using voicetest::RecordingDelegate;

// Each check blocks inside the delegate until ReleaseOne, which lets a test issue requests or
// cancels while a check is certain to be running.
class AuthenticationHandlerTest : public ::testing::Test {
 protected:
  AuthenticationHandlerTest() {
    // Held before the handler exists, so that even the first check cannot finish early.
    delegate.HoldAuthenticate();
    handler.reset(new AuthenticationHandler(delegate, [this](fcEvent* e) {
      // The callback receives a raw event and takes ownership of it; r points into the same object
      // and is valid only until the callback returns.
      std::unique_ptr<fcEvent> owned(e);
      const auto* r = dynamic_cast<const fcEventIpAuthenticateResult*>(e);
      // Results arrive on the handler's thread while the test reads them from its own.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_results.push_back(std::to_string(r->GetConnectionId()) + (r->IsAccepted() ? " good" : " bad"));
    }));
  }
  ~AuthenticationHandlerTest() override {
    // The handler's destructor joins its worker, so a check still held would block it forever. The
    // explicit reset also ends the worker before m_results and m_mutex go; as later members they
    // would otherwise be destroyed before the handler.
    delegate.Unhold();
    handler.reset();
  }

  std::vector<std::string> Results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }
  size_t ResultCount() { return Results().size(); }

  RecordingDelegate delegate;
  std::unique_ptr<AuthenticationHandler> handler;
  std::mutex m_mutex;
  std::vector<std::string> m_results;
};

TEST_F(AuthenticationHandlerTest, ANewerRequestDropsTheRunningVerdict) {
  test_support::TraceCapture trace;
  handler->RequestAuthentication(7);
  // Makes sure the check for 7 is running and not just queued when 8 is requested.
  ASSERT_TRUE(delegate.WaitAuthenticating());
  handler->RequestAuthentication(8);
  delegate.ReleaseOne();
  ASSERT_TRUE(WaitFor([&] { return delegate.calls.Count("authenticate") == 2; }));
  // The second check has begun on the same single thread, so the first is finished and its verdict
  // would already be listed if it had been kept.
  EXPECT_TRUE(Results().empty());
  delegate.ReleaseOne();
  ASSERT_TRUE(WaitFor([&] { return ResultCount() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"8 good"}, Results());
  // The request for 8 aborts the running check at once, but its own check starts only after the
  // first has returned.
  EXPECT_EQ((std::vector<std::string>{"authenticate", "abort", "authenticate"}), delegate.calls.Take());
  EXPECT_TRUE(trace.Contains("Requesting authentication for connection 7"));
  EXPECT_TRUE(trace.Contains("Authentication cancelled. Another connection id (8) needs to be authenticated"));
}

TEST_F(AuthenticationHandlerTest, TheSameConnectionAskedAgainGetsAFreshCheck) {
  handler->RequestAuthentication(7);
  ASSERT_TRUE(delegate.WaitAuthenticating());
  // Comparing connection ids alone would accept the first verdict here, since both requests name
  // 7.
  handler->RequestAuthentication(7);
  delegate.verdict = false;
  delegate.ReleaseOne();
  // The first run's verdict is dropped; the second run reports.
  ASSERT_TRUE(WaitFor([&] { return delegate.calls.Count("authenticate") == 2; }));
  EXPECT_TRUE(Results().empty());
  delegate.ReleaseOne();
  ASSERT_TRUE(WaitFor([&] { return ResultCount() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"7 bad"}, Results());
}

TEST_F(AuthenticationHandlerTest, CancelWhileRunningDropsTheVerdictAndWhileIdleDoesNothing) {
  // With nothing running, the cancel must not reach the delegate, so no "abort" is recorded.
  handler->CancelAuthentication();
  EXPECT_TRUE(delegate.calls.Take().empty());
  test_support::TraceCapture trace;
  handler->RequestAuthentication(3);
  ASSERT_TRUE(delegate.WaitAuthenticating());
  handler->CancelAuthentication();
  delegate.ReleaseOne();
  // Destroying the handler joins its worker, which has dropped the verdict.
  handler.reset();
  EXPECT_TRUE(Results().empty());
  EXPECT_EQ((std::vector<std::string>{"authenticate", "abort"}), delegate.calls.Take());
  EXPECT_TRUE(trace.Contains("Authentication cancelled."));
}

TEST_F(AuthenticationHandlerTest, DestroyingWhileIdleEndsTheThread) {
  handler.reset();
  EXPECT_TRUE(delegate.calls.Take().empty());
}

TEST_F(AuthenticationHandlerTest, DestroyingWhilePendingAbortsTheRequest) {
  handler->RequestAuthentication(4);
  ASSERT_TRUE(delegate.WaitAuthenticating());
  // The release has to come from a second thread, because the destructor blocks this one while it
  // joins the held check.
  std::thread releaser([this] {
    // The destructor cancels first; the check then ends and is dropped.
    WaitFor([&] {
      // Take empties the record on each poll. That loses the earlier "authenticate", which is
      // harmless because only "abort" is looked for. Releasing before the abort could let the
      // verdict through.
      auto calls = delegate.calls.Take();
      return std::find(calls.begin(), calls.end(), "abort") != calls.end();
    });
    delegate.ReleaseOne();
  });
  handler.reset();
  releaser.join();
  EXPECT_TRUE(Results().empty());
}

}  // namespace
