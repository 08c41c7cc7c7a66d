// Table-driven reading checks shared by the record tests: each case is an
// input text and either the reader's exact error or the compact text the
// record is written back as.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/codec/codec.hpp"

namespace models_test {

struct ReadCase {
  ReadCase(std::string text, std::string error, std::string written = {})
      : text(std::move(text)), error(std::move(error)), written(std::move(written)) {}

  std::string text;
  std::string error;    // the exact error; empty when the read succeeds
  std::string written;  // compact text of what was read; empty to skip
};

template <class T>
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = codec::from_text<T>(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    if (!c.written.empty()) {
      EXPECT_EQ(codec::to_text(*result), c.written);
    }
  }
}

}  // namespace models_test
