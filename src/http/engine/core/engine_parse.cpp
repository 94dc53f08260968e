// Text operations of the HTTP engine that request handlers use: URL
// decoding, form and query variables, parameters inside header values,
// multipart bodies and the MIME type of a file name. All bounded by the
// sizes their callers give; none allocates except the multipart parser.
#include <strings.h>

#include <cstring>
#include <string>

#include "http/engine/core/engine_internal.h"
#include "twfc/fcstring.h"

namespace {

// Pulls single values out of raw request text by scanning it where it lies and copying the result
// into the caller's buffer. A variable lookup goes from engine_get_request_var to get_var, which
// finds the name in the still encoded text and passes only that value to engine_url_decode. The
// multipart parser uses FindBytes for the boundary and engine_parse_header for the part's names,
// but returns the part's data as a pointer into its input. The functions keep no state between
// calls; the one thing held here is the constant MIME table.
struct MimeRow {
  const char* ending;
  size_t ending_len;
  const char* type;
};

// sizeof counts a literal's terminator, hence the - 1: ".js" gives 3. The ending must be a string
// literal, since for a pointer sizeof would give the pointer's size.
#define MIME_ROW(ending, type) \
  { ending, sizeof(ending) - 1, type }
const MimeRow kMimeTable[] = {
    MIME_ROW(".html", "text/html"),
    MIME_ROW(".htm", "text/html"),
    MIME_ROW(".shtm", "text/html"),
    MIME_ROW(".shtml", "text/html"),
    MIME_ROW(".css", "text/css"),
    MIME_ROW(".js", "application/x-javascript"),
    MIME_ROW(".ico", "image/x-icon"),
    MIME_ROW(".gif", "image/gif"),
    MIME_ROW(".jpg", "image/jpeg"),
    MIME_ROW(".jpeg", "image/jpeg"),
    MIME_ROW(".png", "image/png"),
    MIME_ROW(".svg", "image/svg+xml"),
    MIME_ROW(".txt", "text/plain"),
    MIME_ROW(".torrent", "application/x-bittorrent"),
    MIME_ROW(".wav", "audio/x-wav"),
    MIME_ROW(".mp3", "audio/x-mp3"),
    MIME_ROW(".mid", "audio/mid"),
    MIME_ROW(".m3u", "audio/x-mpegurl"),
    MIME_ROW(".ogg", "application/ogg"),
    MIME_ROW(".ram", "audio/x-pn-realaudio"),
    MIME_ROW(".xml", "text/xml"),
    MIME_ROW(".json", "text/json"),
    MIME_ROW(".xslt", "application/xml"),
    MIME_ROW(".xsl", "application/xml"),
    MIME_ROW(".ra", "audio/x-pn-realaudio"),
    MIME_ROW(".doc", "application/msword"),
    MIME_ROW(".exe", "application/octet-stream"),
    MIME_ROW(".zip", "application/x-zip-compressed"),
    MIME_ROW(".xls", "application/excel"),
    MIME_ROW(".tgz", "application/x-tar-gz"),
    MIME_ROW(".tar", "application/x-tar"),
    MIME_ROW(".gz", "application/x-gunzip"),
    MIME_ROW(".arj", "application/x-arj-compressed"),
    MIME_ROW(".rar", "application/x-rar-compressed"),
    MIME_ROW(".rtf", "application/rtf"),
    MIME_ROW(".pdf", "application/pdf"),
    MIME_ROW(".swf", "application/x-shockwave-flash"),
    MIME_ROW(".mpg", "video/mpeg"),
    MIME_ROW(".webm", "video/webm"),
    MIME_ROW(".mpeg", "video/mpeg"),
    MIME_ROW(".mov", "video/quicktime"),
    MIME_ROW(".mp4", "video/mp4"),
    MIME_ROW(".m4v", "video/x-m4v"),
    MIME_ROW(".asf", "video/x-ms-asf"),
    MIME_ROW(".avi", "video/x-msvideo"),
    MIME_ROW(".bmp", "image/bmp"),
    MIME_ROW(".ttf", "application/x-font-ttf"),
};
#undef MIME_ROW

// Finds needle in [hay, hay + hay_len).
const char* FindBytes(const char* hay, size_t hay_len, const char* needle, size_t needle_len) {
  if (needle_len == 0 || hay_len < needle_len) return nullptr;
  // The last position where the whole needle still fits, so the memcmp below cannot read past the
  // haystack.
  const char* end = hay + hay_len - needle_len;
  for (const char* p = hay; p <= end; ++p) {
    p = static_cast<const char*>(memchr(p, needle[0], static_cast<size_t>(end - p) + 1));
    if (p == nullptr) return nullptr;
    if (memcmp(p, needle, needle_len) == 0) return p;
  }
  return nullptr;
}

}  // namespace

