// Replay compaction over any output: a header picks the options, the prefix
// length, `since` and a grid list, the rest is the text. Whatever the bytes,
// the ranges are sorted, merged, inside the text, never before `since`, in
// the prefix or in main-screen output, and cutting them out agrees with the
// history compaction. What the last clear of the alternate screen hides is
// sorted, apart, ends before the last clear, and is what the reading of
// every token finds.
//
// Header: flags (bit 0 full, bit 1 insert mode, bits 2-3 charset: ASCII, not
// ASCII, unknown), prefix length, `since` (16-bit little-endian), grid count
// (low 3 bits), then per grid a 16-bit position, columns and rows. Flag bit 4
// says the text starts on the alternate screen, for what a clear hides.
#include "host/replay_compact/replay_compact.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/replay_compact/hidden_by_clear.hpp"
#include "host/replay_compact/journal_screen.hpp"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t flags = in.byte();
  std::uint64_t prefix_len = in.byte();
  std::uint64_t since = in.u16();
  std::vector<replay_compact::GridAt> grids(in.byte() & 7);
  for (auto& grid : grids) {
    grid.pos = in.u16();
    grid.cols = in.byte();
    grid.rows = in.byte();
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + in.at, size - in.at);
  for (auto& grid : grids) grid.pos = std::min<std::uint64_t>(grid.pos, text.size());
  std::sort(grids.begin(), grids.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
  prefix_len = std::min<std::uint64_t>(prefix_len, text.size());
  since = std::min<std::uint64_t>(since, text.size());

  replay_compact::Options options;
  options.full = (flags & 1) != 0;
  options.insert_mode = (flags & 2) != 0;
  switch ((flags >> 2) & 3) {
    case 0:
      options.charset = true;
      break;
    case 1:
      options.charset = false;
      break;
    default:
      options.charset.reset();
  }

  const auto ranges = replay_compact::droppable_ranges(text, prefix_len, since, grids, options);
  // Nothing before the first switch to the alternate screen can be dropped.
  const std::uint64_t first_switch = std::min(text.find("\x1b[?"), text.size());
  std::uint64_t dropped = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    check(r.start < r.end && r.end <= text.size());
    check(i == 0 || ranges[i - 1].end < r.start);
    check(r.start >= since && r.start >= prefix_len && r.start >= first_switch);
    dropped += r.end - r.start;
  }
  const std::string kept = replay_compact::keep_outside(text, 0, text.size(), ranges);
  check(kept.size() == text.size() - dropped);
  // Cutting stretch by stretch gives the same bytes as cutting the whole.
  const std::uint64_t cut = text.empty() ? 0 : since % (text.size() + 1);
  check(replay_compact::keep_outside(text, 0, cut, ranges) +
            replay_compact::keep_outside(text, cut, text.size(), ranges) ==
        kept);

  // The history compaction is the same model with fixed options, run by run.
  std::vector<grid_epochs::Stretch> runs;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    std::uint64_t start = i == 0 ? 0 : grids[i].pos;
    std::uint64_t end = i + 1 < grids.size() ? grids[i + 1].pos : text.size();
    runs.push_back({start, end, grids[i].cols, grids[i].rows});
  }
  if (runs.empty()) runs.push_back({0, text.size(), 80, 24});
  std::vector<replay_compact::GridAt> run_grids;
  for (const auto& run : runs) run_grids.push_back({run.start, run.cols, run.rows});
  const auto history_ranges =
      replay_compact::droppable_ranges(text, prefix_len, 0, run_grids, {.full = true});
  std::string joined;
  for (const auto& piece : replay_compact::journal_screen::compact(text, prefix_len, runs))
    joined += piece.text;
  check(joined == replay_compact::keep_outside(text, 0, text.size(), history_ranges));

  const auto hidden = replay_compact::hidden_by_clear(text, (flags & 16) != 0);
  const std::uint64_t last_clear = std::min(text.rfind("\x1b[2J"), text.size());
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    check(hidden[i].start < hidden[i].end && hidden[i].end <= last_clear);
    check(i == 0 || hidden[i - 1].end < hidden[i].start);
  }
  check(hidden == replay_compact::detail::hidden_by_clear_token_by_token(text, (flags & 16) != 0));
  return 0;
}
