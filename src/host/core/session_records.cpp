// The records file's form: what a record keeps of a screen, and the strict
// reader and compact writer of the list.
#include "host/core/session_records.hpp"

#include "host/history/history.hpp"
#include "shared/codec/codec.hpp"
#include "shared/paths/paths.hpp"

namespace core::session_records {

std::optional<std::filesystem::path> records_path() {
  auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / file_name;
}

std::string screen_of(std::string_view replay) {
  std::string screen;
  if (replay.size() > screen_limit) {
    // A replay of 262,154 bytes is cut near byte 10, adjusted to a character start so that no
    // multi-byte character is split.
    std::string_view kept =
        replay.substr(history::char_start(replay, replay.size() - screen_limit));
    // The cut can land inside a line or an escape sequence, so the partial first line goes; text
    // without a line feed is kept as it is.
    if (const auto feed = kept.find('\n'); feed != std::string_view::npos) {
      kept.remove_prefix(feed + 1);
    }
    screen.reserve(kept.size() + screen_suffix.size());
    screen = kept;
  } else {
    screen = replay;
  }
  // Added on top of the limit, and to an empty replay too.
  screen += screen_suffix;
  return screen;
}

std::string encode(const std::vector<SessionRecord>& records) {
  std::string out;
  // Only a starting capacity; longer lists grow the string.
  out.reserve(128);
  codec::append_text(out, records);
  return out;
}

base::Result<std::vector<SessionRecord>> decode(std::string_view text) {
  return codec::from_text<std::vector<SessionRecord>>(text, codec::ParseOptions{.max_depth = 128});
}

}  // namespace core::session_records
