// The property a capped history exists for: a viewer that replays it sees
// what a viewer that read the whole output sees. Generated sessions (lines
// of coloured and plain output, long stretches without escapes, mode
// changes, screen clears, full-screen programs drawing frames and small
// updates) go through the history chunk by chunk with small caps, so there
// are many cuts, on either screen. At the end two terminal emulators are
// compared: one fed the whole output, one fed the replay (the restored modes
// and the kept text, or the compacted segments and the kept text when there
// are segments); the same for each inline view.
//
// Sessions change the grid size now and then (between programs, as a
// window resize does); the replays change it where their runs say.
//
// What a byte-bounded history cannot know is not asked of it: every session
// ends with enough main-screen lines for the screen to be made of kept
// output, or inside a full-screen program, whose whole drawing the segments
// hold.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/history/history.hpp"
#include "support/vterm_terminal.hpp"

namespace history {
namespace {

using vterm_test::Terminal;
using vterm_test::TerminalState;

// The grid sizes a session goes through.
struct Size {
  int cols;
  int rows;
};
constexpr Size sizes[] = {{30, 8}, {24, 6}, {36, 10}};
constexpr int most_rows = 10;

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The whole output of one session, with the stream offsets of the screen
  // clears the output handler would drop the history before and the grid
  // sizes from their offsets on.
  std::string session(std::vector<std::size_t>& clears,
                      std::vector<grid_epochs::GridEpoch>& grids) {
    std::string out;
    bool in_program = false;
    grids = {{0, static_cast<std::uint16_t>(cols_), static_cast<std::uint16_t>(rows_)}};
    const int steps = pick(20, 60);
    for (int i = 0; i < steps; ++i) {
      switch (pick(0, 10)) {
        case 10: {
          const Size size = sizes[pick(0, 2)];
          cols_ = size.cols;
          rows_ = size.rows;
          grid_epochs::push(grids, {out.size(), static_cast<std::uint16_t>(cols_),
                                    static_cast<std::uint16_t>(rows_)});
          break;
        }
        case 0:
          out += plain_block();
          break;
        case 1:
          out += mode();
          break;
        case 2:
          clears.push_back(out.size());
          out += "\x1b[H\x1b[2J";
          break;
        case 3:
          out += program(/*leave=*/true);
          break;
        default:
          out += line();
          break;
      }
    }
    if (pick(0, 1) == 0) {
      out += program(/*leave=*/false);
      in_program = true;
    }
    if (!in_program) {
      for (int i = 0; i < most_rows + 2; ++i) out += line();
    }
    return out;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  // At most `most` characters, a few of them outside ASCII.
  std::string word(int most = 8) {
    static const char* const extras[] = {"\xc3\xa9", "\xe2\x94\x80", "\xc3\xbc", "\xe2\x96\x88"};
    std::string w;
    const int n = pick(1, most);
    for (int i = 0; i < n; ++i) {
      if (pick(0, 15) == 0) {
        w += extras[pick(0, 3)];
      } else {
        w += static_cast<char>('a' + pick(0, 25));
      }
    }
    return w;
  }

  std::string sgr() {
    switch (pick(0, 3)) {
      case 0:
        return "\x1b[1;3" + std::to_string(pick(1, 7)) + "m";
      case 1:
        return "\x1b[7m";
      case 2:
        return "\x1b[9" + std::to_string(pick(0, 7)) + "m";
      default:
        return "";
    }
  }

  // A line of output starts from plain attributes, as a shell's do.
  std::string line() {
    std::string l = "\x1b[0m" + sgr();
    const int words = pick(1, 10);
    for (int i = 0; i < words; ++i) {
      if (pick(0, 4) == 0) l += sgr();
      l += word() + " ";
    }
    return l + "\x1b[0m\r\n";
  }

  // Plain output longer than the window a cut looks for an escape in.
  std::string plain_block() {
    std::string b;
    const std::size_t size = static_cast<std::size_t>(pick(4'500, 9'000));
    while (b.size() < size) b += word() + (pick(0, 6) == 0 ? "\r\n" : " ");
    return b + "\r\n";
  }

  // Not the cursor's visibility: the emulator that checks the replays saves
  // and restores it with the cursor, which terminals do not agree on.
  std::string mode() {
    static const char* const modes[] = {"1000", "1002", "2004"};
    return std::string("\x1b[?") + modes[pick(0, 2)] + (pick(0, 1) ? "h" : "l");
  }

  std::string cup(int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  }

  // A full-screen program: a full frame, later frames or small updates at
  // random places, the cursor hidden or shown on the way.
  std::string program(bool leave) {
    std::string p = "\x1b[?1049h\x1b[H\x1b[2J";
    const int parts = pick(1, 8);
    for (int part = 0; part < parts; ++part) {
      if (pick(0, 2) == 0) {
        for (int r = 0; r < rows_; ++r) {
          p += cup(r, 0) + sgr();
          std::string row;
          while (static_cast<int>(row.size()) < cols_) row += static_cast<char>('A' + pick(0, 25));
          p += row + "\x1b[0m";
        }
      } else {
        const int updates = pick(20, 300);
        for (int u = 0; u < updates; ++u) {
          const int col = pick(0, cols_ - 6);
          p += cup(pick(0, rows_ - 1), col) + sgr() + word(5) + "\x1b[0m";
          if (pick(0, 40) == 0) p += mode();
        }
      }
    }
    if (leave) p += "\x1b[?1049l";
    return p;
  }

  std::mt19937 rng_;
  int cols_ = sizes[0].cols;
  int rows_ = sizes[0].rows;
};

// Output at one grid size.
struct Piece {
  int cols;
  int rows;
  std::string text;
};

// Feeds pieces, resizing between them. Pieces of one size go in as one
// write: this emulator does not always reach the same screen when the same
// bytes arrive in other writes, so both sides of a comparison are cut only
// where the size changes.
void feed(Terminal& terminal, const std::vector<Piece>& pieces) {
  std::vector<Piece> merged;
  for (const Piece& piece : pieces) {
    if (!merged.empty() && merged.back().cols == piece.cols && merged.back().rows == piece.rows) {
      merged.back().text += piece.text;
    } else {
      merged.push_back(piece);
    }
  }
  for (const Piece& piece : merged) {
    terminal.resize(piece.cols, piece.rows);
    terminal.feed(piece.text);
  }
}

// Text from stream offset `start` on, cut by the sizes in force.
void add_runs(std::vector<Piece>& pieces, std::string_view text, std::uint64_t start,
              std::span<const grid_epochs::GridEpoch> grids) {
  for (const GridRun& run : grid_runs(text, start, grids)) {
    pieces.push_back({run.cols, run.rows, std::string(run.text)});
  }
}

// A replay: the restored modes, or the compacted segments each at its size,
// then the kept text at the sizes in force.
std::vector<Piece> replay(const journal_modes::JournalModes& journal,
                          const std::vector<Segment>& segments, std::string_view text,
                          std::uint64_t start, std::span<const grid_epochs::GridEpoch> grids) {
  std::vector<Piece> pieces;
  for (const Segment& segment : segments)
    pieces.push_back({segment.cols, segment.rows, segment.text});
  add_runs(pieces, text, start, grids);
  if (segments.empty() && !pieces.empty()) pieces.front().text.insert(0, journal.render());
  return pieces;
}

TEST(ReplayScreen, AReplayShowsWhatTheWholeOutputShows) {
  int with_segments = 0;
  int resized = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Generator gen(seed);
    std::vector<std::size_t> clears;
    std::vector<grid_epochs::GridEpoch> epochs;
    const std::string output = gen.session(clears, epochs);
    const std::size_t cap = static_cast<std::size_t>(gen.pick(2'000, 6'000));
    // The second view is capped only by the history's own cap, so it often
    // starts inside a cut and takes the history's journal and segments.
    const std::size_t view_caps[2] = {1'500, 2 * cap};

    // The output in chunks, as reads hand it over; a grid change lands
    // between two chunks, at the end of the stream so far.
    History h;
    std::size_t offset = 0;
    std::size_t next_clear = 0;
    std::size_t next_epoch = 0;
    while (offset < output.size()) {
      if (next_epoch < epochs.size() && epochs[next_epoch].offset == offset) {
        grid_epochs::push(h.grids, epochs[next_epoch]);
        ++next_epoch;
      }
      std::size_t chunk = std::min<std::size_t>(gen.pick(1, 700), output.size() - offset);
      if (next_epoch < epochs.size()) chunk = std::min(chunk, epochs[next_epoch].offset - offset);
      h.text.append(output, offset, chunk);
      offset += chunk;
      for (; next_clear < clears.size() && clears[next_clear] < offset; ++next_clear) {
        const std::size_t base = offset - h.text.size();
        if (clears[next_clear] > base) h.drop_before(clears[next_clear] - base);
      }
      h.cap(cap, offset);
      for (std::size_t v = 0; v < 2; ++v) h.cap_view(v, view_caps[v], offset);
      ASSERT_LE(h.text.size(), cap + escape_window) << seed;
    }
    if (!h.segments.empty()) ++with_segments;
    if (epochs.size() > 1) ++resized;
    Terminal whole(sizes[0].cols, sizes[0].rows);
    std::vector<Piece> all;
    add_runs(all, output, 0, epochs);
    feed(whole, all);
    const TerminalState expected = whole.state();
    const std::uint64_t base = offset - h.text.size();

    Terminal from_history(sizes[0].cols, sizes[0].rows);
    feed(from_history, replay(h.journal, h.segments, h.text, base, h.grids));
    EXPECT_EQ(from_history.state(), expected) << "seed " << seed << " cap " << cap;
    for (const InlineView& view : h.views) {
      Terminal from_view(sizes[0].cols, sizes[0].rows);
      feed(from_view,
           replay(view.journal, view.segments, std::string_view(h.text).substr(view.start),
                  base + view.start, h.grids));
      EXPECT_EQ(from_view.state(), expected)
          << "seed " << seed << " view " << (&view - h.views.data());
    }
  }
  // Some replays were built from compacted segments, some crossed sizes.
  EXPECT_GT(with_segments, 10);
  EXPECT_GT(resized, 10);
}

}  // namespace
}  // namespace history
