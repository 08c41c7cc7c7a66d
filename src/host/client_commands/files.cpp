// The files panel's requests: folder listings, existence tests and the
// changes that answer with the listing of the folder the device shows.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/client_commands/handlers.hpp"
#include "host/core/file_panel/file_panel.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace client_commands {
namespace {

namespace server = messages::server;

// A device asks about the paths a screen of its shows; more than this many
// in one request is no screen's worth, and each costs a file-system call.
constexpr std::size_t max_tested_paths = 256;

// An empty text is blank too. The unsigned char parameter matters: isspace is undefined for
// negative values other than EOF.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// Blank paths are answered false before the home folder is expanded or the disk is touched.
bool path_exists(const std::string& asked) {
  if (blank(asked)) return false;
  const std::string path = path_utils::expand_home(asked);
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone counts as missing. Any other
  // failure, such as a folder that may not be searched, also gives false.
  return ::stat(path.c_str(), &info) == 0;
}

// Shared ending of the requests that answer with a file listing. The lambda may hold request_id by
// reference because reply_with calls it before returning; on an error it is not called.
Outcome listing(const std::string& request_id, base::Result<models::FileListing> done) {
  return reply_with(std::move(done), [&](models::FileListing listing) {
    return server::FilesListing{request_id, std::move(listing)};
  });
}

}  // namespace

Outcome handle(const CommandCall& call, const client::DirectoryList& asked) {
  return reply_with(call.core.file_panel().list_directories(asked.path),
                    [&](models::DirectoryListing listing) {
                      return server::DirectoryListing{asked.request_id, std::move(listing)};
                    });
}

Outcome handle(const CommandCall& call, const client::FilesList& asked) {
  return listing(asked.request_id, call.core.file_panel().list_files(asked.path));
}

Outcome handle(const CommandCall&, const client::FilesExists& asked) {
  server::FilesExistence answer{asked.request_id, {}};
  // Paths past the limit get no entry: 300 paths bring back 256 answers. Entry i belongs to path
  // i, so a client must match by position and expect a shorter list.
  const std::size_t count = std::min(asked.paths.size(), max_tested_paths);
  answer.exists.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    answer.exists.push_back(path_exists(asked.paths[i]));
  }
  return Reply(std::move(answer));
}

Outcome handle(const CommandCall& call, const client::FilesCreateFolder& asked) {
  return listing(asked.request_id,
                 call.core.file_panel().create_folder_in(asked.dir_path, asked.name));
}

Outcome handle(const CommandCall& call, const client::FilesRename& asked) {
  return listing(asked.request_id,
                 call.core.file_panel().rename_file(asked.path, asked.name, asked.dir_path));
}

Outcome handle(const CommandCall& call, const client::FilesDelete& asked) {
  return listing(asked.request_id,
                 call.core.file_panel().delete_files(asked.paths, asked.dir_path));
}

// The destination and the folder to list are separate arguments, so a copy from /a to /b can still
// answer with the listing of /a.
Outcome handle(const CommandCall& call, const client::FilesCopy& asked) {
  return listing(asked.request_id, call.core.file_panel().copy_files(
                                       asked.paths, asked.destination_dir, asked.dir_path));
}

Outcome handle(const CommandCall& call, const client::FilesMove& asked) {
  return listing(asked.request_id, call.core.file_panel().move_files(
                                       asked.paths, asked.destination_dir, asked.dir_path));
}

}  // namespace client_commands
