// Fuzzes the multipart body parser as a request context uses it (looping
// over the parts), and the header-parameter and form-variable parsers over
// the same bytes.
#include <cstring>
#include <string>

#include "http/engine/core/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* buf = reinterpret_cast<const char*>(data);
  int len = static_cast<int>(size);
  int pos = 0;
  while (pos < len) {
    char name[256], file_name[256];
    const char* part = nullptr;
    int part_len = 0;
    int n = engine_parse_multipart(buf + pos, len - pos, name, sizeof(name), file_name, sizeof(file_name), &part,
                                   &part_len);
    if (n <= 0) break;
    if (part == nullptr || part_len < 0 || part < buf + pos || part + part_len > buf + len) __builtin_trap();
    if (strlen(name) >= sizeof(name) || strlen(file_name) >= sizeof(file_name)) __builtin_trap();
    pos += n;
  }
  std::string text(buf, size);
  char value[32];
  engine_parse_header(text.c_str(), "name", value, sizeof(value));
  engine_parse_header(text.c_str(), "filename", value, 1);
  get_var(buf, size, "a", value, sizeof(value));
  engine_url_decode(buf, size, value, sizeof(value), 1);
  engine_get_mime_type(text.c_str(), "x");
  return 0;
}
