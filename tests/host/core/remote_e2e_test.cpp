// A phone end to end: the host's real loopback listener in front of a live
// Core with a real shell, and a real WebSocket client (Python's websockets)
// that writes the gate's header line itself. The client pairs, signs in,
// follows the shell's output, resumes it and unpairs (remote_client.py);
// here the bytes it put together are held against the session's own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/core/core_options.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/host/client_host.hpp"
#include "host/remote/start.hpp"
#include "remote_device.hpp"
#include "shared/base64/base64.hpp"
#include "shared/debug/format.hpp"
#include "support/scoped_env.hpp"

namespace core_test {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) ran.out.append(chunk, got);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST_F(CoreTest, APhonePairsFollowsASessionResumesItAndUnpairs) {
  const fs::path gate_dir = dir_ / "gate";
  ::setenv("QUORVANE_GATE_STATE_DIR", gate_dir.c_str(), 1);
  // The project's stand-in gate, on a LAN port the system picks.
  test_support::ScopedEnv gate_program(
      "QUORVANE_EMBEDDED_NODE_BIN",
      std::string(QUORVANE_SOURCE_DIR) + "/tests/peers/stand_in_gate.py");
  configure_ = [](core::CoreOptions&, store::StoredState& stored) { stored.settings.port = 0; };
  auto core = make_core(false);
  remote::start(host::client_host(core));
  ASSERT_TRUE(core->remote_access().gate_host_key());
  ASSERT_NE(core->remote_access().app_port(), 0);
  ASSERT_TRUE(core->remote_access().gate_ready());

  // A window that has run out, and one that is open.
  auto expired = core->pairing().start_pairing();
  ASSERT_TRUE(expired) << expired.error();
  clock_->advance(std::chrono::seconds(301));
  auto open = core->pairing().start_pairing();
  ASSERT_TRUE(open) << open.error();

  auto session = core->spawn_session(request());
  ASSERT_TRUE(session) << session.error();

  const Ran client = run(debug::format(
      "/usr/bin/python3 {}/tests/host/core/remote_client.py {} {} {} {} {} 2>&1",
      QUORVANE_SOURCE_DIR, core->remote_access().app_port(), core->remote_access().gate_secret(),
      session->id, expired->pairing_token, open->pairing_token));
  ::unsetenv("QUORVANE_GATE_STATE_DIR");
  ASSERT_EQ(client.status, 0) << client.out;
  const std::size_t mark = client.out.rfind("RESULT ");
  ASSERT_NE(mark, std::string::npos) << client.out;
  const auto result = nlohmann::json::parse(client.out.substr(mark + 7));
  const auto bytes = base64::decode(result["bytes"].get<std::string>(), base64::Padding::required);
  ASSERT_TRUE(bytes);
  const std::uint64_t from = result["from"];

  // What the phone holds from its first replay's end on is the session's
  // own output, byte for byte.
  auto history = core->viewers().session_buffer(session->id);
  ASSERT_TRUE(history);
  ASSERT_GE(from, history->start_offset);
  ASSERT_LE(from + bytes->size(), history->end_offset);
  EXPECT_EQ(*bytes, history->text.substr(from - history->start_offset, bytes->size()));
  EXPECT_NE(bytes->find("second-3"), std::string::npos);
  // The device is gone from the host and from the gate's key list.
  EXPECT_TRUE(core->snapshot().devices.empty());
}

}  // namespace
}  // namespace core_test
