#include "shared/journal_modes/journal_modes.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "shared/byte_block/wide.hpp"

namespace journal_modes {
namespace {

// Writes ESC as "^" so the cases read like the sequences they are.
std::string esc(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

JournalModes recorded(std::initializer_list<std::string_view> pieces) {
  JournalModes journal;
  for (std::string_view piece : pieces) journal.record(esc(piece));
  return journal;
}

using Modes = std::vector<std::pair<std::uint16_t, bool>>;

TEST(JournalModesRender, Cases) {
  struct Case {
    std::initializer_list<std::string_view> output;
    std::string_view rendered;
  };
  const Case cases[] = {
      {{"^[?1049h", "^[?2004h"}, "^[?1049h^[?2004h"},
      {{"^[?25l"}, "^[?25l"},
      {{"^[?25h"}, ""},
      {{"^[?25h", "^[?1h"}, "^[?1h"},
      {{"^[?1h", "^[?25h"}, "^[?1h^[?25h"},
      {{"^[>1u"}, "^[>1u"},
      {{"^[=5u"}, "^[=5;1u"},
      {{"^[>1u", "^[>3u", "^[<u"}, "^[>1u"},
      {{"^[>1u", "^[<2u"}, ""},
      {{"^[?1049h", "^[>1u"}, "^[?1049h^[>1u"},
      {{"^[>2u^[?1049h^[>1u"}, "^[>2u^[?1049h^[>1u"},
      {{"^[=5u^[>1u"}, "^[=5;1u^[>1u"},
      {{"^[?2004h^[>1u^[!p"}, "^[>1u"},
      {{"^[?2004h^[>1u^c"}, ""},
      {{"plain text ^[?10"}, ""},
      {{"^[?1;x h"}, ""},
      {{"^[?12h"}, ""},
      {{"^[?1;1000;1006h"}, "^[?1h^[?1000h^[?1006h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recorded(c.output).render(), esc(c.rendered)) << *c.output.begin();
  }
}

TEST(JournalModesRecord, ModesKeepTheOrderOfTheirLastChange) {
  EXPECT_EQ(recorded({"^[?1h", "^[?2004h", "^[?1l"}).modes, (Modes{{2004, true}, {1, false}}));
  JournalModes alt = recorded({"^[?1049h", "^[?47l"});
  EXPECT_EQ(alt.modes, (Modes{{47, false}}));
  EXPECT_FALSE(alt.alt_screen_on());
  EXPECT_TRUE(recorded({"^[?1049h", "^[?2004h"}).alt_screen_on());
  EXPECT_TRUE(recorded({"^[?1;x h"}).modes.empty());
  EXPECT_TRUE(recorded({"^[?99999h"}).modes.empty());
}

TEST(JournalModesRecord, RestoringTheCursorForgetsTheCharset) {
  JournalModes leave = recorded({"^[?1049l"});
  EXPECT_EQ(leave.charset, std::nullopt);
  EXPECT_EQ(leave.modes, (Modes{{1049, false}}));
  JournalModes restore = recorded({"^[?1048l"});
  EXPECT_EQ(restore.charset, std::nullopt);
  EXPECT_TRUE(restore.modes.empty());
  EXPECT_EQ(recorded({"^8"}).charset, std::nullopt);
  EXPECT_EQ(recorded({"^[u"}).charset, std::nullopt);
  EXPECT_EQ(recorded({"^[1u"}).charset, true);
}

TEST(JournalModesRecord, KeyboardStacks) {
  JournalModes seventeen;
  for (int i = 0; i < 17; ++i) seventeen.record(esc("^[>1u"));
  EXPECT_EQ(seventeen.main_keys.stack.size(), 16u);

  JournalModes set = recorded({"^[=1u", "^[=4;2u"});
  EXPECT_EQ(set.main_keys.flags, 5u);
  set.record(esc("^[=1;3u"));
  EXPECT_EQ(set.main_keys.flags, 4u);
  set.record(esc("^[=9;7u"));
  EXPECT_EQ(set.main_keys.flags, 4u);

  JournalModes alt = recorded({"^[?1049h", "^[>1u"});
  EXPECT_EQ(alt.alt_keys.flags, 1u);
  EXPECT_EQ(alt.main_keys, KittyKeyboard{});
  EXPECT_EQ(alt.keyboard_flags(), 1u);

  JournalModes huge = recorded({"^[>99999999999u"});
  EXPECT_EQ(huge.main_keys.flags, 0u);
  EXPECT_EQ(huge.main_keys.stack.size(), 1u);
}

TEST(JournalModesRecord, CharacterSets) {
  JournalModes journal = recorded({"^(0"});
  EXPECT_FALSE(journal.designations[0]);
  EXPECT_EQ(journal.charset, false);
  journal.record(esc("^)B\x0e"));
  EXPECT_EQ(journal.charset, true);
  EXPECT_EQ(journal.shift, 1u);
  journal.record("\x0f");
  EXPECT_EQ(journal.charset, false);
  journal.record(esc("^n"));
  EXPECT_EQ(journal.shift, 2u);
  EXPECT_EQ(journal.charset, true);
  // The designation's final byte is scanned again: here it starts a sequence.
  JournalModes chained = recorded({"^(^[?2004h"});
  EXPECT_FALSE(chained.designations[0]);
  EXPECT_EQ(chained.modes, (Modes{{2004, true}}));
}

TEST(JournalModesRecord, InsertModeAndResets) {
  JournalModes journal = recorded({"^[4h"});
  EXPECT_TRUE(journal.insert_mode);
  journal.record(esc("^[2;4l"));
  EXPECT_FALSE(journal.insert_mode);
  journal.record(esc("^[44h"));
  EXPECT_FALSE(journal.insert_mode);

  JournalModes soft = recorded({"^[?2004h", "^[>1u", "^(0", "^[4h", "^[!p"});
  EXPECT_TRUE(soft.modes.empty());
  EXPECT_EQ(soft.main_keys.flags, 1u);
  EXPECT_EQ(soft.charset, true);
  EXPECT_FALSE(soft.insert_mode);
  EXPECT_EQ(recorded({"^[?2004h", "^[>1u", "^c"}), JournalModes{});
}

// G0's designation, which full-screen programs repeat after every colour,
// sets the invoked charset only while G0 is invoked, and one cut off by the
// end of the text changes nothing: read byte by byte and from the marks
// alike.
TEST(JournalModesRecord, DesignatingG0) {
  struct Case {
    std::string_view output;
    bool g0_ascii;
    std::optional<bool> charset;
    unsigned shift;
  };
  const Case cases[] = {
      {"^(0", false, false, 0},         {"^(0^(B", true, true, 0},
      {"\x0e", true, true, 1},          {"^)0\x0e^(0", false, false, 1},
      {"^)0\x0e^(B", true, false, 1},   {"^(0\x0e", false, true, 1},
      {"^(0\x0e\x0f", false, false, 0}, {"^(", true, true, 0},
      {"^(0^(", false, false, 0},       {"^(0^8^(B", true, true, 0},
      {"^(0^c", true, true, 0},         {"^(0^(^[?1049h", false, false, 0},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.output);
    std::vector<std::size_t> marks;
    JournalModes marking;
    marking.record(text, marks, 0);
    JournalModes read;
    read.record(text);
    JournalModes marked;
    marked.record(text, {marks, text.size(), 0});
    for (const JournalModes* journal : {&read, &marking, &marked}) {
      EXPECT_EQ(journal->designations[0], c.g0_ascii) << c.output;
      EXPECT_EQ(journal->charset, c.charset) << c.output;
      EXPECT_EQ(journal->shift, c.shift) << c.output;
    }
  }
}

// A sequence whose parameters run past one or more blocks of plain-text
// stepping is passed over whole; the sequence after it is still read,
// wherever the two fall against the blocks.
TEST(JournalModesRecord, LongSequencesAcrossBlocks) {
  for (const std::size_t digits : {1, 62, 63, 64, 65, 130}) {
    for (std::size_t before = 0; before < 70; ++before) {
      const std::string text = std::string(before, 'a') + "\x1b[" + std::string(digits, '1') + "m" +
                               std::string(before % 3, 'b') + "\x1b[?2004h\x0e";
      std::vector<std::size_t> marks;
      JournalModes journal;
      journal.record(text, marks, 0);
      ASSERT_EQ(journal.modes, (Modes{{2004, true}})) << digits << " " << before;
      ASSERT_EQ(journal.shift, 1u) << digits << " " << before;
      ASSERT_EQ(marks.size(), 2u) << digits << " " << before;
    }
  }
}

// A sequence's parameters are stepped over; an ESC among them still starts
// the next sequence.
TEST(JournalModesRecord, SequenceCutBySequence) {
  EXPECT_TRUE(recorded({"^[12;3^[4h"}).insert_mode);
  EXPECT_TRUE(recorded({"^[1;2^[?1049h"}).alt_screen_on());
  EXPECT_EQ(recorded({"^[31;1m^(0"}).charset, false);
}

TEST(JournalModesRecord, TruncatedSequencesChangeNothing) {
  for (std::string_view text : {"^", "^[", "^[?", "^[?10", "^[?1049", "^[>1", "^(", "^[!"}) {
    EXPECT_EQ(recorded({text}), JournalModes{}) << text;
  }
}

// Only sequences that can change a journal are marked, and one cut off by
// the end of the text, which could.
TEST(JournalModesMarks, OnlySequencesThatCanChangeAJournal) {
  struct Case {
    std::string_view text;
    std::vector<std::size_t> marks;
  };
  const Case cases[] = {
      {"a^[01;31mb^[K^[m^]8;;x\a^[2J", {}},
      {"^[?25l^[m^[?1049h", {0, 9}},
      {"x^[4h^[4l^[1u^[u", {1, 5, 13}},
      {"\x0e^(0^)B^#8^8^c", {0, 1, 4, 10, 12}},
      {"^[>1u^[<u^[=3;1u^[<1m", {0, 5, 9}},
      {"^[!p^[!q", {0}},
      {"^[?1049", {0}},
      {"^[>1", {0}},
      {"^[!", {0}},
      {"^[", {0}},
      {"^(", {0}},
      {"^", {0}},
      {"^[12", {0}},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.text);
    std::vector<std::size_t> marks;
    JournalModes marking;
    marking.record(text, marks, 0);
    EXPECT_EQ(marks, c.marks) << c.text;
    JournalModes plain;
    plain.record(text);
    EXPECT_EQ(marking, plain) << c.text;
  }
}

// Colours are told apart from the control sequences that change a journal
// by their parameters and final byte, which may lie far from the ESC or past
// the end of the text: every length of parameters, with the text ending
// right after the sequence or well past it.
TEST(JournalModesRecord, ColoursAreToldApartAtAnyLengthOfParameters) {
  struct Case {
    std::string text;
    bool insert_mode;
    std::optional<bool> charset;
    std::vector<std::size_t> marks;
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    // Digits and semicolons, never a lone "4".
    std::string params;
    for (std::size_t k = 0; k < length; ++k) params += k % 3 == 2 ? ';' : '2';
    const std::string csi = esc("^[") + params;
    for (const std::string tail : {"", " and some plain text after it"}) {
      const Case cases[] = {
          {csi + "m" + esc("^[4h") + tail, true, true, {length + 3}},
          {csi + ";4h" + tail, true, true, {0}},
          {csi + "l" + tail, false, true, {0}},
          {csi + "u" + tail, false, length == 0 ? std::nullopt : std::optional(true),
           length == 0 ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}},
          {csi + ":4h" + tail, false, true, {}},
          {csi + tail, false, true,
           tail.empty() ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}},
      };
      for (const Case& c : cases) {
        JournalModes plain;
        plain.record(c.text);
        EXPECT_EQ(plain.insert_mode, c.insert_mode) << c.text;
        EXPECT_EQ(plain.charset, c.charset) << c.text;
        std::vector<std::size_t> marks;
        JournalModes marking;
        marking.record(c.text, marks, 0);
        EXPECT_EQ(marks, c.marks) << c.text;
        EXPECT_EQ(marking, plain) << c.text;
      }
    }
  }
}

