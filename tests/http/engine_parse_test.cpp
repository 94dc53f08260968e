// The engine's request parsing operations: URL decoding, form variables,
// header parameters, multipart bodies and MIME types.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "http/engine/core/engine.h"

namespace {

// Feeds literal input to the engine's parsing functions directly, with no server or socket, and
// checks return values along with the text left in the caller's buffers. Tables of cases drive the
// tests, and where a buffer is pre-filled with junk, an expected empty string proves that the
// function ended the buffer itself. The multipart tests go through SplitMultipart, which turns
// repeated parser calls into a list of parts.
TEST(EngineUrlDecode, DecodesWithinTheDestination) {
  struct Case {
    const char* src;
    int form;
    size_t dst_size;
    // Decoded length, or -1 when the destination is too small. It counts a decoded NUL: "%00x"
    // yields 2 although the string comparison sees "".
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b", 0, 64, 3, "a b"},
      {"%4a%4A", 0, 64, 2, "JJ"},
      {"a+b", 0, 64, 3, "a+b"},
      {"a+b", 1, 64, 3, "a b"},
      // A '%' needs two hexadecimal digits inside the source.
      {"ab%4", 0, 64, 4, "ab%4"},
      {"%", 0, 64, 1, "%"},
      {"%zz", 0, 64, 3, "%zz"},
      {"%00x", 0, 64, 2, ""},
      // Destination full before the source ended.
      {"abcdef", 0, 4, -1, "abc"},
      {"abc", 0, 4, 3, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    char dst[64];
    // The fill exposes a missing terminator. With "abcdef" and a size of 4, the result is -1, yet
    // dst must still hold "abc" and a NUL in its fourth byte.
    memset(dst, 'X', sizeof(dst));
    EXPECT_EQ(engine_url_decode(c.src, strlen(c.src), dst, c.dst_size, c.form), c.result);
    EXPECT_STREQ(dst, c.out);
  }
  // A size of 0 leaves no room even for the terminator, so this fails without touching the null
  // destination.
  EXPECT_EQ(engine_url_decode("a", 1, nullptr, 0, 0), -1);
}

TEST(EngineGetVar, FindsTheNamedValue) {
  struct Case {
    const char* data;
    const char* name;
    // Decoded length of the value; 0 means present but empty, -1 means no "name=" was found. The
    // name matches regardless of case but only as a whole, so "xa=1" does not answer for "a".
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"xa=1&a=2", "a", 1, "2"}, {"A=3", "a", 1, "3"}, {"a=hello+world%21&b=2", "a", 12, "hello world!"},
      {"a=&b=2", "a", 0, ""},    {"b=2", "a", -1, ""}, {"ab=2", "a", -1, ""},
      {"a", "a", -1, ""},        {"", "a", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " / " + c.name);
    char dst[256] = "junk";
    EXPECT_EQ(get_var(c.data, strlen(c.data), c.name, dst, sizeof(dst)), c.result);
    EXPECT_STREQ(dst, c.out);
  }
  // Stops at the data length even without a terminator.
  const char unterminated[] = {'a', '=', '1', '2', '3'};
  char dst[16];
  // Four bytes cover "a=12", so the '3' that follows in the array must stay out of the value.
  EXPECT_EQ(get_var(unterminated, 4, "a", dst, sizeof(dst)), 2);
  EXPECT_STREQ(dst, "12");

  std::string long_value = "v=" + std::string(300, 'x');
  char small[256];
  // A value that does not fit gives -2, which keeps it apart from the -1 of an absent name. A null
  // or zero-sized destination counts as not fitting too, even though "a" exists.
  EXPECT_EQ(get_var(long_value.data(), long_value.size(), "v", small, sizeof(small)), -2);
  EXPECT_EQ(get_var("a=1", 3, "a", nullptr, 10), -2);
  EXPECT_EQ(get_var("a=1", 3, "a", small, 0), -2);
}

TEST(EngineParseHeader, ReadsParametersOfAHeaderValue) {
  const char* disposition = "form-data; name=\"file\"; filename=\"a.txt\"";
  struct Case {
    const char* value;
    const char* name;
    // Length of the value without its quotes and escaping backslashes, so the escaped quote case
    // gives 14. An absent name and an invalid value both give 0. Names are case-sensitive here,
    // and "name" must not match the tail of "filename".
    int result;
    const char* out;
  };
  const Case cases[] = {
      {disposition, "name", 4, "file"},
      {disposition, "filename", 5, "a.txt"},
      {"form-data; filename=\"x\"", "name", 0, ""},
      {"Digest username=bob, realm='r 1', nonce=abc;", "realm", 3, "r 1"},
      {"Digest username=bob, realm='r 1', nonce=abc;", "nonce", 3, "abc"},
      {"Digest username=bob,realm=r", "realm", 1, "r"},
      {"a b=c d", "b", 1, "c"},
      {"x name=\"quoted \\\" quote\"", "name", 14, "quoted \" quote"},
      // An unclosed quote makes the value invalid.
      {"x name=\"open", "name", 0, ""},
      {"x Name=1", "name", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.name);
    char dst[256] = "junk";
    EXPECT_EQ(engine_parse_header(c.value, c.name, dst, sizeof(dst)), c.result);
    EXPECT_STREQ(dst, c.out);
  }
  // Room for three characters and the terminator. "abcd" is rejected with an empty result instead
  // of being cut to "abc", while "abc" just fits.
  char tiny[4];
  EXPECT_EQ(engine_parse_header("x name=abcd", "name", tiny, sizeof(tiny)), 0);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(engine_parse_header("x name=abc", "name", tiny, sizeof(tiny)), 3);
}

struct Part {
  std::string name, file_name, data;
};

// Calls the parser from pos onwards and advances by its return value, the number of bytes the part
// took up. The data is copied by pointer and length, so binary content is kept whole.
std::vector<Part> SplitMultipart(const std::string& body) {
  std::vector<Part> parts;
  size_t pos = 0;
  for (;;) {
    char name[256], file_name[256];
    const char* data = nullptr;
    int data_len = 0;
    int n = engine_parse_multipart(body.data() + pos, static_cast<int>(body.size() - pos), name, sizeof(name),
                                   file_name, sizeof(file_name), &data, &data_len);
    // Zero or less means no further complete part. Stopping on zero also matters because pos would
    // not move and the loop would never end.
    if (n <= 0) break;
    parts.push_back({name, file_name, std::string(data, static_cast<size_t>(data_len))});
    pos += static_cast<size_t>(n);
  }
  return parts;
}

TEST(EngineMultipart, SplitsABodyIntoItsParts) {
  // The second part holds "\r\n--X\r\n", which begins like the boundary "--XyZ" but must remain
  // data. Its lower-case header name checks that case is ignored there.
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"field\"\r\n"
      "\r\n"
      "value 1\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"upload\"; filename=\"fw.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "\x01\x02\r\n--X\r\n\x03\r\n"
      "--XyZ--\r\n";
  std::vector<Part> parts = SplitMultipart(body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "field");
  EXPECT_EQ(parts[0].file_name, "");
  EXPECT_EQ(parts[0].data, "value 1");
  EXPECT_EQ(parts[1].name, "upload");
  EXPECT_EQ(parts[1].file_name, "fw.bin");
  // Ten bytes: 2 + 2 for the first line, 3 + 2 for "--X" and its line end, and the final \x03. The
  // CRLF before the closing boundary is not part of the data.
  EXPECT_EQ(parts[1].data, std::string("\x01\x02\r\n--X\r\n\x03", 10));
}

TEST(EngineMultipart, IncompleteOrForeignBodiesYieldNoPart) {
  const char* bodies[] = {
      "",
      "no boundary\r\n\r\ndata",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ndata without end",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n",
      "--b",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(SplitMultipart(body).empty());
  }
  // A part right behind its head has no data.
  std::vector<Part> parts = SplitMultipart("--b\r\n\r\n--b--");
  // The head contains no header lines at all, yet the part still counts.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].data, "");
}

TEST(EngineMimeType, LooksUpTheEndingIgnoringCase) {
  struct Case {
    const char* file;
    const char* type;
  };
  // The last ending decides, so "f.tar.gz" is looked up as ".gz". A name that is nothing but an
  // ending, such as ".css", gets the default.
  const Case cases[] = {
      {"index.HTML", "text/html"},
      {"a.shtml", "text/html"},
      {"x/style.css", "text/css"},
      {".css", "dflt"},
      {"a.json", "text/json"},
      {"app.js", "application/x-javascript"},
      {"f.tar.gz", "application/x-gunzip"},
      {"v.m4v", "video/x-m4v"},
      {"font.TTF", "application/x-font-ttf"},
      {"noext", "dflt"},
      {"a.unknown", "dflt"},
  };
  for (const Case& c : cases) EXPECT_STREQ(engine_get_mime_type(c.file, "dflt"), c.type) << c.file;
}

}  // namespace
