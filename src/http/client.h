// Outgoing HTTP requests: a request is built with RequestBuilder, frozen into
// an immutable Request, and sent to a host and port through the Client that
// the HTTP server implements. The answer reaches a ResponseHandler on the web
// server thread as a ResponseContext, or the blocking form returns a copy.
// Thread rules: builders and requests belong to the thread that builds them
// until sent; SendRequest may be called from any thread but the blocking form
// never from the web server thread; HandleResponse runs on the web server
// thread (only TOO_MANY_REQUESTS is reported on the caller's own thread) and
// must not block; a response context is valid only during that call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http_types.h"

namespace http {

enum ClientError {
  NO_ERROR = 0,
  TIMEOUT = 1,
  CONNECTION_RESET = 2,
  TOO_MANY_REQUESTS = 3,
  CONNECT_FAILED = 4,
};

// The error's name ("NO_ERROR" ...). Requires a listed value (fatal
// otherwise).
const char* ClientErrroAsString(ClientError error);

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// A request under construction. Its fields may be set directly.
class RequestBuilder {
 public:
  RequestBuilder() = default;
  RequestBuilder(const RequestBuilder&) = delete;
  RequestBuilder& operator=(const RequestBuilder&) = delete;
  ~RequestBuilder() = default;  // frees the data copy, never the data source

  // Appends one header.
  RequestBuilder& AddHeader(const std::string& name, const std::string& value);
  // Copies the bytes as the body and appends "Content-Length". Requires: no
  // data source set (fatal otherwise). When the copy cannot be allocated the
  // body stays empty (length 0). Call it once: each call appends a header.
  RequestBuilder& SetData(const void* data, long length);
  RequestBuilder& SetData(const std::string& data);

  RequestMethod m_method = GET;
  std::string m_uri = "/";
  HeaderList m_headers;
  std::string m_queryString;  // without '?'
  std::unique_ptr<char[]> m_data;
  DataSource* m_dataSource = nullptr;  // not owned until the Request takes it
  long m_dataLength = 0;
  bool m_forward = false;
  int m_timeoutSeconds = 0;  // 0: the engine's 30-second idle time-out
};

// An immutable request; copies share one RequestData.
class Request {
 public:
  struct RequestData {
    RequestMethod m_method = GET;
    std::string m_uri;
    std::string m_queryString;
    HeaderList m_headers;
    std::unique_ptr<char[]> m_data;
    std::unique_ptr<DataSource> m_dataSource;
    long m_dataLength = 0;
    bool m_forward = false;
    int m_timeoutSeconds = 0;
  };

  // Takes over the builder's fields; the builder is left empty.
  explicit Request(RequestBuilder& builder);

  RequestMethod GetMethod() const { return m_data->m_method; }
  const std::string& GetUri() const { return m_data->m_uri; }
  const std::string& GetQueryString() const { return m_data->m_queryString; }
  const HeaderList& GetHeaders() const { return m_data->m_headers; }
  const char* GetData() const { return m_data->m_data.get(); }
  long GetDataLength() const { return m_data->m_dataLength; }
  DataSource* GetDataSource() const { return m_data->m_dataSource.get(); }
  bool IsForward() const { return m_data->m_forward; }
  int GetTimeoutSeconds() const { return m_data->m_timeoutSeconds; }
  // The headers in order until the iterator returns false.
  void ForEachHeader(KeyValueIterator& iterator) const;

 private:
  std::shared_ptr<const RequestData> m_data;
};

// A received answer, or the error that took its place.
class ResponseContext {
 public:
  explicit ResponseContext(uint32_t requestNumber) : m_requestNumber(requestNumber) {}
  virtual ~ResponseContext() = default;

  virtual ClientError GetClientError() const = 0;
  virtual int GetStatus() const = 0;
  // First header of that name (any letter case); "" when absent.
  virtual std::string GetHeader(const std::string& name) const = 0;
  virtual void ForEachHeader(KeyValueIterator& iterator) const = 0;
  virtual const void* GetData() const = 0;
  virtual size_t GetDataSize() const = 0;
  // A full copy that outlives the response; the caller owns it.
  virtual ResponseContext* Clone() const = 0;

