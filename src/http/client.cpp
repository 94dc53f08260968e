/*
 * Builds requests, judges and copies responses, and makes a blocking call out of the asynchronous
 * one. A Request takes its fields out of a RequestBuilder and shares them unchanged from then on.
 * The blocking SendRequest queues the request with a handler that clones the response into a state
 * shared by both threads, then waits until the clone is there or the time is up. The clone is
 * needed because a response is valid only while its handler runs.
 */
#include "http/client.h"

#include <strings.h>

#include <boost/assert.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "twfc/fctrace.h"

namespace http {

const char* ClientErrroAsString(ClientError error) {
  switch (error) {
    case NO_ERROR:
      return "NO_ERROR";
    case TIMEOUT:
      return "TIMEOUT";
    case CONNECTION_RESET:
      return "CONNECTION_RESET";
    case TOO_MANY_REQUESTS:
      return "TOO_MANY_REQUESTS";
    case CONNECT_FAILED:
      return "CONNECT_FAILED";
  }
  BOOST_ASSERT(false);
  return "";
}

const char* ResponseStatusName(int status) {
  switch (status) {
    case OK:
      return "OK";
    case CREATED:
      return "CREATED";
    case ACCEPTED:
      return "ACCEPTED";
    case NO_CONTENT:
      return "NO_CONTENT";
    case REDIRECT_MULTIPLE_CHOICES:
      return "REDIRECT_MULTIPLE_CHOICES";
    case REDIRECT_MOVED_PERMANENTLY:
      return "REDIRECT_MOVED_PERMANENTLY";
    case REDIRECT_FOUND:
      return "REDIRECT_FOUND";
    case NOT_MODIFIED:
      return "NOT_MODIFIED";
    case BAD_REQUEST:
      return "BAD_REQUEST";
    case UNAUTHORIZED:
      return "UNAUTHORIZED";
    case FORBIDDEN:
      return "FORBIDDEN";
    case NOT_FOUND:
      return "NOT_FOUND";
    case METHOD_NOT_ALLOWED:
      return "METHOD_NOT_ALLOWED";
    case NOT_ACCEPTABLE:
      return "NOT_ACCEPTABLE";
    case REQUEST_TIMEOUT:
      return "REQUEST_TIMEOUT";
    case REQUEST_TOO_LARGE:
      return "REQUEST_TOO_LARGE";
    case INTERNAL_SERVER_ERROR:
      return "INTERNAL_SERVER_ERROR";
    case NOT_IMPLEMENTED:
      return "NOT_IMPLEMENTED";
    case BAD_GATEWAY:
      return "BAD_GATEWAY";
    case SERVICE_NOT_AVAILABLE:
      return "SERVICE_NOT_AVAILABLE";
    case GATEWAY_TIMEOUT:
      return "GATEWAY_TIMEOUT";
    default:
      return "Undefined http response code";
  }
}

RequestBuilder& RequestBuilder::AddHeader(const std::string& name, const std::string& value) {
  m_headers.emplace_back(name, value);
  return *this;
}

// The old body is freed before the new bytes are copied, so data must not point into the builder's
// own m_data. A zero or negative length gives an empty body.
RequestBuilder& RequestBuilder::SetData(const void* data, long length) {
  BOOST_ASSERT(m_dataSource == NULL);
  m_data.reset();
  m_dataLength = 0;
  if (length > 0) {
    m_data.reset(new (std::nothrow) char[length]);
    if (m_data) {
      std::memcpy(m_data.get(), data, length);
      m_dataLength = length;
    }
  }
  // Written after the copy, so the header states the length really held, 0 when the allocation
  // failed.
  AddHeader("Content-Length", std::to_string(m_dataLength));
  return *this;
}

RequestBuilder& RequestBuilder::SetData(const std::string& data) {
  return SetData(data.data(), static_cast<long>(data.size()));
}

// The builder can be used again afterwards, but its m_uri is then empty and not the initial "/",
// so the path must be set anew.
Request::Request(RequestBuilder& builder) {
  auto data = std::make_shared<RequestData>();
  data->m_method = builder.m_method;
  data->m_uri = std::move(builder.m_uri);
  data->m_queryString = std::move(builder.m_queryString);
  data->m_headers = std::move(builder.m_headers);
  data->m_data = std::move(builder.m_data);
  data->m_dataSource.reset(builder.m_dataSource);
  data->m_dataLength = builder.m_dataLength;
  data->m_forward = builder.m_forward;
  data->m_timeoutSeconds = builder.m_timeoutSeconds;
  builder.m_method = GET;
  builder.m_uri.clear();
  builder.m_queryString.clear();
  builder.m_headers.clear();
  // The request now owns the data source. A pointer left here would give a second Request from
  // this builder the same object to delete.
  builder.m_dataSource = nullptr;
  builder.m_dataLength = 0;
  builder.m_forward = false;
  builder.m_timeoutSeconds = 0;
  m_data = std::move(data);
}

void Request::ForEachHeader(KeyValueIterator& iterator) const {
  for (const auto& header : m_data->m_headers) {
    if (!iterator(header.first, header.second)) return;
  }
}

bool ResponseHandler::CheckResponse(const ResponseContext& response) {
  const ClientError error = response.GetClientError();
  // The client error is checked first, since an error context also carries a status, 500, that no
  // server sent. Below, 204 passes while 302 fails like any other status outside 200 to 299.
  if (error != NO_ERROR) {
    FC_TRACE(FC_TRACE_ERROR, "General", "Basic http error=" << ClientErrroAsString(error));
    return false;
  }
  const int status = response.GetStatus();
  if (status >= 200 && status <= 299) return true;
  FC_TRACE(FC_TRACE_ERROR, "General", "Basic client status=" << ResponseStatusName(status));
  return false;
}

namespace {

// What the blocking call and its handler share. The handler may outlive a
// call that gave up waiting, so the state is shared, not on the stack.
struct BlockingState {
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::unique_ptr<ResponseContext> m_result;
};

class BlockingHandler : public ResponseHandler {
 public:
  explicit BlockingHandler(std::shared_ptr<BlockingState> state) : m_state(std::move(state)) {}
  void HandleResponse(ResponseContext& response) override {
    // Cloned before the lock is taken, so the waiting thread is not held up by the copying.
    std::unique_ptr<ResponseContext> copy(response.Clone());
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    if (!m_state->m_result) m_state->m_result = std::move(copy);
    m_state->m_done.notify_all();
  }

