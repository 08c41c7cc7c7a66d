#include "host/replay_compact/tokens.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/replay_compact/carets.hpp"
#include "host/replay_compact/classify.hpp"
#include "shared/vt_tokens/reference.hpp"

namespace replay_compact {
namespace {

using replay_compact::testing::esc;

using tokens::Kind;

TEST(ReplayCompactTokens, KindAndEnd) {
  constexpr std::size_t none = std::string_view::npos;
  struct Case {
    std::string_view text;
    Kind kind;
    std::size_t end;
    std::size_t limit = none;
  };
  const Case cases[] = {
      {"hello\r", Kind::text, 5},
      {"h\xc3\xa9llo", Kind::text, 6},
      {"ab\xe2\x94", Kind::text, 2},      // a cut character stays for the next token
      {"\xe2\x94", Kind::incomplete, 2},  // ...which runs into the end
      {"\xc2", Kind::incomplete, 1},      // could still become a C1 control
      {"ab\xc2\x9b", Kind::text, 2},      // C1 CSI written as UTF-8 ends a run
      {"\xc2\x9b[1m", Kind::ignored, 1},
      {"\xff\xfe", Kind::text, 2},          // invalid bytes are text the model cannot place
      {"abcdef", Kind::text, 3, 3},         // a grid change ends a run
      {"\xe2\x94\x80x", Kind::text, 3, 1},  // ...but never inside the first character
      {"\x7f", Kind::ignored, 1},
      {"\x18", Kind::ignored, 1},
      {"\x1a", Kind::ignored, 1},
      {"\n", Kind::control, 1},
      {"^[1;2Hx", Kind::csi, 6},
      {"^[?1049h", Kind::csi, 8},
      {"^[!p", Kind::csi, 4},
      {"^[?2$p", Kind::csi, 6},
      {"^[1", Kind::incomplete, 3},
      {"^[", Kind::incomplete, 2},
      {"^", Kind::incomplete, 1},
      {"^[1\nH", Kind::malformed, 3},  // a control inside
      {"^[!1p", Kind::malformed, 3},   // a parameter after the intermediate
      {"^[!!p", Kind::malformed, 3},   // a second intermediate
      {"^[1?h", Kind::malformed, 3},   // a prefix that is not first
      {"^]0;title\ax", Kind::osc, 10},
      {"^]0;title^\\", Kind::osc, 9},
      {"^]0;ti\x18tle\a", Kind::malformed, 6},
      {"^]0;ti\xc2\x9c", Kind::malformed, 6},
      {"^]0;title", Kind::incomplete, 9},
      {"^Pq\a#0^\\", Kind::string, 6},  // BEL does not end a DCS
      {"^_x\x1a", Kind::malformed, 3},
      {"^7", Kind::escape, 2},
      {"^(B", Kind::escape, 3},
      {"^#8", Kind::escape, 3},
      {"^(", Kind::incomplete, 2},
      {"^(\n", Kind::malformed, 2},
      {"^Xab", Kind::incomplete, 4},
      {"^\x7f", Kind::malformed, 1},
      {"^\n", Kind::malformed, 1},
  };
  for (const Case& c : cases) {
    std::string text = esc(c.text);
    tokens::Token token = tokens::next(text, 0, c.limit);
    EXPECT_EQ(token.kind, c.kind) << c.text;
    EXPECT_EQ(token.end, c.end) << c.text;
  }
}

// Where the compaction's reading of a token parts from the tokenizer's
// reading of the same bytes (in `show`'s short form, what it hands on or
// holds for more): the compaction keeps every line end and stray control a
// control of its own, passes over CAN, SUB, DEL and a C1 control's first
// byte, takes a string whole, counts as malformed what a terminal may read
// otherwise, and says where the text ends inside a token.
TEST(ReplayCompactTokens, WhereTheTokenizerReadsOtherwise) {
  struct Case {
    std::string_view text;
    Kind kind;
    std::size_t end;
    std::string_view tokenizer;
  };
  const std::string many = "^[" + std::string(32, ';') + "m";
  const Case cases[] = {
      {"a\r\nb", Kind::text, 1, R"(T"a\x0d\x0ab" )"},
      {"\r\nb", Kind::control, 1, R"(T"\x0d\x0ab" )"},
      {"\x18"
       "a",
       Kind::ignored, 1, R"(C"\x18" T"a" )"},
      {"\x7f", Kind::ignored, 1, R"(C"\x7f" )"},
      {"\xc2\x9b"
       "1m",
       Kind::ignored, 1, R"(C1"\xc2\x9b" T"1m" )"},
      {"\x9b"
       "1m",
       Kind::text, 3, R"(T"\x9b1m" )"},
      {"ab\xe2\x94", Kind::text, 2, R"(T"ab\xe2\x94" )"},
      // A control inside a sequence ends it before the control.
      {"^\a", Kind::malformed, 1, R"(E"^"! C"\x07" )"},
      {"^[1\nH", Kind::malformed, 3, R"(CSI"^[1"![1] T"\x0aH" )"},
      {"^(\r", Kind::malformed, 2, R"(E"^("! T"\x0d" )"},
      // One intermediate at most, and any number of parameters.
      {"^[!!p", Kind::malformed, 3, R"(CSI"^[!!p" )"},
      {"^((B", Kind::malformed, 2, R"(E"^((B" )"},
      {"^[!!", Kind::malformed, 3, ""},
      {"^((", Kind::malformed, 2, ""},
      {many, Kind::csi, many.size(),
       R"(CSI"^[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m"![;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;] )"},
      {"^[38:2:1:2:3m", Kind::csi, 13, R"(CSI"^[38:2:1:2:3m"[38:2:1:2:3] )"},
      // A string whole, ending before its ESC or after its BEL.
      {"^]0;a\ab", Kind::osc, 6, R"(SB:osc"^]" P"0;a" SE:bel T"b" )"},
      {"^]0;a^\\", Kind::osc, 5, R"(SB:osc"^]" P"0;a" SE:st )"},
      {"^]0;a^", Kind::osc, 5, R"(SB:osc"^]" P"0;a" )"},
      {"^Pq\a#0^\\", Kind::string, 6, R"(SB:dcs"^Pq" P"\x07#0" SE:st )"},
      {"^P1^\\", Kind::string, 3, R"(SB:dcs"^P1"![1] SE:st )"},
      {"^]0;a\x18"
       "b",
       Kind::malformed, 5, R"(SB:osc"^]" P"0;a" SE:cancel C"\x18" T"b" )"},
      {"^]0;a\xc2\x9c"
       "b",
       Kind::malformed, 5, R"(SB:osc"^]" P"0;a" SE:c1 C1"\xc2\x9c" T"b" )"},
      {"^]0;a\xc2", Kind::incomplete, 6, R"(SB:osc"^]" P"0;a" )"},
      // The end of the text inside a token.
      {"^[1", Kind::incomplete, 3, ""},
      {"^Xab", Kind::incomplete, 4, R"(SB:sos"^X" P"ab" )"},
      {"\xc2", Kind::incomplete, 1, ""},
      {"\xe2\x94", Kind::incomplete, 2, R"(T"\xe2\x94" )"},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.text);
    const tokens::Token token = tokens::next(text, 0, std::string_view::npos);
    EXPECT_EQ(token.kind, c.kind) << c.text;
    EXPECT_EQ(token.end, c.end) << c.text;
    EXPECT_EQ(vt_tokens::testing::show(vt_tokens::testing::tokenized(text, {})), c.tokenizer)
        << c.text;
  }
}

// A text run says whether it holds only ASCII, so that the model can place
// it whole without reading it again.
TEST(ReplayCompactTokens, AsciiRuns) {
  struct Case {
    std::string_view text;
    bool ascii;
    std::size_t limit = std::string_view::npos;
  };
  const Case cases[] = {
      {"hello\r", true},
      {"h\xc3\xa9llo", false},
      {"ab\xc3\xa9", true, 2},  // the character after the limit is not read into the run
      {"ab\xe2\x94", true},     // nor a character cut off by the end
      {"ab\xc2\x9b", true},     // nor a C1 control
      {"\xff", false},          // an invalid byte is not ASCII
      {"\xe2\x94\x80x", false, 1},
  };
  for (const Case& c : cases) {
    const tokens::Token token = tokens::next(c.text, 0, c.limit);
    ASSERT_EQ(token.kind, Kind::text) << c.text;
    EXPECT_EQ(token.ascii, c.ascii) << c.text;
  }
}

TEST(ReplayCompactTokens, ControlSequenceParts) {
  std::string text = esc("^[>4;2m");
  tokens::Token token = tokens::next(text, 0, std::string_view::npos);
  EXPECT_EQ(token.prefix, '>');
  EXPECT_EQ(token.params, "4;2");
  EXPECT_EQ(token.intermediate, 0);
  EXPECT_EQ(token.final, 'm');
  text = esc("^[ @");
  token = tokens::next(text, 0, std::string_view::npos);
  EXPECT_EQ(token.intermediate, ' ');
  EXPECT_EQ(token.final, '@');
}

TEST(ReplayCompactTokens, SimpleParams) {
  auto params = tokens::simple_params("1;;99999999");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->count, 3u);
  EXPECT_EQ((*params)[0], 1u);
  EXPECT_EQ((*params)[1], 0u);
  EXPECT_EQ((*params)[2], 10'000'000u);
  EXPECT_EQ((*params)[3], 0u);
  EXPECT_EQ(tokens::simple_params("")->count, 1u);
  EXPECT_FALSE(tokens::simple_params("1:2"));
  EXPECT_TRUE(tokens::simple_params(std::string(31, ';')));
  EXPECT_FALSE(tokens::simple_params(std::string(32, ';')));
}

TEST(ReplayCompactTokens, SingleCellSet) {
  const std::pair<char32_t, bool> cases[] = {
      {U'a', true},    {U'~', true},
      {0x7f, false},   {0xa0, false},
      {0xa1, true},    {0xa9, false},
      {0xad, false},   {0xae, false},
      {0xe9, true},    {0xff, true},
      {0x100, false},  {0x2500, true},
      {0x2588, true},  {0x25fd, false},
      {0x26f4, true},  {0x26f5, false},
      {0x2bff, true},  {0x2c00, false},
      {0x4e2d, false}, {0x1f600, false},
      {0x0301, false}, {tokens::Char::invalid, false},
  };
  for (auto [code, single] : cases) {
    EXPECT_EQ(tokens::is_single_cell(code), single) << std::hex << static_cast<unsigned>(code);
  }
}

TEST(ReplayCompactTokens, DecodeRejectsOverlongAndSurrogates) {
  EXPECT_EQ(tokens::decode("\xe2\x94\x80", 0).code, 0x2500u);
  EXPECT_EQ(tokens::decode("\xe2\x94\x80", 0).length, 3u);
  EXPECT_EQ(tokens::decode("\xe0\x81\x81", 0).code, tokens::Char::invalid);  // overlong 'A'
  EXPECT_EQ(tokens::decode("\xed\xa0\x80", 0).code, tokens::Char::invalid);  // surrogate
  EXPECT_EQ(tokens::decode("\xc1\x81", 0).code, tokens::Char::invalid);
  EXPECT_EQ(tokens::decode("\x80", 0).length, 1u);
}

TEST(ReplayCompactClassify, AttributeGroups) {
  struct Case {
    std::string_view params;
    std::uint32_t groups;
  };
  const Case cases[] = {
      {"", 0xffff},       {"0", 0xffff},     {";", 0xffff},     {"1", 64},          {"22", 192},
      {"3;23", 256},      {"4:3", 512},      {"31", 1},         {"39", 3},          {"38;5;1", 1},
      {"38:5:1", 1},      {"38;2;1;2;3", 3}, {"38:2:1:2:3", 3}, {"38:2::1:2:3", 3}, {"38;2;1;2", 0},
      {"38;5", 0},        {"38", 0},         {"38;5;1;1", 65},  {"38;7;1", 64},     {"48;5;1", 4},
      {"48;2;1;2;3", 12}, {"49", 12},        {"58;5;1", 16},    {"58:2:1:2:3", 48}, {"59", 48},
      {"53;55", 16384},   {"10", 0},         {"97;107", 5},
  };
  for (const Case& c : cases) {
    classify::Attributes a = classify::sgr(c.params);
    EXPECT_EQ(a.sets, c.groups) << c.params;
    EXPECT_EQ(a.touches, c.groups) << c.params;
  }
  classify::Attributes many = classify::sgr(std::string(32, ';'));
  EXPECT_EQ(many.sets, 0u);
  EXPECT_EQ(many.touches, 0xffffu);
  classify::Attributes deep = classify::sgr("4" + std::string(32, ':'));
  EXPECT_EQ(deep.sets, 0u);
  EXPECT_EQ(deep.touches, 0xffffu);
}

TEST(ReplayCompactClassify, ModeGroups) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {25, 1},   {2026, 2},  {9, 4},     {1000, 4}, {1002, 4}, {1003, 4}, {1006, 8},
      {1016, 8}, {1004, 16}, {2004, 32}, {1001, 0}, {1005, 0}, {1015, 0}, {1049, 0},
  };
  for (auto [mode, group] : cases) EXPECT_EQ(classify::mode_group(mode), group) << mode;
}

}  // namespace
}  // namespace replay_compact
