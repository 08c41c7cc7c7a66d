// Naming a terminal, the `ls` table and the command line's enter gate.
#include "cli/attach_list.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cli/enter_gate.hpp"
#include "cli/shell_location.hpp"
#include "support/scoped_env.hpp"

namespace cli::attach::args {
namespace {

using nlohmann::json;

json terminal(std::string id, std::string title, std::string status = "running",
              json interacted = nullptr, std::string created = "2024-01-01T00:00:00Z") {
  json t = {
      {"id", id}, {"title", title}, {"cwd", "/tmp"}, {"status", status}, {"createdAt", created}};
  // A null leaves the key out altogether instead of storing a null, which gives the terminals
  // without interactedAt used below.
  if (!interacted.is_null()) t["interactedAt"] = interacted;
  return t;
}

// Folds success and failure into one string, so that a table of cases can expect either an id or
// an error text.
std::string id_of(const base::Result<json>& found) {
  return found ? found->value("id", "") : "error: " + found.error();
}

TEST(AttachArgs, Resolve) {
  // The entries are built to collide: "7" begins the first id and is the third title, and the most
  // recently used terminal, b222, has exited. With no name, b222 is passed over, the other two tie
  // on 10:00, and the later one, c333, wins.
  const json three = json::array({terminal("7abc", "Build", "running", "2024-05-01T10:00:00Z"),
                                  terminal("b222", "shell", "exited", "2024-06-01T10:00:00Z"),
                                  terminal("c333", "7", "running", "2024-05-01T10:00:00Z")});
  struct Case {
    // No value means that no name was given, which picks a terminal; an empty string is a name and
    // matches nothing.
    std::optional<std::string> name;
    std::string found;
  };
  // A number within the list is a position, with or without a plus sign, so "2" is b222. "7" is
  // past the end and falls through to ids and titles. "b" finds b222 by the start of its id
  // although "Build" also begins with that letter: a title has to match whole.
  const Case cases[] = {
      {std::nullopt, "c333"},  // the greatest key among running; a tie: the later
      {"2", "b222"},
      {"+3", "c333"},
      {"7", "error: \"7\" names more than one terminal; use its number or id"},
      {"b222", "b222"},
      {"b", "b222"},
      {"build", "7abc"},  // the title, ignoring ASCII case
      {"BUILD", "7abc"},
      {"4", "error: no terminal is \"4\"; `quorvane ls` lists them"},
      {"nope", "error: no terminal is \"nope\"; `quorvane ls` lists them"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(id_of(resolve(three, c.name)), c.found) << c.name.value_or("-");
  // An empty name (an unset variable) names no terminal, even the only one,
  // nor one whose title is empty.
  EXPECT_EQ(id_of(resolve(json::array({terminal("7abc", "")}), "")),
            "error: no terminal is \"\"; `quorvane ls` lists them");
  const json none_running = json::array({terminal("a", "a", "exited")});
  EXPECT_EQ(id_of(resolve(none_running, std::nullopt)), "error: no terminal is running");
  // Without interactedAt, createdAt decides.
  const json created = json::array({terminal("old", "x", "running", nullptr, "2024-01-01"),
                                    terminal("new", "y", "running", nullptr, "2024-02-01"),
                                    terminal("mid", "z", "running", nullptr, "2024-01-15")});
  EXPECT_EQ(id_of(resolve(created, std::nullopt)), "new");
}

TEST(AttachArgs, Table) {
  EXPECT_EQ(table(json::array(), "/home/u"), "No terminals.\n");
  json exited = terminal("0123456789abcdef", "vim notes", "exited");
  exited["exitCode"] = 0;
  exited["cwd"] = "/home/u/src";
  exited["viewers"] = json::array({"xterm", "a terminal"});
  json busy = terminal("ab", "a title longer than twenty", "running");
  busy["activity"] = "active";
  json idle = terminal("cd", "t", "running");
  // Without a cwd the folder column is empty, but the padding after the state remains at the end
  // of the row.
  idle.erase("cwd");
  // Ids are cut to 8 characters and shorter ones are not padded. Titles are padded to 20 columns,
  // so "vim notes" (9) gets 11 spaces plus the 2 that separate columns; the 26-column title is
  // kept whole and pushes the rest of its row right. States are padded to 8, and "active" shows as
  // busy.
  EXPECT_EQ(table(json::array({exited, busy, idle}), "/home/u"),
            "  1  01234567  vim notes             exited 0  ~/src  [xterm, a terminal]\n"
            "  2  ab  a title longer than twenty  busy      /tmp\n"
            "  3  cd  t                     idle      \n");
  // No home: folders as they are.
  EXPECT_EQ(table(json::array({exited}), std::nullopt),
            "  1  01234567  vim notes             exited 0  /home/u/src  [xterm, a terminal]\n");
}

// A title is padded by the columns it takes on a terminal, not by its
// characters, so that what follows it lines up: a wide character takes two,
// a combining mark none.
TEST(AttachArgs, TheTablePadsTitlesByTheirColumns) {
  const std::string wide = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\xae";  // three wide: 6 columns
  const std::string marked = "cafe\xcc\x81";                        // 4 + 0 columns
  const std::string emoji = "\xf0\x9f\x99\x82 ok";                  // 2 + 3 columns
  const json titles = json::array({terminal("a1", "plain"), terminal("b2", wide),
                                   terminal("c3", marked), terminal("d4", emoji)});
  // To reach 20 columns the titles need 20 - 5 = 15, 20 - 6 = 14, 20 - 4 = 16 and 20 - 5 = 15
  // spaces. Counting bytes would give the second title 11, as it is 9 bytes long.
  EXPECT_EQ(table(titles, std::nullopt),
            "  1  a1  plain" + std::string(15, ' ') + "  idle      /tmp\n" + "  2  b2  " + wide +
                std::string(14, ' ') + "  idle      /tmp\n" + "  3  c3  " + marked +
                std::string(16, ' ') + "  idle      /tmp\n" + "  4  d4  " + emoji +
                std::string(15, ' ') + "  idle      /tmp\n");
}

// Texts a session's programs control never reach the user's terminal as
// control characters.
TEST(AttachArgs, TheTableShowsControlCharactersAsQuestionMarks) {
  json evil = terminal("e\x1b[2J", "\x1b]0;owned\x07tab\x7f", "running");
  evil["cwd"] =
      "/tmp/\r\ndir\xc2\x9b"
      "1m";
  evil["viewers"] = json::array({"xterm\x1b[31m"});
  const std::string shown = table(json::array({evil}), std::nullopt);
  // The last character is left out because it is the line feed that ends the row itself.
  for (char c : shown.substr(0, shown.size() - 1)) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // below 0x20.
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << shown;
  }
  // U+009B is a control character too, but both of its UTF-8 bytes are above 0x7f, so the loop
  // can't notice it.
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(shown.find("?]0;owned?tab?"), std::string::npos) << shown;
  // One question mark for each character, not for each byte: CR and LF give two, the two-byte
  // U+009B gives one.
  EXPECT_NE(shown.find("/tmp/??dir?1m"), std::string::npos) << shown;
  // U+00A0 is the first code point after the C1 controls and has to pass unchanged, as does an
  // accented letter.
  EXPECT_EQ(printable("caf\xc3\xa9 \xc2\xa0"), "caf\xc3\xa9 \xc2\xa0");
}

}  // namespace
}  // namespace cli::attach::args

namespace cli {
namespace {

// The lookup keeps its own copy of the map, so it stays valid after the argument is gone. A
// missing name gives no value, which is distinct from a variable set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnterGate, Reasons) {
  // "0" still opts out, so that variable is not read as a yes or no. "VSCode" matches in mixed
  // case, while another TERM_PROGRAM gives no reason.
  const std::pair<std::map<std::string, std::string>, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{{"QUORVANE_SESSION_ID", ""}, {"TMUX", ""}}, std::nullopt},  // empty counts as unset
      {{{"QUORVANE_SESSION_ID", "x"}}, "already in a session"},
      {{{"QUORVANE_NO_ENTER", "0"}}, "opted out"},
      {{{"SSH_TTY", "/dev/pts/1"}}, "an SSH login"},
      {{{"STY", "1.s"}}, "inside tmux or screen"},
      {{{"NVIM", "/tmp/n"}}, "an editor's terminal"},
      {{{"TERM_PROGRAM", "VSCode"}}, "an editor's terminal"},
      {{{"TERM_PROGRAM", "iTerm.app"}}, std::nullopt},
      {{{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}}, "an editor's terminal"},
  };
  for (const auto& [vars, reason] : cases) EXPECT_EQ(enter_gate(env_of(vars)), reason);
}

TEST(ShellLocation, FromTheEnvironment) {
  // Both variables are set here: the session id wins over TMUX.
  auto in_host = attach::shell_location(env_of({{"QUORVANE_SESSION_ID", "s1"}, {"TMUX", "x"}}));
  ASSERT_TRUE(std::holds_alternative<attach::InHostTerminal>(in_host));
  EXPECT_EQ(std::get<attach::InHostTerminal>(in_host).session_id, "s1");
  // TMUX naming no server that answers: plain.
  test_support::ScopedEnv tmux("TMUX", "/nonexistent/socket,1,0");
  auto stale = attach::shell_location(env_of({{"TMUX", "/nonexistent/socket,1,0"}}));
  EXPECT_TRUE(std::holds_alternative<attach::Plain>(stale));
  // In a tmux target a leading "=" asks for an exact session name; without it "work" could also
  // match a longer name that starts with it.
  EXPECT_EQ(attach::tmux_attach_words("work"),
            (std::vector<std::string>{"tmux", "attach-session", "-t", "=work"}));
}

}  // namespace
}  // namespace cli
