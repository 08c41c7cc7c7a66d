// The node's status file read strictly: what reads, what counts as
// unreadable, and the back-off's table of pauses.
#include "host/overlay_node/status.hpp"

#include <gtest/gtest.h>

#include "host/overlay_node/supervisor.hpp"

namespace overlay_node_test {
namespace {

using models::OverlayNodeStatus;

TEST(OverlayStatus, ReadsWhatTheNodeWritesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<OverlayNodeStatus> read;
  };
  const Case cases[] = {
      {R"({"endpointId":"ab","homeRelay":"https://r","errorCode":"x","errorMessage":"y"})",
       OverlayNodeStatus{"ab", "https://r", "x", "y"}},
      // Every member may be left out; unknown members are skipped.
      {R"({})", OverlayNodeStatus{}},
      {R"({"homeRelay":null,"extra":[1,{}]})", OverlayNodeStatus{}},
      // A null id, a member given twice, a wrong kind, or not an object.
      {R"({"endpointId":null})", std::nullopt},
      {R"({"endpointId":"a","endpointId":"a"})", std::nullopt},
      {R"({"homeRelay":7})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"endpointId":"a")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(overlay_node::parse_status(c.text), c.read);
  }
}

TEST(OverlayBackOff, DoublesFromFourSecondsUpToOneMinute) {
  const std::pair<std::uint32_t, long> table[] = {{0, 2},  {1, 4},  {2, 8},  {3, 16},
                                                  {4, 32}, {5, 60}, {6, 60}, {0xffffffffu, 60}};
  for (const auto& [failures, seconds] : table) {
    EXPECT_EQ(overlay_node::restart_delay(failures).count(), seconds) << failures;
  }
}

TEST(OverlayCommandLine, TheTokenTravelsOnlyInTheEnvironment) {
  const auto custom = *models::OverlayRelays::custom({"https://a.example", "https://b.example"},
                                                     std::string(" secret "));
  EXPECT_EQ(overlay_node::node_arguments("/state", "127.0.0.1:9", custom),
            (std::vector<std::string>{
                "--state-dir", "/state", "--serve-to", "127.0.0.1:9", "--relays",
                R"({"mode":"custom","urls":["https://a.example","https://b.example"]})",
                "--exit-with-parent"}));
  const std::vector<std::string> host_env = {"PATH=/bin", "QUORVANE_RELAY_TOKEN=inherited"};
  EXPECT_EQ(overlay_node::node_environment(host_env, custom),
            (std::vector<std::string>{"PATH=/bin", "QUORVANE_RELAY_TOKEN=secret"}));
  // The public relays take no token, not even one the host inherited.
  EXPECT_EQ(overlay_node::node_environment(host_env, models::OverlayRelays::public_relays()),
            (std::vector<std::string>{"PATH=/bin"}));
  EXPECT_EQ(overlay_node::node_arguments("/s", "a:1", models::OverlayRelays::public_relays())[5],
            R"({"mode":"public","urls":[]})");
}

}  // namespace
}  // namespace overlay_node_test
