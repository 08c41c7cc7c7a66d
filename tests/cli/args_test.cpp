// The command-word test and the parser of the command line: every command
// word and its arguments, the shared flags, and the exact messages.
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/describe.hpp"

namespace cli {
namespace {

using Args = std::vector<std::string>;
using cli_test::joined;
using namespace command;

// The shared flags --json and --yes are passed over, and the first other word gives the answer. A
// help or version word says yes, and so does a word that starts with a letter and goes on with
// letters, digits or dashes, whether or not such a command exists.
TEST(LooksLikeAVerb, DecidesOnTheFirstArgumentThatIsNotAFlag) {
  struct Case {
    Args args;
    bool verb;
  };
  // In {"--yes", "--json", "--host"} two flags are skipped and "--host" then decides for no. In
  // {"--json", "--version", "--host"} the search ends at "--version" with yes, and "--host" is not
  // reached. An empty list is a no, while a list of nothing but shared flags is a yes. "2fa" fails
  // on its first character, "sta_tus" and the word with a non-ASCII letter on a later one.
  const Case cases[] = {
      {{}, false},  // the desktop application starts
      {{"status"}, true},
      {{"keep-screen-on", "on"}, true},
      {{"Status"}, true},
      {{"a1-"}, true},
      {{"frobnicate"}, true},  // the parser names the commands there are
      {{"--json"}, true},      // only flags: the parser says no command was given
      {{"--yes", "--json"}, true},
      {{"--json", "status"}, true},
      {{"--yes", "--json", "--host"}, false},
      {{"-h"}, true},
      {{"--help"}, true},
      {{"/?"}, true},
      {{"--version"}, true},
      {{"--json", "--version", "--host"}, true},
      {{"--host"}, false},
      {{"--replace", "--host"}, false},
      {{"--headless"}, false},
      {{"--terminal-keeper"}, false},
      {{"status", "--host"}, true},  // only the first word decides
      {{"2fa"}, false},
      {{"-d"}, false},
      {{"--"}, false},
      {{""}, false},
      {{"sta_tus"}, false},
      {{"sta tus"}, false},
      {{"st\xc3\xa4tus"}, false},
      {{"/help"}, false},
      {{"-help"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(args::looks_like_a_verb(c.args), c.verb) << joined(c.args);
  }
}

TEST(ParseCommand, EveryCommandWordWithItsArguments) {
  struct Case {
    Args args;
    // Just the kind, without the json flag: no row here passes --json, and the loop checks that
    // the flag stays false.
    CliCommand::Kind expected;
  };
  // A help word is found before unknown options and unknown commands are refused, so {"--host",
  // "/?"} is help and not an error. To revoke, "-x" and the empty word are ordinary device names;
  // a word with two dashes is not, as the refusals further down show. Setup is written with its
  // namespace because a TEST body belongs to a class derived from testing::Test, which has a
  // member Setup of its own that would be found first.
  const Case cases[] = {
      {{"help"}, Help{}},
      {{"help", "extra", "-x"}, Help{}},  // further words are ignored
      {{"-h"}, Help{}},
      {{"--help"}, Help{}},
      {{"/?"}, Help{}},
      {{"status", "extra", "-h"}, Help{}},  // a help word wins over everything
      {{"frobnicate", "--help"}, Help{}},
      {{"--host", "/?"}, Help{}},
      {{"attach", "-h"}, Help{}},
      {{"version"}, Version{}},
      {{"--version"}, Version{}},
      {{"setup"}, command::Setup{false}},
      {{"status"}, Status{}},
      {{"devices", "list"}, DevicesList{}},
      {{"devices", "revoke", "pixel"}, DevicesRevoke{"pixel"}},
      {{"devices", "revoke", "-x"}, DevicesRevoke{"-x"}},
      {{"devices", "revoke", ""}, DevicesRevoke{""}},
      {{"pair"}, Pair{}},
      {{"keep-awake", "on"}, Power{PowerSwitch::keep_device_awake, SwitchAction::on}},
      {{"keep-awake", "off"}, Power{PowerSwitch::keep_device_awake, SwitchAction::off}},
      {{"keep-awake", "status"}, Power{PowerSwitch::keep_device_awake, SwitchAction::status}},
      {{"keep-screen-on", "on"}, Power{PowerSwitch::keep_screen_on, SwitchAction::on}},
      {{"keep-screen-on", "off"}, Power{PowerSwitch::keep_screen_on, SwitchAction::off}},
      {{"keep-screen-on", "status"}, Power{PowerSwitch::keep_screen_on, SwitchAction::status}},
      {{"update", "check"}, UpdateCheck{}},
      {{"update", "install"}, UpdateInstall{}},
      {{"stop"}, Stop{}},
      {{"reset", "settings"}, Reset{store::ResetScope::settings, false}},
      {{"reset", "prefs"}, Reset{store::ResetScope::prefs, false}},
      {{"reset", "geometry"}, Reset{store::ResetScope::geometry, false}},
      {{"reset", "all"}, Reset{store::ResetScope::all, false}},
      {{"firewall", "allow"}, FirewallAllow{}},
      {{"background-host", "on"}, BackgroundHost{SwitchAction::on}},
      {{"background-host", "off"}, BackgroundHost{SwitchAction::off}},
      {{"background-host", "status"}, BackgroundHost{SwitchAction::status}},
      {{"path", "add"}, Path{PathAction::add}},
      {{"path", "remove"}, Path{PathAction::remove}},
      {{"path", "status"}, Path{PathAction::status}},
      {{"ls"}, Terminal{terminal::Ls{}}},
      {{"new", "--", "vim", "-d"}, Terminal{terminal::New{{}, {"vim", "-d"}, false}}},
      {{"send", "--new"}, Terminal{terminal::Send{{}, true}}},
  };
  for (const Case& c : cases) {
    auto parsed = args::parse(c.args);
    // Must be fatal, since the next lines read the parsed value. The streamed text is evaluated
    // only when the check fails, which is when there is an error to read.
    ASSERT_TRUE(parsed) << joined(c.args) << ": " << parsed.error();
    EXPECT_EQ(parsed->kind, c.expected) << joined(c.args);
    EXPECT_FALSE(parsed->json) << joined(c.args);
  }
}

TEST(ParseCommand, JsonAndYesStandAnywhereBeforeTheCommand) {
  struct Case {
    Args args;
    // The whole command, because these rows differ in the json flag as well as in the kind.
    CliCommand expected;
  };
  // The shared flags are taken out before a command reads its words: "--json devices --json revoke
  // pixel --json" leaves "devices revoke pixel", and three flags mean the same as one. Likewise
  // "attach" gets just "3" and never meets the --json in between. --json ends up beside the kind,
  // --yes inside Setup or Reset. A help flag accepts --yes next to it, but the command word "help"
  // does not; that pair is among the refusals.
  const Case cases[] = {
      {{"--json", "status"}, {Status{}, true}},
      {{"status", "--json"}, {Status{}, true}},
      {{"--json", "devices", "--json", "revoke", "pixel", "--json"},
       {DevicesRevoke{"pixel"}, true}},
      {{"--json", "help"}, {Help{}, true}},  // help prints the text, also with json
      {{"--yes", "--help"}, {Help{}, false}},
      {{"--yes", "-h", "--json"}, {Help{}, true}},
      {{"--yes", "setup"}, {command::Setup{true}, false}},
      {{"setup", "--yes", "--json"}, {command::Setup{true}, true}},
      {{"reset", "--yes", "all"}, {Reset{store::ResetScope::all, true}, false}},
      {{"--json", "ls"}, {Terminal{terminal::Ls{}}, true}},
      {{"attach", "--json", "3"}, {Terminal{terminal::Attach{"3", false}}, true}},
      {{"keep-screen-on", "on", "--json"},
       {Power{PowerSwitch::keep_screen_on, SwitchAction::on}, true}},
  };
  for (const Case& c : cases) {
    auto parsed = args::parse(c.args);
    ASSERT_TRUE(parsed) << joined(c.args) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << joined(c.args);
  }
}

// What follows "--" is the command of a new terminal, word for word: the
// shared flags and the help words there belong to that command.
TEST(ParseCommand, WordsAfterTheEndOfOptionsAreNeverFlags) {
  struct Case {
    Args args;
    CliCommand expected;
  };
  // The first "--" is the border. In the last row --json and -d stand before it and set the json
  // flag and the detached flag; --yes, --help and "/?" stand behind it and neither ask for help
  // nor bring up the message about --yes. The second "--" is kept as a word of the new command.
  const Case cases[] = {
      {{"new", "--", "less", "-h"}, {Terminal{terminal::New{{}, {"less", "-h"}, false}}, false}},
      {{"new", "--", "jq", "--json", "."},
       {Terminal{terminal::New{{}, {"jq", "--json", "."}, false}}, false}},
      {{"--json", "new", "-d", "--", "tool", "--yes", "--help", "/?", "--"},
       {Terminal{terminal::New{{}, {"tool", "--yes", "--help", "/?", "--"}, true}}, true}},
  };
  for (const Case& c : cases) {
    auto parsed = args::parse(c.args);
    ASSERT_TRUE(parsed) << joined(c.args) << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << joined(c.args);
  }
}

// When a line has several faults, the message shows which check comes first, so moving a check in
// the parser can change a result here even if each message stays the same.
TEST(ParseCommand, RefusesWithTheExactMessage) {
  // The common tail of the messages for an unknown command, with the leading space that separates
  // it from the closing quote. It has to match the parser's list in wording and order, so a new
  // command word must be added here too.
  const std::string commands =
      " is not a command; the commands are setup, status, devices, pair, firewall, keep-awake, "
      "keep-screen-on, update, stop, path, reset, help, version, background-host, ls, attach, "
      "new, detach, kill, enter, shell-integration, send";
  struct Case {
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"--json"}, "no command given"},
      {{"--json", "--yes", "--json"}, "no command given"},
      {{"--host"}, "unknown option --host"},
      {{"status", "--host"}, "unknown option --host"},
      {{"help", "--host"}, "unknown option --host"},  // options are looked at before the word
      {{"status", "--replace", "--host"}, "unknown option --replace"},
      {{"devices", "revoke", "--all"}, "unknown option --all"},
      {{"status", "--"}, "unknown option --"},
      {{"status", "--", "x"}, "unknown option --"},
      {{"status", "-x"}, "`status` takes no arguments"},
      {{"version", "extra"}, "`version` takes no arguments"},
      {{"--version", "extra"}, "`--version` takes no arguments"},
      // "--version" ends the search for options; the word after it is an argument
      {{"status", "--version", "--host"}, "`status` takes no arguments"},
      {{"version", "--version"}, "`version` takes no arguments"},
      {{"setup", "now"}, "`setup` takes no arguments"},
      {{"pair", "x"}, "`pair` takes no arguments"},
      {{"stop", "now"}, "`stop` takes no arguments"},
      {{"devices"}, "usage: devices list | devices revoke <device>"},
      {{"devices", "list", "x"}, "usage: devices list | devices revoke <device>"},
      {{"devices", "revoke"}, "usage: devices list | devices revoke <device>"},
      {{"devices", "revoke", "a", "b"}, "usage: devices list | devices revoke <device>"},
      {{"devices", "remove", "a"}, "usage: devices list | devices revoke <device>"},
      {{"update"}, "usage: update check | update install"},
      {{"update", "check", "now"}, "usage: update check | update install"},
      {{"update", "Check"}, "usage: update check | update install"},
      {{"firewall"}, "usage: firewall allow"},
      {{"firewall", "deny"}, "usage: firewall allow"},
      {{"path"}, "usage: path add | path remove | path status"},
      {{"path", "add", "remove"}, "usage: path add | path remove | path status"},
      {{"reset"}, "usage: reset settings | reset prefs | reset geometry | reset all"},
      {{"reset", "all", "now"}, "usage: reset settings | reset prefs | reset geometry | reset all"},
      {{"reset", "devices"},
       "devices is not something to reset (settings, prefs, geometry or all)"},
      {{"reset", "All"}, "All is not something to reset (settings, prefs, geometry or all)"},
      {{"keep-awake"}, "usage: keep-awake on | keep-awake off | keep-awake status"},
      {{"keep-awake", "yes"}, "usage: keep-awake on | keep-awake off | keep-awake status"},
      {{"keep-screen-on", "on", "off"},
       "usage: keep-screen-on on | keep-screen-on off | keep-screen-on status"},
      {{"background-host", "start"},
       "usage: background-host on | background-host off | background-host status"},
      {{"--yes", "status"}, "--yes is only for reset and setup"},
      {{"--yes", "ls"}, "--yes is only for reset and setup"},
      {{"--yes", "help"}, "--yes is only for reset and setup"},
      {{"--yes", "version"}, "--yes is only for reset and setup"},
      {{"--yes", "path", "add"}, "--yes is only for reset and setup"},
      // the command's own message comes before the one about --yes
      {{"--yes", "status", "x"}, "`status` takes no arguments"},
      {{"--yes", "kill"}, "usage: kill <terminal>"},
      {{"frobnicate"}, "\"frobnicate\"" + commands},
      {{"Status"}, "\"Status\"" + commands},
      {{"-x"}, "\"-x\"" + commands},
      {{""}, "\"\"" + commands},
      {{"say \"hi\"\\"}, "\"say \\\"hi\\\"\\\\\"" + commands},
      {{"\x1b[31mred"}, "\"\\u{1b}[31mred\"" + commands},
      {{"status", "\xff"}, "argument 2 is not valid UTF-8"},
      {{"--help", "\xc3"}, "argument 2 is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto parsed = args::parse(c.args);
    ASSERT_FALSE(parsed) << joined(c.args);
    // The full text is compared, so a changed comma or space in a message fails here as well.
    EXPECT_EQ(parsed.error(), c.message) << joined(c.args);
  }
}

}  // namespace
}  // namespace cli
