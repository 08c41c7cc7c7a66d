#include "host/terminal_notices/notice_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terminal_notices {
namespace {

using namespace std::chrono_literals;

// Writes ESC as '^' and BEL as '\a', so the cases read like the sequences
// they are; ST is "^\\".
std::string esc(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

std::vector<TerminalNotice> feed(NoticeParser& parser, const std::vector<std::string>& chunks) {
  std::vector<TerminalNotice> out;
  for (const std::string& chunk : chunks) {
    for (TerminalNotice& notice : parser.scan(chunk)) out.push_back(std::move(notice));
  }
  return out;
}

struct Case {
  std::string_view output;
  std::vector<TerminalNotice> notices;
  std::vector<std::string> clipboard = {};
};

// Checks the case in one chunk, in two chunks cut at every offset and byte
// by byte: the result and the parser's state must not depend on the cuts.
void check(const Case& c) {
  const std::string text = esc(c.output);
  NoticeParser whole;
  EXPECT_EQ(feed(whole, {text}), c.notices) << c.output;
  EXPECT_EQ(whole.clipboard, c.clipboard) << c.output;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    NoticeParser split;
    ASSERT_EQ(feed(split, {text.substr(0, cut), text.substr(cut)}), c.notices)
        << c.output << " cut at " << cut;
    ASSERT_EQ(split, whole) << c.output << " cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char b : text) bytes.emplace_back(1, b);
  NoticeParser by_byte;
  EXPECT_EQ(feed(by_byte, bytes), c.notices) << c.output << " byte by byte";
  EXPECT_EQ(by_byte, whole) << c.output << " byte by byte";
}

TEST(NoticeParser, PlainMessages) {
  const Case cases[] = {
      {"^]9;Build finished\a", {{"", "Build finished"}}},
      {"$ make\r\n^]9;Build finished^\\$ ", {{"", "Build finished"}}},
      {"^]9;4;1;50\a", {}},  // taskbar progress
      {"^]9;42\a", {}},
      {"^]9;1;text\a", {}},
      {"^]9;;text\a", {}},
      {"^]9;\a", {}},
      {"^]9\a", {}},
      {"^]9; \t \a", {}},
      {"^]9;one\a and ^]9;two^\\", {{"", "one"}, {"", "two"}}},
      {"^]9;semi;colons;kept\a", {{"", "semi;colons;kept"}}},
      {"^]9;tab\there\a", {{"", "tab here"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(NoticeParser, NotifyWithTitleAndBody) {
  const Case cases[] = {
      {"^]777;notify;Tests;12 passed;0 failed^\\", {{"Tests", "12 passed;0 failed"}}},
      {"^]777;notify;Done\a", {{"", "Done"}}},
      {"^]777;notify;;Only a body\a", {{"", "Only a body"}}},
      {"^]777;notify;\x01Ti\x02tle;\x1f"
       "body\a",
       {{"Ti tle", "body"}}},
      {"^]777;notify;;\a", {}},
      {"^]777;notify\a", {}},
      {"^]777;preexec\a", {}},
      {"^]778;notify;x;y\a", {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(NoticeParser, SequencesThatAreNotNoticesProduceNothing) {
  const Case cases[] = {
      {"^]0;window title\a^]7;file:///tmp\a^]8;;https://example.com\a", {}},
      {"^]133;A\a^]1337;SetMark\a", {}},
      {"^[1;31mred^[0m ^P+q544e^\\", {}},
      // Cut by an ESC that begins something else: abandoned, and the search
      // goes on at that ESC.
      {"^]9;cut^[0m^]9;kept\a", {{"", "kept"}}},
      {"^]9;cut^^]9;kept\a", {{"", "kept"}}},
      {"^]^]9;kept\a", {{"", "kept"}}},
      {"^]\a", {}},
      {"^^^]9;x\a", {{"", "x"}}},
      // Bodies that begin no notice's, passed over: ended every way, cut
      // off, unfinished at the end, and between notices.
      {"^]8;;https://x/\a^]9;one\a^]8;;^\\^]1;icon^]9;two\a", {{"", "one"}, {"", "two"}}},
      {"^]8;;x\x18y^]9;three\a^]8;;unfinished", {{"", "three"}}},
      {"^]8;;x\xC2\x9Cy\a^]8;;z^", {}},
      {"^]\x18^]9;four\a^]\xC2\x9C^]0;t^]9;five^\\", {{"", "four"}, {"", "five"}}},
  };
  for (const Case& c : cases) check(c);
}

// CAN, SUB and C1 controls end a string for a terminal, but a body here
// runs to its BEL or ESC: they stay in it (as blanks once cleaned), and the
// body goes on after them until a BEL, an ST, or an ESC that abandons it.
TEST(NoticeParser, ABodyRunsOverCancelsAndC1Controls) {
  const Case cases[] = {
      {"^]9;a\x18"
       "b\a",
       {{"", "a b"}}},
      {"^]9;a\x1a"
       "b\x01"
       "c^\\",
       {{"", "a b c"}}},
      {"^]9;a\xC2\x9C"
       "b\xC2\x9D\a",
       {{"", "a b"}}},
      {"^]777;notify;T\x18;B\a", {{"T", "B"}}},
      {"^]9;a\x18^[1m\a", {}},
      {"^]9;a\x18^]9;kept\a", {{"", "kept"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(NoticeParser, KittyNotifications) {
  const Case cases[] = {
      {"^]99;;Hello\a", {{"", "Hello"}}},
      {"^]99;i=1:d=0;Title\a^]99;i=1:p=body;Body\a", {{"Title", "Body"}}},
      {"^]99;i=1:d=0;Ti\a^]99;i=1:d=0;tle\a^]99;i=1:p=body:d=0;Bo\a^]99;i=1:p=body;dy^\\",
       {{"Title", "Body"}}},
      {"^]99;i=a:d=0;A\a^]99;i=b:d=0;B\a^]99;i=b:p=body;b\a^]99;i=a:p=body;a\a",
       {{"B", "b"}, {"A", "a"}}},
      {"^]99;e=1;SGVsbG8=\a", {{"", "Hello"}}},
      {"^]99;e=1: ;SGVsbG8=\a", {{"", "Hello"}}},
      {"^]99;e=1; SGk= \a", {{"", "Hi"}}},
      {"^]99;e=1;SGk\a", {}},   // padding is required here
      {"^]99;e=1;!!!!\a", {}},  // not Base64
      {"^]99;e=0;SGk=\a", {{"", "SGk="}}},
      {"^]99;e=1;/w==\a", {{"", "\xef\xbf\xbd"}}},  // invalid UTF-8 replaced
      {"^]99;i=1:d=0;T\a^]99;i=1:p=close;\a^]99;i=1:p=alive;\a^]99;i=1:p=?;\a", {}},
      {"^]99;p=icon;x\a", {}},
      {"^]99;i=1:d=0;T\a^]99;i=1:p=icon;x\a", {{"", "T"}}},  // done by another payload type
      {"^]99;x=1:ii=2:q;Kept\a", {{"", "Kept"}}},            // unknown items ignored
      {"^]99\a^]99;d=0\a", {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(NoticeParser, Clipboard) {
  const Case cases[] = {
      {"^]52;c;?\a", {}},
      {"^]52;c;aGVsbG8=\a", {}, {"hello"}},
      {"^]52;c;aGVsbG8\a", {}, {"hello"}},
      {"^]52;;aGVsbG8==\a", {}, {"hello"}},
      {"^]52;c; aGVsbG8= ^\\", {}, {"hello"}},
      {"^]52;c;\a^]52;c;=\a^]52;c\a^]52;c;!!\a^]52;c;aGVsbG9\a", {}},
      {"^]52;c;AA\a", {}, {std::string(1, '\0')}},
      {"^]52;c;/w\a", {}, {"\xef\xbf\xbd"}},
      {"^]52;c;b25l\a^]52;c;dHdv\a", {}, {"one", "two"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(NoticeParser, SkipsOutputWithoutEscAfterOneSearch) {
  NoticeParser parser;
  EXPECT_TRUE(parser.scan("plain output\r\n").empty());
  EXPECT_EQ(parser, NoticeParser{});
}

TEST(NoticeParser, ANoticeSplitOverChunksComesWithTheChunkThatEndsIt) {
  NoticeParser parser;
  EXPECT_TRUE(parser.scan(esc("^]9;Build ")).empty());
  EXPECT_EQ(parser.carry, esc("^]9;Build "));
  EXPECT_EQ(parser.scan(esc("finished\a")), (std::vector<TerminalNotice>{{"", "Build finished"}}));
  EXPECT_TRUE(parser.carry.empty());
}

TEST(NoticeParser, KeepsALoneEscAtTheEnd) {
  NoticeParser parser;
  parser.scan(esc("text^"));
  EXPECT_EQ(parser.carry, esc("^"));
  parser.scan("x");
  EXPECT_TRUE(parser.carry.empty());
}

TEST(NoticeParser, DropsAnUnfinishedOscLongerThanItsLimit) {
  NoticeParser parser;
  parser.scan(esc("^]9;") + std::string(osc_carry_limit - 2, 'a'));
  EXPECT_EQ(parser.carry.size(), 2 + osc_carry_limit);
  parser.scan(esc("^"));  // the ESC of a terminator is not body
  EXPECT_EQ(parser.carry.size(), 3 + osc_carry_limit);
  EXPECT_EQ(parser.scan("\\").size(), 1u);

  parser.scan(esc("^]9;") + std::string(osc_carry_limit - 2, 'a'));
  parser.scan("b");
  EXPECT_TRUE(parser.carry.empty());
  // The rest of the dropped sequence is ordinary output.
  EXPECT_TRUE(parser.scan("tail\a").empty());

  parser.scan(esc("^]99;") + std::string(osc_carry_limit, 'a'));
  EXPECT_TRUE(parser.carry.empty());
}

// The Base64 of `length` bytes of 'a'.
std::string base64_of_as(std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i + 3 <= length; i += 3) out += "YWFh";
  if (length % 3 == 1) out += "YQ==";
  if (length % 3 == 2) out += "YWE=";
  return out;
}

std::vector<std::string> in_chunks(const std::string& text, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < text.size(); at += size) chunks.push_back(text.substr(at, size));
  return chunks;
}

TEST(NoticeParser, TakesTheLargestClipboardTextOverManyChunks) {
  NoticeParser parser;
  const std::string request = esc("^]52;c;") + base64_of_as(clipboard_text_limit) + "\a";
  feed(parser, in_chunks(request, 8192));
  EXPECT_EQ(parser.take_clipboard(), std::string(clipboard_text_limit, 'a'));
  EXPECT_TRUE(parser.clipboard.empty());
  EXPECT_EQ(parser.take_clipboard(), std::nullopt);
}

TEST(NoticeParser, RefusesClipboardTextsOverTheLimit) {
  NoticeParser parser;
  feed(parser, in_chunks(esc("^]52;c;") + base64_of_as(clipboard_text_limit + 1) + "\a", 8192));
  EXPECT_TRUE(parser.clipboard.empty());
  // Data over its own limit is not even decoded.
  feed(parser, {esc("^]52;c;") + std::string(clipboard_data_limit + 1, 'A') + "\a"});
  EXPECT_TRUE(parser.clipboard.empty());
  // A request past the carry limit is dropped while it waits.
  parser.scan(esc("^]52;c;") + std::string(clipboard_carry_limit - 5, 'A'));
  EXPECT_EQ(parser.carry.size(), 2 + clipboard_carry_limit);
  parser.scan("A");
  EXPECT_TRUE(parser.carry.empty());
}

TEST(NoticeParser, HandsOverOnlyTheLastClipboardTextAndKeepsAFew) {
  NoticeParser parser;
  std::string output;
  for (std::size_t length = 1; length <= 12; ++length) {
    output += esc("^]52;c;") + base64_of_as(length) + "\a";
  }
  parser.scan(output);
  EXPECT_EQ(parser.clipboard.size(), clipboard_queue_limit);
  EXPECT_EQ(parser.clipboard.front(), std::string(5, 'a'));
  EXPECT_EQ(parser.take_clipboard(), std::string(12, 'a'));
  EXPECT_TRUE(parser.clipboard.empty());
}

TEST(NoticeParser, ANinthKittyDraftDropsTheEightPending) {
  NoticeParser parser;
  for (int id = 1; id <= 8; ++id) parser.scan(esc("^]99;d=0:i=" + std::to_string(id) + ";T\a"));
  EXPECT_EQ(parser.drafts.size(), draft_limit);
  parser.scan(esc("^]99;d=0:i=3;more\a"));  // an existing one drops nothing
  EXPECT_EQ(parser.drafts.size(), draft_limit);
  EXPECT_EQ(parser.drafts["3"].title, "Tmore");

  parser.scan(esc("^]99;d=0:i=9;T9\a"));
  EXPECT_EQ(parser.drafts.size(), 1u);
  EXPECT_EQ(parser.scan(esc("^]99;i=1:p=body;B\a")), (std::vector<TerminalNotice>{{"", "B"}}));
}

TEST(NoticeParser, StopsGrowingADraftPartAtItsLimit) {
  NoticeParser parser;
  const std::string piece(5000, 'x');
  for (int i = 0; i < 3; ++i) parser.scan(esc("^]99;i=1:d=0;") + piece + "\a");
  EXPECT_EQ(parser.drafts["1"].title.size(), 10000u);  // appended while under 8192 bytes
  for (int i = 0; i < 3; ++i) parser.scan(esc("^]99;i=1:d=0:p=body;") + piece + "\a");
  EXPECT_EQ(parser.drafts["1"].body.size(), 10000u);
}

TEST(NoticeParser, MutedKeepsFollowingButGivesNothing) {
  NoticeParser parser;
  parser.muted = true;
  EXPECT_TRUE(parser.scan(esc("^]9;x\a^]52;c;aGk\a^]99;i=1:d=0;T\a^]9;cut")).empty());
  EXPECT_TRUE(parser.clipboard.empty());
  EXPECT_EQ(parser.drafts.size(), 1u);
  EXPECT_EQ(parser.carry, esc("^]9;cut"));

  parser = NoticeParser{};  // reset after the replay
  EXPECT_EQ(parser.scan(esc("^]9;y\a")), (std::vector<TerminalNotice>{{"", "y"}}));
}

TEST(NoticeParser, LetsOneNoticeAWholeSecondThrough) {
  NoticeParser parser;
  const Instant t0 = Instant{} + 1000h;
  EXPECT_TRUE(parser.allow(t0));
  EXPECT_FALSE(parser.allow(t0 + 999ms));
  EXPECT_TRUE(parser.allow(t0 + 1s));
  EXPECT_FALSE(parser.allow(t0 + 500ms));  // the clock went back
  EXPECT_EQ(parser.last_notice, t0 + 1s);
  EXPECT_TRUE(parser.allow(t0 + 2s));
}

}  // namespace
}  // namespace terminal_notices
