// Drives a session's output history with arbitrary output and operations:
// chunks appended, the history and each view capped to sizes the input
// picks, full-screen clears at any position, grid changes. After every step
// the views must lie within the text and the segments within their bound,
// and the history must equal one whose compactions never go on from what an
// earlier one settled and whose journals read every cut byte instead of the
// places marked when the output came.
//
// Input: a sequence of steps, each an operation byte, an argument byte and,
// for an append, that many bytes of output.
#include "host/history/history.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const history::History& h) {
  for (const history::InlineView& view : h.views) {
    if (view.start > h.text.size()) std::abort();
  }
  if (h.marked > h.text.size() || !std::is_sorted(h.marks.begin(), h.marks.end()) ||
      (!h.marks.empty() && h.marks.back() >= h.marked)) {
    std::abort();
  }
  std::size_t segment_bytes = 0;
  for (const history::Segment& segment : h.segments) segment_bytes += segment.text.size();
  if (segment_bytes > history::max_segment_bytes) std::abort();
}

// The same steps with every compaction reading its whole list: the settled
// fronts may spare work but not change a byte.
void forget_fronts(history::History& h) {
  h.settled = {};
  for (history::InlineView& view : h.views) view.settled = {};
}

void same(const history::History& a, const history::History& b) {
  if (a.text != b.text || a.segments != b.segments || a.journal != b.journal ||
      a.views != b.views || a.grids != b.grids) {
    std::abort();
  }
}

void step(history::History& h, std::uint64_t& output_offset, unsigned op, unsigned arg,
          std::string_view chunk, bool marked) {
  switch (op) {
    case 0:
    case 1:  // output
      if (marked) {
        journal_modes::JournalModes live;
        h.append(chunk, live);
      } else {
        h.text += chunk;
      }
      output_offset += chunk.size();
      break;
    case 2:  // the history cap, small enough that cuts happen often
      h.cap(static_cast<std::size_t>(arg) * 8, output_offset);
      break;
    case 3:
      h.cap_view(arg % 3, static_cast<std::size_t>(arg) * 2, output_offset);
      break;
    case 4:  // a full-screen clear somewhere in the text
      h.drop_before(h.text.empty() ? arg : arg * h.text.size() / 255);
      break;
    case 5:  // a resize at the current end of the stream
      grid_epochs::push(h.grids, {output_offset, static_cast<std::uint16_t>(1 + arg % 40),
                                  static_cast<std::uint16_t>(1 + arg / 40)});
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  history::History h;
  h.grids = {{0, 20, 5}};
  history::History plain = h;
  std::uint64_t output_offset = 0;
  std::uint64_t plain_offset = 0;
  while (input.size() >= 2) {
    const auto op = static_cast<unsigned char>(input[0]) % 6u;
    const auto arg = static_cast<unsigned char>(input[1]);
    input.remove_prefix(2);
    std::string_view chunk;
    if (op < 2) {
      chunk = input.substr(0, arg);
      input.remove_prefix(chunk.size());
    }
    step(h, output_offset, op, arg, chunk, true);
    forget_fronts(plain);
    step(plain, plain_offset, op, arg, chunk, false);
    check(h);
    same(h, plain);
  }
  h.cap(0, output_offset);
  check(h);
  if (!h.text.empty() || !h.marks.empty() || h.marked != 0) std::abort();
  return 0;
}
