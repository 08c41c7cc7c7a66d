// The terminal commands as their parser reads them, and the words it leaves
// to the rest of the command line.
#include "cli/attach_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/describe.hpp"

namespace cli {
namespace {

using Words = std::vector<std::string>;
using cli_test::joined;
using namespace terminal;

// The parser is called directly, with the command as the first word. The shared flags --json and
// --yes are not part of these rows.
TEST(ParseTerminalCommand, ReadsEachCommand) {
  struct Case {
    Words words;
    TerminalCommand expected;
  };
  // An absent terminal and an empty one are kept apart: "attach" alone gives no name, "attach"
  // with an empty word gives the name "". In {"new", "-d", "--cwd", "src", "--", "make", "--",
  // "-j4"} the first "--" ends the options, and the second goes into the command with its
  // neighbours. After "--cwd" the word "-d" is a folder, so detached stays false. "kill" takes its
  // one word as it stands, even "-9".
  const Case cases[] = {
      {{"ls"}, Ls{}},
      {{"attach"}, Attach{{}, false}},
      {{"attach", "3"}, Attach{"3", false}},
      {{"attach", ""}, Attach{"", false}},  // an empty word still names a terminal
      {{"attach", "--read-only"}, Attach{{}, true}},
      {{"attach", "--read-only", "3"}, Attach{"3", true}},
      {{"attach", "3", "--read-only"}, Attach{"3", true}},
      {{"attach", "--read-only", "dev", "--read-only"}, Attach{"dev", true}},
      {{"new"}, New{}},
      {{"new", "-d"}, New{{}, {}, true}},
      {{"new", "--detached"}, New{{}, {}, true}},
      {{"new", "--cwd", "/tmp"}, New{"/tmp", {}, false}},
      {{"new", "--cwd", "/a", "--cwd", "/b"}, New{"/b", {}, false}},  // the later one counts
      {{"new", "--cwd", "-d"},
       New{"-d", {}, false}},  // the folder is the next word, whatever it is
      {{"new", "--"}, New{}},
      {{"new", "--", "vim", "-d"}, New{{}, {"vim", "-d"}, false}},
      {{"new", "-d", "--cwd", "src", "--", "make", "--", "-j4"},
       New{"src", {"make", "--", "-j4"}, true}},
      {{"detach"}, Detach{}},
      {{"detach", "2"}, Detach{"2"}},
      {{"detach", ""}, Detach{""}},
      {{"kill", "2"}, Kill{"2"}},
      {{"kill", "-9"}, Kill{"-9"}},
      {{"enter"}, Enter{}},
      {{"enter", "--shell", "/bin/zsh"}, Enter{"/bin/zsh"}},
      {{"shell-integration", "on"}, ShellIntegration{SwitchAction::on}},
      {{"shell-integration", "off"}, ShellIntegration{SwitchAction::off}},
      {{"shell-integration", "status"}, ShellIntegration{SwitchAction::status}},
      {{"send"}, Send{{}, false}},
      {{"send", "app"}, Send{"app", false}},
      {{"send", "--new"}, Send{{}, true}},
      {{"send", "iterm", "--new"}, Send{"iterm", true}},
      {{"send", "--new", "ghostty"}, Send{"ghostty", true}},
  };
  for (const Case& c : cases) {
    auto parsed = attach::args::parse(c.words);
    // The result has two layers. The outer one says whether the first word is a terminal command
    // at all, the inner one holds the command or a message. Both must be checked before the double
    // dereference below.
    ASSERT_TRUE(parsed.has_value()) << joined(c.words);
    ASSERT_TRUE(*parsed) << joined(c.words) << ": " << parsed->error();
    EXPECT_EQ(**parsed, c.expected) << joined(c.words);
  }
}

TEST(ParseTerminalCommand, RefusesWithTheCommandsUsage) {
  struct Case {
    Words words;
    std::string message;
  };
  // "detach" and "attach" refuse a word with a leading dash as a terminal, unlike "kill", and for
  // "attach" a lone "-" is refused too. With "new", the first word that cannot be read is the one
  // named: "-x", not the "-d" before it. An empty word leaves two spaces in the message. "--cwd"
  // followed by "--" has no folder, so the border is not taken for one, though "-d" would be.
  const Case cases[] = {
      {{"ls", "-l"}, "`ls` takes no arguments"},
      {{"attach", "-x"}, "usage: attach [<terminal>] [--read-only]"},
      {{"attach", "1", "2"}, "usage: attach [<terminal>] [--read-only]"},
      {{"attach", "--read-only", "-"}, "usage: attach [<terminal>] [--read-only]"},
      {{"new", "vim"}, "unknown option vim (a command goes after --)"},
      {{"new", "-d", "-x", "--", "vim"}, "unknown option -x (a command goes after --)"},
      {{"new", ""}, "unknown option  (a command goes after --)"},
      {{"new", "--cwd"}, "--cwd needs a folder"},
      {{"new", "-d", "--cwd", "--", "vim"}, "--cwd needs a folder"},
      {{"detach", "-a"}, "usage: detach [<terminal>]"},
      {{"detach", "1", "2"}, "usage: detach [<terminal>]"},
      {{"kill"}, "usage: kill <terminal>"},
      {{"kill", "1", "2"}, "usage: kill <terminal>"},
      {{"enter", "--shell"}, "usage: enter [--shell <shell>]"},
      {{"enter", "zsh"}, "usage: enter [--shell <shell>]"},
      {{"enter", "--shell", "zsh", "x"}, "usage: enter [--shell <shell>]"},
      {{"shell-integration"}, "usage: shell-integration on | off | status"},
      {{"shell-integration", "ON"}, "usage: shell-integration on | off | status"},
      {{"shell-integration", "on", "off"}, "usage: shell-integration on | off | status"},
      {{"send", "iterm", "ghostty"}, "usage: send [app|<terminal app>] [--new]"},
      {{"send", "--old"}, "usage: send [app|<terminal app>] [--new]"},
  };
  for (const Case& c : cases) {
    auto parsed = attach::args::parse(c.words);
    ASSERT_TRUE(parsed.has_value()) << joined(c.words);
    // A refusal still fills the outer layer: the command was recognised and its words were wrong.
    ASSERT_FALSE(*parsed) << joined(c.words);
    EXPECT_EQ(parsed->error(), c.message) << joined(c.words);
  }
}

TEST(ParseTerminalCommand, LeavesOtherWordsAlone) {
  // Matching is exact, so "LS" and "list" are not "ls", and an option in front of a command word
  // is not skipped. An empty list gives no result either, not an error.
  const Words cases[] = {{}, {"status"}, {"LS"}, {"--read-only"}, {"-d"}, {""}, {"list"}};
  for (const Words& words : cases) {
    // No value at all, as opposed to a value holding a message, is what leaves the words to the
    // rest of the command line. An error here would turn "status" into a refusal.
    EXPECT_FALSE(attach::args::parse(words).has_value()) << joined(words);
  }
}

}  // namespace
}  // namespace cli
