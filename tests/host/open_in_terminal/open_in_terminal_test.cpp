/*
 * Checks how a terminal application is found by name, how its command line is built and how it is
 * started on a session. Small shell scripts in a temporary folder stand in for the real
 * applications. The search tests hand over their folders directly, while the opening tests point
 * PATH and HOME at the temporary folder so that the lookup finds the scripts. A started script
 * writes its standard input, its process state and its arguments to a file beside itself, and the
 * test reads them back from there.
 */
#include "host/open_in_terminal/open_in_terminal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace open_in_terminal {
namespace {

namespace fs = std::filesystem;
namespace apps = platform::terminal_apps;

// The test framework builds a new fixture for each test, so programs made in one test are not
// there in another.
class OpenInTerminalTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"open-in-terminal"};

  // A program of that name in the folder, that writes how it was started.
  fs::path program(const fs::path& folder, const std::string& name, bool runnable = true) {
    fs::create_directories(folder);
    const fs::path path = folder / name;
    // The script sets its own PATH because the one it inherits may hold nothing but the test's
    // folder, without cat or mv. It writes to a .tmp file and renames it at the end, so the .out
    // file is complete as soon as it exists.
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                        << "{ readlink /proc/$$/fd/0; cat /proc/$$/stat; echo; "
                           "printf '%s\\n' \"$@\"; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
    // With read permission only, the file is there but cannot be run, which must count as not
    // installed.
    fs::permissions(path, runnable ? fs::perms::owner_all : fs::perms::owner_read);
    return path;
  }
};

TEST_F(OpenInTerminalTest, NamesFindTheirRowInAnyCase) {
  const std::vector<fs::path> folders{dir_ / "bin"};
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {{"XTerm", "xterm"},
                        {"KITTY", "kitty"},
                        {"WezTerm", "wezterm"},
                        {"GNOME Terminal", "gnome-terminal"},
                        {"xfce terminal", "xfce4-terminal"},
                        {"Terminal", "terminal"}};
  // Every program needed is present, so a name matched to the wrong row shows up as a wrong id and
  // not as a missing application.
  for (const char* name :
       {"xterm", "kitty", "wezterm", "gnome-terminal", "xfce4-terminal", "x-terminal-emulator"}) {
    program(dir_ / "bin", name);
  }
  for (const auto& c : cases) {
    auto found = terminal_app_by_name(c.name, folders);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_EQ(found->app->id, c.id) << c.name;
    EXPECT_EQ(found->program, dir_ / "bin" / found->app->executable) << c.name;
  }
}

TEST_F(OpenInTerminalTest, UnknownAndMissingApplicationsSaySo) {
  const std::vector<fs::path> folders{dir_ / "bin"};
  program(dir_ / "bin", "ghostty", false);  // there, but not runnable
  struct Case {
    const char* name;
    const char* error;
  };
  // An unknown name is quoted as it was typed, with its quotes escaped; a known one is given by
  // its display name, so "alacritty" is reported as "Alacritty".
  const Case cases[] = {
      {"vim", R"("vim" is not a terminal app this computer can open)"},
      {"say \"hi\"", R"("say \"hi\"" is not a terminal app this computer can open)"},
      {"", R"("" is not a terminal app this computer can open)"},
      {"Ghostty", "Ghostty is not installed"},
      {"alacritty", "Alacritty is not installed"},
  };
  for (const auto& c : cases) {
    auto found = terminal_app_by_name(c.name, folders);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(OpenInTerminalTest, FoldersAreSearchedInOrderAndTheUsersOwnLast) {
  // The empty parts of "/a::/b:" are dropped, and the user's own folder is added at the end.
  EXPECT_EQ(apps::search_folders("/a::/b:", dir_.path()),
            (std::vector<fs::path>{"/a", "/b", dir_ / ".local/bin"}));
  EXPECT_EQ(apps::search_folders("/a", std::nullopt), (std::vector<fs::path>{"/a"}));
  const std::string own = (dir_ / ".local/bin").string();
  // Already listed in PATH, the user's folder keeps its place and is not added twice.
  EXPECT_EQ(apps::search_folders(own + ":/a", dir_.path()), (std::vector<fs::path>{own, "/a"}));

  // The first folder that holds the program wins; one only in the user's
  // own folder is found too.
  program(dir_ / "first", "kitty");
  program(dir_ / "second", "kitty");
  program(dir_ / ".local/bin", "konsole");
  const auto folders = apps::search_folders(
      (dir_ / "first").string() + ":" + (dir_ / "second").string(), dir_.path());
  EXPECT_EQ(terminal_app_by_name("kitty", folders)->program, dir_ / "first" / "kitty");
  EXPECT_EQ(terminal_app_by_name("konsole", folders)->program, dir_ / ".local/bin" / "konsole");
  // Konsole comes first although its folder is searched last, so the list does not follow the
  // folders; kitty appears once though two folders hold it.
  EXPECT_EQ(installed(folders),
            (std::vector<TerminalApp>{{"konsole", "Konsole"}, {"kitty", "kitty"}}));
}

TEST_F(OpenInTerminalTest, TheCommandShowsTheSessionThroughAttach) {
  // The session stays one word even with a space in it, so it needs no quoting.
  EXPECT_EQ(attach_words(fs::path("/opt/q/quorvane"), "s 1"),
            (std::vector<std::string>{"/opt/q/quorvane", "attach", "s 1"}));
  // Without a known path the command falls back to the bare program name.
  EXPECT_EQ(attach_words(std::nullopt, "s"), (std::vector<std::string>{"quorvane", "attach", "s"}));
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD.
  EXPECT_EQ(attach_words(fs::path("/opt/\xff/q"), "s")[0], "/opt/\xef\xbf\xbd/q");

  const std::vector<std::string> words{"/q", "attach", "s"};
  const auto& known = apps::known();
  // The id must be in the known list: the result of the search is dereferenced without a check.
  auto row = [&](std::string_view id) {
    return *std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.id == id; });
  };
  // Applications differ in what goes before the command: wezterm takes "start --", gnome-terminal
  // "--" and kitty nothing.
  EXPECT_EQ(apps::command_line(row("wezterm"), "/w", words),
            (std::vector<std::string>{"/w", "start", "--", "/q", "attach", "s"}));
  EXPECT_EQ(apps::command_line(row("kitty"), "/k", words),
            (std::vector<std::string>{"/k", "/q", "attach", "s"}));
  EXPECT_EQ(apps::command_line(row("gnome-terminal"), "/g", words),
            (std::vector<std::string>{"/g", "--", "/q", "attach", "s"}));
}

