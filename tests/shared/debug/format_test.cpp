/*
 * Checks that debug::format fills each {} in turn, turns doubled braces into single ones and
 * leaves other braces alone.
 */
#include "shared/debug/format.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Format, PlaceholdersAndBraces) {
  EXPECT_EQ(debug::format("could not start: {}", "no socket"), "could not start: no socket");
  EXPECT_EQ(debug::format("grid={}x{}", 80, 24), "grid=80x24");
  EXPECT_EQ(debug::format("{}{}", 'a', 'b'), "ab");
  EXPECT_EQ(debug::format("{{}} {} {{x}}", 1), "{} 1 {x}");
  // "{{" gives "{", "{}" gives 5 and "}}" gives "}".
  EXPECT_EQ(debug::format("{{{}}}", 5), "{5}");
  EXPECT_EQ(debug::format("a { b } c"), "a { b } c");
  EXPECT_EQ(debug::format("no args {{"), "no args {");
  EXPECT_EQ(debug::format(""), "");
  EXPECT_EQ(debug::format("{}", ""), "");
}

}  // namespace
