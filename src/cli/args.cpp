// The parse runs in a fixed order of rules (flags, help, terminal commands,
// options, the command word, --yes); each command word is one row of the
// table below, which also gives the order in which unknown words are told
// the commands there are.
#include "cli/args.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "cli/attach_args.hpp"
#include "cli/quote.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"

namespace cli::args {
namespace {

using Words = std::span<const std::string>;
using Kind = CliCommand::Kind;
using Parsed = base::Result<Kind>;

constexpr std::string_view json_flag = "--json";
constexpr std::string_view yes_flag = "--yes";
constexpr std::string_view end_of_options = "--";
// Used in two places in `parse`: after a terminal command, and after a table command other than
// setup and reset.
constexpr std::string_view yes_refused = "--yes is only for reset and setup";

bool is_help_word(std::string_view word) {
  return word == "-h" || word == "--help" || word == "/?";
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

base::Error takes_no_arguments(std::string_view word) {
  return base::fail(debug::format("`{}` takes no arguments", word));
}

// One row function for all commands without arguments. It ignores the --yes value because `parse`
// refuses the flag afterwards for these commands.
template <class Command>
Parsed no_arguments(std::string_view word, Words rest, bool) {
  if (!rest.empty()) return takes_no_arguments(word);
  return Kind{Command{}};
}

// Ignores the words after it, so "help status" gives the same general help as "help" alone.
Parsed parse_help(std::string_view, Words, bool) {
  return Kind{command::Help{}};
}

// Carries --yes into the command; besides reset this is the only row that uses it.
Parsed parse_setup(std::string_view word, Words rest, bool yes) {
  if (!rest.empty()) return takes_no_arguments(word);
  return Kind{command::Setup{yes}};
}

Parsed parse_devices(std::string_view, Words rest, bool) {
  if (rest.size() == 1 && rest[0] == "list") return Kind{command::DevicesList{}};
  if (rest.size() == 2 && rest[0] == "revoke") return Kind{command::DevicesRevoke{rest[1]}};
  return base::fail("usage: devices list | devices revoke <device>");
}

Parsed parse_update(std::string_view, Words rest, bool) {
  if (rest.size() == 1 && rest[0] == "check") return Kind{command::UpdateCheck{}};
  if (rest.size() == 1 && rest[0] == "install") return Kind{command::UpdateInstall{}};
  return base::fail("usage: update check | update install");
}

Parsed parse_firewall(std::string_view, Words rest, bool) {
  if (rest.size() == 1 && rest[0] == "allow") return Kind{command::FirewallAllow{}};
  return base::fail("usage: firewall allow");
}

Parsed parse_path(std::string_view, Words rest, bool) {
  if (rest.size() == 1) {
    if (rest[0] == "add") return Kind{command::Path{PathAction::add}};
    if (rest[0] == "remove") return Kind{command::Path{PathAction::remove}};
    if (rest[0] == "status") return Kind{command::Path{PathAction::status}};
  }
  return base::fail("usage: path add | path remove | path status");
}

Parsed parse_reset(std::string_view, Words rest, bool yes) {
  if (rest.size() != 1) {
    return base::fail("usage: reset settings | reset prefs | reset geometry | reset all");
  }
  auto scope = store::ResetScope::parse(rest[0]);
  // The scope's own parser words the message for an unknown scope; the usage line above is for a
  // wrong number of words.
  if (!scope) return std::move(scope).take_error();
  return Kind{command::Reset{*scope, yes}};
}

// keep-awake, keep-screen-on and background-host: the word, then one of
// on, off or status.
base::Result<SwitchAction> read_switch(std::string_view word, Words rest) {
  if (rest.size() == 1) {
    if (auto action = read_switch_action(rest[0])) return *action;
  }
  // The word is repeated in each form: "usage: keep-awake on | keep-awake off | keep-awake
  // status".
  return base::fail(debug::format("usage: {} on | {} off | {} status", word, word, word));
}

// The switch is a template argument, so each one becomes a plain function that fits the table's
// pointer type.
template <PowerSwitch which>
Parsed parse_power(std::string_view word, Words rest, bool) {
  auto action = read_switch(word, rest);
  if (!action) return std::move(action).take_error();
  return Kind{command::Power{which, *action}};
}

Parsed parse_background_host(std::string_view word, Words rest, bool) {
  auto action = read_switch(word, rest);
  if (!action) return std::move(action).take_error();
  return Kind{command::BackgroundHost{*action}};
}

// A command word and its parser. The word is handed to the parser as well, because functions
// shared by several rows name it in their messages.
struct Row {
  std::string_view word;
  bool listed;  // named in the list of commands an unknown word is told
  Parsed (*parse)(std::string_view word, Words rest, bool yes);
};

// In the order the list of commands names them; the terminal commands
// follow in the list after these.
constexpr std::array rows = {
    Row{"setup", true, parse_setup},
    Row{"status", true, no_arguments<command::Status>},
    Row{"devices", true, parse_devices},
    Row{"pair", true, no_arguments<command::Pair>},
    Row{"firewall", true, parse_firewall},
    Row{"keep-awake", true, parse_power<PowerSwitch::keep_device_awake>},
    Row{"keep-screen-on", true, parse_power<PowerSwitch::keep_screen_on>},
    Row{"update", true, parse_update},
    Row{"stop", true, no_arguments<command::Stop>},
    Row{"path", true, parse_path},
    Row{"reset", true, parse_reset},
    Row{"help", true, parse_help},
    Row{"version", true, no_arguments<command::Version>},
    Row{"background-host", true, parse_background_host},
    Row{"--version", false, no_arguments<command::Version>},
};

// Builds the message from both tables, so a new row shows up here without further work. Rows that
// are not listed, such as "--version", still parse but are left out.
base::Error not_a_command(std::string_view word) {
  std::string message = quoted(word) + " is not a command; the commands are ";
  bool first = true;
  auto name = [&](std::string_view command) {
    if (!first) message += ", ";
    message += command;
    first = false;
  };
  for (const Row& row : rows) {
    if (row.listed) name(row.word);
  }
  for (std::string_view command : attach::args::command_words()) name(command);
  return base::fail(std::move(message));
}

bool is_setup_or_reset(const CliCommand::Kind& kind) {
  return std::holds_alternative<command::Setup>(kind) ||
         std::holds_alternative<command::Reset>(kind);
}

// The argument list is read as text; one that is not UTF-8 would end up in
// messages and in requests to the host, so it is refused here.
base::Result<void> check_text(Words args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!codec::utf8::is_valid(args[i])) {
      // Names the argument by its position, counted from 1 after the program name, since its bytes
      // cannot be shown as text.
      return base::fail(debug::format("argument {} is not valid UTF-8", i + 1));
    }
  }
  return {};
}

}  // namespace

