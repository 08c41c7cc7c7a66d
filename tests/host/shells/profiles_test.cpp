/*
 * Checks which shell profiles are offered for a login shell path and a table of built-in shells,
 * and which locale is derived from an environment value. The fixture fills a temporary folder with
 * small script files and builds a table that points at them, so the test controls which entries
 * exist. Each list that comes back goes through expect_profiles, which compares it in order. The
 * locale cases use no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "host/shells/shells.hpp"
#include "host/shells/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_pty::TempDir;
using test_pty::write_file;

struct Expected {
  std::string id, name, executable;
  std::vector<std::string> args;
};

void expect_profiles(const std::vector<models::ShellProfile>& got,
                     const std::vector<Expected>& want) {
  // A size mismatch returns from this helper, so the loop below never indexes past the end of
  // either vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << i;
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].executable, want[i].executable) << i;
    EXPECT_EQ(got[i].args, want[i].args) << i;
    EXPECT_FALSE(got[i].launcher.has_value());
  }
}

class Profiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // xonsh gets a file but no table row, so it can only turn up as the login shell.
    for (const char* name : {"zsh", "bash", "brew-fish", "local-fish", "xonsh"}) {
      write_file(dir / name, "#!/bin/sh\n");
    }
    // Two rows share the id fish: the first wins while its file exists, the second is the
    // fallback.
    table_ = {{"zsh", "Zsh", strdup_((dir / "zsh").string())},
              {"bash", "Bash", strdup_((dir / "bash").string())},
              {"fish", "Fish", strdup_((dir / "brew-fish").string())},
              {"fish", "Fish", strdup_((dir / "local-fish").string())}};
  }
  // The pointer stays valid as long as the fixture: a deque does not move its elements when it
  // grows at the end, whereas a vector would move short strings and their characters with them.
  const char* strdup_(std::string text) { return keep_.emplace_back(std::move(text)).c_str(); }
  std::string path(const char* name) { return (dir / name).string(); }

  TempDir dir;
  std::deque<std::string> keep_;
  std::vector<shells::BuiltIn> table_;
};

TEST_F(Profiles, LoginShellFirstEachIdOnce) {
  const std::vector<std::string> l = {"-l"};
  expect_profiles(shells::available_profiles(path("zsh"), table_),
                  {{"zsh", "Zsh", path("zsh"), l},
                   {"bash", "Bash", path("bash"), l},
                   {"fish", "Fish", path("brew-fish"), l}});
  // A login shell outside the table comes first, with its file name as both id and name.
  expect_profiles(shells::available_profiles(path("xonsh"), table_),
                  {{"xonsh", "xonsh", path("xonsh"), l},
                   {"zsh", "Zsh", path("zsh"), l},
                   {"bash", "Bash", path("bash"), l},
                   {"fish", "Fish", path("brew-fish"), l}});
  // A $SHELL that names no file gives no profile of its own.
  expect_profiles(shells::available_profiles(path("missing"), table_),
                  {{"zsh", "Zsh", path("zsh"), l},
                   {"bash", "Bash", path("bash"), l},
                   {"fish", "Fish", path("brew-fish"), l}});
  fs::remove(dir / "brew-fish");
  expect_profiles(shells::available_profiles(std::nullopt, table_),
                  {{"zsh", "Zsh", path("zsh"), l},
                   {"bash", "Bash", path("bash"), l},
                   {"fish", "Fish", path("local-fish"), l}});
}

TEST_F(Profiles, NothingFoundOffersSh) {
  std::vector<shells::BuiltIn> none = {{"zsh", "Zsh", "/nonexistent/zsh"}};
  expect_profiles(shells::available_profiles(std::nullopt, none), {{"sh", "sh", "/bin/sh", {}}});
  // A folder is not a shell.
  expect_profiles(shells::available_profiles(dir.path().string(), none),
                  {{"sh", "sh", "/bin/sh", {}}});
}

TEST(Locale, FromEnvironmentValues) {
  // " de_DE.ISO-8859-1@euro " loses its spaces, charset and modifier and becomes de_DE.UTF-8.
  struct Case {
    const char* value;
    std::optional<std::string> locale;
  } cases[] = {
      {"en_US.UTF-8", "en_US.UTF-8"}, {" de_DE.ISO-8859-1@euro ", "de_DE.UTF-8"},
      {"sr_RS@latin", "sr_RS.UTF-8"}, {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},        {"", std::nullopt},
      {"en-US", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shells::locale_from(c.value), c.locale) << c.value;
}

}  // namespace
