// Uploads: the body stored as a new file in a folder, under the name asked
// for or the first free numbered form of it. The file is created
// exclusively, so a file that appears under the chosen name meanwhile is
// never emptied, and a body that does not arrive whole leaves nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/files/names.hpp"
#include "host/files_server/range.hpp"
#include "host/files_server/routes.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace files_server {

namespace {

namespace fs = std::filesystem;

// Tries to create a new name after another process took the chosen one:
// each try reads the folder afresh, so only a folder changing this fast
// runs out.
constexpr int create_attempts = 8;

base::Result<void> write_whole(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

base::Result<void> store_upload(Exchange& exchange) {
  Connection& connection = exchange.connection;
  const std::string* dir = exchange.request.first("dir");
  const std::string* name = exchange.request.first("name");
  if (dir == nullptr || name == nullptr) return answer(connection, 400, "Bad Request");
  const std::string* length_header = exchange.request.header("content-length");
  const auto length = length_header ? parse_unsigned(*length_header) : std::nullopt;
  if (!length) return answer(connection, 411, "Length Required");
  if (*length > exchange.limits.upload_limit) return answer(connection, 413, "Payload Too Large");
  if (dir->find('\0') != std::string::npos) return answer(connection, 400, "Bad Request");

  fs::path destination;
  platform::posix::UniqueFd file;
  for (int attempt = 0; attempt < create_attempts && !file; ++attempt) {
    auto chosen = files::upload_destination(*dir, *name);
    if (!chosen) return answer(connection, 400, "Bad Request");
    destination = std::move(*chosen);
    file.reset(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    return base::fail("Could not create " + path_utils::user_visible_path(destination) + ": " +
                      std::strerror(errno));
  }

  base::Result<void> stored = copy_body(connection, *length, [&file](std::string_view piece) {
    return write_whole(file.get(), piece);
  });
  if (stored && ::close(file.release()) != 0) stored = base::fail(std::strerror(errno));
  if (!stored) {
    file.reset();
    ::unlink(destination.c_str());
    return stored;
  }
  return answer(connection, 200, "OK", destination.filename().native());
}

}  // namespace files_server
