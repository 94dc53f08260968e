// The HTTP engine serving requests over real loopback sockets: heads and
// their limits, the engine's own error answers, keep-alive and pipelining,
// bodies whole and in blocks, pull output, idle time-out and access control.
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/engine/core/engine_internal.h"
#include "http/engine_fixture.h"
#include "platform/clock.h"
#include "support/wait.h"

using engine_test::Client;
using engine_test::EngineFixture;
using engine_test::Pattern;
using engine_test::Response;
using engine_test::Seen;

namespace {

// Builds the full text of an answer that the engine makes itself, so tests can compare it byte for
// byte, header order included. The body repeats code and reason and ends in a newline, which
// Content-Length counts: for 404 "Not Found" the body is "404 Not Found\n", 14 bytes.
std::string ErrorAnswer(int code, const std::string& reason) {
  std::string body = std::to_string(code) + " " + reason + "\n";
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// Sends each request line to an engine of its own and compares what the handler recorded with the
// row. The URI is expected decoded and cleaned, while the query stays as sent: "%20" becomes a
// blank in "/a b+c" but is kept in "a=1&b=%20", and "+" is left alone in both.
TEST(EngineRequest, RequestLineAndHeadersReachTheHandler) {
  struct Case {
    const char* request_line;
    const char* method;
    const char* uri;
    const char* query;
    const char* version;
  };
  const Case cases[] = {
      {"GET /a/b HTTP/1.1", "GET", "/a/b", "", "1.1"},
      {"DELETE /x?a=1&b=%20 HTTP/1.0", "DELETE", "/x", "a=1&b=%20", "1.0"},
      // Percent-decoded; separators and ".." behind a separator dropped.
      {"GET /a//b/../c HTTP/1.1", "GET", "/a/b/c", "", "1.1"},
      {"GET /%2e%2e/%2E%2e/etc/passwd HTTP/1.1", "GET", "/etc/passwd", "", "1.1"},
      {"GET /a%20b+c?q=a+b HTTP/1.1", "GET", "/a b+c", "q=a+b", "1.1"},
      {"GET /..\\..\\x HTTP/1.1", "GET", "/x", "", "1.1"},
      {"OPTIONS * HTTP/1.1", "OPTIONS", "*", "", "1.1"},
      {"  PUT   /p   HTTP/1.1", "PUT", "/p", "", "1.1"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share the same checks.
    SCOPED_TRACE(c.request_line);
    EngineFixture engine;
    Client client(engine);
    ASSERT_TRUE(client.Send(std::string(c.request_line) + "\r\nHost: x\r\n\r\n"));
    Response r = client.ReadResponse();
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(engine.Count(ENGINE_EV_REQUEST), 1u);
    // Polls are not recorded by default and the engine is new for this row, so the first event
    // seen is the request.
    const Seen& s = engine.seen.front();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.uri, c.uri);
    EXPECT_EQ(s.query, c.query);
    EXPECT_EQ(s.version, c.version);
  }
}

// The request carries 31 headers and the handler must see the first 30 in the order sent. The last
// one is dropped without failing the request, which is why looking it up gives null while the
// answer still arrives complete.
TEST(EngineRequest, HeadersAreCappedAtThirtyAndFoundIgnoringCase) {
  EngineFixture engine;
  std::vector<std::string> names, values;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    // Closing events reach this handler too, even while the engine is destroyed. The vectors are
    // declared after the engine and are gone by then, so they may be touched only for a request.
    if (ev != ENGINE_EV_REQUEST) return 0;
    for (int i = 0; i < c->header_count; ++i) {
      names.push_back(c->headers[i].name);
      values.push_back(c->headers[i].value);
    }
    // Lower case on purpose: the header was sent as "X-Header-3".
    const char* v = engine_get_header(c, "x-header-3");
    EXPECT_STREQ(v, "value 3");
    EXPECT_EQ(engine_get_header(c, "X-Header-31"), nullptr);
    EXPECT_STREQ(engine_get_header(c, "Spaced"), "a b");
    return EngineFixture::DefaultAnswer(c, ev);
  };
  // The blank before the colon must not become part of the name, which is looked up as "Spaced".
  std::string request = "GET / HTTP/1.1\r\nSpaced : a b\r\n";
  // Adds X-Header-2 to X-Header-31, 30 headers; with "Spaced" in front that makes 31, one above
  // the cap.
  for (int i = 2; i <= 31; ++i) request += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  Client client(engine);
  ASSERT_TRUE(client.Send(request + "\r\n"));
  ASSERT_TRUE(client.ReadResponse().complete);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names[0], "Spaced");
  // Index 0 is "Spaced" and index 1 is X-Header-2, so index 29, the last one kept, is X-Header-30.
  EXPECT_EQ(names[29], "X-Header-30");
  EXPECT_EQ(values[29], "value 30");
}

