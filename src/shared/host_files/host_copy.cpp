// Where the copy of a build goes, whether it is current, and making it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/posix/copy_content.hpp"
#include "platform/posix/fd.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/tree_copy.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/paths/paths.hpp"
#include "shared/security/sha256.hpp"

namespace host_files {
namespace {

std::atomic<unsigned> partial_counter{0};

std::string system_text(int error) {
  return std::generic_category().message(error);
}

base::Error with_cause(const std::string& context, int error) {
  return base::fail(context + ": " + system_text(error));
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

// The executable is hundreds of megabytes in a sanitizer build: it goes
// through the digest in pieces of this size rather than whole, which cost
// far more than the digest itself.
constexpr std::size_t digest_piece = 256 * 1024;

// Feeds the whole file to `digest`; answers how many bytes it held.
base::Result<std::uint64_t> digest_file(int fd, const fs::path& path, security::Sha256& digest) {
  std::string piece(digest_piece, '\0');
  std::uint64_t length = 0;
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return with_cause("read " + path.string(), errno);
    if (got == 0) return length;
    digest.update(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    length += static_cast<std::uint64_t>(got);
  }
}

// A copy holds the bytes that named its key, so it is made only from the
// executable as it was digested: `info` is what the file is now.
base::Result<void> still_digested(const struct stat& info, const fs::path& running_exe,
                                  const HostCopyTarget& target) {
  if (stamp_of(info) == target.source) return {};
  return base::fail(running_exe.string() + " changed after its copy was named");
}

base::Result<void> path_still_digested(const fs::path& running_exe, const HostCopyTarget& target) {
  struct stat info {};
  if (::stat(running_exe.c_str(), &info) != 0) {
    return with_cause("read " + running_exe.string(), errno);
  }
  return still_digested(info, running_exe, target);
}

void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The first 6 bytes of the SHA-256 digest, as 12 lowercase hexadecimal digits.
std::string short_key(std::string_view digest) {
  return security::digest_hex(digest, 6);
}

void remove_quietly(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

// A temporary copy is named ".<name>.<pid>.<n>.partial": the process making
// it and that process's counter. The pid of such a name, when it is one.
std::optional<pid_t> partial_owner(std::string_view name) {
  constexpr std::string_view suffix = ".partial";
  if (name.size() <= suffix.size() || name.front() != '.' ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  name.remove_suffix(suffix.size());
  auto digits_after_last_dot = [&]() -> std::optional<std::string_view> {
    const std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    name = name.substr(0, dot);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return digits;
  };
  if (!digits_after_last_dot()) return std::nullopt;  // the counter
  const auto pid = digits_after_last_dot();
  if (!pid) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(*pid)));
}

bool process_exists(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// A host killed while it copied leaves its temporary file or folder in the
// key folder, which is kept for as long as the build runs; an install tree
// left like that can be as large as the application. The leftovers of
// processes that no longer exist are removed; those of live ones are theirs.
void remove_dead_partials(const fs::path& key_folder) {
  std::error_code error;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(key_folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto owner = partial_owner(it->path().filename().native());
    if (owner && !process_exists(*owner)) dead.push_back(it->path());
  }
  for (const auto& path : dead) remove_quietly(path);
}

fs::path partial_path(const fs::path& target) {
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
          std::to_string(partial_counter.fetch_add(1)) + ".partial");
}

// A loose executable: its bytes go to a temporary file of this process in the
// key folder, dated like the executable and flushed with it, which is
// renamed over the target. The kernel copies the bytes where it can (on a
// file system that shares blocks, without copying them at all).
base::Result<void> copy_loose_executable(const fs::path& running_exe,
                                         const HostCopyTarget& target) {
  const fs::path folder = target.exe.parent_path();
  if (auto made = make_private_folders(folder); !made) return made;
  platform::posix::UniqueFd source(::open(running_exe.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before {};
  if (!source || ::fstat(source.get(), &before) != 0) {
    return with_cause("read " + running_exe.string(), errno);
  }
  auto temp = fill_temp_beside(
      target.exe,
      [&](int out) {
        if (const int error = platform::posix::copy_content(source.get(), out); error != 0) {
          return error;
        }
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        return ::futimens(out, times) == 0 ? 0 : errno;
      },
      0755, ".partial");
  if (!temp) return std::move(temp).take_error();
  // Replaced or rewritten since it was digested, even while it was copied:
  // the copy may hold bytes of either version.
  struct stat after {};
  if (::fstat(source.get(), &after) != 0) {
    remove_quietly(*temp);
    return with_cause("read " + running_exe.string(), errno);
  }
  if (auto same = still_digested(after, running_exe, target); !same) {
    remove_quietly(*temp);
    return same;
  }
  if (::rename(temp->c_str(), target.exe.c_str()) != 0) {
    const int rename_error = errno;
    remove_quietly(*temp);
    if (copy_is_current(target.exe, running_exe, target.length)) return {};
    return with_cause("place " + target.exe.string(), rename_error);
  }
  sync_folder(folder);
  return {};
}

// An install tree: the whole folder is copied to a temporary sibling of the
// target tree, checked, and renamed into place.
base::Result<void> copy_install_tree(const fs::path& running_exe, const fs::path& running_tree,
                                     const fs::path& target_tree, const HostCopyTarget& target) {
  const fs::path folder = target_tree.parent_path();
  if (auto made = make_private_folders(folder); !made) return made;
  std::error_code error;
  const fs::path temp = partial_path(target_tree);
  if (fs::exists(fs::symlink_status(temp, error))) {
    fs::remove_all(temp, error);
    if (error) return base::fail("remove incomplete " + temp.string() + ": " + error.message());
  }
  if (auto copied = copy_tree(running_tree, temp); !copied) {
    remove_quietly(temp);
    return base::fail("copy install tree from " + running_tree.string() + ": " + copied.error());
  }
  if (auto same = path_still_digested(running_exe, target); !same) {
    remove_quietly(temp);
    return same;
  }
  const fs::path inside = running_exe.lexically_relative(running_tree);
  if (inside.empty()) {
    remove_quietly(temp);
    return base::fail("the host executable is not inside the copied install tree");
  }
  if (!copy_is_current(temp / inside, running_exe, target.length)) {
    remove_quietly(temp);
    return base::fail("the copied app executable is not runnable");
  }
  if (::rename(temp.c_str(), target_tree.c_str()) == 0) {
    sync_folder(folder);
    return {};
  }
  const int rename_error = errno;
  if (copy_is_current(target.exe, running_exe, target.length)) {
    remove_quietly(temp);  // another process placed a current copy meanwhile
    return {};
  }
  // A tree that is there but not current (damaged, or dated by hand) would
  // block every later launch; the fresh copy takes its place in one step and
  // the old one is deleted.
  if ((rename_error == ENOTEMPTY || rename_error == EEXIST) &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target_tree.c_str(), RENAME_EXCHANGE) == 0) {
    remove_quietly(temp);
    sync_folder(folder);
    return {};
  }
  remove_quietly(temp);
  return with_cause("place install tree at " + target_tree.string(), rename_error);
}

}  // namespace

std::optional<fs::path> app_support_dir() {
  return paths::local_dir();
}

std::optional<fs::path> host_copies_dir() {
  auto support = app_support_dir();
  if (!support) return std::nullopt;
  return *support / "host";
}

std::optional<fs::path> app_bundle_of(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  if (folder.empty() || folder == folder.root_path()) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(folder / tree_marker, error)) return std::nullopt;
  return folder;
}

fs::path copy_folder_of(const fs::path& exe) {
  if (auto tree = app_bundle_of(exe)) return tree->parent_path();
  return exe.parent_path();
}

bool copy_is_current(const fs::path& copy_exe, const fs::path& running_exe, std::uint64_t length) {
  struct stat copy {
  }, running{};
  if (::stat(copy_exe.c_str(), &copy) != 0 || ::stat(running_exe.c_str(), &running) != 0) {
    return false;
  }
  return S_ISREG(copy.st_mode) && (copy.st_mode & 0111) != 0 &&
         static_cast<std::uint64_t>(copy.st_size) == length &&
         copy.st_mtim.tv_sec == running.st_mtim.tv_sec &&
         copy.st_mtim.tv_nsec == running.st_mtim.tv_nsec;
}

base::Result<fs::path> current_exe() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return base::fail("current exe: " + error.message());
  return exe;
}

base::Result<HostCopyTarget> host_copy_target() {
  auto exe = current_exe();
  if (!exe) return std::move(exe).take_error();
  auto copies = host_copies_dir();
  if (!copies) return base::fail("the support folder is unknown: no home folder");
  return host_copy_target(*exe, *copies);
}

namespace {

base::Result<HostCopyTarget> compute_host_copy_target(const fs::path& running_exe,
                                                      const fs::path& copies_dir) {
  platform::posix::UniqueFd file(::open(running_exe.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) {
    return with_cause("read " + running_exe.string(), errno);
  }
  security::Sha256 digest;
  auto length = digest_file(file.get(), running_exe, digest);
  if (!length) return std::move(length).take_error();
  // For an install tree the digest also covers its time and marker; a
  // loose executable's is over its bytes alone, read as they are.
  const auto tree = app_bundle_of(running_exe);
  if (tree) {
    std::string trailer;
    const bool before_epoch = info.st_mtim.tv_sec < 0;
    put_be(trailer, before_epoch ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_sec), 8);
    put_be(trailer, before_epoch ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_nsec), 4);
    auto entry = read_whole_file(*tree / tree_marker);
    if (!entry) return std::move(entry).take_error();
    put_be(trailer, entry->size(), 8);
    trailer += *entry;
    digest.update(trailer);
  }
  const fs::path key_folder = copies_dir / short_key(digest.finish());
  HostCopyTarget target;
  target.length = *length;
  target.source = stamp_of(info);
  if (!tree) {
    target.exe = key_folder / "quorvane";
    return target;
  }
  const fs::path inside = running_exe.lexically_relative(*tree);
  if (inside.empty() || *inside.begin() == "..") {
    return base::fail("the app executable is not inside its install tree");
  }
  if (tree->filename().empty()) return base::fail("the install tree has no name");
  target.exe = key_folder / tree->filename() / inside;
  return target;
}

// This build's copy path. Reading and digesting the executable takes
// seconds on a busy machine, so whoever does it first for this executable
// and the usual copies folder leaves the answer here for everyone after.
struct KnownExe {
  bool known = false;
  std::optional<fs::path> exe;  // never changed once known
};
struct OwnHostExe {
  // One digest at a time; taken before "host copy path".
  locks::Mutex<std::monostate> computing{"host copy digest"};
  locks::Mutex<KnownExe> answer{"host copy path"};
};

OwnHostExe& own_host_exe_cache() {
  static OwnHostExe cache;
  return cache;
}

void remember_own_host_exe(std::optional<fs::path> exe) {
  auto answer = own_host_exe_cache().answer.lock();
  if (answer->known) return;
  answer->exe = std::move(exe);
  answer->known = true;
}

bool is_own_target(const fs::path& running_exe, const fs::path& copies_dir) {
  auto exe = current_exe();
  auto copies = host_copies_dir();
  return exe && copies && *exe == running_exe && *copies == copies_dir;
}

}  // namespace

