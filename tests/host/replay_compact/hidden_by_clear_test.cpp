// What the last clear of the alternate screen hides: the text that stays,
// for output that starts on either screen.
#include "host/replay_compact/hidden_by_clear.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "host/core/fixture_reader.hpp"
#include "host/replay_compact/carets.hpp"
#include "host/replay_compact/replay_compact.hpp"
#include "host/replay_compact/vocabulary.hpp"

namespace replay_compact {
namespace {

using testing::carets;
using testing::esc;

struct ClearCase {
  const char* name;
  bool alt_screen;
  std::string_view text;
  std::string_view kept;
};

const ClearCase clear_cases[] = {
    {"drawing before the clear goes", true, "ab^[3;4Hcd\r\n^[H^[2Jef", "^[H^[2Jef"},
    {"the clear may come first", true, "ab^[2J^[1;1Hcd", "^[2J^[1;1Hcd"},
    {"only the last clear counts", true, "ab^[H^[2Jcd^[H^[2Jef", "^[H^[2Jef"},
    {"a clear alone leaves the cursor where drawing put it", true, "ab^[2Jcd", "ab^[2Jcd"},
    {"attributes since the last reset stay", true, "^[1m^[31mab^[0;4m^[7mcd^[H^[2J",
     "^[0;4m^[7m^[H^[2J"},
    {"without a reset every attribute stays", true, "^[1mab^[31mcd^[H^[2J", "^[1m^[31m^[H^[2J"},
    {"the last designation of each set stays", true, "^(0ab^)0^(Bcd^[H^[2J", "^)0^(B^[H^[2J"},
    {"modes, shifts, titles and the region stay", true,
     "^[?25lab\x0e"
     "cd^]0;t\x07^[2;5r^[4hef^[H^[2J",
     "^[?25l\x0e^]0;t\x07^[2;5r^[4h^[H^[2J"},
    {"the main screen stays whole", false, "ab^[1m^[0m^[?1049hcd^[31m^[?1049lef^[?1049hgh^[H^[2J",
     "ab^[1m^[0m^[?1049h^[31m^[?1049lef^[?1049h^[H^[2J"},
    {"on the main screen a clear hides nothing", false, "ab^[H^[2Jcd", "ab^[H^[2Jcd"},
    {"a cursor saved before the clear keeps everything", true, "ab^7cd^[H^[2Jef",
     "ab^7cd^[H^[2Jef"},
    {"a clear before a cursor save still counts", true, "ab^[H^[2Jcd^[scd^[H^[2J",
     "^[H^[2Jcd^[scd^[H^[2J"},
    {"leaving with the cursor where drawing put it", true, "ab^[?47lcd^[?47h^[H^[2J",
     "ab^[?47lcd^[?47h^[H^[2J"},
    {"a tab stop set at the cursor", true, "ab^Hcd^[H^[2J", "ab^Hcd^[H^[2J"},
    {"a reset", true, "ab^ccd^[H^[2J", "ab^ccd^[H^[2J"},
    {"a cancel", true, "ab^[1:2Hcd\x18^[H^[2J", "ab^[1:2Hcd\x18^[H^[2J"},
    {"a device control string stays", true, "ab^P+q544e^\\cd^[H^[2J", "^P+q544e^\\^[H^[2J"},
    {"another string", true, "ab^_Gq^\\^[H^[2J", "ab^_Gq^\\^[H^[2J"},
    {"erasing saved lines stays", true, "ab^[3J^[H^[2J", "^[3J^[H^[2J"},
    {"no clear", true, "ab^[1;1Hcd", "ab^[1;1Hcd"},
};

TEST(HiddenByClear, KeepsWhatOutlivesTheLastClear) {
  for (const ClearCase& c : clear_cases) {
    const std::string text = esc(c.text);
    const std::vector<Range> hidden = hidden_by_clear(text, c.alt_screen);
    EXPECT_EQ(carets(keep_outside(text, 0, text.size(), hidden)), carets(esc(c.kept))) << c.name;
    for (std::size_t i = 1; i < hidden.size(); ++i) {
      EXPECT_LT(hidden[i - 1].end, hidden[i].start) << c.name;
    }
  }
  // An empty cut may come as a view without bytes behind it.
  for (const bool alt_screen : {true, false}) {
    EXPECT_TRUE(hidden_by_clear(std::string_view{}, alt_screen).empty());
  }
}

// The common tokens read in line give what the general reading of every
// token gives, for every front of a text a cut may leave (one that ends
// inside a sequence included), on either screen.
void expect_read_alike(std::string_view text, const std::string& name) {
  for (std::size_t end = 0; end <= text.size(); ++end) {
    for (const bool alt_screen : {true, false}) {
      const std::string_view front = text.substr(0, end);
      ASSERT_EQ(hidden_by_clear(front, alt_screen),
                detail::hidden_by_clear_token_by_token(front, alt_screen))
          << name << " up to " << end << (alt_screen ? " on the alternate screen" : "");
    }
  }
}

TEST(HiddenByClear, QuickReadingAgreesWithTheTokenizer) {
  const std::string thirty_one(31, '1');
  const std::string zeros(40, '0');
  const std::string cases[] = {
      // Colours: resets and not, parameters the tokenizer reads otherwise.
      "ab^[1m^[m^[0m^[00m^[0;1m^[01m^[;1m^[10m^[H^[2J",
      "^[" + thirty_one + "m^[31m^[H^[2J^[1m",
      "^[1" + thirty_one + "m^[31m^[H^[2J",
      "^[" + zeros + "m^[31m^[H^[2J",
      "^[" + std::string(32, ';') + "m^[31m^[H^[2J",
      "^[?" + std::string(32, ';') + "h^[?25l^[<1;2u^[=5c^[>4;2m^[H^[2J",
      "^[38:2:1:2:3m^[?1m^[>4;2m^[1 m^[1!m^[1\nm^[H^[2J",
      // Designations of G0, and what looks like one.
      "^(0ab^(B^((B^(\n^(\x7f^( B^[H^[2Jcd^(0",
      // Text: ASCII, UTF-8, C1 controls, cut characters, stray bytes.
      "ab\xc3\xa9"
      "cd\xe2\x94\x80"
      "ef^[H^[2Jgh\xe2\x94",
      "ab\xc2\x9b"
      "1m^[H^[2J",
      "ab\xc2^[H^[2Jx\xc2",
      "ab\x18"
      "cd^[H^[2J\x7f\x1a",
      "a\r\n\b\t\x0b\x0c"
      "b\x07^[H^[2J\x0e",
      // Screens left and entered between clears.
      "ab^[?1049l^[31mcd^[?1049h^[1m^[2J^[H^(0x^[?1049l^[m",
      // Text, line ends, a colour or a designation between a placement and
      // a clear part them; a placement may come with no parameters.
      "^[H\r^[2Jab^[2J\n^[Hcd^[5;1H^(B^[2Jef^[2J^[31m^[f^[H^[2J",
      // Colours and designations in force at one clear, overridden before
      // the next or not; in force when the screen is left.
      "^[1m^(0^)0ab^[H^[2J^[0m^(Bcd^[2J^[H^[31m^)Bef^[4m^[H^[2J^[m",
      "^[1m^[31m^(0ab^[0m^[32m^[?1049lcd^[?1049h^[7m^[H^[2J^(B",
      // Modes read between colours that stay.
      "^[1m^[?25lab^[7m^[H^[2J^[0m^[?25h^[32m^[H^[2J^[?25l",
      // Parameters: 31 and 32 bytes to a placement and a clear, a private
      // marker, a clear with more than its one parameter.
      "^[" + thirty_one + "H^[2J^[1" + thirty_one +
          "H^[2Jab^[H^[2Jcd^[?2J^[H^[2;2J^[H^[02Jef^[2J^[J^[Hgh^[2J",
  };
  for (const std::string& c : cases) {
    expect_read_alike(testing::esc(c), c);
  }

  std::mt19937 rng(5);
  const std::string_view more[] = {"^[H^[2J", "^[2J^[1;1H", "^[0;44m", "^[;7m",    "^[m",
                                   "^)0",     "^(0",        "lqk",     "\xc3\xa9", "\x0e"};
  std::vector<std::string> vocabulary(std::begin(testing::output_vocabulary),
                                      std::end(testing::output_vocabulary));
  for (std::string_view word : more) vocabulary.push_back(testing::esc(word));
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t i = 0, n = 1 + rng() % 40; i < n; ++i) text += vocabulary[pick(rng)];
    expect_read_alike(text, "round " + std::to_string(round));
  }
}