// Each row holds raw bytes, the exact answer the engine must give without asking the application
// to serve anything, and whether the connection ends afterwards. Where it stays open, a second
// request on it proves that the refused one was consumed exactly.
TEST(EngineRequest, EngineRefusesBadRequestsWithItsOwnAnswers) {
  struct Case {
    std::string request;
    std::string answer;
    bool closes;
  };
  // "GET /" is 5 bytes, so the total is 16385, one more than the 16384 that a head may have.
  const std::string head_16385 = "GET /" + std::string(16380, 'a');  // no line end at all
  const Case cases[] = {
      {"GET http://host/x HTTP/1.1\r\n\r\n", ErrorAnswer(400, "Bad Request"), false},
      {"GET /x HTTP/2.0\r\n\r\n", ErrorAnswer(505, "Server Error"), true},
      {"POST /x HTTP/3.0\r\nContent-Length: 0\r\n\r\n", ErrorAnswer(505, "Server Error"), true},
      {"BREW /pot HTTP/1.1\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"GET /x\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"GET /\x01 HTTP/1.1\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"HTTP/1.1 200 OK\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {"POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", ErrorAnswer(400, "Bad Request"), true},
      {head_16385, ErrorAnswer(413, "Request Entity Too Large"), true},
      // Bodies are framed by Content-Length alone: chunked data must never
      // be read as a request of its own.
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       ErrorAnswer(501, "Not Implemented"), true},
      {"GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1c\r\nGET /smuggled HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
       ErrorAnswer(501, "Not Implemented"), true},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that the oversized head does not flood the failure output.
    SCOPED_TRACE(c.request.substr(0, 60));
    EngineFixture engine;
    Client client(engine);
    ASSERT_TRUE(client.Send(c.request));
    Response r = client.ReadResponse();
    ASSERT_TRUE(r.complete);
    // Head and body put together again are the bytes as received, so a changed header or a
    // different order fails here.
    EXPECT_EQ(r.raw_head + r.body, c.answer);
    // For the chunked rows this shows that the request line hidden in the chunk data was not taken
    // for a request.
    EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 0u);
    // One error for each connection: bytes left over behind a refused request must not raise a
    // second one.
    EXPECT_EQ(engine.Count(ENGINE_EV_HTTP_ERROR), 1u);
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed());
    } else {
      // A refused GET of HTTP/1.1 leaves the connection usable.
      ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(client.ReadResponse().body, "GET /next");
    }
  }
}

// The counterpart of the 16385-byte head that is refused with 413: the limit itself is still
// allowed.
TEST(EngineRequest, HeadOfExactlyTheLimitIsServed) {
  EngineFixture engine;
  Client client(engine);
  std::string start = "GET /x HTTP/1.1\r\nX-Pad: ";
  std::string request = start + std::string(16384 - start.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(request.size(), 16384u);
  ASSERT_TRUE(client.Send(request));
  EXPECT_EQ(client.ReadResponse().status, 200);
}

// The engine offers the error to the handler before it answers. The handler writes a complete
// response of its own, status line included, and its return value of 1 takes the place of the
// engine's text.
TEST(EngineRequest, ApplicationCanReplaceOrSuppressTheErrorAnswer) {
  EngineFixture engine;
  engine.on_event = [](engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_HTTP_ERROR) return 0;
    // The code the engine was about to send is already set when the event arrives; here it is 400
    // because the target lacks its leading slash.
    EXPECT_EQ(c->status_code, 400);
    engine_printf(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 4\r\n\r\nmine");
    return 1;
  };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET noslash HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "mine");
}

// The handler declines everything, which leaves both answers to the engine. Both requests go out
// in one piece, and the first read takes only its own response out of the client's buffer, so the
// second read finds the next one.
TEST(EngineRequest, UnansweredRequestGets404AndOptionsGetsAllow) {
  EngineFixture engine;
  engine.on_event = [](engine_connection*, engine_event) { return 0; };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /none HTTP/1.1\r\n\r\nOPTIONS * HTTP/1.1\r\n\r\n"));
  Response r = client.ReadResponse();
  EXPECT_EQ(r.raw_head + r.body, ErrorAnswer(404, "Not Found"));
  r = client.ReadResponse();
  EXPECT_EQ(r.status, 200);
  // The client stores header names in lower case, so they have to be looked up that way.
  EXPECT_EQ(r.headers["allow"], "GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS, PROPFIND, MKCOL");
  EXPECT_EQ(r.headers["dav"], "1");
}

// Compares raw bytes, because ReadResponse would trust the Content-Length of 14 in the HEAD's
// answer and take the start of the GET's answer for its body.
TEST(EngineRequest, TheEnginesOwnAnswerToHeadHasNoBody) {
  EngineFixture engine;
  engine.on_event = [](engine_connection*, engine_event) { return 0; };
  Client client(engine);
  ASSERT_TRUE(client.Send("HEAD /none HTTP/1.1\r\n\r\nGET /none HTTP/1.1\r\n\r\n"));
  const std::string answer = ErrorAnswer(404, "Not Found");
  // Cuts behind the blank line. The head keeps the Content-Length of the body that is left out.
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
  // Waits for the expected number of bytes first; the comparison afterwards then also catches a
  // body sent by mistake, as it would shift the second answer.
  ASSERT_TRUE(engine.PollUntil([&] {
    client.Pump();
    return client.input().size() >= head.size() + answer.size();
  }));
  // The GET's answer follows the HEAD's head at once.
  EXPECT_EQ(client.input(), head + answer);
}

// HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay, and the value of
// the Connection header is matched without regard to case. The POST row shows that a body read to
// its end does not cost the connection.
TEST(EngineRequest, KeepAliveFollowsVersionAndConnectionHeader) {
  struct Case {
    const char* request;
    bool kept;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EngineFixture engine;
    Client client(engine);
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_EQ(client.ReadResponse().status, 200);
    if (c.kept) {
      // Being open is not enough: a second request has to be served on the same connection.
      ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(client.ReadResponse().body, "GET /again");
    } else {
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

// Three requests arrive in one piece. Nothing but the Content-Length of 3 separates the POST's
// "xyz" from the "GET" that follows directly, so a wrong count would spoil the third request. The
// close asked for by the last one must wait until all three are answered.
TEST(EngineRequest, PipelinedRequestsAreAnsweredInOrder) {
  EngineFixture engine;
  Client client(engine);
  ASSERT_TRUE(
      client.Send("GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /3 "
                  "HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "GET /1");
  EXPECT_EQ(client.ReadResponse().body, "POST /2");
  EXPECT_EQ(client.ReadResponse().body, "GET /3");
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_EQ(engine.Count(ENGINE_EV_REQUEST), 3u);
  // A body that arrives whole raises a single request event, so index 1 is the POST.
  EXPECT_EQ(engine.seen[1].data, "xyz");
}

// The body is exactly as long as the fixture's max_request_len of 262144, so the limit is
// inclusive: one request event with everything in it and no block events. One byte more switches
// to blocks, as the next test shows.
TEST(EngineBody, BodyUpToTheLimitArrivesWhole) {
  EngineFixture engine;
  Client client(engine);
  std::string body = Pattern(262144);
  ASSERT_TRUE(client.Send("POST /up HTTP/1.1\r\nContent-Length: 262144\r\n\r\n" + body));
  EXPECT_EQ(client.ReadResponse().status, 200);
  ASSERT_EQ(engine.Count(ENGINE_EV_REQUEST), 1u);
  EXPECT_EQ(engine.Count(ENGINE_EV_BODY_BLOCK), 0u);
  // The connection is kept alive, so no closing event has followed and the last event is still the
  // request.
  const Seen& s = engine.seen.back();
  EXPECT_EQ(s.content_len, 262144u);
  EXPECT_EQ(s.block_len, 262144u);
  EXPECT_EQ(s.block_offset, 0u);
  // Compared as a truth value so that a failure does not print two bodies of 256 KB.
  EXPECT_TRUE(s.data == body);
}

// One byte above the limit of 262144, the body comes as a run of block events without a request
// event. The blocks must join without gap or overlap, and the request behind the body must still
// be found.
TEST(EngineBody, LargerBodyArrivesInBlocksAndPipelinedRequestFollows) {
  EngineFixture engine;
  engine.on_event = [](engine_connection* c, engine_event ev) {
    if (ev == ENGINE_EV_BODY_BLOCK) {
      EXPECT_LE(c->block_offset + c->block_len, c->content_len);
      // The last block is the one whose end meets the content length. The handler answers there,
      // with a raw response, because no request event will follow for this body.
      if (c->block_offset + c->block_len == c->content_len) {
        engine_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
      }
      // A return of 1 accepts the block and lets the engine move on to the next; 0 would have it
      // offered again.
      return 1;
    }
    return EngineFixture::DefaultAnswer(c, ev);
  };
  Client client(engine);
  std::string body = Pattern(262145);
  ASSERT_TRUE(
      client.Send("POST /big HTTP/1.1\r\nContent-Length: 262145\r\n\r\n" + body + "GET /after HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "done");
  EXPECT_EQ(client.ReadResponse().body, "GET /after");

  std::string joined;
  size_t offset = 0;
  std::vector<const Seen*> blocks;
  for (const Seen& s : engine.seen) {
    // Pointers into the recorded events hold only while nothing polls the engine, since a new
    // event may move the vector's storage.
    if (s.event == ENGINE_EV_BODY_BLOCK) blocks.push_back(&s);
  }
  ASSERT_GE(blocks.size(), 2u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Seen& s = *blocks[i];
    EXPECT_EQ(s.block_offset, offset);
    EXPECT_EQ(s.content_len, 262145u);
    // Only the last block may be short; the others carry at least 16384 bytes.
    if (i + 1 < blocks.size()) {
      EXPECT_GE(s.block_len, 16384u);
    }
    offset += s.block_len;
    joined += s.data;
  }
  EXPECT_EQ(offset, 262145u);
  EXPECT_TRUE(joined == body);
  // The one request event belongs to "GET /after".
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 1u);
}

// A handler that is not ready returns 0 for a block and gets it again later. With a limit of 1000
// the body of 1500 goes in blocks; the first two offers are refused and the remaining ones taken,
// so the accepted blocks alone must add up to 1500.
TEST(EngineBody, PausedBlockIsOfferedAgainWithTheSameBytes) {
  EngineFixture engine("1000");
  int refusals = 0;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev == ENGINE_EV_BODY_BLOCK) {
      if (refusals < 2) {
        ++refusals;
        return 0;
      }
      // A 204 has no body, so the client regards the answer as complete at the blank line without
      // a Content-Length.
      if (c->block_offset + c->block_len == c->content_len) engine_printf(c, "HTTP/1.1 204 No Content\r\n\r\n");
      return 1;
    }
    return 0;
  };
  Client client(engine);
  std::string body = Pattern(1500);
  ASSERT_TRUE(client.Send("PUT /p HTTP/1.1\r\nContent-Length: 1500\r\n\r\n" + body));
  EXPECT_EQ(client.ReadResponse().status, 204);
  std::vector<Seen> blocks;
  for (const Seen& s : engine.seen) {
    if (s.event == ENGINE_EV_BODY_BLOCK) blocks.push_back(s);
  }
  // Two refused offers and at least one accepted.
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].block_offset, 0u);
  EXPECT_EQ(blocks[1].block_offset, 0u);
  // The second offer may be longer, as more of the body can have arrived in between, so only the
  // part covered by the first offer is compared.
  EXPECT_EQ(blocks[1].data.substr(0, blocks[0].data.size()), blocks[0].data);
  std::string joined;
  // Starts at 2 to leave out the refused offers, whose bytes come again in the accepted ones.
  for (size_t i = 2; i < blocks.size(); ++i) joined += blocks[i].data;
  EXPECT_EQ(joined.size(), 1500u);
}

// The head alone must draw the interim answer, before any body byte is sent and before the handler
// hears of the request. The expectation is written "100-Continue", so its case must not matter.
TEST(EngineBody, ExpectContinueIsAnsweredBeforeTheBody) {
  EngineFixture engine;
  Client client(engine);
  ASSERT_TRUE(client.Send("POST /e HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n"));
  // The client treats status 100 as having no body, so this read ends at the blank line and leaves
  // the final answer to the next read.
  Response interim = client.ReadResponse();
  EXPECT_EQ(interim.raw_head, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 0u);
  ASSERT_TRUE(client.Send("hello"));
  EXPECT_EQ(client.ReadResponse().body, "POST /e");
  EXPECT_EQ(engine.seen.back().data, "hello");
}

// The limit of 100 applies to the bytes that pile up as well as to the declared length: 10 are
// announced, but 300 follow the head.
TEST(EngineBody, BytesBeyondTheLimitAreRefused) {
  EngineFixture engine("100");
  Client client(engine);
  // The body fits, but the client sends more than the limit in one go.
  ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n" + std::string(300, 'z')));
  Response r = client.ReadResponse();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.reason, "Request Entity Too Large");
}

// A client that goes away in the middle of a body in blocks must still lead to a closing event
// that names the request and tells how far the body got.
TEST(EngineBody, DisconnectInTheMiddleOfABlockBodyReportsTheOffsetReached) {
  EngineFixture engine;
  engine.on_event = [](engine_connection*, engine_event ev) { return ev == ENGINE_EV_BODY_BLOCK ? 1 : 0; };
  {
    Client client(engine);
    // Only 40000 of the 300000 announced bytes are sent, so the body cannot complete.
    ASSERT_TRUE(client.Send("POST /big HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + Pattern(40000)));
    // Waits for two blocks of at least 16384 bytes each, which puts the offset at 32768 or more,
    // before the end of the scope closes the client.
    ASSERT_TRUE(engine.PollUntil([&] { return engine.Count(ENGINE_EV_BODY_BLOCK) >= 2; }));
  }
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Count(ENGINE_EV_CLOSE) == 1; }));
  const Seen& close_event = engine.seen.back();
  EXPECT_EQ(close_event.event, ENGINE_EV_CLOSE);
  // A closing event delivers no bytes; only the offset is meaningful.
  EXPECT_EQ(close_event.block_len, 0u);
  EXPECT_GE(close_event.block_offset, 32768u);
  EXPECT_LE(close_event.block_offset, 40000u);
  EXPECT_EQ(close_event.uri, "/big");
}

