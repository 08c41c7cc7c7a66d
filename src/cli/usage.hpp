// The help and version commands, and the usage text that help prints.
#pragma once

#include <string>

#include "cli/output.hpp"

namespace cli {

// The usage text, byte for byte as help prints it; ends with a newline.
std::string usage_text();

namespace help {
// Writes the usage text (also with --json: it is for a person); exit code 0.
int run(CliOutput& out);
}  // namespace help

namespace version {
// Writes "quorvane " and the application version, then a newline; exit code 0.
int run(CliOutput& out);
}  // namespace version

}  // namespace cli
