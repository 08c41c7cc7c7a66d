/*
 * Takes answers from standard input, one bounded line at a time, with a helper that trims white
 * space.
 */
#include "cli/answers.hpp"

#include <unistd.h>

namespace cli {

Answers Answers::process() {
  return Answers{stdin, ::isatty(STDIN_FILENO) == 1};
}

std::optional<std::string> Answers::read_line() const {
  std::string line;
  bool read_any = false;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    read_any = true;
    if (c == '\n') break;
    // Bytes past the limit are still read but dropped, so the next call starts at the next line.
    if (line.size() < line_limit) line.push_back(static_cast<char>(c));
  }
  // An empty line is an answer too: its newline was read, so it gives an empty string.
  if (!read_any) return std::nullopt;
  return line;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace cli
