// The running sessions as "reopen-terminals.json" in the data directory keeps
// them, so that a host that starts without a keeper (after a crash, a forced
// stop or a restart of the machine) opens a fresh shell for each in the same
// project and folder and shows the old screen above it.
//
// The file is one compact JSON array of records, rewritten whole through a
// temporary file beside it. Reading is strict: any fault in the file makes
// it unreadable as a whole, and nothing is reopened.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"

namespace core {

struct SessionRecord {
  std::string project_id;
  std::string project_path;
  std::string cwd;
  std::string shell_id;
  std::string title;
  bool title_renamed = false;
  std::string screen;  // the tail of the replay text, then `screen_suffix`

  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

namespace session_records {

inline constexpr const char* file_name = "reopen-terminals.json";
// How often the running sessions are written: a crash loses at most this
// much of what the records say.
inline constexpr std::chrono::milliseconds save_period{10000};
// The screen text a record keeps at most (before its suffix): enough for a
// full screen of the widest terminal, so a save stays small per session.
inline constexpr std::size_t screen_limit = 262144;
// Leaves the alternate screen, resets the attributes, shows the cursor: the
// old screen ends in a state where the note after it can be read.
inline constexpr std::string_view screen_suffix = "\x1b[?1049l\x1b[0m\x1b[?25h";
// The dim line a reopened screen ends with.
inline constexpr std::string_view reopened_note =
    "\r\n\x1b[2m-- reopened after a restart --\x1b[0m\r\n";
// Turns off every input mode the old program may have left on (mouse and
// focus reports, bracketed paste, cursor keys, keypad, keyboard protocols),
// so the new shell's viewers send it plain keys.
inline constexpr std::string_view input_mode_resets =
    "\x1b[?9;1000;1002;1003;1004;1006;1015;1016;2004;1l\x1b>\x1b[=0u\x1b[>4m";

// The records file in the data directory; none without a data directory.
std::optional<std::filesystem::path> records_path();

// What a record keeps of a replay text: its last `screen_limit` bytes (from
// a character start, then from after their first line feed) when it is
// longer, then the suffix.
std::string screen_of(std::string_view replay);

std::string encode(const std::vector<SessionRecord>& records);
// Every record needs all seven keys (a key twice is an error, unknown keys
// are skipped, a record may be an array of the seven values); nesting deeper
// than 128 levels is refused.
base::Result<std::vector<SessionRecord>> decode(std::string_view text);

}  // namespace session_records

}  // namespace core

template <>
struct codec::Describe<core::SessionRecord> {
  using R = core::SessionRecord;
  static constexpr std::string_view name = "SessionRecord";
  static constexpr auto fields = codec::Fields{
      codec::field("projectId", &R::project_id),
      codec::field("projectPath", &R::project_path),
      codec::field("cwd", &R::cwd),
      codec::field("shellId", &R::shell_id),
      codec::field("title", &R::title),
      codec::field("titleRenamed", &R::title_renamed),
      codec::field("screen", &R::screen),
  };
};
