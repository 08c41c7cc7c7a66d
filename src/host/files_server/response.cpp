// Response heads.
#include "host/files_server/response.hpp"

namespace files_server {

namespace {

// Builds response text in memory without sending it. Text and JSON answers carry their body and go
// through one shared helper; the file and zip functions give only a head, and the caller must
// follow it with exactly the number of bytes it announces. Each head closes with `shared_headers`
// and a blank line.
std::string head_with_body(std::string_view status_line, std::string_view content_type,
                           std::string_view body) {
  std::string out;
  out.reserve(256 + shared_headers.size() + body.size());
  out.append(status_line).append("\r\n");
  out.append("Content-Type: ").append(content_type).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  // `shared_headers` ends with its own line break, so this extra one forms the blank line before
  // the body.
  out.append(shared_headers).append("\r\n").append(body);
  return out;
}

bool stays_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string text_response(int status, std::string_view reason, std::string_view body) {
  const std::string status_line = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason);
  return head_with_body(status_line, "text/plain; charset=utf-8", body);
}

std::string json_response(std::string_view json) {
  return head_with_body("HTTP/1.1 200 OK", "application/json; charset=utf-8", json);
}

// Encoding keeps quotes, line breaks and non-ASCII bytes of a name out of the header; the
// disposition is copied unchanged, so it must already be valid there.
std::string content_disposition(std::string_view disposition, std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(disposition);
  out.append("; filename*=UTF-8''");
  for (const char c : name) {
    // A plain char may be negative, and shifting it would index outside `hex`. Byte 0xC3 gives 12
    // and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (stays_plain(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    }
  }
  return out;
}

std::string file_head(std::string_view content_type, std::uint64_t size,
                      const std::optional<ByteRange>& range, std::string_view disposition) {
  std::string out;
  if (range) {
    out.append("HTTP/1.1 206 Partial Content\r\n");
    out.append("Content-Type: ").append(content_type).append("\r\n");
    // Both ends are inclusive, hence the one added: 800-999 is 200 bytes. The range must be one
    // that fits the file, as `read_range` ensures, or the subtraction could wrap.
    out.append("Content-Length: ")
        .append(std::to_string(range->end - range->start + 1))
        .append("\r\n");
    // The total after the slash is the whole file's size, as in "bytes 800-999/1000".
    out.append("Content-Range: bytes ")
        .append(std::to_string(range->start))
        .append("-")
        .append(std::to_string(range->end))
        .append("/")
        .append(std::to_string(size))
        .append("\r\n");
  } else {
    out.append("HTTP/1.1 200 OK\r\n");
    out.append("Content-Type: ").append(content_type).append("\r\n");
    out.append("Content-Length: ").append(std::to_string(size)).append("\r\n");
  }
  out.append("Accept-Ranges: bytes\r\n");
  out.append("Content-Disposition: ").append(disposition).append("\r\n");
  out.append(shared_headers).append("\r\n");
  return out;
}

std::string zip_head(std::uint64_t size, std::string_view name) {
  std::string out("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n");
  // The size goes out ahead of the content, so the archive must be finished before this is called.
  out.append("Content-Length: ").append(std::to_string(size)).append("\r\n");
  out.append("Content-Disposition: ")
      .append(content_disposition("attachment", name))
      .append("\r\n");
  out.append(shared_headers).append("\r\n");
  return out;
}

}  // namespace files_server
