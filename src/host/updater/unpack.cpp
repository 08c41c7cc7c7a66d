// Unpacking with libzip.
#include "host/updater/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/updater/archive_path.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

// Unpacks a zip archive entry by entry into a folder, refusing the whole archive at the first
// entry that breaks a rule. For each entry the name is checked, the kind and mode are derived, and
// then a folder is made, a file is written or a link's target is remembered. The links are created
// after the loop, once the files are in place. One running byte count is shared by all entries,
// and the closers release libzip's handles on every early return.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

enum class Kind { folder, file, link };

// The defaults serve entries without usable Unix attributes: a plain file that its owner may write
// and others may read.
struct Entry {
  Kind kind = Kind::file;
  mode_t mode = 0644;
};

std::string system_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The entry's kind and mode from its name and Unix attributes.
base::Result<Entry> entry_of(zip_t* archive, zip_uint64_t index, std::string_view name) {
  Entry entry;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Unix archivers keep the file's st_mode in the upper 16 bits of the attributes: 0x81ED0000
  // shifted down is 0100755, a regular file with mode 0755. A zero there means no mode was
  // recorded, and using it would create a file nobody may read.
  bool unix_mode = zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
                   system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0;
  auto mode = static_cast<mode_t>(attributes >> 16);
  // A trailing slash marks a folder whatever the attributes say, so such an entry is not written
  // as a file.
  if (name.ends_with('/') || (unix_mode && S_ISDIR(mode))) {
    entry.kind = Kind::folder;
  } else if (unix_mode && S_ISLNK(mode)) {
    // Devices, pipes and sockets fall to the next branch and are refused. A mode with permission
    // bits but no type bits passes as a regular file.
    entry.kind = Kind::link;
  } else if (unix_mode && (mode & S_IFMT) != 0 && !S_ISREG(mode)) {
    return base::fail("an entry is neither a file, a folder nor a link");
  }
  // The mask drops the set-id and sticky bits: 0104755 becomes 0755. Folders and links do not use
  // the stored mode.
  if (unix_mode && entry.kind == Kind::file) entry.mode = mode & 0777;
  return entry;
}

base::Result<void> make_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::fail("could not create " + folder.string() + ": " + error.message());
  // create_directories accepts an existing link to a folder, but symlink_status does not follow
  // links, so such a path is refused here. A failed status query also counts as not a folder.
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return base::fail(folder.string() + " is not a folder");
  }
  return {};
}

// Reads the whole entry (at most `room` bytes). libzip checks the entry's
// CRC at its end, so a damaged entry fails here.
base::Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t room,
                                     std::uint64_t& written) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return base::fail(std::string("could not open an entry: ") + zip_strerror(archive));
  std::string bytes;
  char buffer[65536];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0)
      return base::fail(std::string("could not read an entry: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    // bytes never grows beyond room, so the subtraction cannot wrap below zero. The test comes
    // before the append to keep that true.
    if (static_cast<std::uint64_t>(n) > room - bytes.size()) {
      return base::fail("a link target is too long");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  written += bytes.size();
  return bytes;
}

base::Result<void> write_file(zip_t* archive, zip_uint64_t index, const fs::path& path, mode_t mode,
                              std::uint64_t& written, std::uint64_t max_bytes) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return base::fail(std::string("could not open an entry: ") + zip_strerror(archive));
  platform::posix::UniqueFd out(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return base::fail(system_error("could not create " + path.string(), errno));
  std::vector<char> buffer(1 << 16);
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return base::fail(std::string("could not read an entry: ") + zip_file_strerror(file.get()));
    }
    if (n == 0) break;
    // The count carries over from earlier entries, so the limit holds for the files together and
    // not for each one. It rises before the write, so the block that crosses the limit does not
    // reach the disk. Actual unpacked bytes are counted, not the sizes the archive claims.
    written += static_cast<std::uint64_t>(n);
    if (written > max_bytes) return base::fail("the archive unpacks to too many bytes");
    if (!platform::posix::write_all(out.get(),
                                    std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return base::fail(system_error("could not write " + path.string(), errno));
    }
  }
  // The creation mode was cut by the file-creation mask; the run bits of
  // the archive are what make its executable runnable.
  if (::fchmod(out.get(), mode) != 0) {
    return base::fail(system_error("could not set the mode of " + path.string(), errno));
  }
  return {};
}

}  // namespace

base::Result<void> unpack(const fs::path& archive_file, const fs::path& into,
                          const UnpackLimits& limits) {
  int open_error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(archive_file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  // With no archive handle to ask, the message is built from the code zip_open left behind. The
  // text is copied before zip_error_fini releases the error that owns it.
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::fail("not a zip archive: " + text);
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // A negative count is libzip's failure value and is tested before the cast, which would turn it
  // into a huge number.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return base::fail("the archive holds too many entries");
  }
  std::uint64_t written = 0;
  std::vector<std::pair<fs::path, std::string>> links;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    // Asks for the name's bytes as stored, without conversion. The same bytes go to the name check
    // and to entry_of, so both judge one name.
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return base::fail("an entry has no name");
    auto name = archive_path::entry(raw);
    if (!name) return std::move(name).take_error();
    auto entry = entry_of(archive.get(), index, raw);
    if (!entry) return std::move(entry).take_error();
    const fs::path path = into / *name;
    if (entry->kind == Kind::folder) {
      if (auto made = make_folders(path); !made) return made;
      continue;
    }
    // An archive may list "a/b/c" without entries for "a" or "a/b", so the parents are made here
    // as well.
    if (auto made = make_folders(path.parent_path()); !made) return made;
    if (entry->kind == Kind::file) {
      auto wrote = write_file(archive.get(), index, path, entry->mode, written, limits.max_bytes);
      if (!wrote) return wrote;
      continue;
    }
    // A link's target is stored as the entry's content, so it is read like a file but kept in
    // memory, with the name limit as its bound.
    auto target = read_entry(archive.get(), index, archive_path::kMaxName, written);
    if (!target) return std::move(target).take_error();
    // The target is judged together with the link's own name, since a relative target is resolved
    // from the folder holding the link.
    if (auto inside = archive_path::link_target(*name, *target); !inside) return inside;
    links.emplace_back(path, std::move(*target));
  }
  // Links come last: every folder above them is a real folder by now, and no
  // file was written through one.
  for (const auto& [path, target] : links) {
    // symlink does not replace anything, so a link whose name is already taken by a file, folder
    // or earlier link fails.
    if (::symlink(target.c_str(), path.c_str()) != 0) {
      return base::fail(system_error("could not create the link " + path.string(), errno));
    }
  }
  return {};
}

}  // namespace updater
