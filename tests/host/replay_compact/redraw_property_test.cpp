// Generated full-screen programs: several frames that each redraw the whole
// alternate screen, then either staying or leaving. What the viewer sees at
// the end is decided by the last frame alone (it writes every cell, and
// starts from SGR 0 and a known cursor) and by the terminal modes. So a
// correct compaction keeps the last frame byte for byte and the same mode
// state, and when the last frame clears the screen first, nothing else.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/replay_compact/replay_compact.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace replay_compact {
namespace {

// Frame k draws with letters of its own (none of which occurs in the escape
// sequences used), so leftovers of an earlier frame are easy to spot.
constexpr std::string_view frame_letters = "qrstvwxyz";
// Single-cell characters beside ASCII.
constexpr std::string_view extras[] = {"\xe2\x94\x80", "\xc3\xa9", "\xe2\x96\x88"};

constexpr std::string_view head = "\x1b[?1049h\x1b[20l";

enum class Style { clear_then_spots, full_rows, crlf_rows };

struct Program {
  std::string text;
  std::string last_frame;
  Style last_style = Style::full_rows;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

std::string cup(unsigned row, unsigned col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Program program(bool leave) {
    Program p;
    p.cols = static_cast<std::uint16_t>(pick(2, 12));
    p.rows = static_cast<std::uint16_t>(pick(1, 5));
    // Line feeds keep the column only once new-line mode is known to be off.
    p.text = head;
    unsigned frames = pick(1, 5);
    for (unsigned k = 0; k < frames; ++k) {
      Style style = static_cast<Style>(pick(0, 2));
      std::string frame = this->frame(style, frame_letters[k], p.cols, p.rows);
      p.text += frame;
      p.last_frame = frame;
      p.last_style = style;
    }
    if (leave) p.text += "\x1b[?1049l";
    return p;
  }

 private:
  unsigned pick(unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng_);
  }

  std::string cell(char letter) {
    switch (pick(0, 5)) {
      case 0:
        return std::string(extras[pick(0, 2)]);
      case 1:
        return "\x1b[" + std::to_string(pick(30, 37)) + "m" + letter;
      default:
        return std::string(1, letter);
    }
  }

  std::string row_text(char letter, unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) out += cell(letter);
    return out;
  }

  std::string modes() {
    static constexpr std::string_view choices[] = {
        "", "\x1b[?25l", "\x1b[?25h", "\x1b[?1000h", "\x1b[?1000l", "\x1b[?2004h"};
    return std::string(choices[pick(0, 5)]);
  }

  std::string frame(Style style, char letter, unsigned cols, unsigned rows) {
    std::string out = "\x1b[0m";
    switch (style) {
      case Style::clear_then_spots:
        out += "\x1b[H\x1b[2J";
        for (unsigned r = 0; r < rows; ++r) {
          if (pick(0, 1) == 0) continue;
          unsigned col = pick(0, cols - 1);
          out += cup(r, col) + row_text(letter, pick(1, cols - col));
        }
        break;
      case Style::full_rows:
        for (unsigned r = 0; r < rows; ++r) out += cup(r, 0) + row_text(letter, cols);
        break;
      case Style::crlf_rows:
        out += "\x1b[H";
        for (unsigned r = 0; r < rows; ++r) {
          if (r > 0) out += "\r\n";
          out += row_text(letter, cols);
        }
        break;
    }
    return out + modes() + cup(pick(0, rows - 1), pick(0, cols - 1));
  }

  std::mt19937 rng_;
};

std::string compacted(const Program& p) {
  const GridAt grid{0, p.cols, p.rows};
  std::vector<Range> ranges = droppable_ranges(p.text, 0, 0, {&grid, 1}, {.full = true});
  return keep_outside(p.text, 0, p.text.size(), ranges);
}

journal_modes::JournalModes journal(const std::string& text) {
  journal_modes::JournalModes j;
  j.record(text);
  return j;
}

TEST(ReplayCompactRedraws, LastFrameAndModesSurvive) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    Generator generator(seed);
    Program p = generator.program(false);
    std::string kept = compacted(p);
    ASSERT_GE(kept.size(), p.last_frame.size()) << seed;
    EXPECT_EQ(kept.substr(kept.size() - p.last_frame.size()), p.last_frame) << seed;
    EXPECT_EQ(kept.rfind(head, 0), 0u) << seed;
    EXPECT_EQ(journal(kept), journal(p.text)) << seed;
    if (p.last_style == Style::clear_then_spots) {
      // Only overridden mode changes can be left between the switch and the
      // last frame.
      std::string before =
          kept.substr(head.size(), kept.size() - head.size() - p.last_frame.size());
      EXPECT_EQ(before.find_first_of(frame_letters), std::string::npos) << seed;
    }
    // Compaction leaves nothing further to drop.
    Program again = p;
    again.text = kept;
    EXPECT_EQ(compacted(again), kept) << seed;
  }
}

TEST(ReplayCompactRedraws, LeavingDropsEveryFrame) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    Generator generator(seed);
    Program p = generator.program(true);
    std::string kept = compacted(p);
    EXPECT_EQ(kept.find_first_of(frame_letters), std::string::npos) << seed;
    for (std::string_view extra : extras) EXPECT_EQ(kept.find(extra), std::string::npos) << seed;
    EXPECT_EQ(journal(kept), journal(p.text)) << seed;
  }
}

}  // namespace
}  // namespace replay_compact