 private:
  std::shared_ptr<BlockingState> m_state;
};

}  // namespace

ResponseContext* Client::SendRequest(const std::string& host, int port, const Request& request) {
  // Its answer could only arrive through the loop that it would block.
  BOOST_ASSERT(!IsServingThread());
  // The bound counts from the call, before the request can be seen queued.
  const int64_t start = platform::GetClock().NowMicros();
  auto state = std::make_shared<BlockingState>();
  // The state's mutex must not be held here: with a full queue the handler runs inside this call
  // on the same thread and locks it. The loop below then finds the result at once.
  SendRequest(host, port, request, std::unique_ptr<ResponseHandler>(new BlockingHandler(state)));

  const int64_t idleSeconds = request.GetTimeoutSeconds() > 0 ? request.GetTimeoutSeconds() : 30;
  // A request without a time-out gets 30 + 10 = 40 s, one with 5 s gets 15 s.
  const int64_t limitMicros = (idleSeconds + kBlockingGraceSeconds) * 1000000;
  std::unique_lock<std::mutex> lock(state->m_mutex);
  while (!state->m_result) {
    if (platform::GetClock().NowMicros() - start >= limitMicros) {
      FC_TRACE(FC_TRACE_ERROR, "General",
               "http::Client::SendRequest - no answer from " << host << ":" << port << " in " << limitMicros / 1000000
                                                             << " s");
      // Giving up does not cancel the request. A late answer still reaches the handler, which
      // stores it in the shared state, and it is freed together with that state.
      return new generic::ErrorResponseContext(0, TIMEOUT);
    }
    // Short slices, so that a replaced clock is noticed without a wake-up.
    state->m_done.wait_for(lock, std::chrono::milliseconds(20));
  }
  // The lock is declared after the state and so is released first, before the mutex inside the
  // state can be destroyed.
  return state->m_result.release();
}

namespace generic {

// The copy is of another class but reports the same error and status 500, with no headers or data.
ResponseContext* ErrorResponseContext::Clone() const { return new CopiedResponseContext(*this); }

CopiedResponseContext::CopiedResponseContext(const ResponseContext& source)
    : ResponseContext(source.GetRequestNumber()),
      m_error(source.GetClientError()),
      m_status(source.GetStatus()),
      m_size(0) {
  CopyHeadersIterator copier(m_headers);
  source.ForEachHeader(copier);
  const size_t size = source.GetDataSize();
  if (size > 0 && source.GetData() != nullptr) {
    // If this allocation fails, the copy keeps error, status and headers but reports a size of 0,
    // so the size never promises bytes that are not there.
    m_data.reset(new (std::nothrow) char[size]);
    if (m_data) {
      std::memcpy(m_data.get(), source.GetData(), size);
      m_size = size;
    }
  }
}

// A header present with an empty value looks the same to the caller as an absent one;
// ForEachHeader tells them apart.
std::string CopiedResponseContext::GetHeader(const std::string& name) const {
  for (const auto& header : m_headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return std::string();
}

void CopiedResponseContext::ForEachHeader(KeyValueIterator& iterator) const {
  for (const auto& header : m_headers) {
    if (!iterator(header.first, header.second)) return;
  }
}

}  // namespace generic

}  // namespace http