// The handler keeps the request open and remembers its connection; a later poll event writes the
// answer and returns 1 to end it. Until then the pipelined second request has to wait, which keeps
// the answers in order.
TEST(EngineAnswer, DeferredAnswerIsSentWhenThePollSaysFinish) {
  // Declared before the engine: its handler still runs while the engine ends.
  engine_connection* pending = nullptr;
  bool answer_now = false;
  EngineFixture engine;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev == ENGINE_EV_REQUEST) {
      pending = c;
      // Converted to int so that all returns of the lambda have one type.
      return int(ENGINE_REQUEST_KEEP_OPEN);
    }
    if (ev == ENGINE_EV_POLL && c == pending && answer_now) {
      // Cleared before answering, so that a value seen later can only come from the next request.
      pending = nullptr;
      engine_send_status(c, 201);
      engine_send_header(c, "Content-Length", "0");
      engine_write(c, "\r\n", 2);
      return 1;
    }
    return 0;
  };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n"));
  // Gives the engine ample chance to answer too early; the client's buffer must still be empty
  // afterwards.
  for (int i = 0; i < 20; ++i) engine.Poll(1);
  client.Pump();
  EXPECT_TRUE(client.input().empty());
  answer_now = true;
  Response r = client.ReadResponse();
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.reason, "Created");
  // The pipelined request waited behind the open one and is served now.
  answer_now = false;
  ASSERT_TRUE(engine.PollUntil([&] { return pending != nullptr; }));
  EXPECT_EQ(engine.seen.back().uri, "/next");
}

// The handler sends only the head and asks to be called for more output. Each such call adds a
// piece of 10000 bytes, three in all, which matches the announced 30000, and a poll event then
// returns 1 to end the request.
TEST(EngineAnswer, PullOutputStreamsPiecesUntilTheApplicationFinishes) {
  int pieces = 0;
  EngineFixture engine;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    switch (ev) {
      case ENGINE_EV_REQUEST:
        pieces = 0;
        engine_send_status(c, 200);
        engine_send_header(c, "Content-Length", "30000");
        engine_write(c, "\r\n", 2);
        engine_request_pull(c);
        // This does not end the request: after the pull was asked for, the engine goes on calling
        // for output.
        return 1;
      case ENGINE_EV_MORE_OUTPUT:
        if (pieces < 3) {
          // Each piece is filled with its own digit, '0' to '2', so a lost, repeated or swapped
          // piece shows in the body.
          std::string piece(10000, static_cast<char>('0' + pieces++));
          engine_write(c, piece.data(), piece.size());
        }
        return 0;
      case ENGINE_EV_POLL:
        // The count stays at 3 after the answer, until the next request resets it, so the check of
        // the URI keeps polls on a connection without a request from reporting an end.
        return pieces == 3 && c->uri != nullptr ? 1 : 0;
      default:
        return 0;
    }
  };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /stream HTTP/1.1\r\n\r\n"));
  Response r = client.ReadResponse();
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.body, std::string(10000, '0') + std::string(10000, '1') + std::string(10000, '2'));
  // The answer ended the request under keep-alive: the connection serves on.
  ASSERT_TRUE(client.Send("GET /stream HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body.size(), 30000u);
}

// Checks the exact bytes that the output calls write. A code the engine has no phrase for gets
// "Server Error", whatever its class, as the rows for 202 and 503 show.
TEST(EngineAnswer, StatusLineAndHeaderPrimitives) {
  struct Case {
    int code;
    const char* line;
  };
  const Case cases[] = {{200, "HTTP/1.1 200 OK\r\n"},
                        {202, "HTTP/1.1 202 Server Error\r\n"},
                        {304, "HTTP/1.1 304 Not Modified\r\n"},
                        {423, "HTTP/1.1 423 Locked\r\n"},
                        {503, "HTTP/1.1 503 Server Error\r\n"}};
  for (const Case& k : cases) {
    EngineFixture engine;
    engine.on_event = [&](engine_connection* c, engine_event ev) {
      if (ev != ENGINE_EV_REQUEST) return 0;
      engine_send_status(c, k.code);
      engine_send_status(c, 500);  // a second status is ignored
      engine_send_header(c, "Content-Length", "0");
      engine_printf(c, "\r\n");
      return 1;
    };
    Client client(engine);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    Response r = client.ReadResponse();
    EXPECT_EQ(r.raw_head, std::string(k.line) + "Content-Length: 0\r\n\r\n");
  }
  // A header without a status first sends the status line of 200, and a
  // long formatted text goes out whole.
  EngineFixture engine;
  std::string long_value(5000, 'v');
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_REQUEST) return 0;
    engine_send_header(c, "X-Long", long_value.c_str());
    // The headers sent by name and those formatted by hand go into the same head; the blank line
    // at the end of this text closes it.
    engine_printf(c, "Content-Length: %d\r\n\r\n", 0);
    return 1;
  };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
  Response r = client.ReadResponse();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["x-long"], long_value);
}

