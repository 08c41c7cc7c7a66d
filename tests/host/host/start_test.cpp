// The start's kind and log role from the arguments, and the start line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host/start_kind.hpp"
#include "host/host/start_line.hpp"

namespace start_test {
namespace {

using host::StartKind;

// Stands in for main's argv. The pointers lead into `words_`, so the words are stored first and
// must not change afterwards. A copied `Argv` would still point at the original's words.
struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& word : words_) pointers_.push_back(word.data());
  }
  host::Args args() const { return pointers_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

TEST(StartKind, FromTheArguments) {
  struct Case {
    std::vector<std::string> words;
    StartKind kind;
    bool host_flag;
  };
  // The last two columns are judged apart: `--replace` sets the kind but is no host flag, while
  // -embedding in any case is both. Where two kinds meet, `--service` wins over -embedding.
  // Arguments must match whole, so "-Embeddings" and "--service=1" count for nothing.
  const Case cases[] = {
      {{"quorvane", "--host"}, StartKind::interactive, true},
      {{"quorvane", "--headless"}, StartKind::interactive, true},
      {{"quorvane", "--host", "--service"}, StartKind::service, true},
      {{"quorvane", "-EMBEDDING"}, StartKind::com_embedding, true},
      {{"quorvane", "-embedding", "--service"}, StartKind::service, true},
      {{"quorvane", "-Embeddings"}, StartKind::interactive, false},
      {{"quorvane", "--Host", "--service=1"}, StartKind::interactive, false},
      {{"quorvane", "--replace"}, StartKind::replace, false},
      {{"quorvane", "--replace", "--host"}, StartKind::replace, true},
  };
  for (const Case& c : cases) {
    Argv argv(c.words);
    EXPECT_EQ(host::start_kind(argv.args()), c.kind) << c.words.back();
    EXPECT_EQ(host::has_host_flag(argv.args()), c.host_flag) << c.words.back();
  }
}

// Quotes, backslashes and control characters are escaped, which keeps the list on one log line; an
// empty argument stays visible as "".
TEST(StartLine, QuotesEveryArgument) {
  Argv argv({"/opt/q uorvane", "--host", "say \"hi\"\\", "a\nb\x1b", ""});
  EXPECT_EQ(host::quoted_list(argv.args()),
            R"(["/opt/q uorvane", "--host", "say \"hi\"\\", "a\nb\u{1b}", ""])");
  EXPECT_EQ(host::quoted_list({}), "[]");
}

// A variable that is not set prints as "?", so the test fixes both variables before building the
// line.
TEST(StartLine, NamesTheProcessAndItsPlaces) {
  ::unsetenv("LOCALAPPDATA");
  ::setenv("USERPROFILE", "/home/u", 1);
  Argv argv({"quorvane", "--host"});
  EXPECT_EQ(host::start_line(812, "/data", argv.args()),
            "headless host started pid=812 session=? sid=? integrity=? LOCALAPPDATA=? "
            "USERPROFILE=/home/u app_data_dir=/data args=[\"quorvane\", \"--host\"]");
  ::unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace start_test
