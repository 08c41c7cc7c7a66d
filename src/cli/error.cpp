#include "cli/error.hpp"

#include "shared/base/overload.hpp"

namespace cli {
namespace {

using control::client::ClientError;

int exit_code_of_client(const ClientError& error) {
  switch (error.kind()) {
    case ClientError::Kind::no_host:
      return exit_code::no_host;
    case ClientError::Kind::timeout:
      return exit_code::timed_out;
    case ClientError::Kind::op:
      if (error.op_error().code == control::codes::expired) return exit_code::timed_out;
      if (error.op_error().code == control::codes::invalid_args) return exit_code::usage;
      return exit_code::failed;
    case ClientError::Kind::untrusted:
    case ClientError::Kind::io:
    case ClientError::Kind::unexpected:
      return exit_code::failed;
  }
  return exit_code::failed;
}

std::string text_of(const CliError& error) {
  return std::visit(base::Overload{
                        [](const ClientError& e) {
                          // Said to a person at a prompt, so a sentence.
                          if (e.kind() == ClientError::Kind::no_host) {
                            return std::string("The Quorvane host is not running.");
                          }
                          return e.text();
                        },
                        [](const auto& e) { return e.text; },
                    },
                    error.what);
}

}  // namespace

int exit_code_of(const CliError& error) {
  return std::visit(base::Overload{
                        [](const ClientError& e) { return exit_code_of_client(e); },
                        [](const CliError::Usage&) { return exit_code::usage; },
                        [](const CliError::Failed&) { return exit_code::failed; },
                        [](const CliError::TimedOut&) { return exit_code::timed_out; },
                    },
                    error.what);
}

int report(const CliError& error, CliOutput& out) {
  out.error_line(text_of(error));
  return exit_code_of(error);
}

int report_parse_failure(std::string_view message, CliOutput& out) {
  out.error_line(message);
  out.error_line("run `quorvane --help` for usage");
  return exit_code::usage;
}

}  // namespace cli
