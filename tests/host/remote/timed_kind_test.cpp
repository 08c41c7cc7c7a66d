// The type search for the timing log lines.
#include "host/remote/timed_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/debug/log.hpp"

namespace {

std::optional<std::string> find(const std::string& text) {
  auto kind = remote::detail::kind_in_head(text, {"auth", "session.attach"});
  return kind ? std::optional<std::string>(*kind) : std::nullopt;
}

TEST(TimedKind, LooksOnlyAtTheHead) {
  const std::string pad60(60, 'x');
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"type":"auth","token":"x"})", "auth"},
      {R"({"requestId":"r1","type":"session.attach","sessionId":"s"})", "session.attach"},
      {R"({"type":"session.output","data":"x"})", std::nullopt},  // not in the list
      {R"({"type":"authx"})", std::nullopt},
      {R"({"type": "auth"})", std::nullopt},  // a space after the colon
      {R"({"type":"auth)", std::nullopt},     // no closing quote
      {"", std::nullopt},
      // The closing quote must lie in the first 64 bytes.
      {std::string(52, ' ') + R"("type":"auth"})", std::nullopt},
      {std::string(51, ' ') + R"("type":"auth"})", "auth"},
      // The key beyond the first 64 bytes.
      {"{\"a\":\"" + pad60 + "\",\"type\":\"auth\"}", std::nullopt},
      // A cut inside "é" (bytes 63 and 64) keeps the whole text.
      {std::string(63, ' ') + "\xc3\xa9" + R"("type":"auth")", "auth"},
      {std::string(62, ' ') + "\xc3\xa9" + R"("type":"auth")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text), c.expected) << c.text;
}

TEST(TimedKind, FindsNothingWhileTheSyncLogIsOff) {
  const bool was = debug::sync_debug();
  debug::set_sync_debug(false);
  EXPECT_EQ(remote::timed_kind(R"({"type":"auth"})", {"auth"}), std::nullopt);
  debug::set_sync_debug(true);
  EXPECT_EQ(remote::timed_kind(R"({"type":"auth"})", {"auth"}),
            std::optional<std::string_view>("auth"));
  debug::set_sync_debug(was);
}

}  // namespace
