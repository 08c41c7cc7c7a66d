#include "host/history/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Appends and cuts of every size against a plain string: the text reads the
// same after each, including right after its dead front is reclaimed.
TEST(HistoryText, ReadsAsAStringThatLetsItsFrontGo) {
  std::mt19937 random(7);
  history::Text text;
  std::string plain;
  for (int step = 0; step < 20'000; ++step) {
    if (random() % 3 != 0) {
      std::string more(random() % 700, '\0');
      for (char& byte : more) byte = static_cast<char>('a' + random() % 26);
      text.append(more);
      plain.append(more);
    } else {
      const std::size_t cut = random() % (plain.size() + 50);
      text.erase_front(cut);
      plain.erase(0, std::min(cut, plain.size()));
    }
    ASSERT_EQ(text.view(), plain) << step;
    ASSERT_EQ(text.size(), plain.size());
    if (!plain.empty()) {
      ASSERT_EQ(text[plain.size() - 1], plain.back());
    }
  }
}

}  // namespace
