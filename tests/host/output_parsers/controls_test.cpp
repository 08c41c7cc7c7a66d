#include "host/output_parsers/controls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace output_parsers {
namespace controls_test {
namespace {

// Each control at every place of texts that end inside, at and past the
// blocks read at once; every other byte (line ends, the other controls, the
// bytes that differ from SO and SI in one bit, UTF-8) is plain text here.
TEST(HoldsControls, FindsEachControlAnywhereAndNothingElse) {
  const std::string others = "ab\r\n\t\b\f\x0c\x0d\x10\x1a\x1c\x1f\x06\x8e\x8f\x9b\xc3\xa9\x7f";
  for (std::size_t size = 0; size <= 140; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += others[(i * 7 + size) % others.size()];
    EXPECT_FALSE(holds_controls(text)) << size;
    for (const char control : {'\x07', '\x1b', '\x0e', '\x0f'}) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string with = text;
        with[at] = control;
        ASSERT_TRUE(holds_controls(with)) << size << " " << at << " " << int(control);
      }
    }
  }
}

}  // namespace
}  // namespace controls_test
}  // namespace output_parsers
