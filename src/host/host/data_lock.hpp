// One host per data folder. The control socket keeps one host per runtime
// folder; two logins of one user without the same runtime folder (ssh
// without a login manager, `su -`, cron) would still reach one data folder,
// and two hosts there reopen each other's terminals, remove the runnable
// copy the other's keeper runs from and overwrite each other's state file.
// So a host holds the lock of "<data dir>/host.lock" for its whole life
// (an open-file-description lock the kernel drops when the process ends),
// with its pid in the file for the host that finds it taken.
//
// Taken on the main thread by `host::start`, before anything in the data
// folder is read or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace host {

inline constexpr const char* data_lock_file_name = "host.lock";

// The held lock; dropping it lets the next host in.
class DataLock {
 public:
  explicit DataLock(platform::posix::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  platform::posix::UniqueFd fd_;
};

// Another process holds the lock: its pid as the file says, none when it
// has not written it yet.
struct DataFolderHeld {
  std::optional<std::uint32_t> pid;
};

using DataLockOutcome = std::variant<DataLock, DataFolderHeld, base::Error>;

// Creates the data folder (0700) and the lock file (0600, no symbolic link
// followed) when missing, takes the lock without waiting and writes this
// process's pid into it.
DataLockOutcome take_data_lock(const std::filesystem::path& data_dir);

// "another host (pid 812) is using the data folder <dir>; this one leaves",
// the start's error when the lock is held.
std::string data_folder_held_text(const DataFolderHeld& held, const std::filesystem::path& dir);

}  // namespace host
