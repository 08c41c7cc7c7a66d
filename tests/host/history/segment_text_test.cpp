// A segment's shared bytes: copies refer to one string, compare equal by
// content, and `take` never changes what another copy holds.
#include "host/history/segment_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace history {
namespace {

// Copies share one buffer, so pointer equality is checked as well as content. Two separately built
// strings must still compare equal by their bytes.
TEST(SegmentText, CopiesShareTheBytes) {
  const SegmentText text(std::string(100, 'a'));
  const SegmentText copy = text;
  EXPECT_EQ(copy.data(), text.data());
  EXPECT_EQ(copy, text);
  EXPECT_EQ(SegmentText("ab"), SegmentText(std::string("ab"))) << "equal bytes, two strings";
  EXPECT_FALSE(SegmentText("ab") == SegmentText("ac"));
  EXPECT_EQ(SegmentText(), SegmentText("")) << "empty either way";
  EXPECT_TRUE(SegmentText().empty());
  EXPECT_EQ(std::string_view(SegmentText()), "");
}

TEST(SegmentText, TakeMovesOnlyTheOnlyCopy) {
  // A hundred bytes outgrow the buffer that common std::string implementations keep inside the
  // object. A short string would change address even when moved, and the pointer check below would
  // fail.
  const std::string bytes(100, 'b');
  SegmentText alone(bytes);
  const char* where = alone.data();
  std::string taken = alone.take();
  EXPECT_EQ(taken, bytes);
  EXPECT_EQ(taken.data(), where) << "the only copy is moved, not copied";
  EXPECT_TRUE(alone.empty());

  SegmentText shared(bytes);
  // This second copy has to outlive the `take` below: while it refers to the bytes, `take` must
  // hand out a copy of them.
  const SegmentText other = shared;
  std::string copied = shared.take();
  EXPECT_EQ(copied, bytes);
  EXPECT_NE(copied.data(), other.data());
  copied.append("more");
  EXPECT_EQ(other.str(), bytes) << "the other copy keeps its bytes";
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(SegmentText().take(), "");
}

}  // namespace
}  // namespace history
