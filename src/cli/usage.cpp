// The usage text is kept as the fixed pieces it reads in, in order: the
// usage lines, what the command line talks to, the host, the commands up to
// `path status`, the rest of them with the starting options, the line on how
// those return, the options with the notes and exit codes, and the terminal
// commands.
#include "cli/usage.hpp"

#include <array>
#include <string_view>

#include "cli/error.hpp"

namespace cli {
namespace {

// The text starts right after the opening parenthesis, so the output has no empty first line.
// Seven spaces, the width of "Usage: ", put the second form under the first. The empty line at the
// end separates this piece from the next.
constexpr std::string_view usage_lines = R"(Usage: quorvane [--json] <command> [<args>]
       quorvane [--json] [--replace] [--host]

)";

// A raw string keeps its line breaks as typed and nothing here wraps text later, so a changed
// sentence has to be broken again by hand.
constexpr std::string_view description =
    R"(Talks to the running Quorvane host (the background host or the app
starts one, or start it with --host); `setup`, `path`, `firewall allow`,
`background-host` and `reset` need none running.

)";

// The closing empty line belongs to this piece because the command list that follows opens
// directly with its heading.
constexpr std::string_view about_the_host =
    R"(The host has no window. It holds the settings, the paired devices and the
connection they reach this computer through. The terminals run in another
process, the terminal keeper, so they outlive a host that stops, restarts
or updates; a host that starts takes back the terminals the keeper holds.

)";

// Descriptions start after 28 characters, and their continuation lines are indented by the same
// 28. A command that does not fit, such as `background-host on|off|status` with 31 including its
// indent, stands alone and its description begins on the next line. The piece ends with a single
// newline, since the next one carries on the same list; an empty line here would split the list in
// two.
constexpr std::string_view commands_to_path_status = R"(Commands:
  setup                     First-time setup: put `quorvane` on your
                            PATH, let devices on your network connect, and
                            offer the rest (asks before each choice unless
                            --yes)
  status                    Which instance runs the host, its state, and
                            the terminal keeper it is connected to
  devices list              The paired devices
  devices revoke <device>   Unpair a device
  pair                      Print a pairing link and QR code, and wait up
                            to 5 minutes for a device
  firewall allow            Let devices on your network connect (Linux has
                            no application firewall: nothing to allow)
  background-host on|off|status
                            Start the host when you log in, and again if
                            it stops, so your terminals are there without
                            the app; or stop that
  path add|remove           Link `quorvane` into a folder on your
                            PATH, so it works in any new terminal, or take
                            it off
  path status               Whether it is on your PATH
)";

// Opens with the two spaces of a list entry and no newline, so `keep-awake` follows `path status`
// as the next row. The "Starting:" heading sits inside the piece and brings its own empty line.
constexpr std::string_view commands_after_path_status =
    R"(  keep-awake on|off|status  Keep this computer from sleeping while there
                            are running sessions
  keep-screen-on on|off|status
                            Keep the display on too while there are running
                            sessions (on turns keep-awake on; keep-awake off
                            turns this off)
  update check              Look for a newer version
  update install            Install it; the host restarts into it, and
                            the terminals carry on in the terminal keeper
  stop                      Stop everything: the host, the terminal keeper
                            and every terminal in it (and the app's
                            windows)
  reset settings|prefs|geometry|all
                            Put back the defaults: every setting (custom
                            launchers stay), the app's theme, tab shortcuts,
                            sidebar and split tabs, the saved window
                            position, or all of them. Devices and projects
                            are kept. Needs no host running; asks first
                            unless --yes
  help, version

Starting:
  --host                    Start the host, with no window, if this session
                            has none (--headless is the same); it takes
                            back the terminals a terminal keeper holds
  --replace --host          Swap the running host for one from this copy;
                            the terminal keeper keeps its terminals
                            through the swap
  --replace                 The same, then open the app's window
)";