  // 0 for requests sent through Client.
  uint32_t GetRequestNumber() const { return m_requestNumber; }

 protected:
  uint32_t m_requestNumber;
};

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The one outcome of a request: its answer or a client error.
  virtual void HandleResponse(ResponseContext& response) = 0;

  // True for an answer without client error and with a status of 200 to 299;
  // otherwise false with one trace line naming the error or status.
  static bool CheckResponse(const ResponseContext& response);
};

// The name of a status for log lines ("NOT_FOUND" ...), or "Undefined http
// response code".
const char* ResponseStatusName(int status);

class Client {
 public:
  virtual ~Client() = default;
  // Queues the request. handler must live until its HandleResponse has been
  // called, which happens exactly once: with the answer, or with
  // CONNECT_FAILED, CONNECTION_RESET or TIMEOUT on the web server thread, or
  // with TOO_MANY_REQUESTS at once on the caller's thread when the queue is
  // full.
  virtual void SendRequest(const std::string& host, int port, const Request& request, ResponseHandler* handler) = 0;
  // The same; the handler is owned by the request and deleted after its call.
  virtual void SendRequest(const std::string& host, int port, const Request& request,
                           std::unique_ptr<ResponseHandler> handler) = 0;
  // Sends and waits for the answer or a client error, at most the request's
  // time-out (or 30 s) plus kBlockingGraceSeconds; then TIMEOUT. The caller
  // owns the result. Requires: not called on the web server thread (fatal).
  ResponseContext* SendRequest(const std::string& host, int port, const Request& request);

  static const int kBlockingGraceSeconds = 10;

 protected:
  // True on the thread that serves the client's requests.
  virtual bool IsServingThread() const { return false; }
};

namespace generic {

// The error that takes the place of an answer: status 500, no headers, no
// data.
class ErrorResponseContext : public ResponseContext {
 public:
  ErrorResponseContext(uint32_t requestNumber, ClientError error) : ResponseContext(requestNumber), m_error(error) {}
  ClientError GetClientError() const override { return m_error; }
  int GetStatus() const override { return INTERNAL_SERVER_ERROR; }
  std::string GetHeader(const std::string&) const override { return std::string(); }
  void ForEachHeader(KeyValueIterator&) const override {}
  const void* GetData() const override { return nullptr; }
  size_t GetDataSize() const override { return 0; }
  ResponseContext* Clone() const override;

 private:
  ClientError m_error;
};

// A full copy of any response context.
class CopiedResponseContext : public ResponseContext {
 public:
  explicit CopiedResponseContext(const ResponseContext& source);
  CopiedResponseContext(const CopiedResponseContext& other)
      : CopiedResponseContext(static_cast<const ResponseContext&>(other)) {}
  CopiedResponseContext& operator=(const CopiedResponseContext&) = delete;
  ClientError GetClientError() const override { return m_error; }
  int GetStatus() const override { return m_status; }
  std::string GetHeader(const std::string& name) const override;
  void ForEachHeader(KeyValueIterator& iterator) const override;
  const void* GetData() const override { return m_data.get(); }
  size_t GetDataSize() const override { return m_size; }
  ResponseContext* Clone() const override { return new CopiedResponseContext(*this); }

 private:
  ClientError m_error;
  int m_status;
  HeaderList m_headers;
  std::unique_ptr<char[]> m_data;
  size_t m_size;
};

// Appends every header to a list.
class CopyHeadersIterator : public KeyValueIterator {
 public:
  explicit CopyHeadersIterator(HeaderList& headers) : m_headers(headers) {}
  bool operator()(const std::string& key, const std::string& value) override {
    m_headers.emplace_back(key, value);
    return true;
  }

 private:
  HeaderList& m_headers;
};

}  // namespace generic

}  // namespace http
