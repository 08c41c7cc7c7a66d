// The refresh gate lets a key through once per 30 whole seconds.
#include "host/core/account/refresh_gate.hpp"

#include <gtest/gtest.h>

namespace core::account {
namespace {

using namespace std::chrono_literals;

TEST(RefreshGate, OncePerThirtySecondsPerKey) {
  RefreshGate gate;
  const Clock::Mono t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.allow("a", t0));
  EXPECT_FALSE(gate.allow("a", t0));
  EXPECT_FALSE(gate.allow("a", t0 + 29999ms));
  EXPECT_TRUE(gate.allow("b", t0 + 1s));
  EXPECT_TRUE(gate.allow("a", t0 + 30s));
  // A clock that reads earlier than the last pass refuses.
  EXPECT_FALSE(gate.allow("a", t0 + 10s));
  EXPECT_FALSE(gate.allow("a", t0 + 59s));
  EXPECT_TRUE(gate.allow("a", t0 + 60s));
}

}  // namespace
}  // namespace core::account