// "Each" refers to the starting options printed just before, so this piece has to stay directly
// behind them. It ends without an empty line because the next piece opens with one.
constexpr std::string_view each_returns =
    R"(  Each returns once the new instance owns the host, and prints its status.
)";

// The newline right after the opening parenthesis is part of the text and makes the empty line
// above "Options:". The exit codes are typed out as plain text, not built from the constants in
// exit_code, so a change to those constants has to be repeated here by hand.
constexpr std::string_view options_notes_and_exit_codes = R"(
Options:
  --json        Print the host's answer as JSON instead of a table
  --yes         Reset, or set up, without asking
  -h, --help    Print this help

<device> is a device's id, its name, or the start of either, as long as
only one device matches.

Exit codes: 0 done, 1 failed, 2 usage error, 3 no host is running, 4 no
answer in time (or the pairing expired), 5 the administrator prompt was
declined.
)";

// The raw string matters for `Ctrl+\`: in an ordinary literal the backslash would start an escape
// sequence. Parentheses may be used freely, but one closed directly before a double quote would
// end the literal early. The last newline here is also the last one of the whole usage text.
constexpr std::string_view terminals = R"(
Terminals:
  ls                        The host's terminals: number, folder, state, and
                            the terminal apps showing each
  attach [<terminal>]       Show a terminal here (the last one used when none
                            is named); Ctrl+\ then s sends it to the app,
                            Ctrl+\ then d detaches and leaves it running in
                            the host. --read-only only watches
  new [--cwd <dir>] [-d] [-- <command>...]
                            Start a terminal here, in this folder, running
                            <command> when given. Closing this window ends
                            it unless it was sent to the app or detached
                            first. -d starts it in the background and prints
                            its id
  detach [<terminal>]       Let go of a terminal: every window showing it
                            detaches, and it runs on in the host. With no
                            name, inside a terminal of the host, it lets go
                            of that one
  kill <terminal>           End a terminal
  send [app|<terminal app>] [--new]
                            Send the terminal this runs in to the app (or to
                            gnome-terminal, konsole, xfce4-terminal,
                            ghostty, wezterm, kitty, alacritty or xterm);
                            this window lets go of it. In tmux, the app
                            attaches to the tmux session and this client
                            detaches. In a shell the host does not have,
                            --new opens one in this folder instead
  shell-integration on|off|status
                            Open every new window of a terminal app (GNOME
                            Terminal, Konsole, kitty, ...) as a terminal of
                            the host, through your shell's login file, or
                            stop that.
                            Editors' terminals, SSH logins and tmux are left
                            alone, and so is a window whose environment sets
                            QUORVANE_NO_ENTER=1
  enter [--shell <shell>]   What that login file runs: this window as a new
                            terminal of the host. Answers 0 once it has run
                            one; any other answer leaves the window in its
                            own shell

<terminal> is its number in `ls`, its id or the start of it, or its title.
)";

// The order here is the order of the output. The array takes its length from the list, so a new
// piece needs no count changed, but one that is defined above and not listed here is never
// printed.
constexpr std::array pieces = {
    usage_lines,
    description,
    about_the_host,
    commands_to_path_status,
    commands_after_path_status,
    each_returns,
    options_notes_and_exit_codes,
    terminals,
};

}  // namespace

// Joins the pieces with nothing between them, so every empty line has to come from the pieces
// themselves. For example, the description ends with two newlines and the next piece starts with
// text, which gives exactly one empty line.
std::string usage_text() {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

namespace help {
// Hands over the whole text in a single write and reports success whatever became of that write.
int run(CliOutput& out) {
  out.write(usage_text());
  return exit_code::done;
}
}  // namespace help

namespace version {
int run(CliOutput& out) {
  // The three parts are joined while compiling, so QUORVANE_VERSION has to expand to a string
  // literal; a bare number or a variable would not compile. With "0.4.4" the line reads "quorvane
  // 0.4.4".
  out.write("quorvane " QUORVANE_VERSION "\n");
  return exit_code::done;
}
}  // namespace version

}  // namespace cli
