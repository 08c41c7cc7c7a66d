// Help and version print exactly their texts, to standard output only.
#include "cli/usage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/capture.hpp"

namespace cli {
namespace {

// Reads the reference text from the source tree in binary mode, so its line endings reach the
// comparison unchanged. A file that cannot be opened gives an empty string, not a failure.
std::string expected_usage() {
  std::ifstream file(QUORVANE_SOURCE_DIR "/tests/cli/usage.txt", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Usage, IsTheTextByteForByte) {
  const std::string expected = expected_usage();
  // Without this check a missing reference file would read as empty and match an empty usage text.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(usage_text(), expected);
}

TEST(Help, WritesTheUsageTextAndSucceeds) {
  auto ran = cli_test::run_with_output(help::run);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, expected_usage());
  EXPECT_EQ(ran.err, "");
}

TEST(Version, WritesTheApplicationVersion) {
  auto ran = cli_test::run_with_output(version::run);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, std::string("quorvane ") + QUORVANE_VERSION + "\n");
  EXPECT_EQ(ran.err, "");
}

}  // namespace
}  // namespace cli
