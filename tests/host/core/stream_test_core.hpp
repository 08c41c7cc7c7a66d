// A Core for the output handler's tests: no keeper, no periodic threads, the
// test's manual clock, one project "work" at the test's work folder, and
// viewers that record what they receive.
#pragma once

#include "core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"
#include "stream_harness.hpp"

namespace core_test {

class StreamCoreTest : public CoreTest {
 protected:
  std::shared_ptr<core::Core> stream_core(std::function<void(store::StoredState&)> change = {},
                                          std::function<void(core::CoreOptions&)> tune = {}) {
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "work";
    project.name = "work";
    project.path = work().string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("work");
    if (change) change(state);
    core::CoreOptions options;
    options.keeper_launch_from = [] {
      return base::Result<pty_client::PtyClient::LaunchFrom>(base::fail("no keeper here"));
    };
    options.profiles = std::vector<models::ShellProfile>{};
    options.clock = clock_;
    options.sweeps = false;
    // A light desktop without logind, whatever machine runs the tests.
    options.prefers_dark = [] { return false; };
    options.keep_awake_power.inhibit = [](platform::power::Hold) {
      return base::Result<platform::posix::UniqueFd>(base::fail("no logind in the tests"));
    };
    options.keep_awake_power.present = [] { return false; };
    if (options_change_) options_change_(options);
    if (tune) tune(options);
    auto made = core::Core::create(viewers_.link(), store::DesktopStore(dir_ / "state.json", state),
                                   std::move(options));
    EXPECT_TRUE(made) << made.error();
    cores_.push_back(*made);
    return *made;
  }
  Viewers viewers_;
  // Applied to the options last.
  std::function<void(core::CoreOptions&)> options_change_;
};

}  // namespace core_test
