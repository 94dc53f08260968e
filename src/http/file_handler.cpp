/*
 * Answers requests with files from the board's file system. FileHandler serves one fixed file or,
 * with an empty path, the file the request names; FileSystemHandler serves a tree below its root.
 * Both check the request path as text, join it to the root and end in SendFile, which opens the
 * file, falls back to a ".gz" copy and sends it from memory or, when large, through a
 * FileDataSource. The descriptor has one owner at a time: first SendFile, then the source.
 */
#include "http/file_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace http {

namespace {

// MISSING lets SendFile try the ".gz" name and, failing that, leave the request unanswered;
// OUTSIDE ends in a 404 at once.
enum OpenResult { OPENED, MISSING, OUTSIDE };

// Where an open descriptor really points (links resolved).
std::string ResolvedPathOf(int fd) {
  // The prefix has 14 characters and an int at most 11, so 26 bytes with the NUL would do.
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned count. A failure
  // gives an empty path, which IsBelow rejects.
  const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

bool IsBelow(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  // The slash test keeps siblings out: for root "/web/test", the path "/web/testing/a" matches the
  // first 9 characters but has 'i' next. The root itself does not count as below.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Opens a regular file at a board path. With a confinement directory the file
// must resolve below it; the check is made on the open descriptor, so a link
// swapped in between cannot redirect the read.
OpenResult OpenServedFile(const std::string& boardPath, const std::string& confinement, int* fd, off_t* size) {
  const std::string hostPath = platform::BoardPath(boardPath);
  // open would stop at the NUL and use a shorter path than the one given.
  if (hostPath.find('\0') != std::string::npos) return OUTSIDE;
  const int opened = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return MISSING;
  struct stat st;
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(opened);
    return MISSING;
  }
  if (!confinement.empty()) {
    // The root is resolved too, because the descriptor's path has its links resolved and a root
    // reached through a link would never match. A root that cannot be resolved refuses the file.
    char* rootReal = ::realpath(platform::BoardPath(confinement).c_str(), nullptr);
    const std::string root = rootReal ? rootReal : "";
    std::free(rootReal);
    if (root.empty() || !IsBelow(ResolvedPathOf(opened), root)) {
      ::close(opened);
      return OUTSIDE;
    }
  }
  *fd = opened;
  *size = st.st_size;
  return OPENED;
}

// Loops because pread may return fewer bytes than asked. A file that has shrunk since its size was
// taken gives 0 and thus false.
bool ReadWhole(int fd, char* buffer, long size) {
  long done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(size - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Returns true because the request is answered, so callers can pass the result straight on.
bool WriteNotFound(ResponseWriter& writer) {
  writer.WriteStatus(NOT_FOUND);
  writer.WriteHeader("Content-Type", "text/plain");
  writer.WriteData(std::string("404 Not Found\n"));
  return true;
}

struct FdCloser {
  int m_fd;
  ~FdCloser() {
    if (m_fd >= 0) ::close(m_fd);
  }
};

}  // namespace

// Puts one slash at the seam: "/web/" and "/a.html" give "/web/a.html". With an empty directory,
// "/a.html" becomes "./a.html" and so stays relative.
std::string JoinFilePath(const std::string& directory, const std::string& name) {
  if (name.empty()) return directory;
  if (directory.empty()) return name[0] == '/' ? "." + name : name;
  std::string joined = directory;
  if (joined.back() != '/') joined += '/';
  joined += name[0] == '/' ? name.substr(1) : name;
  return joined;
}

bool IsSafeRequestPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    // Compares whole components, split at both kinds of slash: "a/.." and "a\..\b" are refused,
    // "a/..b" passes.
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

FileHandler::FileHandler(const std::string& path, const std::string& contentType, ResponseStatus status,
                         const std::string& root)
    : m_path(path), m_contentType(contentType), m_status(status), m_root(root) {}

FileHandler::FileHandler(const std::string& path, ResponseStatus status, const std::string& confinement)
    : m_path(path), m_status(status), m_confinement(confinement) {}

bool FileHandler::ServeFile(RequestContext& context, ResponseWriter& writer) const {
  if (m_path.empty()) {
    const std::string rest = context.GetRequestPath().empty() ? context.GetUri() : context.GetRequestPath();
    if (!IsSafeRequestPath(rest)) {
      FC_TRACE(FC_TRACE_ERROR, "General", "http::FileHandler::ServeFile - refused request path " << rest.c_str());
      return WriteNotFound(writer);
    }
    // The root serves twice, as the directory to join and as the confinement checked on the opened
    // file, which also catches links that lead out of it.
    FileHandler file(JoinFilePath(m_root, rest), m_status, m_root);
    file.m_contentType = m_contentType;
    return file.ServeFile(context, writer);
  }
  // The type comes from the name without ".gz", so a compressed copy is sent with the type of its
  // content plus a Content-Encoding header.
  const std::string contentType = m_contentType.empty() ? context.GetMimeType(m_path) : m_contentType;
  return SendFile(*this, context.GetMethod(), contentType, writer);
}

// The data pointer must have been stored as a FileHandler pointer, since a cast from void* adjusts
// nothing.
bool FileHandler::Route(void* data, RequestContext& context, ResponseWriter& writer) {
  return static_cast<const FileHandler*>(data)->ServeFile(context, writer);
}

bool FileSystemHandler::HandleRequest(RequestContext& context, ResponseWriter& writer) {
  BOOST_ASSERT(context.GetMethod() == http::GET || context.GetMethod() == http::HEAD);
  const std::string rest = context.GetPathVariable("*");
  if (!IsSafeRequestPath(rest)) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::FileSystemHandler::HandleRequest - refused request path " << rest.c_str());
    return WriteNotFound(writer);
  }
  return HandleFile(JoinFilePath(m_root, rest), context, writer);
}

bool FileSystemHandler::HandleFile(const std::string& path, RequestContext& context, ResponseWriter& writer) {
  FileHandler file(path, OK, m_root);
  return file.ServeFile(context, writer);
}

bool FileSystemHandler::Route(void* data, RequestContext& context, ResponseWriter& writer) {
  return static_cast<FileSystemHandler*>(data)->HandleRequest(context, writer);
}

// Returns false, with nothing written, when neither the file nor its ".gz" copy can be opened as a
// regular file; after true the answer has been started.
bool SendFile(const FileHandler& handler, RequestMethod method, const std::string& contentType,
              ResponseWriter& writer) {
  int fd = -1;
  off_t size = 0;
  bool compressed = false;
  OpenResult result = OpenServedFile(handler.GetPath(), handler.GetConfinement(), &fd, &size);
  if (result == MISSING) {
    result = OpenServedFile(handler.GetPath() + ".gz", handler.GetConfinement(), &fd, &size);
    compressed = true;
  }
  if (result == OUTSIDE) {
    FC_TRACE(FC_TRACE_ERROR, "General", "http::SendFile - " << handler.GetPath() << " resolves outside its root");
    return WriteNotFound(writer);
  }
  if (result == MISSING) return false;
  FdCloser closer{fd};

  if (method == HEAD) {
    writer.WriteStatus(handler.GetStatus());
    writer.WriteHeader("Content-Type", contentType);
    if (compressed) writer.WriteHeader("Content-Encoding", "gzip");
    return true;
  }

  std::unique_ptr<char[]> buffer;
  if (size <= kMaxInMemoryFileBytes) {
    buffer.reset(new (std::nothrow) char[size > 0 ? size : 1]);
    // The file is read before the status is written, so a failed read can still become an error
    // answer.
    if (buffer && !ReadWhole(fd, buffer.get(), static_cast<long>(size))) buffer.reset();
    if (!buffer) {
      writer.WriteStatus(INTERNAL_SERVER_ERROR);
      writer.WriteData(std::string("Not enough memory!"));
      return true;
    }
  } else if (size > INT32_MAX) {
    // A data source counts its size in 32 bits.
    FC_TRACE(FC_TRACE_ERROR, "General", "http::SendFile - " << handler.GetPath() << " is too large to send");
    writer.WriteStatus(INTERNAL_SERVER_ERROR);
    writer.WriteData(std::string("File too large"));
    return true;
  }

  writer.WriteStatus(handler.GetStatus());
  writer.WriteHeader("Content-Type", contentType);
  if (compressed) writer.WriteHeader("Content-Encoding", "gzip");
  if (buffer) {
    writer.WriteData(buffer.get(), static_cast<long>(size));
  } else {
    // Disarms the closer, since the new source closes the descriptor in its destructor and a
    // second close could hit an unrelated file. The writer then owns the source.
    closer.m_fd = -1;
    writer.WriteFromSource(new FileDataSource(fd, -1));
  }
  return true;
}

FileDataSource::FileDataSource(const std::string& path, long size)
    : m_fd(::open(platform::BoardPath(path).c_str(), O_RDONLY | O_CLOEXEC)) {
  SetSize(size);
}

FileDataSource::FileDataSource(int fd, long size) : m_fd(fd) { SetSize(size); }

FileDataSource::~FileDataSource() {
  if (m_fd >= 0) ::close(m_fd);
}

// Takes the requested size only if it fits the file: of 100 bytes, 40 gives 40, while 150 or -1
// gives 100. If the file did not open, the size is 0.
void FileDataSource::SetSize(long size) {
  struct stat st;
  long fileSize = 0;
  if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) fileSize = static_cast<long>(st.st_size);
  if (fileSize > INT32_MAX) fileSize = INT32_MAX;
  m_size = static_cast<int32_t>((size != -1 && size >= 0 && size <= fileSize) ? size : fileSize);
}

long FileDataSource::Read(void* buffer, long offset, long length) {
  if (m_fd < 0 || offset < 0 || length < 0 || offset > m_size) return -1;
  // Stops at m_size, the length already promised in the Content-Length, even if the file has
  // grown: with 1000 bytes, a read of 200 at 900 gives 100, and one at 1000 gives 0.
  if (offset + length > m_size) length = m_size - offset;
  long done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(m_fd, static_cast<char*>(buffer) + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

FileSystemHandler& SchemaFilesHandler() {
  // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
  static FileSystemHandler handler("/etc/tarnwick/schemas");
  return handler;
}

FileSystemHandler& TestPagesHandler() {
  static FileSystemHandler handler("/web/test");
  return handler;
}

FileHandler& CatchAllPageHandler() {
  // The empty content type makes ServeFile derive it from the file name, and the page goes out
  // with status OK.
  static FileHandler handler("/web/404.html", "", OK);
  return handler;
}

}  // namespace http
