// A live host Core whose desktop link is a PipeLink, with the desktop pipe
// served on the process's runtime in the test's private folder.
#pragma once

#include <memory>

#include "host/core/core_fixture.hpp"
#include "host/desktop_ops/services.hpp"
#include "host/desktop_pipe_host/link.hpp"
#include "host/desktop_pipe_host/pipe_client.hpp"
#include "host/desktop_pipe_host/server.hpp"
#include "host/rt/rt.hpp"

namespace pipe_test {

class PipeTest : public core_test::CoreTest {
 protected:
  // The Core (its one project "work" in the work folder, a real keeper, /bin/sh
  // as the shell) and the server. `options` may set the link's clock and
  // queue bound; `paths` the path checker.
  void start(desktop_pipe::link::PipeLink::Options options = {},
             std::shared_ptr<desktop_ops::path_exists::Checker> paths = nullptr,
             std::chrono::milliseconds hello_limit = desktop_pipe::hello_limit) {
    store::StoredState state = store::StoredState::fresh();
    models::Project project;
    project.id = "work";
    project.name = "work";
    project.path = work().string();
    project.persistent = true;
    state.projects.push_back(project);
    state.project_order.push_back("work");
    core::CoreOptions core_options;
    const core_test::fs::path copies = dir_ / "data/com.quorvane.desktop/host";
    core_options.keeper_launch_from = [copies] {
      test_support::link_host_copy(QUORVANE_EXE, copies);
      return base::Result<pty_client::PtyClient::LaunchFrom>(
          pty_client::PtyClient::LaunchFrom{QUORVANE_EXE, copies});
    };
    core_options.idle_and_outdated = [](pty_client::PtyClient&) { return false; };
    core_options.profiles = std::vector<models::ShellProfile>{
        models::ShellProfile{"sh", "sh", "/bin/sh", {}, std::nullopt}};
    core_options.clock = clock_;
    core_options.sweeps = false;
    core_options.notice_watch = false;
    core_options.client_intake = client_commands::handle_client_raw;
    if (configure) configure(core_options, state);
    if (!options.clock) options.clock = base::system_clock();
    link = std::make_shared<desktop_pipe::link::PipeLink>(std::move(options));
    auto made = core::Core::create(link, store::DesktopStore(dir_ / "state.json", state),
                                   std::move(core_options));
    ASSERT_TRUE(made) << made.error();
    core = *made;
    cores_.push_back(core);
    ASSERT_TRUE(core->initialize()) << "initialize";
    auto services = std::make_shared<desktop_ops::Services>();
    services->core = core;
    if (paths) services->paths = std::move(paths);
    services->exit_by_user = exit_by_user;
    services->login_item_exe = login_item_exe;
    services->service_context = service_context;
    auto [ops, consumer] = desktop_pipe::make_jobs();
    desktop_pipe::start_lane("desktop-ops", std::move(consumer));
    auto context = std::make_shared<desktop_pipe::Context>();
    context->link = link;
    context->services = services;
    context->lanes = desktop_pipe::Lanes{std::move(ops)};
    context->build = build_id::BuildId::current(QUORVANE_VERSION);
    context->hello_limit = hello_limit;
    rt::spawn(desktop_pipe::serve(std::move(context)));
  }

  // A connected, accepted application showing the windows.
  PipeClient attached(std::vector<std::string> labels = {"terminal-a"}) {
    PipeClient client = PipeClient::connect();
    EXPECT_TRUE(client.ok());
    auto welcome = client.hello(hello_with(std::move(labels)));
    EXPECT_TRUE(welcome && welcome->accepted);
    return client;
  }

  // A new session of the project through the pipe; its id.
  std::string new_session(PipeClient& client, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto reply =
        client.call("create_session", {{"projectId", "work"}, {"cols", cols}, {"rows", rows}});
    EXPECT_TRUE(reply && reply->ok) << (reply && reply->err ? *reply->err : "no reply");
    if (!reply || !reply->ok) return {};
    return reply->ok->get()["id"].get<std::string>();
  }

  std::shared_ptr<desktop_pipe::link::PipeLink> link;
  std::shared_ptr<core::Core> core;
  // What "stop_host" ends with; set before `start`.
  std::function<void()> exit_by_user;
  // The executable the login item opens; set before `start`.
  std::optional<core_test::fs::path> login_item_exe;
  // Where the service operations look; set before `start` (none: the system's).
  std::function<service::Context()> service_context;
  // Changes the Core's options and stored state; set before `start`.
  std::function<void(core::CoreOptions&, store::StoredState&)> configure;
};

}  // namespace pipe_test
