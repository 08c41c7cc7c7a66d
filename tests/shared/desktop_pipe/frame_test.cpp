// The desktop pipe's frame layer byte for byte: layouts, limits, refusals,
// and the incremental reader split at every byte offset.
#include "shared/desktop_pipe/frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace desktop_pipe;
using namespace std::string_literals;

// Builds the expected header by hand, so the encoder is not checked against itself. The length is
// little-endian and counts the kind byte plus the body: 31 bytes of JSON give header(32, 1), the
// bytes 20 00 00 00 01.
std::string header(std::uint32_t length, std::uint8_t kind) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  out.push_back(static_cast<char>(kind));
  return out;
}

// Feeds `stream` to a FrameReader in pieces of `piece` bytes.
std::vector<base::Result<PipeFrame>> read_all(std::string_view stream, std::size_t piece,
                                              bool* clean_end = nullptr) {
  frame::FrameReader reader;
  std::vector<base::Result<PipeFrame>> frames;
  while (!stream.empty() && !reader.failed()) {
    auto chunk = stream.substr(0, piece);
    // put may take less than it is offered, so only the bytes it reports are dropped. The rest is
    // offered again after a finished frame has been taken.
    std::size_t used = reader.put(chunk);
    stream.remove_prefix(used);
    if (reader.done()) frames.push_back(reader.take());
  }
  // The error goes in last, in the place of the frame that could not be read. A failed reader gets
  // no more input.
  if (reader.failed()) frames.push_back(base::fail(reader.error()));
  if (clean_end != nullptr) *clean_end = reader.between_frames();
  return frames;
}

TEST(Frame, FramedLayout) {
  // The `s` suffix keeps the zero bytes; as a plain C string the literal would end at the first
  // one. Length 3 is the kind plus two bytes of body.
  EXPECT_EQ(frame::framed(1, "{}"), "\x03\x00\x00\x00\x01{}"s);
  EXPECT_EQ(frame::encode_json_text(R"({"t":"goodbye","reason":"quit"})"),
            header(32, 1) + R"({"t":"goodbye","reason":"quit"})");
}

TEST(Frame, EmptyDataFrame) {
  auto bytes = frame::encode_data(DataFrame{});
  // Length 11 is the kind, two name lengths of zero and eight bytes of offset.
  EXPECT_EQ(bytes, header(11, 2) + "\x00\x00"s + std::string(8, '\0'));
  auto decoded = frame::decode(2, std::string_view(bytes).substr(5));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(std::get<DataFrame>(*decoded), DataFrame{});
}

TEST(Frame, DataFrameLayoutAndRoundTrip) {
  DataFrame data{"terminal-1", "s1", "h\xC3\xA9llo \xE2\x9C\x93\r\n", 0x0102030405060708};
  auto bytes = frame::encode_data(data);
  // Each name follows one byte holding its length, 0x0a for the ten letters of `terminal-1`. Then
  // come the offset and the text, which has no length of its own and runs to the end of the body.
  // All eight offset bytes differ, so a swapped pair would show.
  std::string body = "\x0aterminal-1\x02s1"s + "\x08\x07\x06\x05\x04\x03\x02\x01"s + data.text;
  EXPECT_EQ(bytes, header(body.size() + 1, 2) + body);
  auto decoded = frame::decode(2, body);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(std::get<DataFrame>(*decoded), data);

  // The offset is little-endian.
  auto one = frame::decode(2, "\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00"s);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<DataFrame>(*one).offset, 1u);
}

TEST(Frame, LongNamesAreCutOnACharacterBoundary) {
  // One byte holds a name's length, so 255 bytes are the most that fit; 300 are cut, not refused.
  DataFrame ascii{std::string(300, 'a'), "s", "", 0};
  auto decoded = frame::decode(2, frame::encode_data(ascii).substr(5));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<DataFrame>(*decoded).label, std::string(255, 'a'));

  // Bytes 255 and 256 are one two-byte character: it goes whole.
  DataFrame split{std::string(254, 'a') + "\xC3\xA9" + "tail", std::string(256, 's'), "", 0};
  // A cut at byte 255 would leave 0xC3 without its second byte, and decode would refuse the name
  // as not UTF-8. The cut therefore falls back to 254, while the session id of plain letters keeps
  // the full 255.
  decoded = frame::decode(2, frame::encode_data(split).substr(5));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<DataFrame>(*decoded).label, std::string(254, 'a'));
  EXPECT_EQ(std::get<DataFrame>(*decoded).session_id, std::string(255, 's'));
}