// The application may hang a pointer on a connection and find it again at the next request. The
// first request finds null and stores the address of tag, the second finds it and counts, so tag
// ends at 1; had the pointer been reset between them, it would stay 0.
TEST(EngineConnection, AddressesAndConnectionParameterSurviveRequests) {
  EngineFixture engine;
  int tag = 0;
  engine.on_event = [&](engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_REQUEST) return 0;
    EXPECT_STREQ(c->remote_addr, "127.0.0.1");
    EXPECT_STREQ(c->local_addr, "127.0.0.1");
    EXPECT_EQ(c->local_port, engine.port());
    EXPECT_NE(c->remote_port, 0);
    if (c->connection_param == nullptr) {
      c->connection_param = &tag;
    } else {
      ++tag;
    }
    return EngineFixture::DefaultAnswer(c, ev);
  };
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /1 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client.ReadResponse().complete);
  ASSERT_TRUE(client.Send("GET /2 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client.ReadResponse().complete);
  EXPECT_EQ(tag, 1);
}

// The time-out is strict: at exactly 30000 ms of idle time the connection lives, and one
// millisecond later a single poll closes it.
TEST(EngineConnection, IdleConnectionClosesJustAfterThirtySeconds) {
  // Declared before the engine so that the engine runs on the fake clock from its creation until
  // its destruction.
  platform::ScopedFakeClock clock;
  EngineFixture engine;
  Client client(engine);
  // A poll returns the number of open connections, so this waits until the client has been
  // accepted.
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Poll(0) == 1; }));
  ASSERT_TRUE(client.Send("GET /1 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client.ReadResponse().complete);
  clock.AdvanceMs(30000);
  // Several polls at the exact limit, so that an early close would have time to show.
  for (int i = 0; i < 5; ++i) engine.Poll(0);
  EXPECT_TRUE(client.Pump());
  EXPECT_EQ(engine.Count(ENGINE_EV_CLOSE), 0u);
  clock.AdvanceMs(1);
  engine.Poll(0);
  EXPECT_EQ(engine.Count(ENGINE_EV_CLOSE), 1u);
  EXPECT_TRUE(client.WaitClosed());
}

// The final blank line is missing, so the request stays unfinished. It must end by the idle
// time-out without reaching the handler.
TEST(EngineConnection, IncompleteHeadEndsWithTheIdleTimeOut) {
  platform::ScopedFakeClock clock;
  EngineFixture engine;
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
  // Lets the engine take in the partial head before the clock jumps.
  for (int i = 0; i < 5; ++i) engine.Poll(1);
  clock.AdvanceMs(30001);
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 0u);
}

// A slow sender renews the idle time with every byte, so the head needs a limit that its bytes do
// not extend. The second half shows that a head finished in time is served and that the limit
// starts afresh for each request.
TEST(EngineConnection, AHeadTrickledInByteByByteEndsAtItsDeadline) {
  platform::ScopedFakeClock clock;
  EngineFixture engine;
  EXPECT_EQ(engine_set_option(engine.server(), "head_timeout_s", "10"), nullptr);
  Client client(engine);
  const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n";
  // A byte every 4 s keeps the idle time short; only the head's own
  // deadline, 10 s from its first byte, ends it.
  size_t sent = 0;
  while (sent < head.size()) {
    ASSERT_TRUE(client.Send(head.substr(sent, 1)));
    ++sent;
    for (int i = 0; i < 3; ++i) engine.Poll(1);
    clock.AdvanceMs(4000);
    engine.Poll(0);
    if (!client.Pump()) break;
  }
  EXPECT_TRUE(client.WaitClosed());
  // The bytes go out at 0, 4 and 8 s; the poll at 12 s is the first one past the 10 s deadline, so
  // three were sent.
  EXPECT_EQ(sent, 3u) << "closed at the first poll past 10 s";
  EXPECT_EQ(engine.Count(ENGINE_EV_REQUEST), 0u);

  // A head that is complete in time is served, and the next request on the
  // same connection has a deadline of its own.
  Client again(engine);
  ASSERT_TRUE(again.Send("GET /1 HTTP/1.1\r\n"));
  for (int i = 0; i < 3; ++i) engine.Poll(1);
  clock.AdvanceMs(9000);
  ASSERT_TRUE(again.Send("\r\n"));
  EXPECT_EQ(again.ReadResponse().body, "GET /1");
  // By now 18 s have passed since the first head began; the second request is served only because
  // it does not inherit that deadline.
  clock.AdvanceMs(9000);
  ASSERT_TRUE(again.Send("GET /2 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(again.ReadResponse().body, "GET /2");
}

// With a bound of 3, a newcomer takes the place of the connection idle the longest, but not of one
// whose request is still open. Once all three hold open requests, the newcomer itself is turned
// away.
TEST(EngineConnection, OpenConnectionsAreBoundedAndTheIdlestMakesRoom) {
  platform::ScopedFakeClock clock;
  EngineFixture engine;
  EXPECT_EQ(engine_set_option(engine.server(), "max_connections", "3"), nullptr);
  // "/hold" stays in service: such a connection is never taken away.
  engine.on_event = [](engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_REQUEST) return 0;
    if (std::string(c->uri) == "/hold") return static_cast<int>(ENGINE_REQUEST_KEEP_OPEN);
    return EngineFixture::DefaultAnswer(c, ev);
  };
  // Connects a client, waits until a poll reports more connections than before and then moves the
  // clock by 1 s, so that no two clients have the same idle time.
  auto open = [&](Client& client) {
    const int before = engine.Poll(0);
    client.Connect();
    ASSERT_TRUE(engine.PollUntil([&] { return engine.Poll(0) > before; }));
    clock.AdvanceMs(1000);
  };
  // Created without connecting, so that each connection is opened at a time chosen below.
  Client idle1(engine, false), idle2(engine, false), busy(engine, false), late(engine, false);
  open(idle1);
  open(idle2);
  open(busy);
  ASSERT_TRUE(busy.Send("GET /hold HTTP/1.1\r\n\r\n"));
  // The request must be in service before the next client arrives, or busy would count as idle.
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Count(ENGINE_EV_REQUEST) == 1; }));
  // A new client at the bound replaces the connection idle the longest.
  open(late);
  ASSERT_TRUE(late.Send("GET /late HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(late.ReadResponse().body, "GET /late");
  EXPECT_TRUE(idle1.WaitClosed());
  EXPECT_TRUE(idle2.Pump());

  // With every connection in service, a new client is refused at once.
  ASSERT_TRUE(idle2.Send("GET /hold HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(late.Send("GET /hold HTTP/1.1\r\n\r\n"));
  // Four in all: the first "/hold", "/late" and the two sent just now. Only then are all three
  // connections in service.
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Count(ENGINE_EV_REQUEST) == 4; }));
  Client refused(engine, false);
  refused.Connect();
  EXPECT_TRUE(refused.WaitClosed());
  // Pump returns false once the engine has closed, so these checks show that refusing the newcomer
  // cost none of the others its place.
  EXPECT_TRUE(busy.Pump());
  EXPECT_TRUE(idle2.Pump());
  EXPECT_TRUE(late.Pump());
}

