// The zip builder over libzip. Entries are added as file sources that
// libzip opens and compresses one after the other when the archive is
// closed; the walk here decides what goes in and keeps the bounds.
#include "host/files_server/zip.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "host/files/folder_reader.hpp"
#include "host/files/path_parts.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/path_utils/path_utils.hpp"

namespace files_server {

namespace {

namespace fs = std::filesystem;

// 1980-01-01 00:00 in the format's own date and time fields.
constexpr std::uint16_t earliest_dos_date = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t earliest_dos_time = 0;

// The smallest archive: an end-of-central-directory record for no entries,
// which libzip declines to write.
constexpr char empty_archive[22] = {'P', 'K', 5, 6};

// Builds of one archive while files keep vanishing under it.
constexpr int max_vanished_rounds = 4;

std::string lossy(std::string_view bytes) {
  std::string out;
  codec::utf8::append_lossy(out, bytes);
  return out;
}

std::string shown(const fs::path& path) {
  return path_utils::user_visible_path(path);
}

base::Error io_failure(const std::string& what, const fs::path& path, int error) {
  return base::fail(what + " " + shown(path) + ": " + std::strerror(error));
}

// Removes the private build folder and whatever is left in it.
class BuildFolder {
 public:
  BuildFolder() = default;
  BuildFolder(const BuildFolder&) = delete;
  BuildFolder& operator=(const BuildFolder&) = delete;
  ~BuildFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  base::Result<void> make(const fs::path& parent) {
    std::string pattern = (parent / "quorvane-zip-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return io_failure("Could not make a folder in", parent, errno);
    }
    path_ = pattern;
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Builder {
 public:
  Builder(zip_t* archive, const Limits& limits, const std::set<fs::path>& gone)
      : archive_(archive), limits_(limits), gone_(gone) {}

  // The files given to libzip, which opens them only when the archive is
  // closed.
  const std::vector<fs::path>& files() const { return files_; }

  base::Result<void> add_item(const fs::path& path) {
    const auto name = files::detail::entry_name(path);
    const std::string entry = name ? lossy(*name) : "item";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return io_failure("Could not read", path, errno);
    if (S_ISDIR(info.st_mode)) {
      std::error_code error;
      root_ = fs::canonical(path, error);
      if (error) return io_failure("Could not read", path, error.value());
      return add_folder(path, info, entry);
    }
    if (S_ISREG(info.st_mode)) return add_file(path, info, entry);
    return {};
  }

  std::size_t entries() const { return entries_; }

 private:
  base::Result<void> count_entry(std::uint64_t bytes) {
    if (++entries_ > limits_.zip_entry_limit) {
      return base::fail("The selection holds too many entries to download as one archive.");
    }
    content_ += bytes;
    if (content_ > limits_.zip_content_limit) {
      return base::fail("The selection is too large to download as one archive.");
    }
    return {};
  }

  base::Result<void> added(zip_int64_t index, const std::string& entry) {
    if (index < 0) {
      return base::fail("Could not add " + entry +
                        " to the archive: " + zip_error_strerror(zip_get_error(archive_)));
    }
    zip_file_set_dostime(archive_, static_cast<zip_uint64_t>(index), earliest_dos_time,
                         earliest_dos_date, 0);
    return {};
  }

  base::Result<void> add_file(const fs::path& path, const struct stat& info,
                              const std::string& entry) {
    auto counted = count_entry(static_cast<std::uint64_t>(info.st_size));
    if (!counted) return counted;
    files_.push_back(path);
    zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, -1);
    if (source == nullptr) {
      return base::fail("Could not read " + shown(path) + ": " +
                        zip_error_strerror(zip_get_error(archive_)));
    }
    const zip_int64_t index = zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    return added(index, entry);
  }

  // Whether a link's target is inside the selected item and not a folder
  // the walk is already in.
  bool may_follow(const fs::path& link, const struct stat& target) const {
    std::error_code error;
    const fs::path resolved = fs::canonical(link, error);
    if (error) return false;
    const std::string& root = root_.native();
    const std::string& where = resolved.native();
    const bool inside =
        where == root || (where.size() > root.size() && where.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || where[root.size()] == '/'));
    if (!inside) return false;
    if (!S_ISDIR(target.st_mode)) return true;
    for (const auto& [device, inode] : open_folders_) {
      if (device == target.st_dev && inode == target.st_ino) return false;
    }
    return true;
  }