// A text that changes every kind of mode, and the marks its reading left.
struct MarkedText {
  std::string text =
      esc("^[?1049h^[>1u^(0ab\x0e"
          "cd^[4h^[01;31mx^[m^[?2004h^[?25l^[=2;1u^[u^[?1049l"
          "^[!p^[?1000h^)0^c^[?1002h");
  std::vector<std::size_t> marks;
  JournalModes marking;
  MarkedText() { marking.record(text, marks, 0); }
};

// Every stretch of a marked text, read from the marks, leaves a journal as
// reading its bytes does: from any start, inside a sequence too, to any end.
TEST(JournalModesMarks, AStretchReadFromTheMarksEndsInTheSameState) {
  const MarkedText marked_text;
  const auto& [text, marks, marking] = marked_text;
  for (std::size_t from = 0; from <= text.size(); ++from) {
    for (std::size_t to = from; to <= text.size(); ++to) {
      const std::string_view stretch = std::string_view(text).substr(from, to - from);
      JournalModes read;
      read.record(stretch);
      JournalModes marked;
      marked.record(stretch, {marks, text.size(), from});
      ASSERT_EQ(read, marked) << from << ".." << to;
    }
  }
  // Marks that do not reach the stretch's end are not used.
  JournalModes partial;
  partial.record(text, {std::span<const std::size_t>{}, 3, 0});
  EXPECT_EQ(partial, marking);
}

