// Recorded program output (tests/host/core/fixtures/rec, written by
// fixtures/record_fixture): each read of the terminal, and each key typed,
// with the milliseconds since the one before it.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace core_test {

struct Read {
  int gap_ms = 0;
  std::string bytes;
  bool typed = false;  // keys typed into the program, not its output
};

// The reads of fixture `name`; empty when it cannot be read.
inline std::vector<Read> read_fixture(const std::string& name) {
  std::ifstream in(
      std::string(QUORVANE_SOURCE_DIR) + "/tests/host/core/fixtures/rec/" + name + ".rec",
      std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  std::vector<Read> reads;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t line_end = file.find('\n', at);
    if (line_end == std::string::npos) return {};
    Read read;
    read.typed = file.compare(at, 2, "> ") == 0;
    if (read.typed) at += 2;
    std::size_t length = 0;
    if (std::sscanf(file.c_str() + at, "%d %zu", &read.gap_ms, &length) != 2) return {};
    at = line_end + 1;
    if (at + length + 1 > file.size()) return {};
    read.bytes = file.substr(at, length);
    at += length + 1;
    reads.push_back(std::move(read));
  }
  return reads;
}

}  // namespace core_test
