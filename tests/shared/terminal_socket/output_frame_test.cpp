// The terminal socket's stream of JSON lines and output frames: every byte
// value carried as it is, lines and frames mixed and split at every offset,
// and the streams that cannot be read on.
#include "shared/terminal_socket/output_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "shared/terminal_socket/stream_reading.hpp"

namespace terminal_socket {
namespace {

using namespace std::string_literals;

using Item = std::variant<std::string, Output>;
using testing::Reading;

// The bounds the cases read with, unless a case names its own line bound.
Reading read_pieces(const std::vector<std::string_view>& pieces, std::size_t max_line = 64) {
  return testing::read_pieces(pieces, max_line, 1 << 20);
}

// Whole, in two at every offset, and a byte at a time: the same reading.
Reading read_split_everywhere(std::string_view stream, std::size_t max_line = 64) {
  Reading whole = read_pieces({stream}, max_line);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(read_pieces({stream.substr(0, cut), stream.substr(cut)}, max_line), whole)
        << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  EXPECT_EQ(read_pieces(bytes, max_line), whole);
  return whole;
}

std::string every_byte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(OutputFrame, LayoutIsTheMarkTheEnvelopeAndTheFields) {
  const std::string frame = encode_output("ab", 0x0102030405060708, "\n\x1b");
  EXPECT_EQ(frame,
            "\0"s                               // mark
            "\x0e\0\0\0"s                       // length: kind + 1 + 2 + 8 + 2
            "\x01"                              // kind
            "\x02"                              // id length
            "ab"                                // id
            "\x08\x07\x06\x05\x04\x03\x02\x01"  // offset
            "\n\x1b");
}

TEST(OutputFrame, LinesAndFramesMixedReadTheSameWhereverSplit) {
  const std::string utf8 = "\xe2\x82\xac\xf0\x9f\x98\x80";  // a euro sign, an emoji
  const std::string stream =
      "{\"type\":\"ok\"}\n"s + encode_output("s1", 7, every_byte()) + "\n" +  // an empty line
      encode_output("s1", 263, utf8.substr(0, 2)) + encode_output("s1", 265, utf8.substr(2)) +
      encode_output("s2", 0, "") + "{\"a\":\"\\u0000\"}\n";
  const Reading reading = read_split_everywhere(stream);
  const std::vector<Item> expected{
      "{\"type\":\"ok\"}"s,
      Output{"s1", 7, every_byte()},
      ""s,
      Output{"s1", 263, utf8.substr(0, 2)},
      Output{"s1", 265, utf8.substr(2)},
      Output{"s2", 0, ""},
      "{\"a\":\"\\u0000\"}"s,
  };
  EXPECT_FALSE(reading.failed);
  EXPECT_EQ(reading.items, expected);
}

TEST(OutputFrame, ALargeBurstArrivesWhole) {
  std::string burst;
  for (int i = 0; i < 2048; ++i) burst += every_byte();
  const Reading reading = read_pieces({encode_output("s", 1, burst)});
  ASSERT_EQ(reading.items.size(), 1u);
  EXPECT_EQ(std::get<Output>(reading.items[0]), (Output{"s", 1, burst}));
}

TEST(OutputFrame, AFrameOfAnotherKindIsSkipped) {
  const std::string other = "\0\x03\0\0\0\x02xy"s;
  const Reading reading = read_split_everywhere(other + "{}\n" + encode_output("s", 2, "z"));
  EXPECT_FALSE(reading.failed);
  EXPECT_EQ(reading.items, (std::vector<Item>{"{}"s, Output{"s", 2, "z"}}));
}

TEST(OutputFrame, StreamsThatCannotGoOn) {
  struct Case {
    const char* name;
    std::string stream;
  };
  const std::string line_of_64(64, 'x');
  const Case cases[] = {
      // Kind and an id length of 3 with one id byte and no offset.
      {"body shorter than its header", "\0\x03\0\0\0\x01\x03s"s},
      {"output kind without a body", "\0\x01\0\0\0\x01"s},
      {"zero length", "\0\0\0\0\0"s},
      {"length past the bound", "\0\x01\0\x10\0\x01"s},
      {"line past the bound", line_of_64 + "y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = read_split_everywhere(c.stream + "{}\n");
    EXPECT_TRUE(reading.failed);
    EXPECT_TRUE(reading.items.empty());
  }
  // At the bound exactly, a line is read.
  EXPECT_EQ(read_split_everywhere(line_of_64 + "\n").items, std::vector<Item>{line_of_64});
}

TEST(OutputFrame, ALongSessionIdIsCutToWhatItsLengthByteHolds) {
  const std::string id(300, 'i');
  const Reading reading = read_pieces({encode_output(id, 0, "b")});
  ASSERT_EQ(reading.items.size(), 1u);
  EXPECT_EQ(std::get<Output>(reading.items[0]).session_id, id.substr(0, 255));
}

}  // namespace
}  // namespace terminal_socket
