// The small records and rules beside the document: settings and their
// defaults, preference patches, reset scopes, launcher drafts, device names,
// folder keys, time stamps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/host_name.hpp"

namespace {

// Checks the records and rules that work without an open store, so the tests share no state and
// can run in any order. Settings and preference patches are read from JSON, as objects by key or
// arrays by position, and then checked, applied or written back. Launcher drafts are validated
// against a list of shells, and launchers are then laid over the shell they name. The rest covers
// text rules for names and folders, and the form of times and ids. In the case tables an empty
// error text means that the input must pass.
TEST(SettingsRecord, MissingKeysTakeTheirDefaultsButPortAndShellAreRequired) {
  auto s = codec::from_text<store::Settings>(
      R"({"defaultShellId":"zsh","port":50000,"crashReports":false})");
  ASSERT_TRUE(s.ok()) << s.error();
  store::Settings expected;
  expected.default_shell_id = "zsh";
  expected.port = 50000;
  expected.crash_reports = false;
  EXPECT_EQ(*s, expected);
  // An array fills the fields by position, so this gives the shell and port 1, and the fields
  // after them take their defaults.
  EXPECT_EQ(codec::from_text<store::Settings>(R"(["zsh",1])")->completion_notice_threshold_ms,
            60000u);
  EXPECT_EQ(codec::from_text<store::Settings>(R"({"defaultShellId":"zsh"})").error(),
            "missing field `port`");
  EXPECT_EQ(codec::from_text<store::Settings>(R"({"port":1})").error(),
            "missing field `defaultShellId`");
  // In array form a missing port is reported by the array's length, not by the field's name.
  EXPECT_EQ(codec::from_text<store::Settings>(R"(["zsh"])").error(),
            "invalid length 1, expected struct Settings with 18 elements");
  // The threshold is unsigned, so -1 is refused instead of wrapping to a huge number of
  // milliseconds.
  EXPECT_EQ(codec::from_text<store::Settings>(
                R"({"defaultShellId":"a","port":1,"completionNoticeThresholdMs":-1})")
                .error(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(store::Settings::defaults().default_shell_id, "powershell");
  EXPECT_EQ(store::Settings::defaults().terminal_light_scheme_id, "iterm2-light-background");
}

TEST(PrefsPatch, Checks) {
  struct Case {
    std::optional<std::string> theme;
    std::optional<std::uint16_t> zoom;
    const char* error;
  } cases[] = {
      {"dark", 50, ""},
      {"light", 200, ""},
      {"system", std::nullopt, ""},
      {"Dark", 100, "Dark is not a theme"},
      {std::nullopt, 49, "49% is not a zoom"},
      {std::nullopt, 201, "201% is not a zoom"},
      {"", std::nullopt, " is not a theme"},
  };
  // Both zoom limits are inclusive: 50 and 200 pass, 49 and 201 do not. A value that is not given
  // is not checked, but an empty theme counts as given, which is why its message starts with a
  // space.
  for (const Case& c : cases) {
    store::DesktopPrefsPatch patch;
    patch.theme = c.theme;
    patch.zoom = c.zoom;
    auto r = patch.check();
    // The text is wrapped in a std::string because comparing two const char pointers would compare
    // addresses.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The split's compact text may be 256 KiB, not a byte more ("..." and the
  // quotes make 2 bytes).
  store::DesktopPrefsPatch split;
  // 262142 letters and two quotes make 262144 bytes, exactly the limit. The next case has one
  // letter more, 262145 bytes, and is refused.
  split.split = nlohmann::json(std::string(262144 - 2, 'x'));
  EXPECT_TRUE(split.check().ok());
  split.split = nlohmann::json(std::string(262144 - 1, 'x'));
  EXPECT_EQ(split.check().error(), "the split tabs are too large to keep");
}

TEST(PrefsPatch, ReadsFromATreeAndRefusesWhatCannotFit) {
  // By position the theme comes first and the zoom second; the members left out stay unset.
  auto array = store::DesktopPrefsPatch::from_tree(nlohmann::json::array({"dark", 100}));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->theme, "dark");
  EXPECT_EQ(array->zoom, 100);
  auto too_long = store::DesktopPrefsPatch::from_tree(
      nlohmann::json::array({nullptr, nullptr, nullptr, nullptr, nullptr, true}));
  EXPECT_FALSE(too_long.ok());
  // 70000 does not fit 16 bits, whose largest value is 65535, so reading fails before check()
  // could apply the zoom range.
  auto wide = store::DesktopPrefsPatch::from_tree(nlohmann::json{{"zoom", 70000}});
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "invalid value: integer `70000`, expected u16");
  // A `migrated` key in the tree does not make the patch fail, and the key beside it is still
  // read.
  auto migrated = store::DesktopPrefsPatch::from_tree(
      nlohmann::json{{"migrated", true}, {"tabShortcuts", false}});
  ASSERT_TRUE(migrated.ok());
  EXPECT_EQ(migrated->tab_shortcuts, false);

  // Applying sets what the patch gives and keeps the rest.
  store::DesktopPrefs prefs;
  prefs.theme = "dark";
  prefs.migrated = true;
  store::DesktopPrefsPatch patch;
  patch.zoom = 80;
  prefs.apply(patch);
  EXPECT_EQ(prefs.theme, "dark");
  EXPECT_EQ(prefs.zoom, 80);
  EXPECT_TRUE(prefs.migrated);
  // The split's keys come out sorted, "a" before "z", whatever order they were given in.
  // Preferences that are not set, such as the tab shortcuts, are left out of the text.
  prefs.split = nlohmann::json{{"z", 1}, {"a", 2}};
  EXPECT_EQ(codec::to_text(prefs),
            R"({"theme":"dark","zoom":80,"split":{"a":2,"z":1},"migrated":true})");
}

// The match is exact, with no trimming and no folding of case, and text() gives back the word that
// was parsed.
TEST(ResetScopes, ParseExactly) {
  for (const char* text : {"settings", "prefs", "geometry", "all"}) {
    auto scope = store::ResetScope::parse(text);
    ASSERT_TRUE(scope.ok()) << text;
    EXPECT_EQ(scope->text(), text);
  }
  for (const char* text : {"Settings", " all", ""}) {
    auto scope = store::ResetScope::parse(text);
    ASSERT_FALSE(scope.ok());
    EXPECT_EQ(scope.error(),
              std::string(text) + " is not something to reset (settings, prefs, geometry or all)");
  }
}

TEST(Launchers, DraftChecksInOrder) {
  const std::vector<models::ShellProfile> shells{
      {"bash", "Bash", "/bin/bash", {"-l"}, std::nullopt},
      {"zsh", "Zsh", "/bin/zsh", {}, std::nullopt}};
  // 64 characters of two bytes each in UTF-8 make 128 bytes. Passing shows that the name limit
  // counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "é";
  // The first case lacks both a name and a command and gets the name's message, so the name is
  // checked first. Name and command are trimmed before they are judged: 64 letters between two
  // spaces pass, and so does "ls" with a line break at its end, but a break in the middle does
  // not. U+2028 does not count as a break. The shell id is compared untrimmed.
  struct Case {
    std::optional<std::string> id;
    std::string name;
    std::string command;
    std::string shell;
    const char* error;
  } cases[] = {
      {std::nullopt, "  ", "", "bash", "Give the launcher a name."},
      {std::nullopt, std::string(65, 'n'), "ls", "bash", "Keep the name to 64 characters."},
      {std::nullopt, " " + std::string(64, 'n') + " ", "ls", "bash", ""},
      {std::nullopt, wide, "ls", "bash", ""},
      {std::nullopt, "n", " \t", "bash", "Enter the command the launcher runs."},
      {std::nullopt, "n", std::string(2001, 'c'), "bash", "Keep the command to 2000 characters."},
      {std::nullopt, "n", "ls\n", "bash", ""},
      {std::nullopt, "n", "ls\r\nrm", "bash", "Put the command on one line."},
      {std::nullopt, "n", "ls\u2028x", "bash", ""},
      {std::nullopt, "n", "ls", " bash", "Pick a shell this computer has."},
      {std::nullopt, "n", "ls", "launcher-1", "Pick a shell this computer has."},
      {"bash", "n", "ls", "bash", "That launcher no longer exists."},
      {"launcher-whatever", "n", "ls", "bash", ""},
      {"", "n", "ls", "bash", ""},
  };
  for (const Case& c : cases) {
    // validate_launcher is given the shells but no saved launchers, so it can refuse "bash" as a
    // launcher id yet accept "launcher-whatever" without knowing whether it exists.
    auto r =
        store::validate_launcher(shells, models::LauncherDraft{c.id, c.name, c.command, c.shell});
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The result holds the trimmed name and command and an empty id, so the caller has to supply the
  // id.
  auto ok = store::validate_launcher(
      shells, models::LauncherDraft{std::nullopt, " Logs ", " tail -f x\n", "zsh"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (store::Launcher{"", "Logs", "tail -f x", "zsh"}));

  const store::Launcher launcher{"launcher-1", "Logs", "tail", "bash"};
  // The program and its arguments come from the base shell, the id and name from the launcher. The
  // spec keeps the command and the base shell's id.
  EXPECT_EQ(launcher.profile(&shells[0]),
            (models::ShellProfile{
                "launcher-1", "Logs", "/bin/bash", {"-l"}, models::LauncherSpec{"tail", "bash"}}));
  // Without a base the profile still names the launcher and its command, but has an empty
  // executable and no arguments.
  EXPECT_EQ(
      launcher.profile(nullptr),
      (models::ShellProfile{"launcher-1", "Logs", "", {}, models::LauncherSpec{"tail", "bash"}}));
}

TEST(Launchers, AllShellsListsTheBuiltInOnesThenEveryLauncherOnItsBase) {
  const std::vector<models::ShellProfile> builtin{
      {"bash", "Bash", "/bin/bash", {"-l"}, std::nullopt},
      {"zsh", "Zsh", "/bin/zsh", {}, std::nullopt},
      {"bash", "Other bash", "/opt/bash", {}, std::nullopt}};
  const std::vector<store::Launcher> launchers{{"launcher-1", "Logs", "tail", "zsh"},
                                               {"launcher-2", "Gone", "ls", "fish"},
                                               {"launcher-3", "Build", "make", "bash"},
                                               {"launcher-4", "Nested", "x", "launcher-1"}};
  const auto shells = store::all_shells(builtin, launchers);
  ASSERT_EQ(shells.size(), 7u);
  // Three built-in profiles come first, unchanged and with the repeated "bash" id kept, then the
  // four launchers in their own order, seven in all.
  for (std::size_t i = 0; i < builtin.size(); ++i) EXPECT_EQ(shells[i], builtin[i]);
  // The first built-in profile with the shell's id is the base; a launcher
  // whose shell is gone, or names a launcher, keeps its place without one.
  EXPECT_EQ(shells[3], launchers[0].profile(&builtin[1]));
  EXPECT_EQ(shells[4], launchers[1].profile(nullptr));
  // Both builtin[0] and builtin[2] have the id "bash"; the first one wins.
  EXPECT_EQ(shells[5], launchers[2].profile(&builtin[0]));
  EXPECT_EQ(shells[6], launchers[3].profile(nullptr));
  EXPECT_EQ(shells[4].executable, "");
  EXPECT_TRUE(shells[4].args.empty());
}

TEST(Names, CleanDeviceName) {
  using store::host_name::clean_device_name;
  // A name with nothing left after cleaning gives nullopt, not an empty string.
  EXPECT_EQ(clean_device_name(" \x01\x7f \t "), std::nullopt);
  // A control character inside the name is removed without a space in its place, so the two words
  // join.
  EXPECT_EQ(clean_device_name("  Ann\tPhone  "), "AnnPhone");
  // The trimming also covers Unicode blanks: a no-break space, U+0085 and an ideographic space.
  EXPECT_EQ(clean_device_name("\u00a0Ann\u0085 \u3000"), "Ann");
  EXPECT_EQ(clean_device_name(std::string(70, 'a')), std::string(64, 'a'));
  // The cut to 64 characters comes before the last trim. 63 letters, a space and "b" are 65
  // characters; the cut leaves the space at the end, and trimming it gives 63.
  EXPECT_EQ(clean_device_name(std::string(63, 'a') + " b"), std::string(63, 'a'));
  std::string emoji;
  // Each emoji takes four bytes, so 64 of them are 256 bytes. The cut counts characters and does
  // not split a UTF-8 sequence.
  for (int i = 0; i < 70; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(clean_device_name(emoji), emoji.substr(0, 64 * 4));
}

TEST(Names, PrettyHostnameFromMachineInfo) {
  using store::host_name::pretty_hostname;
  // The quotes are removed but the blank inside them stays, so this result is not trimmed.
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"Ann's Laptop \"\nCHASSIS=laptop\n"),
            "Ann's Laptop ");
  // Inside single quotes the double quotes are ordinary text; outside quotes, as in the next case,
  // a backslash makes the blank part of the value.
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME='a \"b\"'"), "a \"b\"");
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=plain\\ word"), "plain word");
  EXPECT_EQ(pretty_hostname("CHASSIS=laptop\n"), std::nullopt);
  // Whatever this machine is called, the name is not empty here.
  EXPECT_FALSE(store::host_name::computer_name().empty());
}

TEST(Names, FolderKey) {
  EXPECT_EQ(store::folder_key("/home/ann/Proj/"), store::folder_key("/home/ann/Proj"));
  EXPECT_EQ(store::folder_key("\\\\?\\/home/ann/Proj"), store::folder_key("/home/ann/Proj"));
  EXPECT_NE(store::folder_key("/home/ann/Proj"), store::folder_key("/home/ann/proj"))
      << "letter case names another folder";
  // The root's only separator counts as a trailing one, so its key is the empty string.
  EXPECT_EQ(store::folder_key("/"), "");
  EXPECT_NE(store::folder_key("/a"), store::folder_key("/b"));
}

TEST(Clock, Rfc3339AndUuids) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds(1767225600)};  // 2026-01-01T00:00:00Z
  EXPECT_EQ(store::rfc3339(t), "2026-01-01T00:00:00+00:00");
  // The fraction has no digits, or three, six or nine, whichever is the shortest that holds the
  // time exactly. 120 milliseconds give .120, not .12.
  EXPECT_EQ(store::rfc3339(t + milliseconds(120)), "2026-01-01T00:00:00.120+00:00");
  EXPECT_EQ(store::rfc3339(t + microseconds(1)), "2026-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(store::rfc3339(t + nanoseconds(5)), "2026-01-01T00:00:00.000000005+00:00");
  const std::string a = store::new_uuid_v4();
  EXPECT_EQ(a.size(), 36u);
  // Eight hex digits, a hyphen, four digits and another hyphen come first, so index 14 is the
  // version digit.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, store::new_uuid_v4());
}

}  // namespace
