// The refusal line as the command line reads it: byte for byte, keys sorted.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "host/local_clients/local_clients.hpp"

namespace local_clients {
namespace {

TEST(Refusal, IsTheSameLineByteForByte) {
  const struct {
    std::size_t limit;
    std::string line;
  } cases[] = {
      {1,
       R"({"code":"TOO_MANY_CLIENTS","message":"The host already serves 1 terminal connections; )"
       R"(close some and try again.","type":"error"})"},
      {256,
       R"({"code":"TOO_MANY_CLIENTS","message":"The host already serves 256 terminal connections; )"
       R"(close some and try again.","type":"error"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.limit), c.line) << c.limit;
}

}  // namespace
}  // namespace local_clients
