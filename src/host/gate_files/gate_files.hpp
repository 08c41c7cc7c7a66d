// Writing the gate's state files. The gate reads them while it runs, so each
// is replaced whole: the bytes go to "<name>.tmp" beside the file (created
// afresh, 0600, never through a symbolic link), are flushed and are renamed
// over it, so the gate sees the old file or the new one, never a part. The
// files decide who may connect and who may pair, so a folder made here is
// private (0700) and every file is 0600.
//
// The host copies what a file lists while it holds "desktop state" and
// writes after releasing the lock, so two writers may reach the file in the
// other order than they copied. Copies are numbered in the order they are
// taken, and a copy older than the one already written is dropped: a late
// writer never puts back a device that was just revoked or a window that
// just closed. Writes of one file run one at a time, since they share the
// temporary name.
//
// Every writer may run on any thread and blocks it (file system calls and
// pauses between attempts); no failure reaches the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/gate_files/pairing_window.hpp"
#include "host/gate_files/state_dir.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace store {
class DesktopStore;
}

namespace gate_files {

inline constexpr std::string_view authorized_keys_name = "authorized_keys";
inline constexpr std::string_view pairing_window_name = "pairing.json";

// A write is tried this often, with this pause between attempts, before it
// is given up with one line on standard error.
inline constexpr int write_attempts = 20;
inline constexpr std::chrono::milliseconds attempt_pause{10};

// The whole content of one gate file as it stood when it was copied.
struct GateFileCopy {
  std::string name;  // a plain file name in the state directory
  std::string contents;
  std::uint64_t number = 0;  // larger for copies taken later
};

// What a write does outside the process, replaceable so that a test can make
// attempts fail, count the pauses and read the message.
struct GateFileIo {
  // Replaces the file at the path whole through "<path>.tmp"; the error of a
  // failed attempt.
  std::function<base::Result<void>(const std::filesystem::path&, std::string_view)> replace;
  std::function<void(std::chrono::milliseconds)> pause;
  // One line for standard error, its line feed included.
  std::function<void(std::string_view)> report;

  // The real file system, a sleeping pause and standard error.
  static GateFileIo system();
};

// One per host, made with the core and kept for its lifetime.
class GateFiles {
 public:
  explicit GateFiles(GateFileIo io = GateFileIo::system());

  // Copies: call these with "desktop state" held, so that the numbers follow
  // the order of the changes they copy.
  //
  // `authorized_keys` from the store's text; `pairing_window` from the grant
  // table (pairs of token and expiry in Unix milliseconds) at `now_ms`, the
  // time taken before the lock.
  GateFileCopy authorized_keys(const store::DesktopStore& store);
  template <class Grants>
  GateFileCopy pairing_window(const Grants& grants, std::int64_t now_ms) {
    return copy(pairing_window_name, pairing_json(open_pairing_window(grants, now_ms)));
  }
  GateFileCopy copy(std::string_view name, std::string contents);

  // Writes a copy into the state directory; call it with no lock held. A
  // state directory that cannot be found or created stops it silently; a
  // copy older than the last one written of that file is dropped; otherwise
  // up to `write_attempts` attempts, then "Quorvane could not update the
  // gate's <name>: <error>" on standard error. The previous file stays in
  // place until an attempt succeeds.
  void write(const GateFileCopy& copy);

  // Writes the contents as the newest copy of the file.
  void write_gate_file(std::string_view name, std::string_view contents);

 private:
  // The number of the newest copy written to one file; 0 before the first.
  using WrittenMark = locks::Mutex<std::uint64_t>;
  WrittenMark& mark_of(const std::filesystem::path& target);

  GateFileIo io_;
  std::atomic<std::uint64_t> next_number_{1};
  // One mark per file path, never removed, so a reference stays good.
  locks::Mutex<std::map<std::string, std::unique_ptr<WrittenMark>>> marks_{"gate files"};
};

}  // namespace gate_files
