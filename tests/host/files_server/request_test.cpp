// The head scanner and parser: heads split at every byte offset, the head
// bounds, headers and query parameters.
#include "host/files_server/request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/files_server/limits.hpp"

namespace files_server {
namespace {

using State = HeadScanner::State;

// Feeds `input` in two pieces cut at `cut`; gives the final state and the
// bytes left over after the head.
std::pair<State, std::string> scan_split(const std::string& input, std::size_t cut) {
  // One scanner takes both pieces, so whatever it has seen of a line end at the cut must survive
  // between the two calls.
  HeadScanner scanner;
  std::string rest;
  for (const std::string_view piece :
       {std::string_view(input).substr(0, cut), std::string_view(input).substr(cut)}) {
    // A scanner that has finished or refused is not fed again; the later piece goes to the
    // leftovers whole. After a refusal the leftovers are therefore not meaningful, and callers
    // look at the state alone.
    if (scanner.state() != State::need_more) {
      rest.append(piece);
      continue;
    }
    const HeadScanner::Step step = scanner.put(piece);
    // `consumed` counts bytes of this piece, not of the whole input. With the cut one byte before
    // the end of the head, the second call consumes 1 and the rest of that piece is the body.
    if (step.state == State::complete) rest.append(piece.substr(step.consumed));
  }
  return {scanner.state(), rest};
}

TEST(HeadScanner, FindsTheEndOfTheHeadWhereverTheInputIsCut) {
  const std::string head =
      "POST /upload?dir=%2Ftmp&name=a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
  // The body has an empty line of its own, so a scanner that ran on past the first one would leave
  // too little behind.
  const std::string input = head + "hello\r\n\r\n";
  // Cut 0 feeds an empty piece first, which must leave the scanner waiting; a cut at the full size
  // delivers everything in the first piece.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    const auto [state, rest] = scan_split(input, cut);
    ASSERT_EQ(state, State::complete) << cut;
    EXPECT_EQ(rest, "hello\r\n\r\n") << cut;
  }
}

TEST(HeadScanner, AcceptsBareLineEnds) {
  const std::string input = "GET /notices\nHost: x\n\nbody";
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    const auto [state, rest] = scan_split(input, cut);
    ASSERT_EQ(state, State::complete) << cut;
    EXPECT_EQ(rest, "body") << cut;
  }
}

TEST(HeadScanner, NeedsMoreUntilTheEmptyLine) {
  HeadScanner scanner;
  // The final carriage return alone does not end the head; the line feed in the next call does.
  EXPECT_EQ(scanner.put("GET / HTTP/1.1\r\nA: b\r\n\r").state, State::need_more);
  EXPECT_EQ(scanner.put("\n").state, State::complete);
}

// A head of `size` bytes: a request line, filler headers and the empty line.
std::string head_of_size(std::size_t size) {
  std::string head = "GET /notices HTTP/1.1\r\n";
  const std::size_t end = 2;
  std::string filler = "X-Fill: ";
  // Takes off the request line, the header name, the header's own line end and the closing empty
  // line: 23 + 8 + 2 + 2 = 35 bytes. A `size` below 35 would wrap around, as the arithmetic is
  // unsigned.
  filler.append(size - head.size() - end - filler.size() - 2, 'a');
  return head + filler + "\r\n\r\n";
}

TEST(HeadScanner, ReadsAHeadOfExactlyTheLimitAndRefusesOneByteMore) {
  const std::string exact = head_of_size(head_limit);
  ASSERT_EQ(exact.size(), head_limit);
  const std::string over = head_of_size(head_limit + 1);
  for (std::size_t cut = 0; cut <= exact.size(); cut += 97) {
    EXPECT_EQ(scan_split(exact, cut).first, State::complete) << cut;
    EXPECT_EQ(scan_split(over, cut).first, State::too_large) << cut;
  }
}

TEST(HeadScanner, StopsALineThatRunsPastTheLimitBeforeItEnds) {
  HeadScanner scanner;
  const std::string endless(head_limit * 2, 'a');
  const HeadScanner::Step step = scanner.put(endless);
  EXPECT_EQ(step.state, State::too_large);
  // Scanning stops at the first byte over the limit, although the input is twice that long and
  // holds no line end.
  EXPECT_EQ(step.consumed, head_limit + 1);
  // The refusal is final: bytes that would otherwise close a head are not consumed any more.
  EXPECT_EQ(scanner.put("\r\n\r\n").consumed, 0u);
}

