// Helpers shared by the parser tests: cases written with "^" for ESC, and
// the check that a parser run over output cut anywhere finds only the first
// of the values the whole output gives (never a value whose end has not
// arrived).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace output_parsers::test {

inline std::string esc(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '^', '\x1b');
  return out;
}

template <class Parse>
void expect_prefixes_agree(const std::string& text, Parse parse) {
  const std::vector<std::string> whole = parse(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::vector<std::string> early = parse(text.substr(0, cut));
    ASSERT_LE(early.size(), whole.size()) << "cut at " << cut;
    EXPECT_TRUE(std::equal(early.begin(), early.end(), whole.begin())) << "cut at " << cut;
  }
}

}  // namespace output_parsers::test
