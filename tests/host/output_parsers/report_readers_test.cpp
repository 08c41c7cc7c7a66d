// The report readers over a stream cut into two chunks anywhere: one
// tokenizer carries the cut, and each reader hands on the same bodies as
// from the whole.
#include "host/output_parsers/report_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/output_parsers/output_parsers.hpp"
#include "shared/vt_tokens/tokenizer.hpp"
#include "test_text.hpp"

namespace output_parsers {
namespace report_readers_test {
namespace {

using Bodies = std::vector<std::string>;

template <class Reader>
Bodies read_in_two(const std::string& stream, std::size_t cut) {
  vt_tokens::Tokenizer tokens;
  Reader reader;
  Bodies bodies;
  for (const std::string_view chunk :
       {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
    tokens.read(chunk, [&](const vt_tokens::Token& token) { reader.take(token, bodies); });
  }
  return bodies;
}

TEST(ReportReaders, CutAnywhereGiveTheSameBodies) {
  struct Case {
    std::string stream;
    Bodies titles;
    Bodies directories;
  };
  const Case cases[] = {
      {test::esc("^]0;one\a^]2;two^\\"), {"one", "two"}, {}},
      {test::esc("^]0;a\x18"
                 "b\a"),
       {"a\x18"
        "b"},
       {}},
      {test::esc("^]0;a\xC2\x9C"
                 "b^[1m^]9;9;/x\a"),
       {},
       {}},
      {test::esc("^]7;file:///a^[1mb^\\"), {}, {"7;file:///a\x1b[1mb"}},
      {test::esc("^]9;9;/a^P1q\ab^\\^]9;9;/c\a"), {}, {"9;9;/a\x1bP1q", "9;9;/c"}},
      {test::esc("^]8;;^]7;file:///x\a"), {}, {}},
      {test::esc("^]1337;x^]2;t\a"), {"t"}, {}},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.stream) << " cut at " << cut);
      EXPECT_EQ(read_in_two<TitleReader>(c.stream, cut), c.titles);
      EXPECT_EQ(read_in_two<DirectoryReader>(c.stream, cut), c.directories);
    }
  }
}

// A body past the limit is dropped, and the reader follows it to its end.
TEST(ReportReaders, DropABodyPastTheLimit) {
  const std::string long_body(report_body_limit, 'x');
  for (std::size_t cut : {std::size_t{10}, report_body_limit / 2}) {
    EXPECT_EQ(read_in_two<TitleReader>(test::esc("^]0;" + long_body + "\a^]0;t\a"), cut),
              Bodies{"t"});
    EXPECT_EQ(
        read_in_two<DirectoryReader>(test::esc("^]9;9;" + long_body + "\a^]7;file:///t\a"), cut),
        Bodies{"7;file:///t"});
  }
}

}  // namespace
}  // namespace report_readers_test
}  // namespace output_parsers
