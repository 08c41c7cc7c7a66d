#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/gate/header.hpp"

namespace gate {
namespace {

using State = HeaderScan::State;

// What the listener sees while a header and the request behind it arrive in
// two pieces cut anywhere: before the line feed it waits, from then on the
// line is always the same bytes and the request stays untouched.
TEST(ScanHeaderLine, SameLineWhereverTheBytesAreCut) {
  const std::string line = "{\"v\":1,\"key\":\"SHA256:x\"}\r\n";
  const std::string stream = line + "GET / HTTP/1.1\r\n\r\n";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const HeaderScan scan = scan_header_line(std::string_view(stream).substr(0, cut));
    if (cut < line.size()) {
      EXPECT_EQ(scan.state, State::need_more) << "cut at " << cut;
    } else {
      EXPECT_EQ(scan.state, State::complete) << "cut at " << cut;
      EXPECT_EQ(scan.length, line.size()) << "cut at " << cut;
    }
  }
}

TEST(ScanHeaderLine, BoundsTheLine) {
  const std::string longest = std::string(header_line_limit - 1, 'x') + "\n";
  EXPECT_EQ(scan_header_line(longest).state, State::complete);
  EXPECT_EQ(scan_header_line(longest).length, header_line_limit);
  EXPECT_EQ(scan_header_line(longest + "more").length, header_line_limit);

  const std::string unended(header_line_limit - 1, 'x');
  EXPECT_EQ(scan_header_line(unended).state, State::need_more);
  EXPECT_EQ(scan_header_line(unended + "x").state, State::refused);
  // A line feed just past the limit comes too late.
  EXPECT_EQ(scan_header_line(unended + "x\n").state, State::refused);
}

TEST(ScanHeaderLine, RefusesALineThatIsNotUtf8) {
  EXPECT_EQ(scan_header_line("{\"a\":\"\xFF\"}\n").state, State::refused);
  // Only the line counts: what follows is the request's business.
  const HeaderScan scan = scan_header_line("{}\n\xFF");
  EXPECT_EQ(scan.state, State::complete);
  EXPECT_EQ(scan.length, 3u);
  // A character cut by the peek is not judged before the line ends.
  EXPECT_EQ(scan_header_line("{\"a\":\"\xC3").state, State::need_more);
}

TEST(ScanHeaderLine, EmptyLine) {
  const HeaderScan scan = scan_header_line("\nrest");
  EXPECT_EQ(scan.state, State::complete);
  EXPECT_EQ(scan.length, 1u);
  EXPECT_EQ(scan_header_line("").state, State::need_more);
}

}  // namespace
}  // namespace gate
