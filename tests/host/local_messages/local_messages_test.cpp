// Reading the command line's terminal requests, and the two helpers that
// turn a command line's words and shell name into what a session runs.
#include "host/local_messages/local_messages.hpp"

#include <gtest/gtest.h>

namespace local_messages {
namespace {

using Read = base::Result<LocalMessage>;

TEST(LocalMessages, EachKindWithItsDefaults) {
  auto hello = read_local_message(R"({"type":"local.hello","requestId":"cli-0"})");
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(std::get<Hello>(*hello).terminal, std::nullopt);

  auto enter = read_local_message(
      R"({"requestId":"r","cwd":"/tmp","shell":null,"command":["ls","-l"],"cols":80,"rows":24,"type":"local.enter"})");
  ASSERT_TRUE(enter) << enter.error();
  const Enter& e = std::get<Enter>(*enter);
  EXPECT_EQ(e.command, (std::vector<std::string>{"ls", "-l"}));
  EXPECT_EQ(e.shell, std::nullopt);
  EXPECT_FALSE(e.detached);
  EXPECT_EQ(e.cols, 80);

  // "all": a detach lets go everywhere unless told otherwise, a send only
  // for the sender.
  auto detach = read_local_message(R"({"type":"local.detach","requestId":"r","sessionId":"s"})");
  ASSERT_TRUE(detach);
  EXPECT_TRUE(std::get<Detach>(*detach).all);
  auto send = read_local_message(R"({"type":"local.send","requestId":"r","sessionId":"s"})");
  ASSERT_TRUE(send);
  EXPECT_FALSE(std::get<Send>(*send).all);
  EXPECT_EQ(std::get<Send>(*send).to, std::nullopt);

  // The array form: the type, then the values in member order.
  auto array = read_local_message(R"(["local.bind","r","s"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(std::get<Bind>(*array).session_id, "s");
  EXPECT_EQ(request_id(*array), "r");
}

TEST(LocalMessages, TextsThatAreNoLocalMessage) {
  const char* texts[] = {
      R"({"type":"local.list"})",                                      // no requestId
      R"({"type":"local.list","requestId":"a","requestId":"b"})",      // a key twice
      R"({"type":"local.list","type":"local.list","requestId":"a"})",  // the type twice
      R"({"type":"local.enter","requestId":"r","cwd":"/","cols":70000,"rows":1})",  // not 16-bit
      R"({"type":"local.detach","requestId":"r","sessionId":7})",                   // wrong type
      R"({"type":"session.attach","requestId":"r","sessionId":"s"})",  // a client message
      R"({"type":"local.hello","requestId":"r"} trailing)",
      "",
      "[]",
      "null",
      "{",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(read_local_message(text)) << text;
  }
  // Unknown keys are ignored.
  EXPECT_TRUE(read_local_message(R"({"type":"local.list","requestId":"r","extra":[1,2]})"));
}

TEST(LocalMessages, ShellWords) {
  const std::vector<std::string> words{"echo", "a b", "it's", ""};
  EXPECT_EQ(shell_words(words), R"(echo 'a b' 'it'\''s' '')");
  const std::vector<std::string> plain{"ls", "-la", "/tmp/x_y.z", "a=b:c@d%e+f,g"};
  EXPECT_EQ(shell_words(plain), "ls -la /tmp/x_y.z a=b:c@d%e+f,g");
  const std::vector<std::string> unicode{"caf\xc3\xa9", "$HOME"};
  EXPECT_EQ(shell_words(unicode), "'caf\xc3\xa9' '$HOME'");
}

TEST(LocalMessages, ShellIdForProgram) {
  const std::vector<models::ShellProfile> profiles{
      {"zsh", "zsh", "/bin/zsh", {}, std::nullopt},
      {"build", "Build", "/bin/bash", {}, models::LauncherSpec{"make", "bash"}},
      {"bash", "bash", "/usr/bin/bash", {}, std::nullopt},
      {"fish", "fish", "/opt/fish/bin/fish", {}, std::nullopt},
  };
  struct Case {
    const char* program;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"-zsh", "zsh"},                  // a login shell's name: by id
      {"/usr/bin/bash", "bash"},        // the executable itself
      {"--bash", "bash"},               // every leading hyphen goes
      {"/usr/local/bin/fish", "fish"},  // by the executable's base name
      {"Build", std::nullopt},          // launchers are never a shell
      {"tcsh", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_id_for_program(profiles, c.program), c.id) << c.program;
  }
}

}  // namespace
}  // namespace local_messages
