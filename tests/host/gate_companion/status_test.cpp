/*
 * Checks the helpers that make sense of what the gate reports: parsing its status text, judging
 * readiness from the result, taking the port out of an address and lengthening the supervisor's
 * pause. Tables pair an input with its expected value, nullopt meaning that the input is refused.
 * The tests start no process and share no state, so their order does not matter.
 */
#include "host/gate_companion/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/gate_companion/companion.hpp"

namespace gate_companion {
namespace {

TEST(GateStatus, ReadsWhatTheGateWrites) {
  struct Case {
    const char* text;
    std::optional<GateStatus> status;
  };
  // Absent keys leave empty fields and unknown ones are ignored, but a repeated key, a non-string
  // host key, a top-level array or cut-off text refuses the whole status.
  const Case cases[] = {
      {R"({"hostKey":"SHA256:k","lanAddress":"0.0.0.0:47831","overlayAddress":"127.0.0.1:9"})",
       GateStatus{"SHA256:k", "0.0.0.0:47831", "127.0.0.1:9"}},
      {R"({"hostKey":"SHA256:k","other":[1]})", GateStatus{"SHA256:k", "", ""}},
      {R"({})", GateStatus{}},
      {R"({"hostKey":"a","hostKey":"b"})", std::nullopt},
      {R"({"hostKey":7})", std::nullopt},
      {R"(["SHA256:k","a","b"])", std::nullopt},
      {R"({"hostKey":"SHA)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_status(c.text), c.status) << c.text;
}

TEST(GateStatus, ReadyOnlyWithAHostKey) {
  EXPECT_TRUE(is_ready(GateStatus{"SHA256:k", "", ""}));
  // Addresses do not make up for an empty host key.
  EXPECT_FALSE(is_ready(GateStatus{"", "0.0.0.0:1", "127.0.0.1:2"}));
  EXPECT_FALSE(is_ready(std::nullopt));
}

TEST(GateStatus, PortAfterTheLastColon) {
  struct Case {
    const char* address;
    std::optional<std::uint16_t> port;
  };
  // One plus sign and leading zeros pass; 65536 is one past what the result type holds.
  const Case cases[] = {
      {"0.0.0.0:47831", 47831},
      {"[::]:8080", 8080},
      {"host:+65535", 65535},
      {"host:0", 0},
      {"host:00080", 80},
      {"host:65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:+", std::nullopt},
      {"host:8o", std::nullopt},
      {"host:-1", std::nullopt},
      {"47831", std::nullopt},
      {"host: 80", std::nullopt},
      {"host:99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_of(c.address), c.port) << c.address;
}

TEST(GateSupervision, DelayDoublesUpToOneMinute) {
  using std::chrono::milliseconds;
  std::vector<long> seen;
  milliseconds delay = supervise_delay;
  // Seven steps run past the cap: 32 s would double to 64 but becomes 60, then stays.
  for (int i = 0; i < 7; ++i) {
    delay = delay_after_failure(delay);
    seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
  }
  EXPECT_EQ(seen, (std::vector<long>{4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
}  // namespace gate_companion
