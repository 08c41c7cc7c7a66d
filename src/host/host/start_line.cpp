/*
 * Builds and logs the line that marks a headless host's start. log_start_line supplies the pid,
 * start_line joins it with two environment values, the data directory and the arguments, and
 * quoted_list escapes each argument on the way, so a line feed inside an argument cannot split the
 * line.
 */
#include "host/host/start_line.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shared/codec/utf8.hpp"
#include "shared/debug/log.hpp"

namespace host {
namespace {

std::string env_or_unknown(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "?";
}

void append_quoted(std::string& out, std::string_view raw) {
  std::string text;
  codec::utf8::append_lossy(text, raw);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 0x20 and multi-byte characters would be escaped byte by byte.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string quoted_list(Args args) {
  std::string out = "[";
  bool first = true;
  for (const char* arg : args) {
    // Skipped before the separator is chosen, so "a", null, "b" gives ["a", "b"] with no stray
    // comma.
    if (arg == nullptr) continue;
    if (!first) out += ", ";
    first = false;
    append_quoted(out, arg);
  }
  return out + "]";
}

std::string start_line(int pid, const std::filesystem::path& data_dir, Args args) {
  return "headless host started pid=" + std::to_string(pid) +
         " session=? sid=? integrity=? LOCALAPPDATA=" + env_or_unknown("LOCALAPPDATA") +
         " USERPROFILE=" + env_or_unknown("USERPROFILE") + " app_data_dir=" + data_dir.native() +
         " args=" + quoted_list(args);
}

void log_start_line(const std::filesystem::path& data_dir, Args args) {
  debug::log("headless", start_line(::getpid(), data_dir, args));
}

}  // namespace host
