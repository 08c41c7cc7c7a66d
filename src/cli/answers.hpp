// Where the command line's questions are answered: standard input, and
// whether a person types there. Commands never ask a pipe or a file; they
// refuse or take "no" instead, so scripts do not hang on a question.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct Answers {
  std::FILE* in = stdin;
  bool terminal = false;  // `in` is a terminal: a person can answer

  // Standard input of this process, tested once.
  static Answers process();

  // One line without its newline (the last line may lack one); none when
  // nothing could be read. Only the first `line_limit` bytes are kept: an
  // answer is a word, and a runaway paste must not grow without bound.
  std::optional<std::string> read_line() const;
};

inline constexpr std::size_t line_limit = 4096;

// The text without ASCII white space at either end.
std::string_view trim(std::string_view text);

}  // namespace cli
