/*
 * Checks the bytes the host writes back for each kind of terminal query. answer() takes the kind,
 * an extra number, the colour scheme, whether the theme is dark, and the keyboard flags, and gives
 * no value when it has no reply. For colours the extra number picks the scheme's entry: 10
 * foreground, 11 background, 12 cursor. The last test joins it to HostReplyScan, whose queries and
 * flags feed it chunk by chunk.
 */
#include "host/terminal_queries/host_replies.hpp"

#include <gtest/gtest.h>

#include "host/terminal_queries/esc_text.hpp"

namespace terminal_queries::host_replies {
namespace {

using terminal_queries::ReplyKind;
using terminal_queries::test::esc;

models::TerminalScheme scheme(std::string foreground, std::string background, std::string cursor) {
  models::TerminalScheme out;
  out.foreground = std::move(foreground);
  out.background = std::move(background);
  out.cursor = std::move(cursor);
  return out;
}

TEST(HostReplies, AnswersEachQueryAsATerminalWould) {
  const models::TerminalScheme dark = scheme("#CDD6F4", "#1E1E2E", "#f5e0dc");
  struct Case {
    ReplyKind kind;
    std::uint8_t extra;
    bool dark;
    std::uint32_t flags;
    std::string_view answer;
  };
  // Each two-digit channel is written twice in lower case, so "#CDD6F4" becomes cdcd/d6d6/f4f4.
  // The largest flags value shows that all 32 bits are printed unsigned.
  const Case cases[] = {
      {ReplyKind::cursor_position, 0, true, 0, "^[1;1R"},
      {ReplyKind::primary_attributes, 0, true, 0, "^[?1;2c"},
      {ReplyKind::secondary_attributes, 0, true, 0, "^[>0;276;0c"},
      {ReplyKind::keyboard_flags, 0, true, 0, "^[?0u"},
      {ReplyKind::keyboard_flags, 0, true, 31, "^[?31u"},
      {ReplyKind::keyboard_flags, 0, true, 4294967295u, "^[?4294967295u"},
      {ReplyKind::color, 10, true, 0, "^]10;rgb:cdcd/d6d6/f4f4^\\"},
      {ReplyKind::color, 11, true, 0, "^]11;rgb:1e1e/1e1e/2e2e^\\"},
      {ReplyKind::color, 12, true, 0, "^]12;rgb:f5f5/e0e0/dcdc^\\"},
      {ReplyKind::color_scheme, 0, true, 0, "^[?997;1n"},
      {ReplyKind::color_scheme, 0, false, 0, "^[?997;2n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.kind, c.extra, dark, c.dark, c.flags), esc(c.answer)) << c.answer;
  }
}

TEST(HostReplies, ABackgroundQueryOnADarkThemeGetsItsColour) {
  EXPECT_EQ(answer(ReplyKind::color, 11, scheme("#CCCCCC", "#0C0C0C", "#FFFFFF"), true, 0),
            "\x1b]11;rgb:0c0c/0c0c/0c0c\x1b\\");
}

TEST(HostReplies, NoColourAnswerWithoutAHashAndSixHexDigits) {
  for (std::string_view bad :
       {"", "#", "#12345", "#1234567", "123456", "#12345G", "#12 456", "rgb:12/34/56", "#ＡＢＣ"}) {
    // The same bad text fills all three entries, so each colour number meets it.
    const models::TerminalScheme broken =
        scheme(std::string(bad), std::string(bad), std::string(bad));
    for (std::uint8_t number : {10, 11, 12}) {
      EXPECT_EQ(answer(ReplyKind::color, number, broken, true, 0), std::nullopt) << bad;
    }
  }
}

TEST(HostReplies, NoAnswerForAColourNumberItDoesNotKnow) {
  const models::TerminalScheme good = scheme("#000000", "#000000", "#000000");
  for (std::uint8_t number : {0, 4, 13, 110}) {
    // The number is widened to int because a std::uint8_t would print as a character.
    EXPECT_EQ(answer(ReplyKind::color, number, good, true, 0), std::nullopt) << int{number};
  }
}

TEST(HostReplies, WhatAScanFindsGetsItsAnswerInOrder) {
  terminal_queries::HostReplyScan scan;
  const models::TerminalScheme light = scheme("#000000", "#FFFFFF", "#000000");
  std::string written;
  // The first chunk pushes keyboard flags 1 and ends inside a colour query. The second completes
  // that query and asks for the flags, so both the cut query and the pushed value must survive
  // between scans. "^[?6n" gets no reply.
  for (std::string_view chunk : {"^[?1049h^[>1u^[c^[?6n^]11;", "?^\\^[?u^[?996n"}) {
    terminal_queries::HostReplies replies = scan.scan(esc(chunk), false);
    for (const terminal_queries::HostQuery& query : replies.queries) {
      // value() throws if there is no answer, so a query the scan reports but answer() refuses
      // fails the test.
      written += answer(query.kind, query.extra, light, false, replies.keyboard_flags).value();
    }
  }
  EXPECT_EQ(written, esc("^[?1;2c^]11;rgb:ffff/ffff/ffff^\\^[?1u^[?997;2n"));
}

}  // namespace
}  // namespace terminal_queries::host_replies
