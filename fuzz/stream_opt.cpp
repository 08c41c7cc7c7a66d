// A session's output as any program may write it, cut into chunks of any
// size: the optimiser never crashes, never holds back more than its bound,
// and only ever leaves bytes out: what it returns, followed by the tail it
// still holds, is the input with some bytes removed and the rest in order.
// A chunk handed over to be rewritten in place gives what a borrowed one
// gives, state and all.
#include "host/stream_opt/stream_opt.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// True when `part` is `whole` with some bytes left out.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk sizes, so that the fuzzer can move the
  // cuts as well as the bytes.
  const unsigned pattern = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  stream_opt::StreamOpt state;
  stream_opt::StreamOpt owned;
  std::string output;
  std::size_t at = 0;
  for (unsigned round = 0; at < input.size(); ++round) {
    std::size_t length = 1 + (pattern * (round + 1) * 7 + round) % (pattern % 96 + 1);
    std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    std::string out = stream_opt::optimize(state, chunk);
    if (stream_opt::optimize(owned, std::string(chunk)) != out || !(owned == state)) std::abort();
    output += out;
    if (state.pending.size() > stream_opt::pending_limit) std::abort();
    if (!state.pending.empty() && state.pending[0] != '\x1b') std::abort();
    if (state.modes.size() > stream_opt::watched_modes.size()) std::abort();
  }
  output += stream_opt::take_pending(state);
  if (!state.pending.empty()) std::abort();
  if (!is_subsequence(output, input)) std::abort();

  // In one piece, the same bytes give the same kind of answer.
  stream_opt::StreamOpt whole;
  std::string once = stream_opt::optimize(whole, input);
  if (whole.pending.size() > stream_opt::pending_limit) std::abort();
  if (!is_subsequence(once + whole.pending, input)) std::abort();
  return 0;
}
