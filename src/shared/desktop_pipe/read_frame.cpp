/*
 * Cuts one length-prefixed frame out of a byte stream, once as a coroutine and once with blocking
 * reads. Both variants take four header bytes, check the length found there, read that many bytes
 * more and pass them to decode. They share the length decoding and the wording of their errors, so
 * a change to the framing belongs in both.
 */
#include "shared/desktop_pipe/read_frame.hpp"

#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <string>
#include <system_error>

namespace desktop_pipe::frame {
namespace {

constexpr const char* cut_off = "the pipe closed inside a frame";

// The lowest byte comes first: 05 01 00 00 gives 5 + 256 = 261. Each byte is widened to 32
// unsigned bits before its shift, since a plain byte would be promoted to signed int and shifting
// by 24 could reach the sign bit.
std::uint32_t length_of(const unsigned char* header) {
  return std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 | std::uint32_t{header[2]} << 16 |
         std::uint32_t{header[3]} << 24;
}

// Reads exactly size bytes; the count read before an end or an error.
std::size_t read_exactly(int fd, char* out, std::size_t size, int& error) {
  std::size_t got = 0;
  error = 0;
  while (got < size) {
    // A pipe may hand over fewer bytes than asked for, so each pass continues at out + got. A call
    // interrupted by a signal matches none of the exits below and is simply repeated.
    ssize_t n = ::read(fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return got;
}

}  // namespace

boost::asio::awaitable<ReadOutcome> read_frame(ipc::Duplex* stream) {
  namespace asio = boost::asio;
  unsigned char header[4];
  boost::system::error_code error;
  std::size_t got = co_await asio::async_read(*stream, asio::buffer(header),
                                              asio::redirect_error(asio::use_awaitable, error));
  // async_read reports eof whenever the stream ends before the buffer is full, so zero to three
  // header bytes all land here.
  if (error == asio::error::eof) co_return EndOfStream{};
  if (error) co_return base::fail(error.message());
  (void)got;
  std::uint32_t length = length_of(header);
  // Zero is refused because rest[0] must exist as the kind byte. Checking before the allocation
  // bounds it by max_length.
  if (length == 0 || length > max_length) co_return invalid("a frame of an impossible size");
  std::string rest(length, '\0');  // the kind, then the body
  co_await asio::async_read(*stream, asio::buffer(rest),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error == asio::error::eof) co_return invalid(cut_off);
  if (error) co_return base::fail(error.message());
  auto decoded = decode(static_cast<std::uint8_t>(rest[0]), std::string_view(rest).substr(1));
  if (!decoded) co_return std::move(decoded).take_error();
  co_return std::move(*decoded);
}

ReadOutcome read_frame(int fd) {
  unsigned char header[4];
  int error = 0;
  std::size_t got = read_exactly(fd, reinterpret_cast<char*>(header), 4, error);
  // The error is tested before the count: a failed read also leaves got below 4 and would
  // otherwise pass for an orderly end.
  if (error != 0) return base::fail(std::system_category().message(error));
  if (got < 4) return EndOfStream{};
  std::uint32_t length = length_of(header);
  if (length == 0 || length > max_length) return invalid("a frame of an impossible size");
  std::string rest(length, '\0');
  got = read_exactly(fd, rest.data(), rest.size(), error);
  if (error != 0) return base::fail(std::system_category().message(error));
  if (got < rest.size()) return invalid(cut_off);
  auto decoded = decode(static_cast<std::uint8_t>(rest[0]), std::string_view(rest).substr(1));
  if (!decoded) return std::move(decoded).take_error();
  return std::move(*decoded);
}

}  // namespace desktop_pipe::frame
