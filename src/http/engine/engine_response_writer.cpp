#include "http/engine/engine_response_writer.h"

#include <boost/assert.hpp>
#include <cstring>

#include "http/engine/connection.h"
#include "http/engine/core/engine.h"
#include "http/request_context.h"
#include "twfc/fctrace.h"

namespace http {
namespace engine {
namespace detail {

namespace {

// Bodies up to this size travel in one piece with their head.
const long kCoalescedBodyBytes = 8192;
const size_t kHeadReserve = 256;

// No line break or NUL (and, in a name, no ':').
bool IsHeaderText(const std::string& text, bool name) {
  // strcspn stops at a NUL too, so a text with one inside comes up short.
  return strcspn(text.c_str(), name ? "\r\n:" : "\r\n") == text.size();
}

// Head buffers keep their capacity for the next answer of the thread: one
// allocation per thread instead of one per answer.
thread_local std::string t_spareHead;

// The line engine_send_header writes once a status line is out.
void AppendHeaderLine(std::string& head, const std::string& name, const std::string& value) {
  if (head.capacity() < kHeadReserve) {
    if (head.empty() && t_spareHead.capacity() >= kHeadReserve) {
      head.swap(t_spareHead);
    } else {
      head.reserve(kHeadReserve);
    }
  }
  const size_t at = head.size();
  head.resize(at + name.size() + value.size() + 4);
  char* p = &head[at];
  memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = ':';
  *p++ = ' ';
  memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '\r';
  *p = '\n';
}

}  // namespace

ResponseWriter::ResponseWriter(engine_connection* conn) : m_conn(conn) { BOOST_ASSERT(conn != nullptr); }

ResponseWriter::ResponseWriter(ResponseWriter&& other) noexcept
    : m_conn(other.m_conn),
      m_flags(other.m_flags),
      m_head(std::move(other.m_head)),
      m_source(std::move(other.m_source)) {}

ResponseWriter::~ResponseWriter() = default;

bool ResponseWriter::WriteStatus(ResponseStatus status) {
  BOOST_ASSERT(WroteStatus() == false);
  engine_send_status(m_conn, status);
  m_flags |= WROTE_STATUS;
  return true;
}

bool ResponseWriter::WriteHeader(const std::string& name, const std::string& value) {
  if (name.empty() || !IsHeaderText(name, true) || !IsHeaderText(value, false)) {
    // A line break would let a value start headers or a body of its own.
    FC_TRACE(
        FC_TRACE_ERROR, "General",
        "http::engine::detail::ResponseWriter::WriteHeader - refused header " << name.c_str() << " with a line break");
    return false;
  }
  if (!WroteData()) {
    AppendHeaderLine(m_head, name, value);
  } else {
    engine_send_header(m_conn, name.c_str(), value.c_str());
  }
  return true;
}

void ResponseWriter::CheckBodyAllowed() const {
  BOOST_ASSERT(WroteData() == false);
  BOOST_ASSERT(WroteStatus() == true);
}

bool ResponseWriter::AnswersHead() const {
  return m_conn->method != nullptr && std::strcmp(m_conn->method, "HEAD") == 0;
}

void ResponseWriter::SendHeadAndBody(long contentLength, const void* data, long length) {
  // The answer to HEAD tells the length of the body it never carries.
  if (AnswersHead()) length = 0;
  // "Content-Length: <n>\r\n\r\n", the number written backwards from the end.
  char line[48];
  char* end = line + sizeof(line);
  char* p = end;
  *--p = '\n';
  *--p = '\r';
  *--p = '\n';
  *--p = '\r';
  unsigned long value = contentLength < 0 ? 0 : static_cast<unsigned long>(contentLength);
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  static const char kName[] = "Content-Length: ";
  p -= sizeof(kName) - 1;
  memcpy(p, kName, sizeof(kName) - 1);
  m_head.reserve(m_head.size() + static_cast<size_t>(end - p) +
                 (length > 0 && length <= kCoalescedBodyBytes ? static_cast<size_t>(length) : 0));
  m_head.append(p, static_cast<size_t>(end - p));
  if (length > 0 && length <= kCoalescedBodyBytes) {
    m_head.append(static_cast<const char*>(data), static_cast<size_t>(length));
    length = 0;
  }
  engine_write(m_conn, m_head.data(), m_head.size());
  if (length > 0) engine_write(m_conn, data, static_cast<size_t>(length));
  m_head.clear();
  if (m_head.capacity() <= 4 * kHeadReserve && t_spareHead.capacity() < m_head.capacity()) {
    m_head.swap(t_spareHead);
  }
  std::string().swap(m_head);
}

bool ResponseWriter::WriteData(const void* data, long length) {
  CheckBodyAllowed();
  if (length < 0) length = 0;
  SendHeadAndBody(length, data, length);
  m_flags |= WROTE_DATA;
  return true;
}

bool ResponseWriter::WriteFromSource(DataSource* source) {
  CheckBodyAllowed();
  BOOST_ASSERT(source != nullptr);
  SendHeadAndBody(source->m_size, nullptr, 0);
  if (AnswersHead()) {
    // Nothing of the source is sent; it goes at once.
    std::unique_ptr<DataSource> unsent(source);
    m_flags |= WROTE_DATA;
    return true;
  }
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
