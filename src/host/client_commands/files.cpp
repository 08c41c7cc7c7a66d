// The files panel's requests: folder listings, existence tests and the
// changes that answer with the listing of the folder the device shows.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/client_commands/handlers.hpp"
#include "host/path_utils/path_utils.hpp"
#include "shared/base/overload.hpp"

namespace client_commands {
namespace {

namespace client = messages::client;
namespace server = messages::server;

// A device asks about the paths a screen of its shows; more than this many
// in one request is no screen's worth, and each costs a file-system call.
constexpr std::size_t max_tested_paths = 256;

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

bool path_exists(const std::string& asked) {
  if (blank(asked)) return false;
  const std::string path = path_utils::expand_home(asked);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Outcome listing(const std::string& request_id, base::Result<models::FileListing> done) {
  return reply_with(std::move(done), [&](models::FileListing listing) {
    return server::FilesListing{request_id, std::move(listing)};
  });
}

}  // namespace

std::optional<Outcome> run_file_command(Core& core, const messages::ClientMessage& message) {
  return std::visit(
      base::Overload{
          [&](const client::DirectoryList& asked) -> std::optional<Outcome> {
            return reply_with(
                core.list_directories(asked.path), [&](models::DirectoryListing listing) {
                  return server::DirectoryListing{asked.request_id, std::move(listing)};
                });
          },
          [&](const client::FilesList& asked) -> std::optional<Outcome> {
            return listing(asked.request_id, core.list_files(asked.path));
          },
          [&](const client::FilesExists& asked) -> std::optional<Outcome> {
            server::FilesExistence answer{asked.request_id, {}};
            const std::size_t count = std::min(asked.paths.size(), max_tested_paths);
            answer.exists.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
              answer.exists.push_back(path_exists(asked.paths[i]));
            }
            return Outcome(Reply(std::move(answer)));
          },
          [&](const client::FilesCreateFolder& asked) -> std::optional<Outcome> {
            return listing(asked.request_id, core.create_folder_in(asked.dir_path, asked.name));
          },
          [&](const client::FilesRename& asked) -> std::optional<Outcome> {
            return listing(asked.request_id,
                           core.rename_file(asked.path, asked.name, asked.dir_path));
          },
          [&](const client::FilesDelete& asked) -> std::optional<Outcome> {
            return listing(asked.request_id, core.delete_files(asked.paths, asked.dir_path));
          },
          [&](const client::FilesCopy& asked) -> std::optional<Outcome> {
            return listing(asked.request_id,
                           core.copy_files(asked.paths, asked.destination_dir, asked.dir_path));
          },
          [&](const client::FilesMove& asked) -> std::optional<Outcome> {
            return listing(asked.request_id,
                           core.move_files(asked.paths, asked.destination_dir, asked.dir_path));
          },
          [](const auto&) -> std::optional<Outcome> { return std::nullopt; },
      },
      message);
}

}  // namespace client_commands