TEST(Frame, DecodeRefusesBadDataBodies) {
  // The truncated bodies end inside a name or the offset: 0x05 promises five bytes but three
  // follow, and seven zeros are one short of an offset. The others are complete in length, so only
  // their encoding can fail them: 0xFF never occurs in UTF-8, ED A0 80 is a surrogate, and E2 9C
  // lacks its third byte.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"", "a truncated data frame"},
      {"\x00"s, "a truncated data frame"},
      {"\x05"
       "abc"s,
       "a truncated data frame"},
      {"\x00\x00"s + std::string(7, '\0'), "a truncated data frame"},
      {"\x01\xFF\x00"s + std::string(8, '\0'), "a data frame's name is not UTF-8"},
      {"\x00\x02\xC3\x28"s + std::string(8, '\0'), "a data frame's name is not UTF-8"},
      {"\x00\x00"s + std::string(8, '\0') + "ok\xED\xA0\x80", "terminal output that is not UTF-8"},
      {"\x00\x00"s + std::string(8, '\0') + "\xE2\x9C", "terminal output that is not UTF-8"},
  };
  for (const auto& c : cases) {
    auto decoded = frame::decode(2, c.body);
    ASSERT_FALSE(decoded) << testing::PrintToString(c.body);
    EXPECT_EQ(decoded.error(), c.error) << testing::PrintToString(c.body);
  }
  // Ten bytes are the shortest valid body; the nine-byte row above is one too few.
  auto empty = frame::decode(2, "\x00\x00"s + std::string(8, '\0'));
  ASSERT_TRUE(empty);
}

TEST(Frame, UnknownKindsReadAsTheUnknownFrameMessage) {
  // Only 1 and 2 are known kinds. The body of another kind is not looked at: it starts with 0xFF,
  // yet decoding succeeds.
  for (std::uint8_t kind : {0, 3, 7, 255}) {
    auto decoded = frame::decode(kind, "\xFF\x00 anything");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<JsonFrame>(*decoded).text, R"({"t":"unknownFrame"})");
  }
  // Kind 1 hands its body over unchecked.
  auto json = frame::decode(1, "not json");
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<JsonFrame>(*json).text, "not json");
}

TEST(FrameReader, LengthLimits) {
  bool clean = false;
  // The length counts the kind byte, so 0 cannot occur in a proper frame.
  auto zero = read_all(header(0, 1), 100, &clean);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].error(), "a frame of an impossible size");

  // No body follows here: the header alone must be enough to refuse, before space for the body is
  // needed.
  auto over = read_all(header(frame::max_length + 1, 1), 100);
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].error(), "a frame of an impossible size");

  // The largest frame: a body of 64 MiB - 1.
  std::string largest = header(frame::max_length, 1) + std::string(frame::max_length - 1, ' ');
  auto big = read_all(largest, largest.size(), &clean);
  ASSERT_EQ(big.size(), 1u);
  ASSERT_TRUE(big[0]);
  EXPECT_EQ(std::get<JsonFrame>(*big[0]).text.size(), frame::max_length - 1);
  EXPECT_TRUE(clean);
}

TEST(FrameReader, EndOfStreamInsideALengthIsCleanInsideABodyIsNot) {
  bool clean = false;
  EXPECT_TRUE(read_all("\x05\x00"s, 1, &clean).empty());
  EXPECT_TRUE(clean);
  // Length 5 promises four bytes of body after the kind, and two arrive.
  EXPECT_TRUE(read_all(header(5, 1) + "ab", 1, &clean).empty());
  EXPECT_FALSE(clean);
  EXPECT_TRUE(read_all(header(5, 1), 1, &clean).empty());
  EXPECT_FALSE(clean) << "a length without its kind";
}

TEST(FrameReader, SplitAtEveryOffsetGivesTheSameFrames) {
  DataFrame data{"terminal-\xE2\x9C\x93", "s-1", "out\xC3\xA9\x1b[0m", 77};
  // Covers both known kinds, an unknown kind 9, and a kind 1 frame without a body, which is
  // complete as soon as its kind byte is in.
  std::string stream = frame::encode_json_text(R"({"t":"hello"})") + frame::encode_data(data) +
                       frame::framed(9, "future") + frame::framed(1, "");
  // The split falls inside lengths, names and multi-byte characters in turn. At 0 and at the full
  // size one part is empty and the reader gets the stream in one piece.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    frame::FrameReader reader;
    std::vector<PipeFrame> frames;
    for (std::string_view part :
         {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
      while (!part.empty()) {
        // One reader takes both parts and must keep a half-read frame between them; after take it
        // has to be ready for the next frame.
        part.remove_prefix(reader.put(part));
        if (reader.done()) {
          auto frame = reader.take();
          ASSERT_TRUE(frame) << frame.error();
          frames.push_back(*frame);
        }
      }
    }
    ASSERT_EQ(frames.size(), 4u) << split;
    EXPECT_EQ(std::get<JsonFrame>(frames[0]).text, R"({"t":"hello"})");
    EXPECT_EQ(std::get<DataFrame>(frames[1]), data);
    EXPECT_EQ(std::get<JsonFrame>(frames[2]).text, frame::unknown_frame);
    EXPECT_EQ(std::get<JsonFrame>(frames[3]).text, "");
    EXPECT_TRUE(reader.between_frames());
  }
}

}  // namespace
