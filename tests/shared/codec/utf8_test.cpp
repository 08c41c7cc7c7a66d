#include "shared/codec/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace codec::utf8 {
namespace {

// A run ends at its first byte of 0x80 or above wherever it stands in the
// blocks read at once, or at the end of what it may read.
TEST(AsciiRun, EndsAtTheFirstHighByteOrTheEnd) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t high = 0; high <= size; ++high) {
      std::string text(size, 'a');
      if (high < size) text[high] = static_cast<char>(0x80 + high % 0x80);
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      for (std::size_t left = 0; left <= size; ++left) {
        EXPECT_EQ(ascii_run(p, left), std::min(high, left))
            << "size " << size << ", high byte at " << high << ", left " << left;
      }
    }
  }
}

}  // namespace
}  // namespace codec::utf8
