#include "shared/vt_tokens/tokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/vt_tokens/reference.hpp"

namespace vt_tokens {
namespace {

using testing::reference;
using testing::show;
using testing::tokenized;

// Writes ESC as "^" so the cases read like the sequences they are; "^^" is
// ESC '^' (the start of a PM string).
std::string esc(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '^') {
      out += text[i];
      continue;
    }
    out += '\x1b';
    if (i + 1 < text.size() && text[i + 1] == '^') out += text[++i];
  }
  return out;
}

struct Case {
  std::string_view input;  // ^ stands for ESC
  std::string_view tokens;
};

// Every sequence form, each cut short in the ways a scanner must tell
// apart. The expected tokens are written in `show`'s short form.
const Case cases[] = {
    {"plain text", R"(T"plain text" )"},
    {"a\r\nb\x07", R"(T"a\x0d\x0ab" C"\x07" )"},
    // The format effectors are text; every other C0 control stands alone.
    {"\b\t\n\v\f\r", R"(T"\x08\x09\x0a\x0b\x0c\x0d" )"},
    {"a\x07\x0e\x0f\x1f\x18\x1a\tb",
     R"(T"a" C"\x07" C"\x0e" C"\x0f" C"\x1f" C"\x18" C"\x1a" T"\x09b" )"},
    // Runs long enough to be read sixteen bytes at a time.
    {"0123456789abcdef\b\t\r\n0123456789abcdef\x0e"
     "0123456789abcdef\x0f\x7f",
     R"(T"0123456789abcdef\x08\x09\x0d\x0a0123456789abcdef" C"\x0e" T"0123456789abcdef" C"\x0f" C"\x7f" )"},
    {"x\x7fy", R"(T"x" C"\x7f" T"y" )"},
    {"caf\xc3\xa9 \xc2\xa0!", R"(T"caf\xc3\xa9 \xc2\xa0!" )"},
    {"a\xc2\x9b"
     "1mb",
     R"(T"a" C1"\xc2\x9b" T"1mb" )"},
    {"^[31mred^[0m", R"(CSI"^[31m"[31] T"red" CSI"^[0m"[0] )"},
    {"^[m", R"(CSI"^[m" )"},
    {"^[;5H", R"(CSI"^[;5H"[;5] )"},
    {"^[?1049h^[?1;1000;1006l", R"(CSI"^[?1049h"[1049] CSI"^[?1;1000;1006l"[1;1000;1006] )"},
    {"^[38:2::10:20:30m", R"(CSI"^[38:2::10:20:30m"[38:2::10:20:30] )"},
    {"^[>1u^[<u^[=5;1u", R"(CSI"^[>1u"[1] CSI"^[<u" CSI"^[=5;1u"[5;1] )"},
    {"^[!p^[?2026$p^[ q", R"(CSI"^[!p" CSI"^[?2026$p"[2026] CSI"^[ q" )"},
    {"^[99999999999999999999m", R"(CSI"^[99999999999999999999m"[281474976710655] )"},
    {"^[1;22;333;4444;55555:666666;7mx",
     R"(CSI"^[1;22;333;4444;55555:666666;7m"[1;22;333;4444;55555:666666;7] T"x" )"},
    {"^[;;;;;;;;;;;;;;;;;H", R"(CSI"^[;;;;;;;;;;;;;;;;;H"[;;;;;;;;;;;;;;;;;] )"},
    // Cut short: a control, ESC, a marker late, a digit after an
    // intermediate, a byte above 0x7E.
    {"^[1\n2m", R"(CSI"^[1"![1] T"\x0a2m" )"},
    {"^[1^[2m", R"(CSI"^[1"![1] CSI"^[2m"[2] )"},
    {"^[1?h", R"(CSI"^[1"![1] T"?h" )"},
    {"^[1$2p", R"(CSI"^[1$"![1] T"2p" )"},
    {"^[1\xc3\xa9", R"(CSI"^[1"![1] T"\xc3\xa9" )"},
    {"^[1\x18x", R"(CSI"^[1"![1] C"\x18" T"x" )"},
    {"^[12345", ""},
    // Escape sequences.
    {"^7^8^c^=", R"(E"^7" E"^8" E"^c" E"^=" )"},
    {"^(B^)0^#8", R"(E"^(B" E"^)0" E"^#8" )"},
    {"^(\x0e", R"(E"^("! C"\x0e" )"},
    {"^\x0fx", R"(E"^"! C"\x0f" T"x" )"},
    {"^\x1b", R"(E"^"! )"},
    {"^\x1bx", R"(E"^"! E"^x" )"},
    {"^\\", R"(E"^\" )"},
    // Strings and their ends.
    {"^]0;title\x07", R"(SB:osc"^]" P"0;title" SE:bel )"},
    {"^]2;t^\\", R"(SB:osc"^]" P"2;t" SE:st )"},
    {"^]2;a\x07"
     "b^_x\x07y^\\",
     R"(SB:osc"^]" P"2;a" SE:bel T"b" SB:apc"^_" P"x\x07y" SE:st )"},
    {"^]7;x^[1m", R"(SB:osc"^]" P"7;x" SE:esc CSI"^[1m"[1] )"},
    {"^]7;x\x18y", R"(SB:osc"^]" P"7;x" SE:cancel C"\x18" T"y" )"},
    {"^]7;x\xc2\x9cy", R"(SB:osc"^]" P"7;x" SE:c1 C1"\xc2\x9c" T"y" )"},
    {"^]t\xc2\xa0\n", R"(SB:osc"^]" P"t\xc2\xa0\x0a" )"},
    {"^X1^\\^^2^\\", R"(SB:sos"^X" P"1" SE:st SB:pm"^^" P"2" SE:st )"},
    {"^P1$r^\\", R"(SB:dcs"^P1$r"[1] SE:st )"},
    {"^P=1sbody\x07^\\", R"(SB:dcs"^P=1s"[1] P"body\x07" SE:st )"},
    {"^P1\xc3x^\\", R"(SB:dcs"^P1"![1] P"\xc3x" SE:st )"},
    {"^]", R"(SB:osc"^]" )"},
    {"^]x^", R"(SB:osc"^]" P"x" )"},
    {"^]x\xc2", R"(SB:osc"^]" P"x" )"},
    {"a\xc2", R"(T"a" )"},
};

// Cuts `input` at every byte position, and also into single bytes.
std::vector<std::vector<std::size_t>> every_cut(std::size_t size) {
  std::vector<std::vector<std::size_t>> cuts{{}};
  for (std::size_t at = 0; at <= size; ++at) cuts.push_back({at});
  std::vector<std::size_t> bytes;
  for (std::size_t at = 1; at < size; ++at) bytes.push_back(at);
  cuts.push_back(bytes);
  return cuts;
}

constexpr Reading compaction{
    .effectors_are_controls = true, .max_intermediates = 1, .note_wide = true};

TEST(Tokenizer, EveryFormSplitAtEveryByte) {
  for (const Case& c : cases) {
    const std::string input = esc(c.input);
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(show(reference(input)), c.tokens);
    // Walked a token at a time over the text held whole, in the tokenizer's
    // own reading and with the format effectors as controls.
    bool consistent = false;
    EXPECT_EQ(show(testing::pulled<Reading{}>(input, &consistent)), c.tokens);
    EXPECT_TRUE(consistent);
    EXPECT_EQ(show(testing::pulled<compaction>(input, &consistent)), show(reference(input, true)));
    EXPECT_TRUE(consistent);
    for (const std::vector<std::size_t>& cut : every_cut(input.size())) {
      for (const bool pull : {false, true}) {
        bool consistent = false;
        EXPECT_EQ(show(tokenized(input, cut, nullptr, &consistent, pull)), c.tokens)
            << "cut at " << (cut.empty() ? 0 : cut.front()) << " of " << cut.size()
            << (pull ? ", one by one" : "");
        EXPECT_TRUE(consistent);
      }
    }
  }
}

// The ground reading a token at a time: where the format effectors stand
// as controls, what a reading with fewer intermediates leaves to the state
// machine, and whether a run holds a byte above 0x7F.
TEST(Tokenizer, GroundReadingOfAWholeText) {
  struct Ground {
    std::string_view input;
    std::string_view tokens;  // read by `read_ground` until it leaves the rest
    std::size_t left;         // where it left it
  };
  const Ground grounds[] = {
      {"a\r\nb\x07", R"(T"a" C"\x0d" C"\x0a" T"b" C"\x07" )", 5},
      // A run's code says it holds a byte above 0x7F.
      {"0123456789abcdef0123\t\xc3\xa9", R"(T"0123456789abcdef0123" C"\x09" T"\xc3\xa9" )", 23},
      {"a\xc2\x9b"
       "1m^(B",
       R"(T"a" C1"\xc2\x9b" T"1m" E"^(B" )", 8},
      {"^[1 p^[1 !p", R"(CSI"^[1 p"[1] )", 5},
      {"^ (Bx", "", 0},
      {"^[1;2", "", 0},
      {"a^]0;t\x07", R"(T"a" )", 1},
      {"ab\xc2", R"(T"ab" )", 2},
  };
  for (const Ground& g : grounds) {
    const std::string input = esc(g.input);
    std::vector<testing::Seen> seen;
    std::size_t at = 0;
    for (Token token; at < input.size() && read_ground<compaction>(input, at, token);) {
      testing::Seen one = testing::seen_of(token);
      if (token.kind == Kind::text) {
        const bool wide = std::any_of(token.raw.begin(), token.raw.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
        EXPECT_EQ(token.code, wide ? 0x80 : 0) << g.input;
        one.code = 0;
      }
      testing::add(seen, std::move(one));
    }
    EXPECT_EQ(show(seen), g.tokens) << g.input;
    EXPECT_EQ(at, g.left) << g.input;
  }
}

TEST(Tokenizer, TextIsHandedOnInPlace) {
  const std::string chunk = esc("hello ^[1mworld");
  Tokenizer tokenizer;
  std::vector<Token> tokens;
  tokenizer.read(chunk, [&](const Token& token) { tokens.push_back(token); });
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].raw.data(), chunk.data());
  EXPECT_EQ(tokens[2].raw.data(), chunk.data() + 10);
  EXPECT_EQ(tokens[1].begin, 6u);
  EXPECT_EQ(tokens[1].end, 10u);
}

// A sequence split across chunks is answered whole while it fits the carry
// limit; past it, only its last part is kept, and its length still counts
// every byte. The parameters are read whatever the length.
TEST(Tokenizer, LongSplitSequenceKeepsBoundedBytes) {
  const std::string head = esc("^[") + std::string(Tokenizer::carry_limit, '0');
  const std::string tail = "7;2m";
  Tokenizer tokenizer;
  tokenizer.feed(head);
  Token token;
  EXPECT_FALSE(tokenizer.next(token));
  EXPECT_EQ(tokenizer.held(), head.size());
  tokenizer.feed(tail);
  ASSERT_TRUE(tokenizer.next(token));
  EXPECT_EQ(token.kind, Kind::csi);
  EXPECT_FALSE(token.whole());
  EXPECT_EQ(token.raw, tail);
  EXPECT_EQ(token.length, head.size() + tail.size());
  EXPECT_EQ(token.carried(), head.size());
  ASSERT_EQ(token.params.size(), 2u);
  EXPECT_EQ(token.params[0].value, 7u);
  EXPECT_EQ(token.params[1].value, 2u);
  EXPECT_EQ(token.code, 'm');
  EXPECT_FALSE(tokenizer.next(token));
  EXPECT_TRUE(tokenizer.in_ground());
}

// More parameters or intermediates than kept: the sequence is read to its
// end and answered as malformed with what was kept.
TEST(Tokenizer, OverflowIsMalformed) {
  std::string many = "^[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "m^[1;2;3m^ !!!!!F";
  const std::vector<testing::Seen> seen = tokenized(esc(many), {});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].malformed);
  EXPECT_EQ(seen[0].params.size(), Tokenizer::max_params);
  EXPECT_FALSE(seen[1].malformed);
  EXPECT_TRUE(seen[2].malformed);
  EXPECT_EQ(seen[2].intermediates, " !!!");
}

// A sequence whole in the chunk keeps its parameter bytes in place; its
// numbers are read when asked, by index or in order, the same either way.
TEST(Tokenizer, ParametersAreReadWhenAsked) {
  const std::string chunk = esc("^[38:2::10;0;;7m^[?25h^[H");
  Tokenizer tokenizer;
  std::vector<Token> tokens;
  tokenizer.read(chunk, [&](const Token& token) { tokens.push_back(token); });
  ASSERT_EQ(tokens.size(), 3u);
  const Params& colour = tokens[0].params;
  ASSERT_EQ(colour.size(), 7u);
  const std::vector<Param> walked(colour.begin(), colour.end());
  ASSERT_EQ(walked.size(), 7u);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].value, colour[i].value) << i;
    EXPECT_EQ(walked[i].empty, colour[i].empty) << i;
    EXPECT_EQ(walked[i].sub, colour[i].sub) << i;
  }
  EXPECT_EQ(colour[0].value, 38u);
  EXPECT_TRUE(colour[1].sub);
  EXPECT_TRUE(colour[2].empty);
  EXPECT_TRUE(colour[3].sub);
  EXPECT_FALSE(colour[4].sub);
  EXPECT_EQ(colour.value_or(5, 9), 9u);
  EXPECT_EQ(colour.value_or(6, 9), 7u);
  EXPECT_EQ(colour.value_or(7, 9), 9u);
  EXPECT_EQ(tokens[1].params.value_or(0, 1), 25u);
  EXPECT_TRUE(tokens[2].params.empty());
  EXPECT_EQ(tokens[2].params.value_or(0, 1), 1u);
}

// Exactly as many parameters as kept is sound, one more is malformed,
// whether the sequence lies whole in the chunk or crosses chunks.
TEST(Tokenizer, ParameterLimit) {
  std::string kept = "^[";
  for (std::size_t i = 1; i < Tokenizer::max_params; ++i) kept += std::to_string(i) + ";";
  const std::string at_limit = esc(kept + "9m");
  const std::string over = esc(kept + "9;m");
  for (const std::vector<std::size_t>& cut : every_cut(at_limit.size())) {
    const std::vector<testing::Seen> sound = tokenized(at_limit, cut);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_FALSE(sound[0].malformed);
    EXPECT_EQ(sound[0].params.size(), Tokenizer::max_params);
    const std::vector<testing::Seen> cut_short = tokenized(over, cut);
    ASSERT_EQ(cut_short.size(), 1u);
    EXPECT_TRUE(cut_short[0].malformed);
    EXPECT_EQ(cut_short[0].params.size(), Tokenizer::max_params);
  }
}

TEST(Tokenizer, StateBetweenChunks) {
  Tokenizer tokenizer;
  Token token;
  const std::string first = esc("^]2;ti");
  const std::string second = esc("tle^");
  tokenizer.feed(first);
  while (tokenizer.next(token)) {
  }
  EXPECT_EQ(tokenizer.open_string(), StringKind::osc);
  EXPECT_EQ(tokenizer.held(), 0u);
  tokenizer.feed(second);
  while (tokenizer.next(token)) {
  }
  EXPECT_EQ(tokenizer.held(), 1u);
  tokenizer.reset();
  EXPECT_TRUE(tokenizer.in_ground());
  EXPECT_EQ(tokenizer.open_string(), StringKind::none);
}

// A reset tokenizer reads every form as a fresh one does, whatever it was
// in the middle of: each case cut at every byte, then reset.
TEST(Tokenizer, ResetReadsAsFresh) {
  for (const Case& before : cases) {
    const std::string cut_short = esc(before.input);
    for (std::size_t at = 0; at <= cut_short.size(); ++at) {
      Tokenizer tokenizer;
      tokenizer.read(std::string_view(cut_short).substr(0, at), [](const Token&) {});
      tokenizer.reset();
      for (const Case& c : cases) {
        const std::string input = esc(c.input);
        std::vector<testing::Seen> seen;
        tokenizer.read(input,
                       [&](const Token& token) { testing::add(seen, testing::seen_of(token)); });
        tokenizer.reset();
        EXPECT_EQ(show(seen), c.tokens) << c.input << " after " << before.input << " cut at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vt_tokens