  base::Result<void> add_folder(const fs::path& folder, const struct stat& info,
                                const std::string& prefix) {
    files::detail::FolderNames listing = files::detail::read_folder(folder);
    // A folder removed while the walk reached it is left out, as a file is.
    if (listing.error == ENOENT) return {};
    if (listing.error != 0) return io_failure("Could not list", folder, listing.error);
    const std::size_t entries_before = entries_;
    open_folders_.emplace_back(info.st_dev, info.st_ino);
    for (const std::string& name : listing.names) {
      const fs::path path = folder / name;
      const std::string entry = prefix + "/" + lossy(name);
      if (limits_.before_entry) limits_.before_entry(path);
      if (gone_.contains(path)) continue;
      struct stat own {};
      if (::lstat(path.c_str(), &own) != 0) {
        // Listed, then removed before the walk reached it (a build folder
        // being cleaned, say): the rest of the archive is still wanted.
        if (errno == ENOENT) continue;
        return io_failure("Could not read", path, errno);
      }
      struct stat target = own;
      if (S_ISLNK(own.st_mode)) {
        if (::stat(path.c_str(), &target) != 0 || !may_follow(path, target)) continue;
      }
      base::Result<void> done;
      if (S_ISDIR(target.st_mode)) {
        done = add_folder(path, target, entry);
      } else if (S_ISREG(target.st_mode)) {
        done = add_file(path, target, entry);
      }
      if (!done) return done;
    }
    open_folders_.pop_back();
    // A folder that gave no entry, being empty or holding only what is left
    // out, still appears in the archive.
    if (entries_ != entries_before) return {};
    auto counted = count_entry(0);
    if (!counted) return counted;
    return added(zip_dir_add(archive_, (prefix + "/").c_str(), ZIP_FL_ENC_UTF_8), prefix + "/");
  }

  zip_t* archive_;
  const Limits& limits_;
  const std::set<fs::path>& gone_;
  std::vector<fs::path> files_;
  fs::path root_;
  std::vector<std::pair<dev_t, ino_t>> open_folders_;
  std::size_t entries_ = 0;
  std::uint64_t content_ = 0;
};

base::Result<platform::posix::UniqueFd> open_and_unlink(const fs::path& path) {
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return io_failure("Could not open", path, errno);
  ::unlink(path.c_str());
  return fd;
}

base::Result<platform::posix::UniqueFd> write_empty_archive(const fs::path& path) {
  platform::posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return io_failure("Could not create", path, errno);
  ::unlink(path.c_str());
  if (::write(fd.get(), empty_archive, sizeof empty_archive) !=
          static_cast<ssize_t>(sizeof empty_archive) ||
      ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return io_failure("Could not write", path, errno);
  }
  return fd;
}

}  // namespace

base::Result<platform::posix::UniqueFd> write_zip(const std::vector<fs::path>& paths,
                                                  const Limits& limits) {
  if (paths.empty()) return base::fail("No files were selected.");
  std::error_code error;
  const fs::path parent =
      limits.temp_folder.empty() ? fs::temp_directory_path(error) : limits.temp_folder;
  if (error) return base::fail("Could not find the temporary folder: " + error.message());
  BuildFolder folder;
  auto made = folder.make(parent);
  if (!made) return std::move(made).take_error();
  const fs::path archive_path = folder.path() / "download.zip";

  // Files that vanish between the walk and the close make libzip's close
  // fail: the archive is built again without them, a bounded number of
  // times, since a folder may keep losing files.
  std::set<fs::path> gone;
  for (int attempt = 0;; ++attempt) {
    int open_error = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_EXCL, &open_error);
    if (archive == nullptr) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, open_error);
      std::string text = zip_error_strerror(&reason);
      zip_error_fini(&reason);
      return base::fail("Could not create the archive: " + text);
    }
    Builder builder(archive, limits, gone);
    for (const fs::path& path : paths) {
      auto done = builder.add_item(path);
      if (!done) {
        zip_discard(archive);
        return std::move(done).take_error();
      }
    }
    if (builder.entries() == 0) {
      zip_discard(archive);
      return write_empty_archive(archive_path);
    }
    if (zip_close(archive) == 0) return open_and_unlink(archive_path);
    std::string text = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    std::size_t vanished = 0;
    for (const fs::path& file : builder.files()) {
      struct stat info {};
      if (::stat(file.c_str(), &info) != 0 && errno == ENOENT && gone.insert(file).second) {
        ++vanished;
      }
    }
    if (vanished == 0 || attempt + 1 >= max_vanished_rounds) {
      return base::fail("Could not write the archive: " + text);
    }
    ::unlink(archive_path.c_str());
  }
}

}  // namespace files_server
