// The core runs the project's stand-in gate as it runs the real one: found
// through QUORVANE_EMBEDDED_NODE_BIN, given the core's secret, shown once
// ready, started again by the supervisor on the core's clock, and let go at
// shutdown.
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"
#include "support/scoped_env.hpp"

namespace core_test {
namespace {

using nlohmann::json;

json launch_record(const fs::path& state) {
  std::ifstream in(state / "stand-in-launch.json");
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

// Gone, or a zombie its parent may reap now: a process's first thread shows
// as a zombie while its other threads still end.
bool ended(int pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc / "stat");
  std::string stat(std::istreambuf_iterator<char>(in), {});
  const auto close = stat.rfind(')');
  if (stat.empty()) return true;
  if (close == std::string::npos || stat.substr(close + 2, 1) != "Z") return false;
  std::error_code error;
  const auto threads = std::distance(fs::directory_iterator(proc / "task", error), {});
  return !error && threads <= 1;
}

TEST_F(CoreTest, TheCoreRunsTheGateAndStartsItAgainWhenItStops) {
  const fs::path state = dir_ / "gate";
  test_support::ScopedEnv bin("QUORVANE_EMBEDDED_NODE_BIN", stand_in_gate.string());
  test_support::ScopedEnv dir("QUORVANE_GATE_STATE_DIR", state.string());
  configure_ = [](core::CoreOptions&, store::StoredState& stored) { stored.settings.port = 0; };
  auto core = make_core(false);
  EXPECT_FALSE(core->remote_access().gate_running());
  EXPECT_EQ(core->remote_access().gate_host_key(), std::nullopt);

  ASSERT_TRUE(core->remote_access().start_gate(4000));
  core->remote_access().set_gate_ready(true);
  const json first = launch_record(state);
  EXPECT_EQ(first["secret"], core->remote_access().gate_secret());
  EXPECT_EQ(first["arguments"][8], "127.0.0.1:4000");
  EXPECT_TRUE(core->remote_access().gate_running());
  ASSERT_TRUE(core->remote_access().gate_host_key());
  EXPECT_EQ(core->snapshot().host.key_fingerprint, *core->remote_access().gate_host_key());
  EXPECT_NE(core->remote_access().lan_port(), 0);  // the port the gate chose
  EXPECT_EQ(core->remote_access().configured_port(), 0);
  EXPECT_EQ(core->remote_access().app_port(), 4000);

  // The supervisor is the only thread of this core that waits on the clock.
  core->remote_access().supervise_gate();
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  const int pid = first["pid"];
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return ended(pid); }, std::chrono::minutes(2)));
  // The supervisor's pause ends: it finds the gate gone and starts another.
  clock_->advance(std::chrono::seconds(2));
  ASSERT_TRUE(eventually(
      [&] {
        const json record = launch_record(state);
        return record.is_object() && record["pid"] != pid && core->remote_access().gate_running();
      },
      std::chrono::minutes(2)));
  const json second = launch_record(state);
  EXPECT_EQ(second["arguments"][4], "0.0.0.0:" + std::to_string(core->remote_access().lan_port()));
  EXPECT_TRUE(core->remote_access().gate_running());
  EXPECT_TRUE(core->remote_access().gate_ready());
  // The supervisor's line reaches the shared log, not only standard error.
  std::ifstream sync_log(dir_ / "tmp" / "quorvane-sync.log");
  const std::string logged(std::istreambuf_iterator<char>(sync_log), {});
  EXPECT_NE(logged.find("Quorvane's gate stopped; starting it again."), std::string::npos)
      << logged;

  // Shutdown lets it go.
  core->shutdown();
  EXPECT_FALSE(core->remote_access().gate_running());
  EXPECT_TRUE(ended(second["pid"].get<int>()));
}

}  // namespace
}  // namespace core_test
