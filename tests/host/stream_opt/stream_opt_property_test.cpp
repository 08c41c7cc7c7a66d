// Random mixtures of text and escape sequences, cut into chunks anywhere: the
// optimiser's result must not depend on the cuts, and output that holds no
// droppable sequence must come through byte for byte. Every sequence made
// here is shorter than the hold-back bound, so no cut can push one past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/stream_opt/stream_opt.hpp"
#include "shared/byte_block/wide.hpp"

namespace stream_opt {
namespace {

class Mixer {
 public:
  // With `droppable` false the mixture holds no watched mode and no title.
  Mixer(unsigned seed, bool droppable) : rng_(seed), droppable_(droppable) {}

  std::string mixture(std::size_t items) {
    std::string out;
    for (std::size_t i = 0; i < items; ++i) {
      // A string without an end runs to the next ESC, so only a sequence may
      // follow it: text would become part of it.
      bool after_open = open_;
      open_ = false;
      out += after_open || pick(4) != 0 ? sequence() : text();
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  template <class T, std::size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[pick(N)];
  }

  std::string text() {
    static const char* const pieces[] = {"ls", " ", "caf\xc3\xa9", "\r\n", "\t", "x", "\a", "$ "};
    std::string out;
    for (std::size_t n = 1 + pick(4); n > 0; --n) out += one_of(pieces);
    return out;
  }

  std::string parameters(bool watched) {
    static const char* const watched_numbers[] = {"1000", "1006", "2004", "9"};
    static const char* const others[] = {"25", "1049", "1", "", "0", "12"};
    std::string out;
    for (std::size_t n = 1 + pick(3); n > 0; --n) {
      if (!out.empty()) out += pick(4) == 0 ? ":" : ";";
      out += watched && pick(6) != 0 ? one_of(watched_numbers) : one_of(others);
    }
    return out;
  }

  std::string terminator() {
    static const char* const ends[] = {"\a", "\x1b\\"};
    open_ = pick(5) == 0;  // left to be cut by the next ESC
    return open_ ? "" : one_of(ends);
  }

  std::string sequence() {
    static const char* const fixed[] = {
        "\x1b[m",
        "\x1b[1;31m",
        "\x1b[38;5;208m",
        "\x1b[12;40H",
        "\x1b[K",
        "\x1b[2J",
        "\x1b[?25l",
        "\x1b[?1049h",
        "\x1b[ q",
        "\x1b[>1u",
        "\x1b[?1000\r",
        "\x1b[3\x7f",
        "\x1b"
        "7",
        "\x1b=",
        "\x1b(B",
        "\x1b)0",
        "\x1b# 8",
        "\x1bP1$r\x1b\\",
        "\x1b_x\a",
        "\x1b\x1b",
        "\x1b[23;2t",
        "\x1b[22t",
    };
    switch (droppable_ && pick(2) != 0 ? 4 + pick(2) : pick(4)) {
      case 0:
        return one_of(fixed);
      case 1:
        return std::string("\x1b[?") + parameters(false) + (pick(2) ? "h" : "l");
      case 2:
        return std::string("\x1b]") + (pick(2) ? "8;;http://a/b" : "7;file://h/p") + terminator();
      case 3:
        return std::string("\x1bP") + (pick(2) ? "q#0" : "+q544e") + terminator();
      case 4:
        return std::string("\x1b[?") + parameters(true) + (pick(3) ? "h" : "l");
      default: {
        static const char* const kinds[] = {"0;", "1;", "2;"};
        static const char* const titles[] = {"make", "", "a;b"};
        return std::string("\x1b]") + one_of(kinds) + one_of(titles) + terminator();
      }
    }
  }

  std::mt19937 rng_;
  bool droppable_;
  bool open_ = false;  // the last item is a string sequence without its end
};

// The result of feeding `chunks` to a fresh optimiser: the output, and the
// state it leaves.
struct Result {
  std::string output;
  StreamOpt state;
};

Result feed(const std::vector<std::string_view>& chunks) {
  Result result;
  for (std::string_view chunk : chunks) result.output += optimize(result.state, chunk);
  return result;
}

// The same, each chunk handed over to be rewritten in place.
Result feed_owned(const std::vector<std::string_view>& chunks) {
  Result result;
  for (std::string_view chunk : chunks) result.output += optimize(result.state, std::string(chunk));
  return result;
}

// Cuts `text` at `count` random offsets (repeats allowed, so empty chunks too).
std::vector<std::string_view> random_cuts(std::string_view text, std::size_t count,
                                          std::mt19937& rng) {
  std::vector<std::size_t> offsets{0, text.size()};
  std::uniform_int_distribution<std::size_t> offset(0, text.size());
  for (std::size_t i = 0; i < count; ++i) offsets.push_back(offset(rng));
  std::sort(offsets.begin(), offsets.end());
  std::vector<std::string_view> chunks;
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    chunks.push_back(text.substr(offsets[i - 1], offsets[i] - offsets[i - 1]));
  }
  return chunks;
}

void expect_same(const Result& cut, const Result& whole, std::string_view input) {
  ASSERT_EQ(cut.output, whole.output) << testing::PrintToString(std::string(input));
  ASSERT_EQ(cut.state, whole.state) << testing::PrintToString(std::string(input));
}

TEST(StreamOptProperty, TheCutsDoNotMatter) {
  std::mt19937 rng(7);
  unsigned dropping = 0;  // mixtures in which something was dropped
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const std::string input = Mixer(seed, true).mixture(24);
    const Result whole = feed({input});
    if (whole.output.size() + whole.state.pending.size() < input.size()) ++dropping;
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      std::string_view view(input);
      expect_same(feed({view.substr(0, cut), view.substr(cut)}), whole, input);
    }
    for (int round = 0; round < 20; ++round) {
      expect_same(feed(random_cuts(input, 1 + round, rng)), whole, input);
    }
  }
  // The mixtures do exercise the dropping (about half of them drop something).
  EXPECT_GT(dropping, 100u) << dropping;
}

