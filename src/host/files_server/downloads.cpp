// Downloads: one file inline or as an attachment, whole or one byte range,
// and a selection as a zip archive. Files stream through one buffer; a
// send that fails midway ends in a reset (done by the caller), so that a
// short file never looks complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/path_parts.hpp"
#include "host/files_server/mime.hpp"
#include "host/files_server/response.hpp"
#include "host/files_server/routes.hpp"
#include "host/files_server/zip.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace files_server {

namespace {

namespace fs = std::filesystem;

// A path with a NUL names no file; the system would read it only up to the
// NUL and so reach another one.
bool names_a_file(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

// Sends exactly `count` bytes of `file` from where it stands.
base::Result<void> send_file(Connection& connection, int file, std::uint64_t count) {
  const auto buffer = std::make_unique<char[]>(copy_buffer_size);
  std::uint64_t left = count;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy_buffer_size));
    const ssize_t got = ::read(file, buffer.get(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::strerror(errno));
    }
    if (got == 0) return base::fail("the stream ended " + std::to_string(left) + " bytes early");
    auto written =
        connection.write_all(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    if (!written) return written;
    left -= static_cast<std::uint64_t>(got);
  }
  return {};
}

std::string display_name(const fs::path& path, std::string_view fallback) {
  const auto name = files::detail::entry_name(path);
  if (!name) return std::string(fallback);
  std::string out;
  codec::utf8::append_lossy(out, *name);
  return out;
}

base::Result<void> refuse_special(Exchange& exchange, const std::string& path) {
  return answer(exchange.connection, 400, "Bad Request",
                path_utils::user_visible_path(path) + " is not a regular file.");
}

// Serves the file at `path` whole or in the range the request asks for.
base::Result<void> serve_file(Exchange& exchange, const std::string& path,
                              std::string_view disposition) {
  const std::string name = display_name(path, "download");
  // Not blocking, so that a named pipe cannot hold the thread until some
  // writer opens it; its length is 0 and nothing is read from it.
  platform::posix::UniqueFd file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) {
    return base::fail("Could not open " + path_utils::user_visible_path(path) + ": " +
                      std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode))
    return base::fail(path_utils::user_visible_path(path) + " is a folder");
  // A device, a named pipe or a socket has no length to send: /dev/zero
  // would be an endless body, a pipe an empty one. Refused in words.
  if (!S_ISREG(info.st_mode)) return refuse_special(exchange, path);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::optional<ByteRange> range;
  if (const std::string* header = exchange.request.header("range"); header && size > 0) {
    range = read_range(*header, size);
  }
  if (range && ::lseek(file.get(), static_cast<off_t>(range->start), SEEK_SET) < 0) {
    return base::fail(std::strerror(errno));
  }
  auto head = exchange.connection.write_all(
      file_head(content_type_for(name), size, range, content_disposition(disposition, name)));
  if (!head) return head;
  return send_file(exchange.connection, file.get(), range ? range->end - range->start + 1 : size);
}

}  // namespace

base::Result<void> serve_inline_file(Exchange& exchange) {
  const std::string* path = exchange.request.first("p");
  if (path == nullptr) return answer(exchange.connection, 400, "Bad Request");
  struct stat info {};
  if (!names_a_file(*path) || ::stat(path->c_str(), &info) != 0) {
    return answer(exchange.connection, 404, "Not Found");
  }
  if (S_ISDIR(info.st_mode)) return answer(exchange.connection, 400, "Bad Request");
  return serve_file(exchange, *path, "inline");
}

base::Result<void> serve_download(Exchange& exchange) {
  const std::vector<std::string>& paths = exchange.request.values("p");
  if (paths.empty() || paths.size() > path_value_limit) {
    return answer(exchange.connection, 400, "Bad Request");
  }
  struct stat info {};
  if (paths.size() == 1 && names_a_file(paths.front()) &&
      ::stat(paths.front().c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return serve_file(exchange, paths.front(), "attachment");
  }
  std::vector<fs::path> selection;
  for (const std::string& path : paths) {
    if (!names_a_file(path)) return base::fail("No file has a name with a NUL character.");
    selection.emplace_back(path);
  }
  const std::string zip_name =
      paths.size() == 1 ? display_name(paths.front(), "download") + ".zip" : "download.zip";
  auto archive = write_zip(selection, exchange.limits);
  if (!archive) return std::move(archive).take_error();
  if (::fstat(archive->get(), &info) != 0) return base::fail(std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto head = exchange.connection.write_all(zip_head(size, zip_name));
  if (!head) return head;
  return send_file(exchange.connection, archive->get(), size);
}

}  // namespace files_server