base::Result<HostCopyTarget> host_copy_target(const fs::path& running_exe,
                                              const fs::path& copies_dir) {
  auto target = compute_host_copy_target(running_exe, copies_dir);
  if (target && is_own_target(running_exe, copies_dir)) remember_own_host_exe(target->exe);
  return target;
}

const std::optional<fs::path>& own_host_exe() {
  OwnHostExe& cache = own_host_exe_cache();
  auto computing = cache.computing.lock();
  {
    auto answer = cache.answer.lock();
    if (answer->known) return answer->exe;
  }
  auto target = host_copy_target();
  remember_own_host_exe(target ? std::optional<fs::path>(target->exe) : std::nullopt);
  return cache.answer.lock()->exe;
}

base::Result<void> ensure_host_copy(const HostCopyTarget& target) {
  auto exe = current_exe();
  if (!exe) return std::move(exe).take_error();
  return ensure_host_copy(*exe, target);
}

base::Result<void> ensure_host_copy(const fs::path& running_exe, const HostCopyTarget& target) {
  const auto running_tree = app_bundle_of(running_exe);
  if (!running_tree) {
    remove_dead_partials(target.exe.parent_path());
    if (copy_is_current(target.exe, running_exe, target.length)) return {};
    return copy_loose_executable(running_exe, target);
  }
  // The target tree is the key folder's child that holds the executable.
  const fs::path inside = running_exe.lexically_relative(*running_tree);
  fs::path target_tree = target.exe;
  for (auto part = inside.begin(); part != inside.end(); ++part) {
    target_tree = target_tree.parent_path();
  }
  if (inside.empty() || target_tree.filename() != running_tree->filename()) {
    return base::fail("the host copy target is not inside an install tree");
  }
  remove_dead_partials(target_tree.parent_path());
  if (copy_is_current(target.exe, running_exe, target.length)) return {};
  return copy_install_tree(running_exe, *running_tree, target_tree, target);
}

}  // namespace host_files
