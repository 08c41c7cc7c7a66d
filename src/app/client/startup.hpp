// What the application process was started with (`Startup`), and the file
// reopen.json that carries the open windows across a relaunch.
//
// Startup is shared by the session task, the window events and the second
// launches; its focus session and closing labels live under the lock
// "startup". Everything else is fixed at start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shared/desktop_pipe/hello.hpp"
#include "shared/locks/mutex.hpp"

namespace client {

// The value after the first `flag` in `args`; none when absent or last.
std::optional<std::string> value_after(std::span<const std::string> args, std::string_view flag);

class Startup {
 public:
  explicit Startup(std::span<const std::string> args);

  std::optional<std::string> focus_session();
  std::optional<std::string> take_focus_session();
  void set_focus_session(std::string id);
  // Clears the focus session only while it is still `delivered`: a later
  // one, from a second launch between the hello and the welcome, stays for
  // the next connection.
  void clear_focus_session_if(const std::optional<std::string>& delivered);

  void note_closing(const std::string& label);
  // Whether the label was closing (the user asked); forgets it.
  bool take_closing(const std::string& label);

  bool relaunched() const { return relaunched_; }
  bool relaunched_for_host() const { return relaunched_for_host_; }
  // The pid after "--relaunched-from" when it reads as a decimal u32.
  std::optional<std::uint32_t> relaunched_from() const { return relaunched_from_; }

 private:
  struct Shared {
    std::optional<std::string> focus_session;
    std::set<std::string> closing;
  };
  locks::Mutex<Shared> shared_;
  bool relaunched_ = false;
  bool relaunched_for_host_ = false;
  std::optional<std::uint32_t> relaunched_from_;
};

// reopen.json: {"writtenAtMs": i64, "windows": [ReopenWindow...]}.
struct ReopenFile {
  std::int64_t written_at_ms = 0;
  std::vector<desktop_pipe::ReopenWindow> windows;
};

inline constexpr const char* reopen_file_name = "reopen.json";
// A reopen file older than this is stale.
inline constexpr std::int64_t reopen_fresh_ms = 120'000;

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

std::string write_reopen(const ReopenFile& file);
std::optional<ReopenFile> read_reopen(std::string_view text);

// Reads and deletes <dir>/reopen.json; its windows when at most
// reopen_fresh_ms old at `now` (a time in the future counts as fresh).
std::vector<desktop_pipe::ReopenWindow> take_reopen_in(const std::filesystem::path& dir,
                                                       std::int64_t now);
// The same in the local data folder, now.
std::vector<desktop_pipe::ReopenWindow> take_reopen();
// Writes the file (best effort: folder and file failures are ignored).
void save_reopen(const std::vector<desktop_pipe::ReopenWindow>& windows);

}  // namespace client

template <>
struct codec::Describe<client::ReopenFile> {
  using R = client::ReopenFile;
  static constexpr std::string_view name = "ReopenFile";
  static constexpr auto fields = codec::Fields{
      codec::field("writtenAtMs", &R::written_at_ms),
      codec::field("windows", &R::windows),
  };
};
