// The response writer over one engine connection. It keeps the order of an
// answer: the status line first (with the headers written before it), more
// headers, then the body exactly once, with its Content-Length.
// Thread rules: web server thread only. The server builds a writer for the
// first delivery of a request and moves it into the connection's server
// connection object when the answer outlives that delivery.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "http/response_writer.h"

struct engine_connection;

namespace http {
namespace engine {
namespace detail {

class ResponseWriter : public http::ResponseWriter {
 public:
  enum : unsigned {
    WROTE_STATUS = 1,
    WROTE_DATA = 2,
    DEFERRED = 4,  // handed to a deferred context: the server does not finish it
  };

  // Requires: conn != nullptr.
  explicit ResponseWriter(engine_connection* conn);
  // Takes over another writer's state (used when the answer outlives the
  // delivery that started it).
  ResponseWriter(ResponseWriter&& other) noexcept;
  ~ResponseWriter() override;

  bool WriteStatus(ResponseStatus status) override;
  bool WriteHeader(const std::string& name, const std::string& value) override;
  bool WriteData(const void* data, long length) override;
  bool WriteFromSource(DataSource* source) override;
  bool WriteData(const std::string& data) override;
  DeferredContext* GetDeferredContext(const http::RequestContext& context) override;

  bool WroteStatus() const { return (m_flags & WROTE_STATUS) != 0; }
  bool WroteData() const { return (m_flags & WROTE_DATA) != 0; }
  bool IsDeferred() const { return (m_flags & DEFERRED) != 0; }
  DataSource* GetDataSource() const { return m_source.get(); }
  // Sends an empty body after a status without one, so that every answer
  // carries a Content-Length. Does nothing without a status or after data.
  void Finish();

 private:
  void CheckBodyAllowed() const;
  // The request is a HEAD: its answer has a head only.
  bool AnswersHead() const;
  // Appends "Content-Length", the blank line and, when small, the body to
  // the header lines gathered since the status, and hands it all to the
  // engine in one piece.
  void SendHeadAndBody(long contentLength, const void* data, long length);

  engine_connection* m_conn;
  unsigned m_flags = 0;
  // Header lines, in the order written, not yet in the engine's send
  // buffer; those written before the status follow it all the same. Nothing
  // is sent before the handler returns, so gathering them changes no byte
  // on the wire and saves a formatted append per header.
  std::string m_head;
  std::unique_ptr<DataSource> m_source;
};

}  // namespace detail
}  // namespace engine
}  // namespace http
