// The words of the host's own notification of a finished command or a
// program's notice.
#include <gtest/gtest.h>

#include "host/desktop_notices/completion.hpp"

namespace desktop_notices {
namespace {

// Blank parts fall away rather than leave stray separators: project "  api " with tab " " gives
// "api", not "api - ".
TEST(CompletionNoticeText, Cases) {
  struct Case {
    std::string project, tab, title;
    // Without a body the message ends in "finished"; a body of only spaces counts as none.
    std::optional<std::string> body;
    std::string heading, message;
  };
  // A body equal to the title appears once, so "Done" with "Done" stays "Done", while "Build" with
  // "passed" becomes "Build: passed".
  const Case cases[] = {
      {"api", "build", "make", std::nullopt, "api - build", "make finished"},
      {"", "", "", std::nullopt, "A project", "A process finished"},
      {"  api ", " ", " make\n", std::nullopt, "api", "make finished"},
      {"api", "", "Done", "Done", "api", "Done"},
      {"api", "", "Build", "passed", "api", "Build: passed"},
      {"api", "", "", "passed", "api", "passed"},
      {"api", "", "make", "  ", "api", "make finished"},
  };
  for (const auto& c : cases) {
    auto [heading, message] = completion_notice_text(c.project, c.tab, c.title, c.body);
    // A failed EXPECT lets later rows run, so the printed inputs tell which row failed.
    EXPECT_EQ(heading, c.heading) << c.project << "|" << c.tab << "|" << c.title;
    EXPECT_EQ(message, c.message) << c.project << "|" << c.tab << "|" << c.title;
  }
}

}  // namespace
}  // namespace desktop_notices
