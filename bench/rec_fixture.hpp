// The recorded output of a program (tests/host/core/fixtures/rec), as the
// benchmarks feed it: the output reads joined, repeated to `bytes`; with
// `stay` its switches to and from the alternate screen are taken out and the
// stream enters it once, as a program that runs for hours does.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/replay_compact/tokens.hpp"

namespace bench_fixtures {

inline std::string fixture_stream(const std::string& name, std::size_t bytes, bool stay = false) {
  std::ifstream in(
      std::string(QUORVANE_SOURCE_DIR) + "/tests/host/core/fixtures/rec/" + name + ".rec",
      std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  std::string once;
  for (std::size_t at = 0; at < file.size();) {
    const bool typed = file.compare(at, 2, "> ") == 0;
    const std::size_t line_end = file.find('\n', at);
    std::size_t length = 0;
    std::sscanf(file.c_str() + at + (typed ? 2 : 0), "%*d %zu", &length);
    if (!typed) once.append(file, line_end + 1, length);
    at = line_end + 1 + length + 1;
  }
  if (once.empty()) throw std::runtime_error("no fixture " + name);
  std::string stream;
  if (stay) {
    for (const std::string switch_ : {"\x1b[?1049h", "\x1b[?1049l"}) {
      for (std::size_t at; (at = once.find(switch_)) != std::string::npos;)
        once.erase(at, switch_.size());
    }
    stream = "\x1b[?1049h";
  }
  while (stream.size() < bytes) stream += once;
  return stream;
}

// The compaction's reading of one batch: every token, as its screen model
// reads them, with no grid change in the way. The baseline both the history
// cap and the tokenizer are measured against.
inline std::size_t compaction_tokens(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const replay_compact::tokens::Token token =
        replay_compact::tokens::next(text, pos, text.size() + 4);
    ++count;
    benchmark::DoNotOptimize(token.final);
    if (token.kind == replay_compact::tokens::Kind::incomplete) break;
    pos = token.end;
  }
  return count;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench_fixtures
