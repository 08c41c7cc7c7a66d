// What the remote client does on its side: encoding its sign-in for the
// URL, and inflating the host's compressed messages.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace remote_test {

// URL-safe Base64 without padding.
inline std::string base64url(std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // Older bits shift out of the top of the unsigned value unharmed, since no more than the low
    // 12 are still needed here.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += alphabet[(bits >> held) & 63];
    }
  }
  // One or two input bytes past a multiple of three leave 2 or 4 bits, padded with zeros on the
  // right: "a" (0x61) gives 24, then 01 becomes 010000 = 16, so "YQ".
  if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
  return out;
}

inline std::optional<std::string> raw_inflate(std::string_view compressed) {
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB window.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  // Truncated input ends the loop too: once inflate can make no progress it returns Z_BUF_ERROR.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  // Bytes left after the stream's end count as failure, as does a stream cut short.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace remote_test