bool looks_like_a_verb(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    // These two flags say nothing about the mode, so the next argument decides: "--json status" is
    // a command line, "--json --host" is not.
    if (arg == json_flag || arg == yes_flag) continue;
    if (is_help_word(arg) || arg == "--version") return true;
    if (arg.empty() || !is_ascii_letter(arg[0])) return false;
    // The first other argument settles the answer, and later ones are not looked at. The word need
    // not be a known command: "statsu" passes too, so that the parser can name the commands there
    // are.
    return std::all_of(arg.begin(), arg.end(), [](char c) {
      return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-';
    });
  }
  // Only flags: a command line that names no command, which the parser says.
  return !args.empty();
}

base::Result<CliCommand> parse(std::span<const std::string> args) {
  if (auto text = check_text(args); !text) return std::move(text).take_error();

  // Flags and help words count only before "--", so that a terminal's
  // command (new -- less -h) reaches it unchanged.
  auto options_end = std::find(args.begin(), args.end(), end_of_options);
  // Help is the starting value, so the early return below needs to set nothing and keeps the
  // --json flag already read.
  CliCommand parsed{command::Help{}};
  bool yes = false;
  bool help = false;
  std::vector<std::string> words;
  for (auto at = args.begin(); at != options_end; ++at) {
    if (*at == json_flag) {
      parsed.json = true;
    } else if (*at == yes_flag) {
      yes = true;
    } else {
      help = help || is_help_word(*at);
      words.push_back(*at);
    }
  }
  // The "--" itself goes along, because the parser of `new` looks for it. "new --json -- less -h"
  // becomes new, --, less, -h, with json set and help not.
  words.insert(words.end(), options_end, args.end());

  // Help comes before the checks below, so "bogus --help" shows help instead of an error about the
  // word.
  if (help) return parsed;

  // Must run before the check for unknown options, since terminal commands have options of their
  // own, such as --read-only. The outer optional is empty when the first word is not a terminal
  // command; the inner result holds the command or its usage message.
  if (auto terminal = attach::args::parse(words)) {
    if (!*terminal) return std::move(*terminal).take_error();
    if (yes) return base::fail(std::string(yes_refused));
    parsed.kind = command::Terminal{std::move(**terminal)};
    return parsed;
  }

  if (words.empty()) return base::fail("no command given");

  // A bare "--" matches here too, so "status -- x" fails as an unknown option. "--version" is let
  // through because it is a row of the table; in "status --version" it reaches the row of
  // `status`, which refuses arguments.
  auto option = std::find_if(words.begin(), words.end(),
                             [](const std::string& word) { return word.starts_with("--"); });
  if (option != words.end() && *option != "--version") {
    return base::fail("unknown option " + *option);
  }

  const std::string& word = words[0];
  auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.word == word; });
  if (row == rows.end()) return not_a_command(word);
  // The subspan refers to `words` without copying, so `words` has to stay unchanged until the row
  // has returned.
  auto kind = row->parse(word, Words(words).subspan(1), yes);
  if (!kind) return std::move(kind).take_error();
  // Checked after the row has run, so a usage error is reported before a misplaced --yes.
  if (yes && !is_setup_or_reset(*kind)) return base::fail(std::string(yes_refused));
  parsed.kind = std::move(kind).value();
  return parsed;
}

}  // namespace cli::args
