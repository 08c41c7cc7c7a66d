// What the output record writes, byte for byte.
#include "cli/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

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

// Texts too large for the stream's buffer go to the descriptor directly,
// after what went before; a descriptor that takes a little at a time (here
// a pipe that never waits, read slowly) still gets every byte, in order.
TEST(CliOutput, LargeTextsKeepTheirPlaceAndEveryByte) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::FILE* out = ::fdopen(ends[1], "w");
  std::string expected, got;
  std::thread reader([&got, fd = ends[0]] {
    char buffer[1000];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  {
    cli_test::Capture err;
    CliOutput output(out, err.stream(), true);
    // A short text first, then large ones, each many times a pipe's buffer.
    for (std::size_t i = 0; i < 6; ++i) {
      std::string text(i == 0 ? 3 : (1u << 20) + i * 4097, static_cast<char>('a' + i));
      expected += text;
      output.write(text);
    }
  }
  std::fclose(out);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace cli