// Returns the decoded length, or -1 when dst was too small; the part that fitted is then still
// there, terminated. "a%20b" gives "a b" and 3. An incomplete or non-hex escape is copied as it
// stands, and '+' becomes a space only when form is set.
int engine_url_decode(const char* src, size_t src_len, char* dst, size_t dst_size, int form) {
  if (dst == nullptr || dst_size == 0) return -1;
  size_t i = 0, j = 0;
  // j + 1 keeps one byte of dst free for the terminator.
  for (; i < src_len && j + 1 < dst_size; ++i, ++j) {
    int hi, lo;
    if (src[i] == '%' && i + 2 < src_len && (hi = FCHexDigitValue(src[i + 1])) >= 0 &&
        (lo = FCHexDigitValue(src[i + 2])) >= 0) {
      dst[j] = static_cast<char>((hi << 4) | lo);
      i += 2;
    } else if (form && src[i] == '+') {
      dst[j] = ' ';
    } else {
      dst[j] = src[i];
    }
  }
  dst[j] = '\0';
  return i >= src_len ? static_cast<int>(j) : -1;
}

// Returns the decoded length of the first match (0 for an empty value), -1 when the name is absent
// and -2 when dst is missing or too small. Names compare without regard to case.
int get_var(const char* data, size_t data_len, const char* name, char* dst, size_t dst_size) {
  if (dst == nullptr || dst_size == 0) return -2;
  dst[0] = '\0';
  if (data == nullptr || name == nullptr) return -1;
  size_t name_len = strlen(name);
  const char* end = data + data_len;
  // The strict bound makes p[name_len], where the '=' must stand, a byte inside the data.
  for (const char* p = data; p + name_len < end; ++p) {
    // A name counts only at the start or right after '&', so looking for "id" does not match
    // inside "uid=5".
    if ((p == data || p[-1] == '&') && p[name_len] == '=' && strncasecmp(name, p, name_len) == 0) {
      const char* value = p + name_len + 1;
      const char* value_end = static_cast<const char*>(memchr(value, '&', static_cast<size_t>(end - value)));
      if (value_end == nullptr) value_end = end;
      // Decoding comes after the split at '&', so an encoded "%26" stays part of the value.
      int n = engine_url_decode(value, static_cast<size_t>(value_end - value), dst, dst_size, 1);
      if (n < 0) {
        dst[0] = '\0';
        return -2;
      }
      return n;
    }
  }
  return -1;
}

int engine_get_request_var(const engine_connection* conn, const char* name, char* dst, size_t dst_size) {
  // Starting at -1 lets the body be searched when there is no query string. A -2 from the query
  // string is final: the variable was found there but did not fit.
  int n = -1;
  if (conn->query_string != nullptr) {
    n = get_var(conn->query_string, strlen(conn->query_string), name, dst, dst_size);
  }
  // Only the bytes of the current delivery are in memory: during a block
  // that is the block, not the whole declared body.
  if (n == -1 && conn->content != nullptr && conn->block_len > 0) {
    n = get_var(conn->content, conn->block_len, name, dst, dst_size);
  }
  return n;
}