// The recorded output of full-screen programs, whole, read from every
// place a cut may start it.
TEST(HiddenByClear, QuickReadingAgreesOnRecordedPrograms) {
  for (const char* name : {"htop", "top", "vim", "less"}) {
    std::string text;
    for (const core_test::Read& read : core_test::read_fixture(name)) {
      if (!read.typed) text += read.bytes;
    }
    ASSERT_FALSE(text.empty()) << name;
    for (std::size_t from = 0; from < text.size(); from += 97) {
      for (const bool alt_screen : {true, false}) {
        const std::string_view rest = std::string_view(text).substr(from);
        ASSERT_EQ(hidden_by_clear(rest, alt_screen),
                  detail::hidden_by_clear_token_by_token(rest, alt_screen))
            << name << " from " << from;
      }
    }
  }
}

// Output a process monitor writes: frames that home the cursor or clear,
// rows placed absolutely, colours with parameters of every length up to past
// 32 bytes (so that a sequence's end falls on either side of any block a
// reader may look at at once), designations of G0, box drawing and ASCII
// text, line ends, and now and then a mode, a private marker or a byte a
// colour cannot hold in its parameters.
std::string monitor_output(std::mt19937& rng, std::size_t frames) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto params = [&] {
    std::string out;
    const std::size_t length = pick(8) == 0 ? pick(40) : pick(6);
    for (std::size_t i = 0; i < length; ++i) out += "0123456789;;:"[pick(13)];
    return out;
  };
  const std::string_view odd[] = {"\x1b[?25l",  "\x1b[?1h", "\x1b[1<m",  "\x1b[1 m",
                                  "\x1b[>4;2m", "\x1b[3J",  "\x1b[1\nm", "\xc2\x9b"};
  std::string out;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    out += pick(3) == 0 ? "\x1b[H\x1b[2J" : pick(2) == 0 ? "\x1b[2J\x1b[1;1H" : "\x1b[H";
    for (std::size_t token = 0, n = 20 + pick(60); token < n; ++token) {
      switch (pick(10)) {
        case 0:
        case 1:
          out += "\x1b[" + params() + "m";
          break;
        case 2:
          out += "\x1b(" + std::string(1, "B0"[pick(2)]);
          break;
        case 3:
          out += "\x1b[" + std::to_string(1 + pick(40)) + ";" + std::to_string(1 + pick(80)) +
                 "Hf"[pick(2)];
          break;
        case 4:
          out += "\x1b[" + params() + "GdKC"[pick(4)];
          break;
        case 5:
          out += pick(2) == 0 ? "\r\n" : "\xe2\x94\x82";
          break;
        case 6:
          if (pick(4) == 0) out += odd[pick(std::size(odd))];
          break;
        default:
          out += std::string(pick(24), "  |%.0123abcXYZ"[pick(15)]);
          break;
      }
    }
  }
  return out;
}

