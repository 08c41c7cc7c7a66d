/*
 * Checks the framing that carries control messages and raw data over a byte stream: four length
 * bytes, lowest first, then a kind byte, then the payload. raw_frame and data_payload build frames
 * by hand, so encode is compared with bytes it did not make and the reader can be given broken
 * ones. read_pieces drives a FrameReader through put, done and take, and read_split_everywhere
 * repeats that for each way of cutting the stream in two. The last test uses read_frame on a real
 * socket pair.
 */
#include "shared/keeper_protocol/frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace keeper_protocol {
namespace {

// The length is passed in, not computed, so a test can state one that is out of range. It counts
// the kind byte but not itself: a payload of 7 bytes goes with length 8, written as 8, 0, 0, 0.
std::string raw_frame(std::uint32_t length, std::uint8_t kind, std::string_view payload) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
  return out;
}

std::string data_payload(std::string_view id, std::string_view bytes) {
  // The id's length takes two bytes, low byte first, so "ab" with "xyz" gives 2, 0, then "abxyz".
  // The data has no length of its own; it runs to the end of the frame.
  std::string out{static_cast<char>(id.size() & 0xff), static_cast<char>(id.size() >> 8)};
  return out.append(id).append(bytes);
}

// What a reader makes of a stream: each frame (none for unreadable ones),
// and the error that stopped it.
struct Reading {
  std::vector<std::optional<Frame>> frames;
  std::string error;
  bool between_frames = false;
};

Reading read_pieces(const std::vector<std::string_view>& pieces) {
  Reading reading;
  FrameReader reader;
  for (std::string_view piece : pieces) {
    // put returns how many bytes it took, so a piece that holds several frames is offered again
    // from where the last call stopped, after any finished frame has been taken. Once the reader
    // has failed, the remaining bytes are dropped.
    while (!piece.empty() && !reader.failed()) {
      piece.remove_prefix(reader.put(piece));
      if (reader.done()) reading.frames.push_back(reader.take());
    }
    // A frame that ends exactly with the piece is done without more input.
    if (reader.done()) reading.frames.push_back(reader.take());
  }
  if (reader.failed()) reading.error = reader.error();
  reading.between_frames = reader.between_frames();
  return reading;
}

// Feeds the stream whole, then split at every offset (and byte by byte): the
// result never depends on how the bytes arrive.
Reading read_split_everywhere(std::string_view stream) {
  Reading whole = read_pieces({stream});
  // The cuts at 0 and at the full size put an empty piece before or after the stream, which must
  // change nothing either.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Reading split = read_pieces({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(split.frames, whole.frames) << "cut at " << cut;
    EXPECT_EQ(split.error, whole.error) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  Reading single = read_pieces(bytes);
  EXPECT_EQ(single.frames, whole.frames);
  EXPECT_EQ(single.error, whole.error);
  return whole;
}

TEST(KeeperFrames, EncodeLaysOutLengthKindPayload) {
  EXPECT_EQ(encode(Data{"ab", "xyz"}), raw_frame(8, 2, data_payload("ab", "xyz")));
  EXPECT_EQ(encode(Control(control::Busy{})), raw_frame(13, 1, R"({"t":"busy"})"));
  std::string appended = "prefix";
  // append_data adds after what the string already holds. With no id and no bytes the frame still
  // has length 3: the kind byte and the two zero bytes of the id's length.
  append_data(appended, "", "");
  EXPECT_EQ(appended, "prefix" + raw_frame(3, 2, std::string(2, '\0')));
  // 65536 is one more than two length bytes can express; cut to 16 bits it would read as an empty
  // id, so encode throws.
  EXPECT_THROW(encode(Data{std::string(65536, 'i'), "x"}), std::length_error);
}

