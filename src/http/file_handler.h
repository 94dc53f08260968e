// Route handlers that answer with files of the board's root file system: one
// fixed file (FileHandler) or every file below a root directory
// (FileSystemHandler). Each prefers the file itself and falls back to a
// gzip-compressed sibling "<name>.gz", sent with "Content-Encoding: gzip".
// Files up to 512 KiB are sent from memory, larger ones streamed from a
// FileDataSource. Request paths never leave the handler's root: a ".."
// segment, a NUL byte or a link that resolves outside it is answered 404.
// All paths given here are board paths (mapped through platform::BoardPath
// when opened).
// Thread rules: handlers are immutable after construction and used on the web
// server thread only.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_types.h"

namespace http {

class RequestContext;
class ResponseWriter;

// Files up to this size are sent from memory.
const long kMaxInMemoryFileBytes = 524288;

class FileHandler {
 public:
  // Serves the file at path with status; the content type comes from the
  // file name when contentType is empty. With an empty path the handler
  // serves the request path below root instead.
  FileHandler(const std::string& path, const std::string& contentType, ResponseStatus status,
              const std::string& root = "/web");
  virtual ~FileHandler() = default;

  // Answers with the file (true), or returns false without writing when
  // neither the file nor its ".gz" sibling exists.
  bool ServeFile(RequestContext& context, ResponseWriter& writer) const;

  // Route handler function; data is a FileHandler.
  static bool Route(void* data, RequestContext& context, ResponseWriter& writer);

  const std::string& GetPath() const { return m_path; }
  ResponseStatus GetStatus() const { return m_status; }
  // The directory the served path must stay in; empty for a fixed file.
  const std::string& GetConfinement() const { return m_confinement; }

 private:
  friend class FileSystemHandler;
  FileHandler(const std::string& path, ResponseStatus status, const std::string& confinement);

  std::string m_path;
  std::string m_contentType;
  ResponseStatus m_status;
  std::string m_root;         // where request paths are served from
  std::string m_confinement;  // what an opened file must resolve below
};

class FileSystemHandler {
 public:
  explicit FileSystemHandler(const std::string& root) : m_root(root) {}
  virtual ~FileSystemHandler() = default;

  // Serves root joined with the path variable "*" with status 200; 404 for
  // a path that would leave root; false when the file does not exist.
  // Requires: GET or HEAD (fatal otherwise; the route must take only these).
  bool HandleRequest(RequestContext& context, ResponseWriter& writer);
  // Serves one file below the root (path is a board path).
  virtual bool HandleFile(const std::string& path, RequestContext& context, ResponseWriter& writer);

  // Route handler function; data is a FileSystemHandler.
  static bool Route(void* data, RequestContext& context, ResponseWriter& writer);

  const std::string& GetRoot() const { return m_root; }

 private:
  std::string m_root;
};

// A file read in pieces for a streamed answer.
class FileDataSource : public DataSource {
 public:
  // Opens the file at a board path; size is the given size when it is not -1
  // and not beyond the end of the file, otherwise the file's size.
  FileDataSource(const std::string& path, long size);
  // Adopts an open descriptor (closed with the source).
  FileDataSource(int fd, long size);
  ~FileDataSource() override;
  FileDataSource(const FileDataSource&) = delete;
  FileDataSource& operator=(const FileDataSource&) = delete;

  // -1 when the file is unusable or offset is beyond the size; otherwise the
  // bytes read, never past the size.
  long Read(void* buffer, long offset, long length) override;

 private:
  void SetSize(long size);
  int m_fd;
};

// Answers with the handler's file: HEAD with status and headers only, GET
// with the body from memory or streamed. False, with nothing written, when
// neither the file nor its ".gz" sibling can be opened.
bool SendFile(const FileHandler& handler, RequestMethod method, const std::string& contentType, ResponseWriter& writer);

// The directory name joined with name by one '/': an empty name gives the
// directory; an empty directory gives name (with "." before a leading '/').
std::string JoinFilePath(const std::string& directory, const std::string& name);

// True when a request path has no ".." segment and no NUL byte.
bool IsSafeRequestPath(const std::string& path);

// The three handler objects the REST route tree serves files with: the JSON
// schema directory, the test pages and the catch-all page.
FileSystemHandler& SchemaFilesHandler();
FileSystemHandler& TestPagesHandler();
FileHandler& CatchAllPageHandler();

}  // namespace http