// Returns the value's length, with 0 standing alike for absent, empty, unterminated and too long;
// dst is then an empty string. The name's case matters here, unlike in get_var.
int engine_parse_header(const char* header_value, const char* name, char* dst, size_t dst_size) {
  if (dst == nullptr || dst_size == 0) return 0;
  dst[0] = '\0';
  if (header_value == nullptr || name == nullptr) return 0;
  size_t name_len = strlen(name);
  if (name_len == 0) return 0;
  for (const char* s = header_value; *s != '\0'; ++s) {
    // The byte before must be a space, a comma or the start, which keeps "name" from matching
    // inside "filename=".
    if (!((s == header_value || s[-1] == ' ' || s[-1] == ',') && strncmp(s, name, name_len) == 0 &&
          s[name_len] == '=')) {
      continue;
    }
    const char* p = s + name_len + 1;
    char terminator = ' ';
    bool quoted = *p == '"' || *p == '\'';
    if (quoted) terminator = *p++;
    size_t len = 0;
    while (*p != '\0' && *p != terminator && *p != ',') {
      // Skips the backslash of an escaped terminator, so the character after it is copied instead
      // of ending the value.
      if (*p == '\\' && p[1] == terminator) ++p;
      if (len + 1 >= dst_size) {
        dst[0] = '\0';
        return 0;
      }
      dst[len++] = *p++;
    }
    if (quoted && *p != terminator) {
      dst[0] = '\0';
      return 0;
    }
    // An unquoted value runs up to the space, so in "a=b; c=d" the copy holds "b;" and the
    // separator is dropped here.
    if (len > 0 && dst[len - 1] == ';') --len;
    dst[len] = '\0';
    return static_cast<int>(len);
  }
  return 0;
}

// Parses the one part at the start of buf and returns the offset of the next boundary line, so a
// caller can go on from buf plus that offset. 0 means no complete part was found, though the names
// may already be filled in. *data points into buf and is not terminated.
int engine_parse_multipart(const char* buf, int buf_len, char* var_name, int var_name_size, char* file_name,
                           int file_name_size, const char** data, int* data_len) {
  if (var_name != nullptr && var_name_size > 0) var_name[0] = '\0';
  if (file_name != nullptr && file_name_size > 0) file_name[0] = '\0';
  if (data != nullptr) *data = nullptr;
  if (data_len != nullptr) *data_len = 0;
  if (buf == nullptr || buf_len < 2 || buf[0] != '-' || buf[1] != '-') return 0;
  size_t len = static_cast<size_t>(buf_len);

  const char* eol = static_cast<const char*>(memchr(buf, '\n', len));
  if (eol == nullptr) return 0;
  // The first line, dashes included, serves as the boundary to search for. With "--X" CR LF the LF
  // is at 4, the CR is cut to leave 3, and the head starts at 5.
  size_t boundary_len = static_cast<size_t>(eol - buf);
  if (boundary_len > 0 && buf[boundary_len - 1] == '\r') --boundary_len;
  size_t pos = static_cast<size_t>(eol - buf) + 1;

  // The part's head: lines up to the first empty one.
  for (;;) {
    const char* line = buf + pos;
    const char* line_end = static_cast<const char*>(memchr(line, '\n', len - pos));
    if (line_end == nullptr) return 0;
    size_t line_len = static_cast<size_t>(line_end - line);
    if (line_len > 0 && line[line_len - 1] == '\r') --line_len;
    pos = static_cast<size_t>(line_end - buf) + 1;
    if (line_len == 0) break;
    static const char kDisposition[] = "Content-Disposition: ";
    if (line_len >= sizeof(kDisposition) - 1 && strncasecmp(line, kDisposition, sizeof(kDisposition) - 1) == 0) {
      // engine_parse_header needs a terminated string and buf has none, so the line is copied.
      std::string text(line, line_len);
      if (var_name != nullptr && var_name_size > 0) {
        engine_parse_header(text.c_str(), "name", var_name, static_cast<size_t>(var_name_size));
      }
      if (file_name != nullptr && file_name_size > 0) {
        engine_parse_header(text.c_str(), "filename", file_name, static_cast<size_t>(file_name_size));
      }
    }
  }

  const char* next = FindBytes(buf + pos, len - pos, buf, boundary_len);
  if (next == nullptr) return 0;
  size_t part_len = static_cast<size_t>(next - (buf + pos));
  // The CR LF before the boundary line belongs to the boundary.
  part_len = part_len >= 2 ? part_len - 2 : 0;
  if (data != nullptr) *data = buf + pos;
  if (data_len != nullptr) *data_len = static_cast<int>(part_len);
  return static_cast<int>(next - buf);
}

const char* engine_get_mime_type(const char* file_name, const char* default_type) {
  if (file_name == nullptr) return default_type;
  size_t len = strlen(file_name);
  for (const MimeRow& row : kMimeTable) {
    // The ending must be shorter than the name, so a file called just ".html" gets the default
    // type. Each ending starts with its only dot, so at most one row fits a name and the table's
    // order does not matter.
    if (len > row.ending_len && strcasecmp(file_name + len - row.ending_len, row.ending) == 0) return row.type;
  }
  return default_type;
}
