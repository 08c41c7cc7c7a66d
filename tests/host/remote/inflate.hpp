// Raw inflate, as the remote client undoes the host's compression.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace remote_test {

inline std::optional<std::string> raw_inflate(std::string_view compressed) {
  z_stream stream{};
  // Negative window bits make zlib expect raw DEFLATE, with no header or checksum; 15 allows the
  // full 32 KiB window.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  // Input that stops early leaves the loop without Z_STREAM_END, and bytes after the stream's end
  // leave avail_in above zero; both give nullopt rather than partial text.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace remote_test
