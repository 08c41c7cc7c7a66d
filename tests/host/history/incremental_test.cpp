// The compacted segments grow cut by cut: each compaction goes on from what
// the last one settled instead of reading the whole list again. Recorded
// programs (repeated, and with their screen switches taken out so that one
// program stays on the alternate screen throughout, as a long-running one
// does) go through a history in chunks of changing sizes, so the cuts land at
// varied points; after every step the history equals one whose compactions
// read their whole list each time, and over the run most of the list was not
// read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/fixture_reader.hpp"
#include "host/history/history.hpp"
#include "host/replay_compact/journal_screen.hpp"

namespace history {
namespace {

// The output of a recorded program, repeated to at least `size` bytes; with
// `stay` the alternate screen is entered once and never left.
std::string program_output(const std::string& name, std::size_t size, bool stay) {
  std::string once;
  for (const core_test::Read& read : core_test::read_fixture(name)) {
    if (!read.typed) once += read.bytes;
  }
  if (once.empty()) return {};
  std::string out;
  if (stay) {
    for (const std::string switch_ : {"\x1b[?1049h", "\x1b[?1049l"}) {
      for (std::size_t at; (at = once.find(switch_)) != std::string::npos;) {
        once.erase(at, switch_.size());
      }
    }
    out = "\x1b[?1049h";
  }
  while (out.size() < size) out += once;
  return out;
}

std::size_t list_bytes(const History& h) {
  std::size_t total = 0;
  for (const Segment& segment : h.segments) total += segment.text.size();
  return total;
}

struct RecordedCase {
  const char* fixture;
  bool stay;
  std::size_t cap;
  std::size_t size;          // bytes of output
  std::size_t resize_every;  // 0: the grid never changes
  bool mostly_skipped;       // most of the list is not read again
};

TEST(IncrementalSegments, EqualTheListCompactedWholeAtEveryCut) {
  const RecordedCase cases[] = {
      {"htop", true, 20'000, 400'000, 0, true},
      {"htop", true, 6'000, 100'000, 0, false},
      {"htop", false, 9'000, 150'000, 0, false},
      {"vim", true, 3'000, 100'000, 0, false},
      {"vim", false, 5'000, 100'000, 0, false},
      {"less", true, 2'500, 100'000, 0, false},
      {"top", false, 8'000, 100'000, 0, false},
      // Resizes now and then: each starts a run of another size.
      {"htop", true, 12'000, 150'000, 40'000, false},
  };
  // Chunk sizes a reader may hand over, taken in turn.
  constexpr std::size_t chunks[] = {4096, 97, 1021, 3, 2500, 16'384};
  for (const RecordedCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.stay ? " staying" : "") + " cap " +
                 std::to_string(c.cap));
    const std::string output = program_output(c.fixture, c.size, c.stay);
    ASSERT_FALSE(output.empty());
    History incremental;
    incremental.grids = {{0, 80, 24}};
    History whole = incremental;
    journal_modes::JournalModes live;
    std::size_t cuts = 0;
    std::size_t listed = 0;   // segment bytes before each compacting cut
    std::size_t skipped = 0;  // of them, settled by the compaction before
    std::uint64_t offset = 0;
    std::size_t next_resize = c.resize_every;
    for (std::size_t at = 0, i = 0; at < output.size(); ++i) {
      const std::string_view chunk =
          std::string_view(output).substr(at, chunks[i % std::size(chunks)]);
      at += chunk.size();
      offset += chunk.size();
      incremental.append(chunk, live);
      whole.append(chunk, live);
      if (c.resize_every != 0 && offset >= next_resize) {
        next_resize += c.resize_every;
        const auto cols =
            static_cast<std::uint16_t>(incremental.grids.back().cols == 80 ? 100 : 80);
        for (History* h : {&incremental, &whole}) grid_epochs::push(h->grids, {offset, cols, 24});
      }
      const std::size_t text_before = incremental.text.size();
      const std::size_t before = list_bytes(incremental);
      const std::size_t settled = incremental.settled.length();
      whole.settled = {};
      for (InlineView& view : whole.views) view.settled = {};
      incremental.cap(c.cap, offset);
      whole.cap(c.cap, offset);
      ASSERT_TRUE(incremental.segments == whole.segments) << "after " << offset << " bytes";
      ASSERT_TRUE(incremental.text == whole.text && incremental.journal == whole.journal &&
                  incremental.views == whole.views)
          << "after " << offset << " bytes";
      if (incremental.text.size() < text_before) {
        ++cuts;
        listed += before;
        skipped += std::min(settled, before);
      }
    }
    EXPECT_GT(cuts, 10u);
    if (c.mostly_skipped) {
      EXPECT_GT(skipped, listed * 2 / 3) << "of " << listed << " listed bytes";
    }
  }
}

// A program's first chunk is larger than the line-oriented view's cap: the
// view is capped on its own before the program is known to be full-screen,
// and its journal takes the program's switch to the alternate screen. Its
// cuts soon land where the history's do; from then on each cut is compacted
// once, by the history, and the view takes the result.
TEST(IncrementalSegments, AViewCappedBeforeTheProgramIsKnownIsNotCompactedAgain) {
  const std::string output = program_output("htop", 600'000, false);
  ASSERT_FALSE(output.empty());
  constexpr std::size_t limit = 32'768;
  constexpr std::size_t chunk_size = 8'192;
  History h;
  h.grids = {{0, 120, 40}};
  journal_modes::JournalModes live;
  std::uint64_t offset = 0;
  std::size_t cuts = 0;
  const std::uint64_t before = replay_compact::journal_screen::compactions_run();
  for (std::size_t at = 0; at < output.size(); at += chunk_size) {
    const std::string_view chunk = std::string_view(output).substr(at, chunk_size);
    h.append(chunk, live);
    offset += chunk.size();
    // As the output handler does: past the limit, room for an eighth of it.
    const std::size_t size = h.text.size();
    if (size > limit) {
      h.cap(limit - limit / 8, offset);
      if (h.text.size() < size) ++cuts;
    }
    if (at == 0) h.cap_view(1, 4'096, offset);
  }
  ASSERT_GT(cuts, 20u);
  // The view's own first cuts go further than the history's (its journal
  // was on the alternate screen first): one or two compactions of its own.
  EXPECT_LE(replay_compact::journal_screen::compactions_run() - before, cuts + 2);
  for (const InlineView& view : h.views) {
    EXPECT_EQ(view.start, 0u);
    EXPECT_TRUE(view.journal == h.journal && view.segments == h.segments);
  }
}

}  // namespace
}  // namespace history
