// One row per terminal command word; each row reads the words after it.
#include "cli/attach_args.hpp"

#include <array>
#include <vector>

namespace cli::attach::args {
namespace {

using Words = std::span<const std::string>;
using Parsed = base::Result<TerminalCommand>;

// No word at all (nothing named), or one word that is not an option; an
// empty word names something too.
bool read_optional_name(Words words, std::optional<std::string>& name) {
  if (words.empty()) return true;
  // Refusing a leading dash turns a mistyped option into a usage message instead of a terminal's
  // name.
  if (words.size() != 1 || words[0].starts_with('-')) return false;
  name = words[0];
  return true;
}

// attach and send: a flag that may stand anywhere, and apart from it an
// optional name.
bool read_flag_and_name(Words rest, std::string_view flag, bool& found,
                        std::optional<std::string>& name) {
  // The flag is taken out first, so "attach main --read-only" and "attach --read-only main" read
  // the same. A repeated flag changes nothing, and another option is left in the list, where the
  // name check refuses it.
  std::vector<std::string> others;
  for (const std::string& word : rest) {
    if (word == flag) {
      found = true;
    } else {
      others.push_back(word);
    }
  }
  return read_optional_name(others, name);
}

Parsed parse_ls(Words rest) {
  if (!rest.empty()) return base::fail("`ls` takes no arguments");
  return TerminalCommand{terminal::Ls{}};
}

Parsed parse_attach(Words rest) {
  terminal::Attach attach;
  // Fills the command's fields directly; on failure they may be partly set, but the command is
  // then dropped.
  if (!read_flag_and_name(rest, "--read-only", attach.read_only, attach.terminal)) {
    return base::fail("usage: attach [<terminal>] [--read-only]");
  }
  return TerminalCommand{std::move(attach)};
}

// Fits `parse_new`, which returns the bare command, to the table's signature by wrapping its
// result.
Parsed parse_new_row(Words rest) {
  auto parsed = parse_new(rest);
  if (!parsed) return std::move(parsed).take_error();
  return TerminalCommand{std::move(parsed).value()};
}

Parsed parse_detach(Words rest) {
  terminal::Detach detach;
  if (!read_optional_name(rest, detach.terminal)) return base::fail("usage: detach [<terminal>]");
  return TerminalCommand{std::move(detach)};
}

Parsed parse_kill(Words rest) {
  if (rest.size() != 1) return base::fail("usage: kill <terminal>");
  return TerminalCommand{terminal::Kill{rest[0]}};
}

Parsed parse_enter(Words rest) {
  if (rest.empty()) return TerminalCommand{terminal::Enter{}};
  // The shell is accepted only as exactly two words, so "--shell" without a value falls through to
  // the usage message.
  if (rest.size() == 2 && rest[0] == "--shell") return TerminalCommand{terminal::Enter{rest[1]}};
  return base::fail("usage: enter [--shell <shell>]");
}

Parsed parse_shell_integration(Words rest) {
  if (rest.size() == 1) {
    if (auto action = read_switch_action(rest[0]))
      return TerminalCommand{terminal::ShellIntegration{*action}};
  }
  return base::fail("usage: shell-integration on | off | status");
}

Parsed parse_send(Words rest) {
  terminal::Send send;
  if (!read_flag_and_name(rest, "--new", send.new_shell, send.target)) {
    return base::fail("usage: send [app|<terminal app>] [--new]");
  }
  return TerminalCommand{std::move(send)};
}

// A command word and the function that reads the words after it; `parse` strips the word itself
// first.
struct Row {
  std::string_view word;
  Parsed (*parse)(Words rest);
};

// In the order the list of commands names them.
constexpr std::array rows = {
    Row{"ls", parse_ls},
    Row{"attach", parse_attach},
    Row{"new", parse_new_row},
    Row{"detach", parse_detach},
    Row{"kill", parse_kill},
    Row{"enter", parse_enter},
    Row{"shell-integration", parse_shell_integration},
    Row{"send", parse_send},
};

// Derived from the rows at compile time, so the words shown to the user cannot differ from those
// that parse.
constexpr auto word_list = [] {
  std::array<std::string_view, rows.size()> out{};
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].word;
  return out;
}();

}  // namespace

std::optional<base::Result<TerminalCommand>> parse(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  for (const Row& row : rows) {
    // The row's answer is final: a known word with bad arguments returns its error, not nullopt,
    // so the caller does not try it as another command.
    if (words[0] == row.word) return row.parse(words.subspan(1));
  }
  return std::nullopt;
}

base::Result<terminal::New> parse_new(std::span<const std::string> rest) {
  terminal::New made;
  // Found in a pass of its own before the options are read. In "-d --cwd /tmp -- vim a" it is 3,
  // the command is "vim a", and the option loop sees only the first three words.
  std::size_t options_end = rest.size();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--") {
      options_end = i;
      made.command.assign(rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.end());
      break;
    }
  }
  for (std::size_t i = 0; i < options_end; ++i) {
    const std::string& option = rest[i];
    if (option == "-d" || option == "--detached") {
      made.detached = true;
    } else if (option == "--cwd") {
      // Compares with the end of the options, not of the list, so in "--cwd -- ls" the "--" is not
      // taken for a folder.
      if (i + 1 == options_end) return base::fail("--cwd needs a folder");
      // Steps over the value, so the loop does not read it as an option; when --cwd is repeated,
      // the last folder wins.
      made.cwd = rest[++i];
    } else {
      return base::fail("unknown option " + option + " (a command goes after --)");
    }
  }
  return made;
}

// The span refers to a constant with static storage, so callers may keep it.
std::span<const std::string_view> command_words() {
  return word_list;
}

}  // namespace cli::attach::args