// A connection between two requests may be taken away only after ENGINE_EVICT_IDLE_S of idle time.
// One millisecond below that the newcomer is refused; above it, the connection idle the longest
// goes.
TEST(EngineConnection, AtTheBoundAClientBetweenTwoRequestsKeepsItsConnection) {
  platform::ScopedFakeClock clock;
  EngineFixture engine;
  EXPECT_EQ(engine_set_option(engine.server(), "max_connections", "2"), nullptr);
  Client busy1(engine), busy2(engine);
  ASSERT_TRUE(busy1.Send("GET /a HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(busy1.ReadResponse().body, "GET /a");
  ASSERT_TRUE(busy2.Send("GET /b HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(busy2.ReadResponse().body, "GET /b");
  // Both served a moment ago: a newcomer is refused, neither loses its
  // connection.
  clock.AdvanceMs(ENGINE_EVICT_IDLE_S * 1000 - 1);
  Client refused(engine);
  EXPECT_TRUE(refused.WaitClosed());
  ASSERT_TRUE(busy1.Send("GET /c HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(busy1.ReadResponse().body, "GET /c");
  // Once idle long enough, the one idle the longest makes room.
  clock.AdvanceMs(ENGINE_EVICT_IDLE_S * 1000 + 1);
  Client late(engine);
  ASSERT_TRUE(late.Send("GET /late HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(late.ReadResponse().body, "GET /late");
  // Serving "/c" renewed busy1's idle time, while busy2 has been idle since "/b", so busy2 is the
  // one to go.
  EXPECT_TRUE(busy2.WaitClosed());
  ASSERT_TRUE(busy1.Send("GET /d HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(busy1.ReadResponse().body, "GET /d");
}

// All clients connect and send before any answer is checked, and in the first round each sends
// again, so 200 connections are open together through two requests each.
TEST(EngineConnection, TwoHundredClientsAreServedAtOnceUnderTheDefaultBound) {
  // Two ends for each of 200 connections make 400 descriptors; asking for 600 leaves 200 for
  // everything else in the process.
  rlimit limit;
  // Both ends of every connection live in this process.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 600) GTEST_SKIP() << "too few descriptors";
  EngineFixture engine;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back(new Client(engine));
    ASSERT_TRUE(clients.back()->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) {
      Response r = clients[i]->ReadResponse();
      ASSERT_TRUE(r.complete) << "client " << i;
      // Each client asks for its own number, so an answer sent to the wrong connection is noticed.
      EXPECT_EQ(r.body, "GET /" + std::to_string(i));
      if (round == 0) {
        ASSERT_TRUE(clients[i]->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
      }
    }
  }
  // The poll returns the number of open connections: not one was dropped on the way.
  EXPECT_EQ(engine.Poll(0), 200);
}

// Looks into the engine's own records: between requests a connection keeps its socket and HTTP
// state, but its receive and send buffers, head block and header table are released, so idle
// clients cost little memory.
TEST(EngineConnection, AKeptAliveConnectionHoldsNoBuffersBetweenRequests) {
  EngineFixture engine;
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /one HTTP/1.1\r\nX-A: 1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "GET /one");
  // One more poll, so that the engine can finish its work on the connection before its records are
  // inspected.
  engine.Poll(0);
  // There is a single client, so the head of the list is its connection.
  engine_socket* sock = engine.server()->sockets;
  ASSERT_NE(sock, nullptr);
  ASSERT_NE(sock->http, nullptr);
  EXPECT_EQ(sock->recv.buf, nullptr);
  EXPECT_EQ(sock->send.buf, nullptr);
  EXPECT_EQ(sock->http->head_block, nullptr);
  EXPECT_EQ(sock->http->conn.headers, nullptr);
  // The next request takes them again and is served as the first.
  ASSERT_TRUE(client.Send("GET /two HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "GET /two");
}

// A command started by another thread inherits descriptors it may keep:
// the copy keeps the socket open after the engine closed its own, and epoll
// goes on reporting it. The engine must not hear of it again (ASan and TSan
// see the freed connection record written otherwise).
TEST(EngineConnection, ASocketStillOpenElsewhereIsForgottenOnceClosed) {
  EngineFixture engine;
  Client client(engine);
  ASSERT_TRUE(client.Send("GET /one HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().body, "GET /one");
  engine_socket* sock = engine.server()->sockets;
  ASSERT_NE(sock, nullptr);
  // Close-on-exec and non-blocking mode are separate flags, read by different calls: the first
  // belongs to the descriptor, the second to the open socket.
  EXPECT_NE(fcntl(sock->fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(sock->fd, F_GETFL) & O_NONBLOCK, 0);
  // Takes the part of the inherited descriptor. Epoll follows the open socket and not the number,
  // so closing the engine's descriptor alone does not end its registration while this copy exists.
  const int copy = dup(sock->fd);
  ASSERT_GE(copy, 0);
  // The peer's end of file stays readable on the copy at every poll.
  client.Close();
  // Zero open connections means that the engine has noticed the end of file and dropped its
  // record. The pointer sock must not be used from here on.
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Poll(0) == 0; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(engine.Poll(1), 0);
  close(copy);
  // The connection must be reported closed once, however often the copy became readable.
  EXPECT_EQ(engine.Count(ENGINE_EV_CLOSE), 1u);
  // And the engine serves the next client as before.
  Client next(engine);
  ASSERT_TRUE(next.Send("GET /two HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(next.ReadResponse().body, "GET /two");
}

// Answers pile up in the engine when the client does not read. The engine must then stop taking in
// requests, so that its send buffer stays near ENGINE_MAX_PENDING_OUTPUT, and must resume without
// losing any once the client reads.
TEST(EngineConnection, AClientThatNeverReadsStopsBeingRead) {
  EngineFixture engine;
  const std::string body(8192, 'b');
  engine.on_event = [&body](engine_connection* c, engine_event ev) {
    if (ev != ENGINE_EV_REQUEST) return 0;
    engine_send_status(c, 200);
    engine_printf(c, "Content-Length: %zu\r\n\r\n", body.size());
    engine_write(c, body.data(), body.size());
    return static_cast<int>(ENGINE_REQUEST_ANSWERED);
  };
  Client client(engine);
  // 2000 pipelined requests ask for 16 MB; the client reads nothing.
  constexpr int kRequests = 2000;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET / HTTP/1.1\r\n\r\n";
  size_t sent = 0;
  size_t peak = 0;
  // The largest amount of unsent output held by any connection, read straight from the engine's
  // list.
  auto pending = [&] {
    size_t most = 0;
    for (engine_socket* s = engine.server()->sockets; s != nullptr; s = s->next) most = std::max(most, s->send.len);
    return most;
  };
  for (int round = 0; round < 2000 && sent < requests.size(); ++round) {
    // Uses the plain socket call because the client's own Send also reads, which would drain the
    // answers.
    ssize_t n = send(client.fd(), requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    engine.Poll(1);
    peak = std::max(peak, pending());
  }
  // Keeps watching after the sending loop, since requests already received could still make the
  // buffer grow.
  for (int i = 0; i < 200; ++i) {
    engine.Poll(1);
    peak = std::max(peak, pending());
  }
  // The limit may be passed by answers already begun, so room is left for two, with 100 bytes for
  // each head: 2 * (8192 + 100) = 16584 bytes.
  EXPECT_LE(peak, static_cast<size_t>(ENGINE_MAX_PENDING_OUTPUT) + 2 * (body.size() + 100));
  // Once the client reads, every request is answered.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n";
  // A head of 41 bytes and a body of 8192 make 8233 for each answer, 16466000 bytes in all.
  const size_t whole = static_cast<size_t>(kRequests) * (head.size() + body.size());
  ASSERT_TRUE(engine.PollUntil(
      [&] {
        // The first loop may have given up with requests unsent, as the engine had stopped
        // reading; the rest goes out while the answers come in.
        if (sent < requests.size()) {
          ssize_t n = send(client.fd(), requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
          if (n > 0) sent += static_cast<size_t>(n);
        }
        client.Pump();
        return client.input().size() >= whole;
      },
      20000));
  EXPECT_EQ(client.input().size(), whole);
}

TEST(EngineConnection, AccessControlListDecidesAtAccept) {
  struct Case {
    const char* acl;
    bool allowed;
  };
  const Case cases[] = {
      {"+127.0.0.1", true},
      {"-0.0.0.0/0,+127.0.0.0/8", true},
      {"+0.0.0.0/0,-127.0.0.1", false},
      {"+127.0.0.1,-127.0.0.0/8", false},
      {"-127.9.9.9/8", false},
      {"+10.0.0.0/8", false},
      // Malformed entries refuse the connection.
      {"+127.0.0.1/33", false},
      {"+127.0.0.256", false},
      {"*127.0.0.1", false},
      {"+127.0.0.1,garbage", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acl);
    EngineFixture engine;
    // Set before the client connects, because the list is consulted when a connection is accepted.
    ASSERT_EQ(engine_set_option(engine.server(), "access_control_list", c.acl), nullptr);
    Client client(engine);
    if (c.allowed) {
      ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(client.ReadResponse().status, 200);
    } else {
      EXPECT_TRUE(client.WaitClosed());
      // A refused client leaves no trace with the handler, not even a closing event.
      EXPECT_TRUE(engine.seen.empty());
    }
  }
}

// Setting an option returns null on success and a message otherwise. Reading listening_port back
// gives the address actually bound, with the port the system chose in place of 0.
TEST(EngineServer, OptionsAreCheckedAndStored) {
  engine_server* server = engine_create(nullptr, nullptr);
  ASSERT_NE(server, nullptr);
  EXPECT_STREQ(engine_set_option(server, "no_such", "1"), "No such option");
  EXPECT_EQ(engine_get_option(server, "no_such"), nullptr);
  EXPECT_EQ(engine_set_option(server, "listening_port", "127.0.0.1:0"), nullptr);
  const char* port = engine_get_option(server, "listening_port");
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(strncmp(port, "127.0.0.1:", 10), 0) << port;
  EXPECT_GT(atoi(port + 10), 0);
  // Copied, so that the text does not depend on the engine's storage while the option is set
  // again.
  std::string chosen = port;
  // The same value again keeps the socket: the port does not change.
  EXPECT_EQ(engine_set_option(server, "listening_port", chosen.c_str()), nullptr);
  EXPECT_EQ(chosen, engine_get_option(server, "listening_port"));
  EXPECT_STREQ(engine_set_option(server, "listening_port", "1.2.3"), "Cannot bind to port");
  // Port numbers end at 65535.
  EXPECT_STREQ(engine_set_option(server, "listening_port", "70000"), "Cannot bind to port");
  EXPECT_STREQ(engine_set_option(server, "run_as_user", "no-such-user-here"), "Unknown user");
  EXPECT_EQ(engine_set_option(server, "extra_mime_types", ".x=a/b"), nullptr);
  EXPECT_STREQ(engine_get_option(server, "extra_mime_types"), ".x=a/b");
  EXPECT_EQ(engine_set_option(server, "extra_mime_types", ""), nullptr);
  EXPECT_EQ(engine_get_option(server, "extra_mime_types"), nullptr);
  engine_destroy(&server);
  // The engine clears the caller's pointer through the address it was given.
  EXPECT_EQ(server, nullptr);
}

// Both connections are complete in the listener's queue before the first poll. Each poll accepts
// one of them, so the count goes from 1 to 2.
TEST(EngineServer, TwoWaitingConnectionsAreAcceptedInTwoPolls) {
  EngineFixture engine;
  Client a(engine, false), b(engine, false);
  a.Connect();
  b.Connect();
  EXPECT_EQ(engine.Poll(100), 1);
  EXPECT_EQ(engine.Poll(100), 2);
}

// Records one entry for each connection it is called on. It relies on callback_param pointing to a
// vector of strings, which the test sets beforehand through engine_iterate, and copies by length
// because the message need not end in a zero byte.
void CountingWakeup(engine_connection* conn, const void* message, size_t length) {
  auto* calls = static_cast<std::vector<std::string>*>(conn->callback_param);
  calls->push_back(std::string(static_cast<const char*>(message), length));
}

TEST(EngineServer, WakeupEndsTheWaitAndRunsItsCallbackPerConnection) {
  EngineFixture engine;
  Client a(engine), b(engine);
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Poll(0) == 2; }));
  std::vector<std::string> calls;
  // The callback itself does nothing; the call is made for its last argument, which stays with
  // each connection as the callback_param that CountingWakeup reads later.
  engine_iterate(
      engine.server(), [](engine_connection*, engine_event) { return 0; }, &calls);

  // Without a callback the wake-up only ends the wait.
  std::thread waker([&] { engine_wake(engine.server()); });
  // Without the wake-up this would wait a full minute. Nothing orders the two threads, so a
  // wake-up sent before the wait begins must end it as well.
  engine.Poll(60000);
  waker.join();
  EXPECT_TRUE(calls.empty());

  std::thread sender([&] { engine_wakeup(engine.server(), CountingWakeup, "msg", 3); });
  engine.Poll(60000);
  sender.join();
  // One message, two connections, so the callback ran twice.
  EXPECT_EQ(calls, (std::vector<std::string>{"msg", "msg"}));

  std::string too_big(ENGINE_MAX_WAKEUP_BYTES, 'x');
  // A message of ENGINE_MAX_WAKEUP_BYTES is already too long and is dropped, so the count below
  // stays at 2.
  engine_wakeup(engine.server(), CountingWakeup, too_big.data(), too_big.size());
  engine.Poll(10);
  EXPECT_EQ(calls.size(), 2u);
}

// The callback must run once for each of the two connections and see the pointer given to the
// call.
TEST(EngineServer, IterateReachesEveryConnectionWithItsParameter) {
  EngineFixture engine;
  Client a(engine), b(engine);
  ASSERT_TRUE(engine.PollUntil([&] { return engine.Poll(0) == 2; }));
  int param = 0;
  std::vector<void*> params;
  // The engine takes a plain function, so the lambda cannot capture anything; a static variable
  // can be used without a capture.
  static std::vector<void*>* sink;
  sink = &params;
  engine_iterate(
      engine.server(),
      [](engine_connection* c, engine_event ev) {
        EXPECT_EQ(ev, ENGINE_EV_POLL);
        sink->push_back(c->callback_param);
        return 0;
      },
      &param);
  EXPECT_EQ(params, (std::vector<void*>{&param, &param}));
}

TEST(EngineServer, PollWithoutListenerStillWaitsForAWakeup) {
  engine_server* server = engine_create(nullptr, nullptr);
  // The wake-up comes once the poll is seen waiting.
  const pid_t poller = CurrentThreadId();
  std::thread waker([&] {
    WaitFor([poller] { return ThreadBlocked(poller); });
    engine_wake(server);
  });
  EXPECT_EQ(engine_poll(server, 60000), 0);
  waker.join();
  engine_destroy(&server);
}

// Connections still open when the engine is destroyed must each get their closing event, so a
// handler can free what it keeps for them.
TEST(EngineServer, DestroyClosesEveryConnectionWithItsEvent) {
  // On the heap, so that the engine can be destroyed in the middle of the test, while the counter
  // is still alive to be checked.
  auto engine = std::make_unique<EngineFixture>();
  Client a(*engine), b(*engine);
  ASSERT_TRUE(engine->PollUntil([&] { return engine->Poll(0) == 2; }));
  size_t closes = 0;
  engine->on_event = [&](engine_connection*, engine_event ev) {
    closes += ev == ENGINE_EV_CLOSE ? 1 : 0;
    return 0;
  };
  // The clients still refer to the engine, so no call that polls may follow; their destructors
  // only close their own sockets.
  engine.reset();
  EXPECT_EQ(closes, 2u);
}

}  // namespace
