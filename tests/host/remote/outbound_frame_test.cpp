// Which outbound texts are compressed, and that the compressed form is one
// complete raw DEFLATE stream of the text.
#include "host/remote/outbound_frame.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/remote/inflate.hpp"

namespace {

// JSON-like text of a given length, with enough variety to matter.
std::string text_of(std::size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  const std::string_view pieces[] = {R"({"type":"session.output","data":")",
                                     "\\u001b[0m",
                                     "ls -la ",
                                     "é",
                                     "total 48\\r\\n",
                                     "drwxr-xr-x "};
  std::string text;
  while (text.size() < length) text += pieces[random() % std::size(pieces)];
  text.resize(length);
  return text;
}

TEST(OutboundFrame, CompressesOnlyLargeTextsForClientsThatAsked) {
  struct Case {
    std::size_t length;
    bool deflate;
    bool binary;
  };
  const Case cases[] = {
      {0, true, false},     {1, true, false},        {2047, true, false},
      {2048, true, true},   {2049, true, true},      {1 << 20, true, true},
      {2048, false, false}, {1 << 20, false, false}, {2047, false, false},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(c.length);
    const remote::OutboundFrame frame = remote::outbound_frame(text, c.deflate);
    EXPECT_EQ(frame.binary, c.binary) << c.length;
    if (frame.binary) {
      EXPECT_LT(frame.payload.size(), text.size()) << c.length;
      EXPECT_EQ(remote_test::raw_inflate(frame.payload), text) << c.length;
    } else {
      EXPECT_EQ(frame.payload, text) << c.length;
    }
  }
}

TEST(OutboundFrame, IncompressibleTextGrowsItsBufferAndStaysWhole) {
  // Random bytes compress to more than the quarter-sized first buffer.
  std::mt19937 random(7);
  std::string text(100000, '\0');
  for (char& c : text) c = static_cast<char>('!' + random() % 90);
  const remote::OutboundFrame frame = remote::outbound_frame(text, true);
  ASSERT_TRUE(frame.binary);
  EXPECT_GT(frame.payload.size(), text.size() / 4);
  EXPECT_EQ(remote_test::raw_inflate(frame.payload), text);
}

}  // namespace
