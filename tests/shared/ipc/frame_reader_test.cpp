// The shared frame envelope: lengths, kinds and bodies split at every byte
// offset, refused lengths, and memory that follows the bytes received rather
// than the length announced.
#include "shared/ipc/frame_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ipc {
namespace {

using namespace std::string_literals;

// Writes the length as four bytes, lowest first, so 5 becomes 05 00 00 00. The length is not
// checked against the body, which lets tests build envelopes that are cut short or announce a
// refused length.
std::string envelope(std::uint32_t length, std::uint8_t kind, std::string_view body) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.push_back(static_cast<char>(kind));
  return out.append(body);
}

// The length counts the kind byte as well as the body, so "{}" is announced as 3.
std::string envelope(std::uint8_t kind, std::string_view body) {
  return envelope(static_cast<std::uint32_t>(body.size() + 1), kind, body);
}

// Everything a run shows to the outside, so that two ways of cutting the same stream can be
// compared with ==.
struct Reading {
  std::vector<std::pair<int, std::string>> envelopes;  // kind, body
  bool failed = false;
  std::uint32_t refused = 0;
  std::size_t used = 0;
  bool between_frames = false;
  bool in_length = false;
  bool operator==(const Reading&) const = default;
};

Reading read_pieces(const std::vector<std::string_view>& pieces, std::uint32_t max = 100) {
  Reading reading;
  FrameReader reader(max);
  for (std::string_view piece : pieces) {
    // put() may take less than it is offered, so the rest is offered again. Taking the body as
    // soon as an envelope is done readies the reader for the next one, and after a refusal the
    // remaining bytes stay unused.
    while (!piece.empty() && !reader.failed()) {
      std::size_t used = reader.put(piece);
      piece.remove_prefix(used);
      reading.used += used;
      if (reader.done()) reading.envelopes.emplace_back(reader.kind(), reader.take_body());
    }
  }
  reading.failed = reader.failed();
  if (reading.failed) reading.refused = reader.length();
  reading.between_frames = reader.between_frames();
  reading.in_length = reader.in_length();
  return reading;
}

// Whole, split in two at every offset, and byte by byte: the same reading.
Reading read_split_everywhere(std::string_view stream) {
  Reading whole = read_pieces({stream});
  // The cuts at 0 and at the full size give an empty piece, which the inner loop of read_pieces
  // skips.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(read_pieces({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  EXPECT_EQ(read_pieces(bytes), whole);
  return whole;
}

TEST(FrameEnvelope, StreamInAnyPieces) {
  // The last body has 99 bytes, which with the kind byte is exactly the limit of 100. The s suffix
  // keeps the zero byte inside the literal.
  std::string stream = envelope(1, "{}") + envelope(2, "") + envelope(200, "\0\xff"s) +
                       envelope(7, std::string(99, 'x'));
  Reading reading = read_split_everywhere(stream);
  std::vector<std::pair<int, std::string>> expected = {
      {1, "{}"}, {2, ""}, {200, "\0\xff"s}, {7, std::string(99, 'x')}};
  EXPECT_EQ(reading.envelopes, expected);
  EXPECT_FALSE(reading.failed);
  EXPECT_EQ(reading.used, stream.size());
  EXPECT_TRUE(reading.between_frames);
}

TEST(FrameEnvelope, RefusedLengthsStopAtTheEndOfTheLengthField) {
  struct Case {
    std::uint32_t length;
    bool refused;
  } cases[] = {{0, true}, {1, false}, {100, false}, {101, true}, {0xffffffff, true}};
  for (const auto& c : cases) {
    std::string prefix = envelope(3, "ok");
    std::string bad = envelope(c.length, 1, "");
    // What follows a refused length is never read.
    Reading reading = read_split_everywhere(prefix + bad + (c.refused ? "trailing" : ""));
    EXPECT_EQ(reading.failed, c.refused) << c.length;
    if (!c.refused) continue;
    EXPECT_EQ(reading.refused, c.length);
    ASSERT_EQ(reading.envelopes.size(), 1u);
    // The prefix takes 4 + 1 + 2 = 7 bytes, so reading stops after 11.
    EXPECT_EQ(reading.used, prefix.size() + 4) << "the kind and what follows stay unread";
  }
}

// in_length is also true between frames, where no byte of the next length has come yet. It turns
// false once all four length bytes are in, even if the body is still missing.
TEST(FrameEnvelope, WhereAStreamMayEnd) {
  struct Case {
    std::string bytes;
    bool between_frames;
    bool in_length;
  } cases[] = {
      {"", true, true},
      {"\x05\x00"s, false, true},
      {envelope(5, 1, ""), false, false},
      {envelope(5, 1, "ab"), false, false},
      {envelope(1, "abcd"), true, true},
  };
  for (const auto& c : cases) {
    Reading reading = read_pieces({c.bytes});
    EXPECT_EQ(reading.between_frames, c.between_frames) << testing::PrintToString(c.bytes);
    EXPECT_EQ(reading.in_length, c.in_length) << testing::PrintToString(c.bytes);
  }
}

// Feeding exactly what wanted() asks for never reaches into the next envelope.
TEST(FrameEnvelope, WantedNeverReachesPastTheEnvelope) {
  std::string first = envelope(2, std::string(40, 'a'));
  std::string stream = first + envelope(1, "next");
  FrameReader reader(100);
  std::size_t offset = 0;
  while (!reader.done()) {
    std::size_t want = reader.wanted();
    // A wanted() of 0 before the envelope is done would keep this loop running forever.
    ASSERT_GT(want, 0u);
    ASSERT_LE(offset + want, first.size());
    offset += reader.put(std::string_view(stream).substr(offset, want));
  }
  EXPECT_EQ(offset, first.size());
  // Nothing more is wanted until the body is taken; after that the reader asks for the 4 length
  // bytes of the next envelope.
  EXPECT_EQ(reader.wanted(), 0u);
  EXPECT_EQ(reader.take_body(), std::string(40, 'a'));
  EXPECT_EQ(reader.wanted(), 4u);
}

// A peer that announces the largest frame and sends a little costs what it
// sent, and memory follows the bytes as more arrive.
TEST(FrameEnvelope, MemoryFollowsTheBytesReceivedNotTheLengthAnnounced) {
  constexpr std::uint32_t max = 64u << 20;
  FrameReader reader(max);
  std::string header = envelope(max, 1, "");
  ASSERT_EQ(reader.put(header), header.size());
  ASSERT_EQ(reader.put("0123456789"), 10u);
  // 15 bytes have come in against 64 MiB announced, so a buffer sized by the announcement would
  // fail here.
  EXPECT_LT(reader.capacity(), 256u);

  std::string piece(4096, 'p');
  std::size_t received = 10;
  for (int i = 0; i < 256; ++i) {
    reader.put(piece);
    received += piece.size();
    // The bound leaves room for a buffer that doubles: after the first piece 4106 bytes have come
    // in and 8276 are allowed.
    EXPECT_LE(reader.capacity(), 2 * received + 64) << received;
  }
  // About 1 MiB of the announced 64 MiB has arrived, so the envelope is still open.
  EXPECT_FALSE(reader.done());
}

}  // namespace
}  // namespace ipc