TEST(KeeperFrames, StreamOfFramesInAnyPieces) {
  // A frame with a sound length but an unreadable payload yields nullopt and is passed over whole,
  // so the next one is still found, as the good frame at the end shows. In the "id past the end"
  // case the id claims 5 bytes and only one is left.
  std::string stream = encode(Control(control::Attach{"s1"})) + encode(Data{"s1", "hello\r\n"}) +
                       raw_frame(1, 1, "") +                           // empty JSON: unreadable
                       raw_frame(1, 2, "") +                           // no id length: unreadable
                       raw_frame(3, 2, std::string(2, '\0')) +         // empty id, no bytes
                       raw_frame(2, 2, "x") +                          // 1-byte payload
                       raw_frame(4, 2, std::string("\x05\x00z", 3)) +  // id past the end
                       raw_frame(4, 2, data_payload("\xff", "")) +     // id not UTF-8
                       raw_frame(3, 3, "ab") +                         // unknown kind
                       encode(Data{"s1", std::string("\0\x1b[0m", 5)});
  Reading reading = read_split_everywhere(stream);
  ASSERT_EQ(reading.frames.size(), 10u);
  EXPECT_EQ(reading.frames[0], Frame(Control(control::Attach{"s1"})));
  EXPECT_EQ(reading.frames[1], Frame(Data{"s1", "hello\r\n"}));
  for (int i = 2; i <= 3; ++i) EXPECT_EQ(reading.frames[i], std::nullopt) << i;
  EXPECT_EQ(reading.frames[4], Frame(Data{"", ""}));
  for (int i = 5; i <= 8; ++i) EXPECT_EQ(reading.frames[i], std::nullopt) << i;
  EXPECT_EQ(reading.frames[9], Frame(Data{"s1", std::string("\0\x1b[0m", 5)}));
  EXPECT_TRUE(reading.error.empty());
  EXPECT_TRUE(reading.between_frames);
}

TEST(KeeperFrames, LengthsOutOfRangeStopTheStream) {
  // A length of 0 does not even cover the kind byte. With a bad length there is no telling where
  // the next frame starts, so the reader stops there and the valid Data behind it is not reported.
  Reading zero = read_split_everywhere(raw_frame(0, 1, "") + encode(Data{"a", "b"}));
  EXPECT_EQ(zero.error, "bad frame length 0");
  EXPECT_TRUE(zero.frames.empty());
  Reading over =
      read_split_everywhere(encode(Data{"a", "b"}) + raw_frame(max_frame_length + 1, 2, ""));
  EXPECT_EQ(over.error, "bad frame length 67108865");
  EXPECT_EQ(over.frames.size(), 1u);

  // The largest length is read.
  std::string big = std::string(max_frame_length - 1 - 3, 'q');
  // The kind byte, the two id length bytes and the id "a" take 4 bytes of the allowed length, and
  // big fills the rest exactly. The whole frame is 4 bytes longer than the limit because the
  // length field does not count itself.
  std::string frame = encode(Data{"a", big});
  ASSERT_EQ(frame.size(), max_frame_length + 4u);
  Reading largest = read_pieces({frame});
  ASSERT_EQ(largest.frames.size(), 1u);
  EXPECT_EQ(std::get<Data>(*largest.frames[0]).bytes.size(), big.size());
  EXPECT_TRUE(within_limit(frame));

  // A control message echoing outside text can pass the limit: it is
  // encoded, and the sender must see that it may not go out.
  std::string echoed = encode(Control(control::Exited{std::string(max_frame_length, 'i'), 1}));
  EXPECT_GT(echoed.size(), max_frame_length + 4u);
  EXPECT_FALSE(within_limit(echoed));
  EXPECT_FALSE(within_limit(""));
}

TEST(KeeperFrames, ACutFrameIsNotBetweenFrames) {
  std::string frame = encode(Data{"a", "bc"});
  // The shortest cuts end within the length bytes, so even one byte of a frame counts as being
  // inside it.
  for (std::size_t cut = 1; cut < frame.size(); ++cut) {
    EXPECT_FALSE(read_pieces({std::string_view(frame).substr(0, cut)}).between_frames) << cut;
  }
}

TEST(KeeperFrames, ReadFrameReadsExactlyOneFrame) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string stream = encode(Data{"s", "one"}) + raw_frame(3, 3, "zz") +
                       encode(Control(control::Kill{"s"})) + raw_frame(0, 1, "");
  ASSERT_TRUE(write_all(fds[0], stream));
  // All four frames are already waiting in the socket, so each call must take no more than its own
  // frame, or the next call would start in the wrong place.
  auto first = read_frame(fds[1]);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, Frame(Data{"s", "one"}));
  auto unknown = read_frame(fds[1]);
  ASSERT_TRUE(unknown.ok());
  // An unreadable frame is an ok result holding nullopt, and reading can go on after it; an error
  // result is kept for a bad length or a closed connection.
  EXPECT_EQ(*unknown, std::nullopt);
  auto third = read_frame(fds[1]);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, Frame(Control(control::Kill{"s"})));
  auto bad = read_frame(fds[1]);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad frame length 0");
  // Six bytes hold the length, the kind and half of the id's length, so closing the writing end
  // makes the reader meet the end of the stream inside a frame.
  ASSERT_TRUE(write_all(fds[0], encode(Data{"s", "cut"}).substr(0, 6)));
  ::close(fds[0]);
  auto cut = read_frame(fds[1]);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "the connection closed");
  ::close(fds[1]);
}

}  // namespace
}  // namespace keeper_protocol
