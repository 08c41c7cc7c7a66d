// The command line's own test and parser: whether the process arguments are
// a command line at all, and which command they ask for. Pure functions over
// the arguments after the program name; nothing is printed here.
#pragma once

#include <span>
#include <string>

#include "cli/command.hpp"
#include "shared/base/result.hpp"

namespace cli::args {

// True when the invocation is a command line: the first argument other than
// "--json" and "--yes" is a help word, "--version", or a word of ASCII
// letters, digits and "-" that begins with a letter; also when every
// argument is one of those two flags. False with no arguments, and for
// option-like first arguments ("--host", "--replace"), which the entry
// leaves to its other modes.
bool looks_like_a_verb(std::span<const std::string> args);

// The command, or the message that explains why there is none ("no command
// given", "unknown option --host", "usage: kill <terminal>", ...).
//
// "--json" and "--yes" may stand anywhere before a "--" argument; the words
// after "--" are a terminal's command and are never read as flags or help.
base::Result<CliCommand> parse(std::span<const std::string> args);

}  // namespace cli::args
