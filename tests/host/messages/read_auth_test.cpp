// A sign-in read back from a held text: the Auth exactly as the whole reader
// gives it, and nothing for any other text.
#include "host/messages/read_auth.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "shared/codec/codec.hpp"

namespace read_auth_test {
namespace {

struct Case {
  std::string_view text;
  // The Auth read, written back by the codec; empty when none is.
  std::string_view expected;
};

TEST(ReadAuth, PicksTheSignInOnly) {
  // clang-format off
  const Case cases[] = {
    {R"({"type":"auth","requestId":"r2","name":"Phone","account":"acc","androidIdHash":"h"})",
     R"({"requestId":"r2","name":"Phone","account":"acc","androidIdHash":"h"})"},
    {R"(["auth","r2","Phone","acc","h"])",
     R"({"requestId":"r2","name":"Phone","account":"acc","androidIdHash":"h"})"},
    {R"({"requestId":"r3","type":"auth"})", R"({"requestId":"r3"})"},
    {R"({"type":"ping"})", ""},
    {R"({"type":"pair","requestId":"r"})", ""},
    {R"({"type":"auth"})", ""},
    {R"({"type":"auth","requestId":"r","requestId":"r"})", ""},
    {"not json", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto auth = messages::read_auth(c.text);
    EXPECT_EQ(auth ? codec::to_text(*auth) : "", c.expected) << c.text;
  }
}

}  // namespace
}  // namespace read_auth_test