// One byte per chunk is read one sequence at a time, never 64 bytes at
// once: the two readings agree.
TEST(StreamOptProperty, OneByteAtATimeGivesWhatTheWholeGives) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const std::string input = Mixer(seed, seed % 2 == 0).mixture(48);
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < input.size(); ++at)
      bytes.push_back(std::string_view(input).substr(at, 1));
    expect_same(feed(bytes), feed({input}), input);
  }
}

// A full-screen program's colours come with character set designations
// (ESC ( B), which are crossed among the colours 64 bytes at a time: any
// mixture of them with other sequences, incomplete ones and mode changes
// reads as it does one byte at a time, and cut anywhere.
TEST(StreamOptProperty, DesignationsAmongColoursReadAsOneByteAtATime) {
  const std::string_view pieces[] = {
      "\x1b(B",   "\x1b)0",    "\x1b(",     "\x1b( ",      "\x1b# 8",     "\x1b(\x1b",
      "\x1b[39m", "\x1b[0;1m", "\x1b[3;3H", "\x1b[?1000h", "\x1b[?1000l", "\x1b]2;t\a",
      "\x1b[23t", "||",        "  1",       "\r\n",
  };
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (unsigned round = 0; round < 200; ++round) {
    std::string input;
    for (int k = 0; k < 60; ++k) input += pieces[pick(rng)];
    const Result whole = feed({input});
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < input.size(); ++at)
      bytes.push_back(std::string_view(input).substr(at, 1));
    expect_same(feed(bytes), whole, input);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      std::string_view view(input);
      expect_same(feed({view.substr(0, cut), view.substr(cut)}), whole, input);
    }
  }
}

#if defined(__SSE2__)
// Stretches are read 32 bytes at a time where the processor can, sixteen
// elsewhere: both readings give what one byte at a time gives, cut anywhere.
TEST(StreamOptProperty, TheNarrowAndTheWideReadingsAgree) {
  const std::string_view pieces[] = {
      "\x1b(B",      "\x1b)0",      "\x1b(",      "\x1b[39m", "\x1b[0;1m", "\x1b[3;3H",
      "\x1b[?1000h", "\x1b[?1000l", "\x1b]2;t\a", "\x1b[23t", "||",        "\r\n",
  };
  std::mt19937 rng(9);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (unsigned round = 0; round < 300; ++round) {
    std::string input = Mixer(round + 1, round % 2 == 0).mixture(16);
    for (int k = 0; k < 40; ++k) input += pieces[pick(rng)];
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < input.size(); ++at)
      bytes.push_back(std::string_view(input).substr(at, 1));
    const Result plain = feed(bytes);
    expect_same(feed({input}), plain, input);
    const byte_block::NarrowReading narrow;
    expect_same(feed({input}), plain, input);
    for (std::size_t cut = 0; cut <= input.size(); cut += 7) {
      std::string_view view(input);
      expect_same(feed({view.substr(0, cut), view.substr(cut)}), plain, input);
    }
  }
}
#endif

TEST(StreamOptProperty, AnOwnedChunkGivesWhatABorrowedOneGives) {
  std::mt19937 rng(13);
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const std::string input = Mixer(seed, true).mixture(24);
    for (int round = 0; round < 20; ++round) {
      const std::vector<std::string_view> chunks = random_cuts(input, round, rng);
      expect_same(feed_owned(chunks), feed(chunks), input);
    }
  }
}

TEST(StreamOptProperty, NothingDroppableComesThroughUnchanged) {
  std::mt19937 rng(11);
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const std::string input = Mixer(seed, false).mixture(24);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      std::string_view view(input);
      Result result = feed({view.substr(0, cut), view.substr(cut)});
      ASSERT_EQ(result.output + take_pending(result.state), input)
          << testing::PrintToString(input) << " cut at " << cut;
    }
    for (int round = 0; round < 20; ++round) {
      Result result = feed(random_cuts(input, 1 + round, rng));
      ASSERT_EQ(result.output + take_pending(result.state), input) << testing::PrintToString(input);
    }
  }
}

}  // namespace
}  // namespace stream_opt
