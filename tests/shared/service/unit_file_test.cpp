// The unit file's text, byte for byte, and the quoting of the executable's
// path on its ExecStart= line.
#include <gtest/gtest.h>

#include <string>

#include "shared/service/service.hpp"

namespace {

TEST(UnitFile, TextForAnInstalledExecutable) {
  const auto text = service::agent_unit("/opt/quorvane/quorvane");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "# Quorvane's background host. Turn it off in the app's Settings.\n"
            "[Unit]\n"
            "Description=Quorvane background host\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=exec\n"
            "ExecStart=\"/opt/quorvane/quorvane\" --host --service\n"
            "Restart=on-failure\n"
            "RestartSec=2\n"
            "KillMode=process\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(UnitFile, SameBytesEveryTime) {
  const std::string path = "/home/a b/My Apps/100%/quorvane";
  EXPECT_EQ(*service::agent_unit(path), *service::agent_unit(path));
}

// What the manager accepts as a program name (checked against systemd's own
// verifier): quoted, "%" doubled, "$" and the shell's characters as they are.
TEST(UnitFile, PathQuotedForTheManager) {
  struct Case {
    std::string path;
    std::string word;
  };
  const Case cases[] = {
      {"/opt/My Apps/quorvane", R"("/opt/My Apps/quorvane")"},
      {"/opt/100%/quorvane", R"("/opt/100%%/quorvane")"},
      {"/opt/%h%%/quorvane", R"("/opt/%%h%%%%/quorvane")"},
      {"/opt/$HOME/${X}/quorvane", R"("/opt/$HOME/${X}/quorvane")"},
      {"/opt/a;b&c<d>e #f/quorvane", R"("/opt/a;b&c<d>e #f/quorvane")"},
      {"/opt/caf\xc3\xa9/quorvane", "\"/opt/caf\xc3\xa9/quorvane\""},
  };
  for (const auto& c : cases) {
    const auto word = service::exec_start_word(c.path);
    ASSERT_TRUE(word) << c.path;
    EXPECT_EQ(*word, c.word) << c.path;
  }
  EXPECT_NE(service::agent_unit("/opt/My Apps/100%/quorvane")
                ->find("ExecStart=\"/opt/My Apps/100%%/quorvane\" --host --service\n"),
            std::string::npos);
}

// The manager refuses these program names however they are escaped; the
// unit is refused here rather than written and never started.
TEST(UnitFile, PathsTheManagerCannotRunAreRefused) {
  const std::string paths[] = {
      "/opt/a\"b/quorvane", "/opt/it's/quorvane",    "/opt/a\\b/quorvane",    "/opt/a\nb/quorvane",
      "/opt/a\tb/quorvane", "/opt/del\x7f/quorvane", "/opt/bad\xff/quorvane",
  };
  for (const auto& path : paths) {
    EXPECT_FALSE(service::exec_start_word(path)) << path;
    const auto text = service::agent_unit(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error(),
              "The background host cannot run from a path with quotes, backslashes or control "
              "characters: " +
                  path);
  }
}

TEST(UnitFile, StateNames) {
  EXPECT_EQ(service::state_name(service::BackgroundState::off), "Off");
  EXPECT_EQ(service::state_name(service::BackgroundState::on), "On");
  EXPECT_EQ(service::state_name(service::BackgroundState::needs_approval), "NeedsApproval");
  EXPECT_EQ(service::state_name(service::BackgroundState::unavailable), "Unavailable");
  EXPECT_EQ(static_cast<int>(service::BackgroundState::unavailable), 3);
}

}  // namespace
