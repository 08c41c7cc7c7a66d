// The command line's entry: the process entry offers its arguments here once
// it has ruled out its single-purpose flags; when they are a command line,
// the command runs and the process ends with the code given back.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/output.hpp"

namespace cli {

// The dispatcher: parses the arguments, runs the command through the output
// record and gives the exit code.
using Dispatcher = std::function<int(std::span<const std::string> args, CliOutput& out)>;

// Where the entry writes and how it makes sure it runs from the real
// executable; tests put recorders here.
struct Entry {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  void (*become_real_executable)(std::span<const std::string> args);
};

// Nothing when the arguments (after the program name) are not a command line,
// and the process goes on with its other modes; otherwise the exit code.
std::optional<int> cli_main(int argc, char** argv, const Dispatcher& run);
std::optional<int> cli_main(std::vector<std::string> args, const Dispatcher& run,
                            const Entry& entry);

}  // namespace cli
