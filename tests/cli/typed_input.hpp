// Standard input for a question: the given bytes in a real file, said to be
// a terminal (a person types) or not (a pipe or a file).
#pragma once

#include <cstdio>
#include <string>

#include "cli/answers.hpp"

namespace cli_test {

class Typed {
 public:
  explicit Typed(const std::string& text, bool terminal = true)
      : file_(std::tmpfile()), terminal_(terminal) {
    std::fputs(text.c_str(), file_);
    std::rewind(file_);
  }
  ~Typed() { std::fclose(file_); }
  Typed(const Typed&) = delete;
  Typed& operator=(const Typed&) = delete;

  cli::Answers answers() const { return {file_, terminal_}; }

 private:
  std::FILE* file_;
  bool terminal_;
};

}  // namespace cli_test
