// The response heads the file server writes, byte for byte: the plain text
// answer, the JSON answer, a file (whole or a range) and a zip archive.
// Every head ends with the shared headers, which let a page of any origin
// read the answers, and asks the client to close the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/files_server/range.hpp"

namespace files_server {

// Sent after each route's own headers, in this order.
inline constexpr std::string_view shared_headers =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: content-type, range\r\n"
    "Access-Control-Expose-Headers: content-length, content-range, accept-ranges\r\n"
    "Access-Control-Max-Age: 600\r\n"
    "Connection: close\r\n";

// A whole plain-text answer: head and body.
std::string text_response(int status, std::string_view reason, std::string_view body = {});

// A whole JSON answer (status 200): head and the compact JSON text.
std::string json_response(std::string_view json);

// The Content-Disposition value: the disposition, then the name as
// "filename*=UTF-8''" with every byte but A-Z, a-z, 0-9, "-", ".", "_" and
// "~" percent-encoded in upper-case hexadecimal.
std::string content_disposition(std::string_view disposition, std::string_view name);

// The head of a file download of `size` bytes: 200 for the whole file, 206
// with its Content-Range for `range`.
std::string file_head(std::string_view content_type, std::uint64_t size,
                      const std::optional<ByteRange>& range, std::string_view disposition);

// The head of a zip archive of `size` bytes, saved as `name`.
std::string zip_head(std::uint64_t size, std::string_view name);

}  // namespace files_server
