// Finding one version's section of the changelog.
#include "host/updater/changelog.hpp"

#include "shared/models/text.hpp"

namespace updater::changelog {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_end(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return line;
}

std::string_view trim_start(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  return line;
}

// Calls `visit` with each line (without its "\n") until it answers false.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  // A text that ends in "\n" still gives one last, empty line, and an empty text gives one empty
  // line.
  while (true) {
    std::size_t end = text.find('\n');
    if (!visit(text.substr(0, end)) || end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> section(std::string_view text, std::string_view version) {
  bool inside = false;
  bool found = false;
  std::string joined;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    std::string_view trimmed = models::text::trim_white_space(line);
    if (!inside) {
      // The whole rest of the heading is compared, so asking for "0.4.4" does not match "##
      // 0.4.40".
      if (trimmed.starts_with("## ") &&
          models::text::trim_white_space(trimmed.substr(3)) == version) {
        inside = found = true;
      }
      return true;
    }
    // Only the start is trimmed here, so a bare "## " still ends the section. A "### " line does
    // not, and stays in the text. Stopping here also means a second heading for the same version
    // is never read.
    if (trim_start(line).starts_with("## ")) return false;
    if (!first) joined += '\n';
    joined += trim_end(line);
    first = false;
    return true;
  });
  if (!found) return std::nullopt;
  std::string_view result = models::text::trim_white_space(joined);
  if (result.empty()) return std::nullopt;
  // The result is a view into the local `joined`, so it has to be copied out.
  return std::string(result);
}

}  // namespace updater::changelog
