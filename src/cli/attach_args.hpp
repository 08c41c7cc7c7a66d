// The parser of the terminal commands (ls, attach, new, detach, kill, enter,
// shell-integration, send). The command line's parser offers it the words
// first, after the flags every command shares were taken out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "shared/base/result.hpp"

namespace cli::attach::args {

// Nothing when the first word is not a terminal command word (also for no
// words); otherwise the command, or the usage message of the word.
std::optional<base::Result<TerminalCommand>> parse(std::span<const std::string> words);

// The words after `new`: options up to the first "--", the command after it.
base::Result<terminal::New> parse_new(std::span<const std::string> rest);

// The terminal command words, in the order the command list names them.
std::span<const std::string_view> command_words();

}  // namespace cli::attach::args