TEST_F(OpenInTerminalTest, OpeningStartsTheApplicationAloneOnTheSession) {
  const fs::path xterm = program(dir_ / "bin", "xterm");
  // Replaces PATH instead of adding to it, so a terminal really installed on the machine is
  // neither found nor opened.
  test_support::ScopedEnv path("PATH", (dir_ / "bin").string());
  test_support::ScopedEnv home("HOME", dir_.path().string());
  EXPECT_EQ(check_terminal_app("xterm"), std::nullopt);
  EXPECT_EQ(check_terminal_app("kitty"), "kitty is not installed");
  ASSERT_EQ(open_terminal_app("XTerm", "session-1"), std::nullopt);

  // It is not waited for: its report appears when it has run.
  const fs::path out = xterm.string() + ".out";
  // Gives up after 12,000 waits of 10 ms, about two minutes, so a slow machine does not fail the
  // test.
  for (int i = 0; i < 12'000 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(out);
  std::string stdin_target, stat, line;
  std::getline(in, stdin_target);
  std::getline(in, stat);
  std::vector<std::string> arguments;
  while (std::getline(in, line)) {
    // Skips the blank line that the script's echo leaves after the process state.
    if (!line.empty()) arguments.push_back(line);
  }
  EXPECT_EQ(stdin_target, "/dev/null");
  // Guards the indexing below, and also the parsing of stat, which would throw on the empty text
  // of a missing report. The word at index 1 is the path of the host program, which depends on
  // where the test runs, so it is not compared.
  ASSERT_GE(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "-e");
  EXPECT_EQ(arguments[2], "attach");
  EXPECT_EQ(arguments[3], "session-1");
  // It leads a session of its own: its session id is its own pid.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  // The program name in stat stands in parentheses and may itself hold spaces or parentheses, so
  // reading starts after the last one. The fields from there are state, parent, process group and
  // session.
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  const long pid = std::stol(stat.substr(0, stat.find(' ')));
  EXPECT_EQ(session, pid);
}

TEST_F(OpenInTerminalTest, AnApplicationThatCannotStartSaysWhy) {
  fs::create_directories(dir_ / "bin");
  // Runnable by its mode, but no program the system can run.
  std::ofstream(dir_ / "bin" / "xterm") << "#!/nonexistent/interpreter\n";
  // The mode lets the lookup succeed, so the error comes from the start itself: the system reports
  // the missing interpreter as a missing file.
  fs::permissions(dir_ / "bin" / "xterm", fs::perms::owner_all);
  test_support::ScopedEnv path("PATH", (dir_ / "bin").string());
  EXPECT_EQ(open_terminal_app("xterm", "s"), "could not open XTerm: No such file or directory");
}

}  // namespace
}  // namespace open_in_terminal