TEST(HeadScanner, RefusesTooManyLines) {
  std::string head = "GET / HTTP/1.1\r\n";
  // The limit leaves room for this many headers besides the request line and the empty line; one
  // header more is refused.
  for (std::size_t i = 0; i < head_line_limit; ++i) head += "A: b\r\n";
  EXPECT_EQ(scan_split(head + "\r\n", 0).first, State::complete);
  EXPECT_EQ(scan_split(head + "A: b\r\n\r\n", 0).first, State::too_many_lines);
}

TEST(ParseRequest, ReadsMethodPathQueryAndHeaders) {
  // The doubled space before the target is skipped, and the line without a colon is dropped
  // without failing the request.
  auto request = parse_request(
      "GET  /download?p=%2Fa%20b&p=/c+d&x HTTP/1.1\r\n"
      "Range :  bytes=0-1 \r\n"
      "no colon here\r\n"
      "CONTENT-LENGTH: 1\r\n"
      "content-length: 2\r\n"
      "\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/download");
  // Repeated parameters keep their order, and both %20 and a plus decode to a space.
  EXPECT_EQ(request->values("p"), (std::vector<std::string>{"/a b", "/c d"}));
  EXPECT_EQ(request->values("x"), (std::vector<std::string>{""}));
  EXPECT_TRUE(request->values("q").empty());
  EXPECT_EQ(request->first("q"), nullptr);
  ASSERT_NE(request->header("range"), nullptr);
  EXPECT_EQ(*request->header("range"), "bytes=0-1");
  // Names are matched in lower case and the later of two equal headers wins, so three usable
  // header lines leave two entries.
  EXPECT_EQ(*request->header("content-length"), "2");
  EXPECT_EQ(request->headers.size(), 2u);
}

// The path stays percent-encoded, so routing sees the raw spelling. Only the first question mark
// separates the query; the second belongs to the value.
TEST(ParseRequest, TakesThePathAsSent) {
  auto request = parse_request("GET /fi%6Ce?p=a?b HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->path, "/fi%6Ce");
  EXPECT_EQ(*request->first("p"), "a?b");
}

// EF BF BD is U+FFFD in UTF-8. The replacement happens after percent-decoding, so %FF becomes the
// mark while the valid %2F next to it still becomes a slash.
TEST(ParseRequest, ReplacesInvalidUtf8) {
  auto request = parse_request("GET /file?p=%FF%2F HTTP/1.1\r\nA: \xC3\r\n\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(*request->first("p"), "\xEF\xBF\xBD/");
  EXPECT_EQ(*request->header("a"), "\xEF\xBF\xBD");
}

// A missing target is not a parse error but an empty path, which the router can then turn down;
// only empty input fails.
TEST(ParseRequest, RequestLineWithoutTarget) {
  auto request = parse_request("GET\r\n\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "");
  EXPECT_FALSE(parse_request("").ok());
  EXPECT_EQ(parse_request("").error(), "empty request");
}

TEST(ParseQuery, SplitsAndDecodes) {
  struct Case {
    std::string query;
    std::map<std::string, std::vector<std::string>, std::less<>> params;
  };
  // Empty parts between ampersands vanish, but an empty name before an equals sign is kept. Only
  // the first equals sign splits. A broken escape stays as written without spoiling the next one:
  // %zz%41 gives %zzA.
  const Case cases[] = {
      {"n=a&&n=b", {{"n", {"a", "b"}}}},
      {"n", {{"n", {""}}}},
      {"&&", {}},
      {"a=1=2", {{"a", {"1=2"}}}},
      {"k%20ey=v+al%2Bue", {{"k ey", {"v al+ue"}}}},
      {"p=100%", {{"p", {"100%"}}}},
      {"p=%4", {{"p", {"%4"}}}},
      {"p=%zz%41", {{"p", {"%zzA"}}}},
      {"=x", {{"", {"x"}}}},
      {"p=%E2%82%AC", {{"p", {"\xE2\x82\xAC"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_query(c.query), c.params) << c.query;
}

}  // namespace
}  // namespace files_server
