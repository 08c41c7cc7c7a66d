// Response heads byte for byte, the Content-Disposition encoding and the
// content types.
#include "host/files_server/response.hpp"

#include <gtest/gtest.h>

#include "host/files_server/harness.hpp"
#include "host/files_server/mime.hpp"

namespace files_server {
namespace {

using files_server_test::shared;

TEST(Response, SharedHeadersAre258Bytes) {
  EXPECT_EQ(shared_headers.size(), 258u);
  // The harness spells these headers out separately, so a change made on one side only fails here.
  // The other tests build their expected answers from the harness copy.
  EXPECT_EQ(shared_headers, shared);
}

TEST(Response, TextAndJson) {
  // The length is that of the body alone: "notes (3).txt" has 13 bytes.
  EXPECT_EQ(text_response(200, "OK", "notes (3).txt"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n" +
                std::string(shared) + "\r\nnotes (3).txt");
  EXPECT_EQ(json_response("{}"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n" +
                std::string(shared) + "\r\n{}");
}

TEST(Response, FileHeads) {
  // Without a range the answer is a plain 200 that still offers ranges but has no Content-Range
  // line.
  EXPECT_EQ(file_head("text/plain", 10, std::nullopt, "inline; filename*=UTF-8''a.txt"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
            "Accept-Ranges: bytes\r\nContent-Disposition: inline; filename*=UTF-8''a.txt\r\n" +
                std::string(shared) + "\r\n");
  // Both ends are included, so 6 to 9 is 9 - 6 + 1 = 4 bytes of content; the full size, 10,
  // appears only after the slash.
  EXPECT_EQ(file_head("text/plain", 10, ByteRange{6, 9}, "attachment; filename*=UTF-8''a.txt"),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
            "Content-Range: bytes 6-9/10\r\nAccept-Ranges: bytes\r\n"
            "Content-Disposition: attachment; filename*=UTF-8''a.txt\r\n" +
                std::string(shared) + "\r\n");
  // Unlike a file, an archive does not offer ranges.
  EXPECT_EQ(zip_head(22, "src.zip"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 22\r\n"
            "Content-Disposition: attachment; filename*=UTF-8''src.zip\r\n" +
                std::string(shared) + "\r\n");
}

// Encoding works on bytes, not characters: the two-byte C3 A9 becomes %C3%A9. Letters, digits and
// the four marks - . _ ~ pass unchanged, and the percent sign itself is encoded so that decoding
// gives the name back.
TEST(Response, ContentDispositionEncodesEveryOtherByte) {
  EXPECT_EQ(content_disposition("attachment", "my report.pdf"),
            "attachment; filename*=UTF-8''my%20report.pdf");
  EXPECT_EQ(content_disposition("inline", "AZaz09-._~"), "inline; filename*=UTF-8''AZaz09-._~");
  EXPECT_EQ(content_disposition("inline", "\xC3\xA9+%/\""),
            "inline; filename*=UTF-8''%C3%A9%2B%25%2F%22");
}

// Case is ignored and only the last extension counts, so archive.tar.gz is gzip. A name with only
// a leading dot, a trailing dot, no dot or an unknown extension falls back to
// application/octet-stream.
TEST(ContentType, ByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.png", "image/png"},
      {"A.JPG", "image/jpeg"},
      {"report.pdf", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"archive.tar.gz", "application/gzip"},
      {".bashrc", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"download", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace files_server
