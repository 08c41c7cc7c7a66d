/*
 * Finds a name for this computer and tidies the names given to devices. The computer's name is
 * taken from the machine-info text, read through durable::read and parsed here, and from
 * gethostname when that gives nothing visible. Device names are decoded, filtered, trimmed and
 * cut. No state is kept, and failure shows as an empty text or none, not as an error.
 */
#include "shared/store/host_name.hpp"

#include <unistd.h>

#include <climits>

#include "shared/host_files/text.hpp"
#include "shared/models/text.hpp"
#include "shared/store/durable.hpp"

namespace store::host_name {

namespace {

bool has_visible_char(std::string_view s) {
  return !models::text::trim_white_space(s).empty();
}

// The value of a shell-style assignment: quotes removed, backslash escapes
// undone inside double quotes and outside quotes.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_hostname(std::string_view machine_info) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  while (!machine_info.empty()) {
    const std::size_t end = machine_info.find('\n');
    std::string_view line = machine_info.substr(0, end);
    machine_info =
        end == std::string_view::npos ? std::string_view() : machine_info.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The loop does not stop at a match, so the last assignment wins, as it would in a shell.
    if (line.starts_with(key)) found = unquote(line.substr(key.size()));
  }
  return found;
}

std::string computer_name() {
  // A read error and a missing file both fall through to the kernel's name.
  if (auto info = durable::read("/etc/machine-info"); info && *info) {
    if (auto name = pretty_hostname(**info); name && has_visible_char(*name)) return *name;
  }
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so a name cut to fit still ends properly.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return host_files::lossy_text(buffer);
}

std::optional<std::string> clean_device_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char32_t c : models::text::decode_lossy(name)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    models::text::append_utf8(kept, c);
  }
  std::string_view cleaned = models::text::trim_white_space(kept);
  // The cut can expose white space at the new end, hence the second trim: 63 letters, a space and
  // more text end up as 63 letters.
  cleaned = models::text::trim_white_space(models::text::first_chars(cleaned, device_name_limit));
  if (cleaned.empty()) return std::nullopt;
  return std::string(cleaned);
}

}  // namespace store::host_name
