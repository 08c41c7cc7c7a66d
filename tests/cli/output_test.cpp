// What the output record writes, byte for byte.
#include "cli/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/capture.hpp"

namespace cli {
namespace {

TEST(CliOutput, WritesTextErrorLinesAndJsonToTheirStreams) {
  cli_test::Capture out, err;
  {
    CliOutput output(out.stream(), err.stream(), false);
    output.write("plain ");
    output.write("text\n");
    output.error_line("something failed");
    // Keys in ascending byte order whatever order they were given in;
    // compact, on one line.
    output.print_json(nlohmann::json::parse(
        R"({"z": 1, "B": [true, null, 1.5], "a": {"y": "\u00e9\n", "x": {}}, "_": ""})"));
    output.print_json(nlohmann::json("just a string"));
    EXPECT_FALSE(output.interactive());
    EXPECT_FALSE(output.colour());
  }
  EXPECT_EQ(out.text(),
            "plain text\n"
            R"({"B":[true,null,1.5],"_":"","a":{"x":{},"y":"é\n"},"z":1})"
            "\n\"just a string\"\n");
  EXPECT_EQ(err.text(), "quorvane: something failed\n");
}

// A command that prints and then waits (the pair command's countdown, an
// update restart) must not leave its text in a buffer: the bytes reach the
// descriptor with each write.
TEST(CliOutput, EveryWriteReachesTheDescriptorAtOnce) {
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_NONBLOCK), 0);
  std::FILE* out = ::fdopen(out_pipe[1], "w");
  std::FILE* err = ::fdopen(err_pipe[1], "w");
  auto pending = [](int fd) {
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  {
    CliOutput output(out, err, true);
    EXPECT_TRUE(output.interactive());
    EXPECT_TRUE(output.colour());
    output.write("a");
    EXPECT_EQ(pending(out_pipe[0]), "a");
    output.error_line("b");
    EXPECT_EQ(pending(err_pipe[0]), "quorvane: b\n");
    output.print_json(nlohmann::json::array());
    EXPECT_EQ(pending(out_pipe[0]), "[]\n");
  }
  std::fclose(out);
  std::fclose(err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
}

}  // namespace
}  // namespace cli