// A stretch whose first bytes are not covered by the marks (held back from
// an earlier text) reads those in full, the sequence they begin included,
// and the rest from the marks: the same state as reading every byte.
TEST(JournalModesMarks, AStretchWithAHeldHeadEndsInTheSameState) {
  const MarkedText marked_text;
  const auto& [text, marks, marking] = marked_text;
  for (std::size_t from = 0; from <= text.size(); ++from) {
    for (std::size_t held = 0; held <= 12 && from + held <= text.size(); ++held) {
      for (std::size_t to = from + held; to <= text.size(); ++to) {
        const std::string_view stretch = std::string_view(text).substr(from, to - from);
        JournalModes read;
        read.record(stretch);
        JournalModes marked;
        marked.record(stretch, held, {marks, text.size(), from + held});
        ASSERT_EQ(read, marked) << from << "+" << held << ".." << to;
      }
    }
  }
}

// The colours a block passes over at once are the ones a reading of every
// ESC passes over: the same journal and marks for sequences at every place
// around a block's borders, parameters that run past them, finals that
// change a journal, and random output, each text split at every byte.
void expect_blocks_read_as_every_escape() {
  std::vector<std::string> texts;
  const std::string_view sequences[] = {
      "^[01;31m",      "^[m",
      "^[K",           "^[4h",
      "^[1;4l",        "^[u",
      "^[12u",         "^[?25l",
      "^[>1u",         "^[=2;1u",
      "^[<u",          "^[!p",
      "^[38:5:1m",     "^[[A",
      "^[^[2J",        "^[1^[?1049h",
      "^(0",           "^(B",
      "\x0e",          "\x0f",
      "^[12\xc3\xa9m", "^[9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9;9m",
      "^[1;4?h",       "^[2!p",
      "^[5<u",         "^[5=u",
      "^[5>u",         "^[12;4h",
  };
  for (std::string_view sequence : sequences) {
    const std::string bytes = esc(sequence);
    for (std::size_t before = 58; before < 70; ++before) {
      texts.push_back(std::string(before, 'a') + bytes + "b" + esc("^[0m") + bytes + "cd");
    }
  }
  std::uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  // Beside the bytes that matter, some that share a half-byte with them.
  const std::string_view pieces[] = {"^[", "[", "0", "1", ";", "4", "m",  "h",    "l",
                                     "u",  "?", "!", "<", ":", "x", "\n", "\x0e", "\xc3",
                                     "=",  ">", "H", "L", "U", "A", "+",  "\x0b", "\x1e"};
  for (int n = 0; n < 40; ++n) {
    std::string text;
    while (text.size() < 200) {
      const std::string piece = esc(pieces[next() % std::size(pieces)]);
      text += piece;
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (std::size_t split = 0; split <= text.size(); ++split) {
      const std::string_view whole = text;
      std::vector<std::size_t> marks;
      std::vector<std::size_t> each_marks;
      JournalModes block;
      JournalModes each;
      block.record(whole.substr(0, split), marks, 0);
      block.record(whole.substr(split), marks, split);
      each.record_each(whole.substr(0, split), each_marks, 0);
      each.record_each(whole.substr(split), each_marks, split);
      ASSERT_EQ(marks, each_marks) << text << " split " << split;
      ASSERT_EQ(block, each) << text << " split " << split;
    }
  }
}

TEST(JournalModesRecord, ColoursPassedByTheBlockAsByEveryEscape) {
  expect_blocks_read_as_every_escape();
}

// The same for blocks compared sixteen bytes at a time, as on a processor
// that cannot compare 32.
TEST(JournalModesRecord, ColoursPassedByTheNarrowBlockAsByEveryEscape) {
  const byte_block::NarrowReading narrow;
  expect_blocks_read_as_every_escape();
}

}  // namespace
}  // namespace journal_modes

// Plain text is stepped over in blocks; a sequence or a shift byte at any
// position around their borders is still seen.
TEST(JournalModesRecord, SequencesAnywhereInPlainText) {
  for (std::size_t before = 0; before < 140; ++before) {
    std::string plain(before, 'a');
    journal_modes::JournalModes alt;
    alt.record(plain + "\x1b[?1049h" + std::string(before % 9, 'b'));
    EXPECT_TRUE(alt.alt_screen_on()) << before;

    journal_modes::JournalModes shifted;
    shifted.record(plain + "\x0e" + std::string(3, 'c'));
    EXPECT_EQ(shifted.shift, 1u) << before;
    shifted.record(plain + "\x0f");
    EXPECT_EQ(shifted.shift, 0u) << before;

    // Bytes next to ESC, SO and SI in value are plain text.
    journal_modes::JournalModes near;
    near.record(plain + "\x1a\x1c\x0d\x10\x8e\x9b\xef" + plain);
    EXPECT_EQ(near, journal_modes::JournalModes{}) << before;
  }
}
