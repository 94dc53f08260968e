#include "http/engine/engine_response_writer.h"

#include <boost/assert.hpp>

#include "http/engine/connection.h"
#include "http/engine/core/engine.h"
#include "http/request_context.h"

namespace http {
namespace engine {
namespace detail {

ResponseWriter::ResponseWriter(engine_connection* conn) : m_conn(conn) { BOOST_ASSERT(conn != nullptr); }

ResponseWriter::ResponseWriter(ResponseWriter&& other) noexcept
    : m_conn(other.m_conn),
      m_flags(other.m_flags),
      m_pendingHeaders(std::move(other.m_pendingHeaders)),
      m_source(std::move(other.m_source)) {}

ResponseWriter::~ResponseWriter() = default;

bool ResponseWriter::WriteStatus(ResponseStatus status) {
  BOOST_ASSERT(WroteStatus() == false);
  engine_send_status(m_conn, status);
  for (const auto& header : m_pendingHeaders) engine_send_header(m_conn, header.first.c_str(), header.second.c_str());
  m_pendingHeaders.clear();
  m_flags |= WROTE_STATUS;
  return true;
}

bool ResponseWriter::WriteHeader(const std::string& name, const std::string& value) {
  if (!WroteStatus()) {
    m_pendingHeaders.emplace_back(name, value);
  } else {
    engine_send_header(m_conn, name.c_str(), value.c_str());
  }
  return true;
}

void ResponseWriter::CheckBodyAllowed() const {
  BOOST_ASSERT(WroteData() == false);
  BOOST_ASSERT(WroteStatus() == true);
}

bool ResponseWriter::WriteData(const void* data, long length) {
  CheckBodyAllowed();
  if (length < 0) length = 0;
  engine_send_header(m_conn, "Content-Length", std::to_string(length).c_str());
  engine_write(m_conn, "\r\n", 2);
  if (length > 0) engine_write(m_conn, data, static_cast<size_t>(length));
  m_flags |= WROTE_DATA;
  return true;
}

bool ResponseWriter::WriteFromSource(DataSource* source) {
  CheckBodyAllowed();
  BOOST_ASSERT(source != nullptr);
  engine_send_header(m_conn, "Content-Length", std::to_string(source->m_size).c_str());
  engine_write(m_conn, "\r\n", 2);
  engine_request_pull(m_conn);
  m_source.reset(source);
  Connection* object = static_cast<Connection*>(m_conn->connection_param);
  if (object != nullptr) object->SetDataSource(source);
  m_flags |= WROTE_DATA;
  return true;
}

bool ResponseWriter::WriteData(const std::string& data) {
  return WriteData(data.data(), static_cast<long>(data.size()));
}

DeferredContext* ResponseWriter::GetDeferredContext(const http::RequestContext& context) {
  m_flags |= DEFERRED;
  Connection* object = static_cast<Connection*>(m_conn->connection_param);
  if (object == nullptr) {
    object = new ServerConnection(context.GetRequestNumber(), m_conn, m_source.get());
    m_conn->connection_param = object;
  }
  BOOST_ASSERT(object->GetKind() == Connection::SERVER);
  return static_cast<ServerConnection*>(object);
}

void ResponseWriter::Finish() {
  if (WroteStatus() && !WroteData()) WriteData(nullptr, 0);
}

}  // namespace detail
}  // namespace engine
}  // namespace http