// The quick reading of a full-screen program's output, on bytes held in
// room of exactly their size so that a look past their end is seen, against
// the reading of every token: random output and the recorded programs, cut
// from many starts at many ends.
TEST(HiddenByClear, QuickReadingAgreesOnMonitorOutputCutAnywhere) {
  const auto expect_alike = [](std::string_view text, const std::string& name) {
    std::mt19937 cuts(static_cast<unsigned>(text.size()));
    for (int cut = 0; cut < 60; ++cut) {
      std::size_t from = cuts() % (text.size() + 1);
      std::size_t to = cuts() % (text.size() + 1);
      if (from > to) std::swap(from, to);
      if (cut == 0) from = 0, to = text.size();
      const std::size_t length = to - from;
      const auto room = std::make_unique<char[]>(length);
      std::copy_n(text.data() + from, length, room.get());
      const std::string_view piece(room.get(), length);
      for (const bool alt_screen : {true, false}) {
        ASSERT_EQ(hidden_by_clear(piece, alt_screen),
                  detail::hidden_by_clear_token_by_token(piece, alt_screen))
            << name << " from " << from << " to " << to
            << (alt_screen ? " on the alternate screen" : "");
      }
    }
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    expect_alike(monitor_output(rng, 1 + rng() % 6), "round " + std::to_string(round));
  }
  for (const char* name : {"htop", "top"}) {
    std::string text;
    for (const core_test::Read& read : core_test::read_fixture(name)) {
      if (!read.typed) text += read.bytes;
    }
    expect_alike(text, name);
  }
}

}  // namespace
}  // namespace replay_compact
