// A real host and the gate it launches: `quorvane --host` finds the
// project's stand-in gate through QUORVANE_EMBEDDED_NODE_BIN, a device it
// does not know reaches it only through that gate, and the gate goes when
// the host does.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/private_env.hpp"
#include "host/host_main/host_process.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control/client.hpp"
#include "shared/store/state.hpp"

namespace {

using namespace std::chrono_literals;
using host_test::eventually;
using host_test::HostProcess;
using nlohmann::json;
namespace fs = std::filesystem;

json read_json(const fs::path& path) {
  return json::parse(cli_test::read_text(path), nullptr, false);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
  ::pclose(pipe);
  return out;
}

TEST(HostGate, AnUnknownDeviceThroughTheHostsGateIsAskedToSignIn) {
  cli_test::PrivateEnv env;
  const fs::path gate_dir = env.root() / "gate";
  env.set("QUORVANE_EMBEDDED_NODE_BIN",
          fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_gate.py");
  env.set("QUORVANE_GATE_STATE_DIR", gate_dir);
  // A LAN port the system picks, so that hosts of other tests never meet.
  store::StoredState state = store::StoredState::fresh();
  state.settings.port = 0;
  fs::create_directories(env.data_dir());
  std::ofstream(env.state_file()) << codec::to_pretty(state);

  HostProcess host({"--host"});
  json status;
  ASSERT_TRUE(eventually([&] {
    status = read_json(gate_dir / "status.json");
    return status.is_object() && status.contains("lanAddress");
  }));
  const json launch = read_json(gate_dir / "stand-in-launch.json");
  const std::string lan = status["lanAddress"];
  const std::string port = lan.substr(lan.rfind(':') + 1);

  const std::string answer =
      run("/usr/bin/python3 " QUORVANE_SOURCE_DIR "/tests/host/host_main/unsigned_device.py " +
          port + " 2>&1");
  const json reply = json::parse(answer, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << answer;
  EXPECT_EQ(reply["type"], "error");
  EXPECT_EQ(reply["requestId"], "s");
  EXPECT_EQ(reply["code"], "AUTH_REQUIRED");

  // The status names the port in use, not the setting's "any".
  auto connected = control::client::connect_control(5s);
  ASSERT_TRUE(connected.ok());
  auto answer_of_status = (*connected).call("status", json::object(), 5s);
  ASSERT_TRUE(answer_of_status.ok());
  const json host_status = *answer_of_status;
  EXPECT_EQ(host_status["port"], 0) << host_status.dump();
  EXPECT_EQ(host_status["listeningPort"], std::stoi(port)) << host_status.dump();

  // The gate leaves with the host.
  ASSERT_TRUE((*connected).call("stop", json::object(), 5s).ok());
  // Seen once: a host that answered "stop" and had not left a minute later.
  // Its log says how far its exit came.
  EXPECT_EQ(host.wait_exit(), 0) << cli_test::read_text(
      env.home() / ".local/share/com.quorvane.desktop/logs/headless.log");
  const int gate_pid = launch["pid"];
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(gate_pid)); }));
}

}  // namespace
