// The entry hands a command line to the dispatcher, and nothing else.
#include "cli/entry.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "cli/args.hpp"
#include "cli/capture.hpp"
#include "cli/error.hpp"

namespace cli {
namespace {

using Args = std::vector<std::string>;

// What the entry did, in order.
struct Recorder {
  std::vector<std::string> steps;
  Args replaced_with;
  Args dispatched_with;
};

Recorder* recorder = nullptr;

void record_replacement(std::span<const std::string> args) {
  recorder->steps.push_back("replace");
  recorder->replaced_with.assign(args.begin(), args.end());
}

struct EntryTest : ::testing::Test {
  EntryTest() { recorder = &record; }
  ~EntryTest() override { recorder = nullptr; }

  std::optional<int> enter(Args args, int code) {
    return cli_main(
        std::move(args),
        [&](std::span<const std::string> given, CliOutput& output) {
          record.steps.push_back("dispatch");
          record.dispatched_with.assign(given.begin(), given.end());
          EXPECT_FALSE(output.interactive());  // a memory stream is no terminal
          output.write("out\n");
          output.error_line("err");
          return code;
        },
        Entry{out.stream(), err.stream(), record_replacement});
  }

  Recorder record;
  cli_test::Capture out, err;
};

TEST_F(EntryTest, NotACommandLineLeavesEverythingToTheOtherModes) {
  const Args cases[] = {{}, {"--host"}, {"--replace", "--host"}, {"2fa"}, {"--json", "--host"}};
  for (const Args& args : cases) {
    EXPECT_EQ(enter(args, 0), std::nullopt);
  }
  EXPECT_TRUE(record.steps.empty());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST_F(EntryTest, ACommandLineRunsFromTheRealExecutableThenDispatches) {
  EXPECT_EQ(enter({"--json", "status", "--host"}, 3), 3);
  EXPECT_EQ(record.steps, (std::vector<std::string>{"replace", "dispatch"}));
  const Args expected = {"--json", "status", "--host"};
  EXPECT_EQ(record.replaced_with, expected);
  EXPECT_EQ(record.dispatched_with, expected);
  EXPECT_EQ(out.text(), "out\n");
  EXPECT_EQ(err.text(), "quorvane: err\n");
}

TEST_F(EntryTest, OnlyFlagsAreACommandLineForTheParserToRefuse) {
  EXPECT_EQ(enter({"--json"}, 2), 2);
  EXPECT_EQ(record.dispatched_with, Args{"--json"});
}

// How a dispatcher ends a command line that does not parse: two error
// lines, nothing on standard output, the usage code.
TEST_F(EntryTest, AParseMessageEndsTheRunWithTwoLines) {
  auto code = cli_main(
      {"--json"},
      [](std::span<const std::string> args, CliOutput& output) {
        auto parsed = args::parse(args);
        return parsed ? 0 : report_parse_failure(parsed.error(), output);
      },
      Entry{out.stream(), err.stream(), record_replacement});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(),
            "quorvane: no command given\n"
            "quorvane: run `quorvane --help` for usage\n");
}

TEST(CliMain, ReadsTheArgumentsAfterTheProgramName) {
  // A help word is a command line; with a recorder in place of the
  // dispatcher nothing is printed and no image is replaced (the test binary
  // is its own real executable).
  char program[] = "quorvane";
  char help[] = "--help";
  char* argv[] = {program, help, nullptr};
  Args given;
  auto code = cli_main(2, argv, [&](std::span<const std::string> args, CliOutput&) {
    given.assign(args.begin(), args.end());
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(given, Args{"--help"});

  char* alone[] = {program, nullptr};
  EXPECT_EQ(cli_main(1, alone, [](std::span<const std::string>, CliOutput&) { return 9; }),
            std::nullopt);
}

}  // namespace
}  // namespace cli
