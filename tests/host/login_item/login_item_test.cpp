// The autostart entry byte for byte, its Exec= quoting, and switching the
// login item on and off in a private autostart folder.
#include "host/login_item/login_item.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shared/codec/codec.hpp"
#include "shared/service/support.hpp"

namespace {

namespace fs = std::filesystem;
using service::BackgroundState;
using service_test::names_in;
using service_test::read_file;
using service_test::TempDir;
using service_test::write_file;

// Checks the autostart entry from its text up to the files it leaves on disk. The plain tests pin
// the Exec= quoting and the paths that are refused; the fixture tests then switch the item on and
// off through a context made of an executable path and an autostart folder. Pointing that context
// into a temporary folder keeps the tests off the user's real login items. The fixture tests
// compare the file with what autostart_entry returns, so the full text is spelled out just once,
// in the first test.
const std::string entry = "com.quorvane.desktop.desktop";

TEST(AutostartEntry, TextForAnInstalledExecutable) {
  const auto text = login_item::autostart_entry("/opt/quorvane/quorvane");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvane\n"
            "Exec=\"/opt/quorvane/quorvane\"\n"
            "Terminal=false\n");
}

// Exec= is unescaped twice by the desktop: the string escapes first, then
// the argument quoting; "%" is a field code everywhere.
TEST(AutostartEntry, ExecQuoting) {
  struct Case {
    std::string path;
    std::string value;
  };
  // A double quote gets a backslash from the argument quoting, and the string escape then doubles
  // that backslash, so two stand before the quote. A backslash is doubled by both steps and ends
  // as four. A line break needs only the string escape and keeps a single backslash.
  const Case cases[] = {
      {"/opt/My Apps/quorvane", R"("/opt/My Apps/quorvane")"},
      {"/opt/a\"b/quorvane", R"("/opt/a\\"b/quorvane")"},
      {"/opt/a`b/quorvane", R"("/opt/a\\`b/quorvane")"},
      {"/opt/$HOME/quorvane", R"("/opt/\\$HOME/quorvane")"},
      {"/opt/a\\b/quorvane", R"("/opt/a\\\\b/quorvane")"},
      {"/opt/100%/quorvane", R"("/opt/100%%/quorvane")"},
      {"/opt/a'b;c&d|e<f>g~h*i?j#k(l)m/quorvane", R"("/opt/a'b;c&d|e<f>g~h*i?j#k(l)m/quorvane")"},
      {"/opt/line\nbreak\ttab\rcr/quorvane", R"("/opt/line\nbreak\ttab\rcr/quorvane")"},
      {"/opt/caf\xc3\xa9/quorvane", "\"/opt/caf\xc3\xa9/quorvane\""},
  };
  for (const auto& c : cases) EXPECT_EQ(login_item::exec_value(c.path), c.value) << c.path;
  // The line breaks on both sides make this match a whole line, which shows that the entry uses
  // the same quoting as exec_value.
  EXPECT_NE(login_item::autostart_entry("/opt/My Apps/100%/quorvane")
                ->find("\nExec=\"/opt/My Apps/100%%/quorvane\"\n"),
            std::string::npos);
}

TEST(AutostartEntry, PathsAnEntryCannotHoldAreRefused) {
  // The byte ff never occurs in UTF-8, and 07 and 7f are control characters. Line break, tab and
  // carriage return are control characters too, but they have an escape and are accepted above.
  for (const std::string path :
       {"/opt/bad\xff/quorvane", "/opt/bell\x07/quorvane", "/opt/del\x7f/quorvane"}) {
    const auto text = login_item::autostart_entry(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error(), "the app's path cannot be written in an autostart entry");
  }
}

struct LoginItem : ::testing::Test {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempDir temp;
  fs::path exe = temp.path() / "install dir" / "quorvane";
  fs::path autostart = temp.path() / "config" / "autostart";
  fs::path file = autostart / entry;

  login_item::Context context() { return login_item::Context{exe, autostart}; }
};

TEST_F(LoginItem, OnWritesExactlyTheEntryAndOffRemovesOnlyIt) {
  write_file(autostart / "someone-else.desktop", "[Desktop Entry]\n");
  const auto on = login_item::set(context(), true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, BackgroundState::on);
  EXPECT_EQ(read_file(file), *login_item::autostart_entry(exe));
  EXPECT_EQ(names_in(autostart), (std::set<std::string>{entry, "someone-else.desktop"}));

  const auto off = login_item::set(context(), false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, BackgroundState::off);
  EXPECT_EQ(names_in(autostart), std::set<std::string>{"someone-else.desktop"});
  EXPECT_EQ(read_file(autostart / "someone-else.desktop"), "[Desktop Entry]\n");

  // Switching off with no entry left is a success, not an error.
  const auto again = login_item::set(context(), false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, BackgroundState::off);
}

TEST_F(LoginItem, TurningOnAgainRewritesAHiddenOrOutdatedEntry) {
  // Hidden=true would read as needs_approval, so the state can only be on if the old text is
  // replaced as a whole.
  write_file(file, "[Desktop Entry]\nExec=/old/quorvane\nHidden=true\n");
  const auto on = login_item::set(context(), true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, BackgroundState::on);
  EXPECT_EQ(read_file(file), *login_item::autostart_entry(exe));
}

TEST_F(LoginItem, StateAndStatus) {
  struct Case {
    const char* what;
    const char* text;  // null: no entry
    BackgroundState state;
    const char* json;
  };
  // The state tells a disabled entry from an active one, but the status reports enabled as true
  // for both, since the entry is there.
  const Case cases[] = {
      {"absent", nullptr, BackgroundState::off,
       R"({"enabled":false,"available":true,"drawbacks":""})"},
      {"ours", "[Desktop Entry]\nExec=x\n", BackgroundState::on,
       R"({"enabled":true,"available":true,"drawbacks":""})"},
      {"hidden by the desktop", "[Desktop Entry]\nExec=x\nHidden=true\n",
       BackgroundState::needs_approval, R"({"enabled":true,"available":true,"drawbacks":""})"},
      {"switched off in the session settings",
       "[Desktop Entry]\r\nExec=x\r\nX-GNOME-Autostart-enabled=false\r\n",
       BackgroundState::needs_approval, R"({"enabled":true,"available":true,"drawbacks":""})"},
      {"enabled again", "[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n",
       BackgroundState::on, R"({"enabled":true,"available":true,"drawbacks":""})"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears the entry of the case before; when there is none, remove just returns false.
    fs::remove(file, ignored);
    if (c.text != nullptr) write_file(file, c.text);
    EXPECT_EQ(login_item::state(context()), c.state) << c.what;
    EXPECT_EQ(codec::to_text(login_item::status(context())), c.json) << c.what;
  }
}

TEST_F(LoginItem, UnavailableForADevelopmentBuildOrWithoutAHome) {
  // With a valid entry in place, unavailable has to win over what the file says.
  write_file(file, *login_item::autostart_entry(exe));
  auto development = context();
  development.app_exe.reset();
  auto homeless = context();
  homeless.autostart_dir.reset();
  struct Case {
    login_item::Context context;
    std::string error;
  };
  const Case cases[] = {
      {development, "The login item needs the installed app"},
      {homeless, "no home folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_item::state(c.context), BackgroundState::unavailable);
    EXPECT_EQ(codec::to_text(login_item::status(c.context)),
              R"({"enabled":false,"available":false,"drawbacks":""})");
    for (const bool enabled : {true, false}) {
      const auto result = login_item::set(c.context, enabled);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The refused calls, switching off included, left the entry alone.
  EXPECT_EQ(read_file(file), *login_item::autostart_entry(exe));
}

TEST_F(LoginItem, WriteFailuresAreTheSystemsText) {
  // A plain file stands where the parent folder is needed, so the autostart folder cannot be
  // created.
  write_file(temp.path() / "config", "not a folder");
  const auto on = login_item::set(context(), true);
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().find("Not a directory"), std::string::npos) << on.error();
}

}  // namespace
