// How a command fails: the kinds of failure, the exit codes of the command
// line, and the report that turns a failure into an error line and a code.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "cli/output.hpp"
#include "shared/control/client_error.hpp"

namespace cli {

// The exit codes of the command line; the usage text lists them too.
namespace exit_code {
inline constexpr int done = 0;
inline constexpr int failed = 1;
inline constexpr int usage = 2;
inline constexpr int no_host = 3;
inline constexpr int timed_out = 4;  // also a pairing that expired
inline constexpr int declined = 5;   // the administrator prompt was declined
}  // namespace exit_code

struct CliError {
  struct Usage {
    std::string text;
  };
  struct Failed {
    std::string text;
  };
  struct TimedOut {
    std::string text;
  };

  std::variant<control::client::ClientError, Usage, Failed, TimedOut> what;
};

// The code a failure ends the command line with.
int exit_code_of(const CliError& error);

// Writes the failure as an error line and gives its exit code.
int report(const CliError& error, CliOutput& out);

// A command line that did not parse: the message, then where the usage is
// (two error lines); gives the usage code.
int report_parse_failure(std::string_view message, CliOutput& out);

}  // namespace cli
