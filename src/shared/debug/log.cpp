/*
 * Builds one timestamped line per message and appends it to the sync log, with a copy to standard
 * error in headless runs. The role and the sync-debug flag are atomics, read without a lock. The
 * logging calls swallow exceptions, and none of them tests the flag, so that stays with the
 * caller.
 */
#include "shared/debug/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dirs/dirs.hpp"
#include "shared/debug/sync_file.hpp"

namespace debug {
namespace {

// Unset until the role is set; then desktop or headless for good.
enum : int { mode_unset = -1 };
std::atomic<int> run_mode_slot{mode_unset};
std::atomic<bool> sync_debug_flag{false};

// Before a role is set the slot holds -1, which matches no role, so early lines reach only the
// file.
bool prints_on_stderr() {
  return run_mode_slot.load(std::memory_order_relaxed) == static_cast<int>(RunMode::headless);
}

void write_stderr(std::string_view line) {
  while (!line.empty()) {
    // A write may take only part of the line, so the loop drops the n bytes written and goes on;
    // an interrupted call is retried, any other error gives up on the rest.
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    std::uint32_t code = lead;
    // Smallest code point that needs this many bytes: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    std::uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      more = 1, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      more = 2, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end, which also keeps text[i + k] in range: a final C3
    // needs one more byte, but size - i is 1.
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += more + 1;
  }
  return true;
}

void append_sync_log(std::string_view line) {
  sync_file::append(sync_log_path(), line);
}

}  // namespace

void set_run_mode(RunMode mode) {
  int unset = mode_unset;
  // Succeeds only while the slot is still unset, so of several racing callers one wins and the
  // others change nothing.
  run_mode_slot.compare_exchange_strong(unset, static_cast<int>(mode));
}

std::optional<RunMode> run_mode() {
  const int mode = run_mode_slot.load(std::memory_order_relaxed);
  if (mode == mode_unset) return std::nullopt;
  return static_cast<RunMode>(mode);
}

std::string format_log_line(std::string_view category, std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char time[64];
  // tm_year counts from 1900 and tm_mon from 0; 89,000,000 ns is printed as 089.
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  std::string line;
  std::string tag = thread_tag();
  line.reserve(64 + category.size() + tag.size() + message.size());
  line.append(time).append(" [").append(category).append("] (t=").append(tag).append(") ");
  line.append(message).push_back('\n');
  return line;
}

void log(std::string_view category, std::string_view message) {
  try {
    std::string line = format_log_line(category, message);
    if (prints_on_stderr()) write_stderr(line);
    append_sync_log(line);
  } catch (...) {
    // Logging never fails its caller; an allocation failure loses the line.
  }
}

void sync_log(std::string_view category, std::string_view message) {
  try {
    append_sync_log(format_log_line(category, message));
  } catch (...) {
  }
}

std::string sync_log_path() {
  return (platform::dirs::temp_dir() / "quorvane-sync.log").string();
}

void start_sync_log(std::string_view reason) {
  try {
    // Emptying comes first, otherwise the opening line would be wiped along with the old content.
    sync_file::truncate(sync_log_path());
    log("boot", "sync debug log started (" + std::string(reason) + ")");
  } catch (...) {
  }
}

bool sync_debug() {
  return sync_debug_flag.load(std::memory_order_relaxed);
}

void set_sync_debug(bool on) {
  sync_debug_flag.store(on, std::memory_order_relaxed);
}

bool sync_debug_from_env() {
  static const bool requested = detail::sync_debug_requested(std::getenv("QUORVANE_SYNC_DEBUG"));
  return requested;
}

namespace detail {

bool sync_debug_requested(const char* value) {
  if (value == nullptr) return false;
  std::string_view text(value);
  if (!valid_utf8(text)) return false;
  // The match is exact, without trimming or case folding, so "OFF" turns sync debug on.
  for (std::string_view off : {"", "0", "no", "off", "false"}) {
    if (text == off) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace debug
