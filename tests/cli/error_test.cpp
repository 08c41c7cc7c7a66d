// A failure becomes one error line and the exit code of its kind.
#include "cli/error.hpp"

#include <gtest/gtest.h>

#include "cli/capture.hpp"

namespace cli {
namespace {

using control::OpError;
using control::client::ClientError;

// Passes client failures, operation errors and the command line's own messages through report() on
// a captured output, and checks the line, the exit code and that standard output stays empty.
// exit_code_of() must give the same code without printing. A parse failure has its own function,
// report_parse_failure(), because it writes a second line.
TEST(Report, WritesTheLineAndGivesTheCodeOfEachKind) {
  struct Case {
    CliError error;
    std::string line;
    int code;
  };
  // No host gives 3, running out of time 4, usage 2 and other failures 1. An operation error takes
  // its exit code from its own code, so expired gives 4 and invalid arguments 2, and its message
  // is printed unchanged. The untrusted, io and unexpected kinds put their own words before the
  // detail.
  const Case cases[] = {
      {{ClientError::no_host()}, "The Quorvane host is not running.", 3},
      {{ClientError::timeout()}, "the Quorvane host did not answer in time", 4},
      {{ClientError::untrusted("owned by uid 0")},
       "the control pipe is not trusted: owned by uid 0",
       1},
      {{ClientError::io("Broken pipe")}, "the control pipe failed: Broken pipe", 1},
      {{ClientError::unexpected("no result")}, "unexpected answer: no result", 1},
      {{ClientError::op(OpError::make(control::codes::expired, "The pairing expired."))},
       "The pairing expired.",
       4},
      {{ClientError::op(OpError::make(control::codes::invalid_args, "Unknown device."))},
       "Unknown device.",
       2},
      {{ClientError::op(OpError::make(control::codes::failed, "Could not save."))},
       "Could not save.",
       1},
      {{ClientError::op(OpError::make(control::codes::not_found, "Terminal not found."))},
       "Terminal not found.",
       1},
      {{ClientError::op(OpError::make(control::codes::unavailable, "Not now."))}, "Not now.", 1},
      {{CliError::Usage{"setup prints as it goes; --json is not for it"}},
       "setup prints as it goes; --json is not for it",
       2},
      {{CliError::Failed{"the update check failed"}}, "the update check failed", 1},
      {{CliError::TimedOut{"no device paired in time"}}, "no device paired in time", 4},
  };
  for (const Case& c : cases) {
    auto reported = cli_test::run_with_output([&](CliOutput& out) { return report(c.error, out); });
    EXPECT_EQ(reported.code, c.code) << c.line;
    EXPECT_EQ(exit_code_of(c.error), c.code) << c.line;
    // The table holds bare messages; the prefix and the line end are added by the output.
    EXPECT_EQ(reported.err, "quorvane: " + c.line + "\n");
    EXPECT_EQ(reported.out, "");
  }
}

TEST(Report, AParseFailurePointsAtTheHelp) {
  auto reported = cli_test::run_with_output(
      [](CliOutput& out) { return report_parse_failure("no command given", out); });
  // A parse failure counts as a usage error, hence 2.
  EXPECT_EQ(reported.code, 2);
  EXPECT_EQ(reported.err,
            "quorvane: no command given\n"
            "quorvane: run `quorvane --help` for usage\n");
  EXPECT_EQ(reported.out, "");
}

}  // namespace
}  // namespace cli
