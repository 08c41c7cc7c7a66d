// A stdio stream that keeps what is written to it, for checking the bytes a
// command writes to standard output or standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/output.hpp"

namespace cli_test {

class Capture {
 public:
  Capture() : stream_(open_memstream(&buffer_, &size_)) {}
  ~Capture() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// What a step of a command gave back and wrote, with both streams captured.
struct Ran {
  int code;
  std::string out;
  std::string err;
};

template <class Step>
Ran run_with_output(Step&& step) {
  Capture out, err;
  int code;
  {
    cli::CliOutput output(out.stream(), err.stream(), false);
    code = step(output);
  }
  return {code, out.text(), err.text()};
}

}  // namespace cli_test
