#include "host/core/consumer.hpp"

#include <algorithm>

#include "host/core/session.hpp"
#include "host/stream_opt/stream_opt.hpp"
#include "shared/codec/utf8.hpp"

namespace core {

namespace {

// How many bytes a sequence led by `lead` has; 0 when `lead` leads none.
std::size_t expected_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  codec::utf8::append_lossy(out, bytes);
  return out;
}

}  // namespace

std::string take_utf8_prefix(std::string& pending) {
  const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
  const std::size_t size = pending.size();
  std::size_t i = 0;
  while (i < size) {
    i += codec::utf8::ascii_run(p + i, size - i);
    if (i == size) break;
    const std::size_t n = codec::utf8::sequence_length(p + i, size - i);
    if (n > 0) {
      i += n;
      continue;
    }
    const std::size_t invalid = codec::utf8::invalid_length(p + i, size - i);
    if (i + invalid == size && invalid < expected_length(p[i])) {
      // Only the end is unfinished: it waits for the next block, and the
      // text before it leaves with the buffer rather than as a copy.
      std::string rest = pending.substr(i);
      pending.resize(i);
      std::string text = std::move(pending);
      pending = std::move(rest);
      return text;
    }
    break;  // invalid inside: everything goes, with replacements
  }
  std::string text = i == size ? std::move(pending) : lossy(pending);
  pending.clear();
  return text;
}

void run_consumer(ConsumerIo& io, ConsumerSink& sink) {
  stream_opt::StreamOpt optimiser;
  std::string pending;
  bool closed = false;
  auto hand_on = [&](std::string text) {
    if (text.empty()) return;
    std::string optimised = stream_opt::optimize(optimiser, std::move(text));
    if (!optimised.empty()) sink.data(std::move(optimised));
  };
  // Everything held: the optimiser's tail and an unfinished sequence.
  auto hand_on_all = [&] {
    hand_on(take_utf8_prefix(pending));
    std::string rest = stream_opt::take_pending(optimiser) + lossy(pending);
    pending.clear();
    if (!rest.empty()) sink.data(std::move(rest));
  };
  while (!closed) {
    std::optional<RawOutput> record;
    if (io.next(std::nullopt, record) != Received::value) break;
    std::optional<RawOutput::Grid> grid;
    std::optional<RawOutput::Exit> exit;
    // Takes one record; true while gathering may go on.
    auto take = [&](RawOutput& next) {
      if (auto* data = std::get_if<RawOutput::Data>(&next.item)) {
        // Nothing held back: the block itself becomes what is held.
        if (pending.empty()) {
          pending = std::move(data->bytes);
        } else {
          pending += data->bytes;
        }
        return true;
      }
      if (auto* size = std::get_if<RawOutput::Grid>(&next.item)) {
        grid = *size;
      } else {
        exit = std::get<RawOutput::Exit>(next.item);
      }
      return false;
    };
    bool gathering = take(*record);
    const auto deadline = io.clock().now() + batch_window;
    while (gathering && pending.size() < batch_bytes) {
      const auto now = io.clock().now();
      if (now >= deadline) break;
      std::optional<RawOutput> next;
      const Received got = io.next(std::min<ConsumerIo::Mono>(deadline, now + gather_step), next);
      if (got == Received::closed) closed = true;
      if (got != Received::value) break;
      gathering = take(*next);
    }
    if (exit) {
      hand_on_all();
      sink.exit(exit->code);
      continue;
    }
    hand_on(take_utf8_prefix(pending));
    if (grid) sink.grid(grid->cols, grid->rows);
  }
  hand_on_all();
}

}  // namespace core
