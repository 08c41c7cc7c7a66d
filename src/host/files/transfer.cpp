#include "host/files/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/files/copy_tree.hpp"
#include "host/files/error_text.hpp"
#include "host/files/folder_reader.hpp"
#include "host/files/names.hpp"
#include "host/files/no_replace.hpp"
#include "host/files/path_parts.hpp"
#include "platform/posix/fd.hpp"

namespace files {

namespace {

namespace fs = std::filesystem;
using detail::shown;
using detail::with_cause;

// Where an entry named `name` goes in `target`: its name, numbered when the
// target holds it already. The target's names are read afresh for every
// entry, since the entries before it took names there.
fs::path free_path_in(const fs::path& target, const std::string& name) {
  return target / unique_name(detail::raw_names_in(target), name);
}

constexpr const char* into_itself = "a folder cannot be put inside itself";

base::Result<void> move_by_copy(const fs::path& source, const fs::path& destination) {
  std::vector<detail::CopiedEntry> copied;
  auto copy = detail::copy_tree(source, destination, {.durable = true, .log = &copied});
  if (!copy) return with_cause("Could not move " + shown(source), copy.error());
  // The new name in its folder must be on disk too before the source goes.
  platform::posix::UniqueFd parent(
      ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent || ::fsync(parent.get()) != 0) {
    const int error = errno;
    return with_cause("Could not move " + shown(source), error);
  }
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    const int error = errno;
    return with_cause("Could not find " + shown(source), error);
  }
  auto removed = detail::delete_copied(copied);
  if (!removed) return with_cause("Could not delete " + shown(source), removed.error());
  return {};
}

}  // namespace

base::Result<void> copy_recursive(const fs::path& source, const fs::path& destination) {
  if (auto parent = detail::parent_of(destination);
      parent && detail::holds_folder(source, *parent)) {
    return with_cause("Could not copy " + shown(source), into_itself);
  }
  return detail::copy_tree(source, destination, {});
}

base::Result<void> copy_entries(const std::vector<fs::path>& sources, const fs::path& target) {
  for (const auto& source : sources) {
    auto name = detail::entry_name(source);
    if (!name) return base::fail("Invalid source path.");
    if (auto copied = copy_recursive(source, free_path_in(target, *name)); !copied) return copied;
  }
  return {};
}

base::Result<void> move_entries(const std::vector<fs::path>& sources, const fs::path& target) {
  for (const auto& source : sources) {
    auto name = detail::entry_name(source);
    if (!name) return base::fail("Invalid source path.");
    if (detail::holds_folder(source, target)) {
      return with_cause("Could not move " + shown(source), into_itself);
    }
    const fs::path destination = free_path_in(target, *name);
    const int error = detail::rename_no_replace(source, destination);
    if (error == 0) continue;
    // Only a move between file systems takes the long way. Any other refusal
    // (no permission, a busy mount point, a name taken meanwhile) would
    // refuse the deletion after the copy too and leave the entry twice.
    if (error != EXDEV) return with_cause("Could not move " + shown(source), error);
    if (auto moved = move_by_copy(source, destination); !moved) return moved;
  }
  return {};
}

}  // namespace files
