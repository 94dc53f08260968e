// Test doubles of the framework's request context and response writer, so
// that routes, JSON routes and file handlers run without a socket. The writer
// records what goes on the wire and keeps the order rules of the real one as
// test failures instead of fatal assertions.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"

namespace http_test {

class FakeRequestContext : public http::RequestContext {
 public:
  // The whole body arrives as one block: offset 0, with block size and total size equal.
  explicit FakeRequestContext(http::RequestMethod method, const std::string& uri, const std::string& body = "")
      : RequestContext(1, 0, body.size()), m_method(method), m_uri(uri), m_body(body), m_dataSize(body.size()) {}
  // A delivery of one block of a longer body.
  FakeRequestContext(http::RequestMethod method, const std::string& uri, const std::string& block, uint64_t blockOffset,
                     uint64_t dataSize)
      : RequestContext(1, blockOffset, block.size()),
        m_method(method),
        m_uri(uri),
        m_body(block),
        m_dataSize(dataSize) {}

  http::RequestMethod GetMethod() const override { return m_method; }
  std::string GetRemoteAddress() const override { return "127.0.0.1"; }
  std::string GetMimeType(const std::string& path) const override {
    // The suffix match ignores case and needs at least one character before the dot: "/A.HTML"
    // gives text/html, while a bare ".html" falls back to text/plain.
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"}, {".json", "text/json"}, {".css", "text/css"}, {".txt", "text/plain"}};
    for (const auto& t : kTypes) {
      const size_t n = std::strlen(t.first);
      if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, t.first) == 0) return t.second;
    }
    return "text/plain";
  }
  std::string GetUri() const override { return m_uri; }
  std::string GetHeader(const std::string& name) const override {
    for (const auto& h : m_headers) {
      // The first match wins when a name occurs twice, and case is ignored.
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
  }
  void ForEachHeader(http::KeyValueIterator& it) const override {
    for (const auto& h : m_headers) {
      // An iterator that returns false ends the walk.
      if (!it(h.first, h.second)) return;
    }
  }
  const void* GetData() const override { return m_body.data(); }
  // This is the size of the complete body. With the block constructor GetData() holds less: block
  // "abc" at offset 4 of 10 bytes gives three readable bytes here and a size of 10.
  uint64_t GetDataSize() const override { return m_dataSize; }
  std::string GetVariable(const std::string&, bool* found) const override {
    if (found) *found = false;
    return "";
  }
  std::string GetQueryString() const override { return ""; }
  std::string GetHeaderParameter(const std::string&, const std::string&, bool* found) const override {
    if (found) *found = false;
    return "";
  }
  JSONSchemaDocument* ResolveSchema(const std::string& name) const override {
    // Without a resolver no schema is found, so tests that need one must set m_resolver first.
    return m_resolver ? m_resolver->ResolveSchema(name) : nullptr;
  }
  bool IsMultipart() const override { return false; }
  const http::Part& GetPart(int) const override {
    // The reference must refer to something even on this failing path, hence a static object.
    static http::Part none;
    ADD_FAILURE() << "GetPart on a fake context";
    return none;
  }
  int GetPartCount() const override { return 0; }

  // Borrowed; it must outlive the context.
  http::SchemaResolver* m_resolver = nullptr;
  std::vector<std::pair<std::string, std::string>> m_headers;

 private:
  http::RequestMethod m_method;
  std::string m_uri;
  std::string m_body;
  uint64_t m_dataSize;
};

class RecordingWriter : public http::ResponseWriter {
 public:
  // Status 0 means "not written yet". Headers written earlier wait in m_pending and move to
  // m_headers here, ahead of those that follow. A broken order rule fails the test, but the call
  // still goes on and records.
  bool WriteStatus(http::ResponseStatus status) override {
    EXPECT_EQ(m_status, 0) << "status written twice";
    m_status = status;
    for (auto& h : m_pending) m_headers.push_back(h);
    m_pending.clear();
    return true;
  }
  bool WriteHeader(const std::string& name, const std::string& value) override {
    if (m_status == 0) {
      // Not visible through Header() until a status is written; a test that finds "" may be
      // missing the status, not the header.
      m_pending.emplace_back(name, value);
    } else {
      EXPECT_FALSE(m_wroteData) << "header " << name << " after the body";
      m_headers.emplace_back(name, value);
    }
    return true;
  }
  bool WriteData(const void* data, long length) override {
    EXPECT_NE(m_status, 0) << "body before status";
    EXPECT_FALSE(m_wroteData) << "body written twice";
    m_wroteData = true;
    // Uses the given length, so bodies with NUL bytes are kept whole.
    m_body.assign(static_cast<const char*>(data), length);
    return true;
  }
  bool WriteFromSource(http::DataSource* source) override {
    EXPECT_NE(m_status, 0) << "body before status";
    EXPECT_FALSE(m_wroteData) << "body written twice";
    m_wroteData = true;
    // Takes ownership of the source without reading it. m_body stays empty, and tests pull the
    // bytes from m_source themselves.
    m_source.reset(source);
    return true;
  }
  // Forwards to the other overload, so the order checks run once per body.
  bool WriteData(const std::string& data) override { return WriteData(data.data(), static_cast<long>(data.size())); }
  // No deferred answers here: code under test gets null.
  http::DeferredContext* GetDeferredContext(const http::RequestContext&) override { return nullptr; }

  // The first header of that name, or "".
  std::string Header(const std::string& name) const {
    for (const auto& h : m_headers) {
      // Compares names exactly, unlike the fake context's GetHeader, so tests must spell a name as
      // the handler wrote it.
      if (h.first == name) return h.second;
    }
    return "";
  }

  int m_status = 0;
  bool m_wroteData = false;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::vector<std::pair<std::string, std::string>> m_pending;
  std::string m_body;
  std::unique_ptr<http::DataSource> m_source;
};

}  // namespace http_test
