// What a session's output says about the session itself: the window title a
// program set (OSC 0 and OSC 2) and the working directory a shell reported
// (OSC 7 with a file URL, OSC 9;9 with a plain path). The output handler runs
// both over the session's recent output after every chunk and keeps the last
// value each finds; a sequence cut by the chunking is found there once its end
// has arrived, so the parsers themselves keep no state between calls.
//
// Both are pure over their text apart from one question a file URL from a
// named host may raise: the machine's own host name, asked through a reader
// the caller may replace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace output_parsers {

// A title is cut to this many characters, so that a program cannot make the
// tab carry an unbounded text.
inline constexpr std::size_t title_limit = 256;

// The longest OSC body read: the handler reads reports from the last 8,192
// bytes of output, which hold no longer one.
inline constexpr std::size_t report_body_limit = 8192;

// Every title set by OSC 0 or OSC 2 (ended by BEL or ST), in order of
// appearance: control characters (below U+0020 and U+007F to U+009F) removed,
// cut to `title_limit` characters. Titles left empty are skipped. Bytes that
// are not UTF-8 stand as U+FFFD.
std::vector<std::string> parse_terminal_titles(std::string_view text);

// The machine's host name, or none when it cannot be read.
using HostNameReader = std::optional<std::string> (*)();
std::optional<std::string> machine_host_name();

// Every working directory reported by an OSC sequence (ended by BEL or ST),
// in order of appearance: "9;9;" with a plain path, or "7;" with a file URL
// of this machine (see file_url.hpp). `host_name` is called at most once per
// call, and only for a URL that names a host other than localhost.
std::vector<std::string> parse_working_directories(std::string_view text,
                                                   HostNameReader host_name = machine_host_name);

// Both of the above from one reading of `text`, for the handler that wants
// both after a chunk.
struct Reports {
  std::vector<std::string> titles;
  std::vector<std::string> directories;
};
Reports parse_reports(std::string_view text, HostNameReader host_name = machine_host_name);

}  // namespace output_parsers
