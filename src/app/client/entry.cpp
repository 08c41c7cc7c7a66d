#include "app/client/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/client/app.hpp"
#include "app/client/single_instance.hpp"
#include "app/client/startup.hpp"
#include "app/client/ui_loader.hpp"
#include "app/client/web_process_env.hpp"
#include "host/host/owner.hpp"
#include "platform/user_services/user_services.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/service/service.hpp"

namespace client {

int run_desktop(int argc, char** argv) {
  set_web_process_options();
  std::vector<std::string> args(argv, argv + argc);
  AppHooks hooks;
  if (auto exe = host_files::current_exe()) hooks.executable = exe->string();
  hooks.launch_host = [exe = hooks.executable](bool replace) -> base::Result<void> {
    auto context = service::Context::system(false);
    // The path recorded at start: after an update it names the new build.
    if (!exe.empty()) context.running_exe = std::filesystem::path(exe);
    context.env = environment_for_children();
    auto started = service::launch_host(context, replace);
    if (!started) return base::fail(started.error());
    return {};
  };
  hooks.find_host_owner = []() -> std::optional<HostOwnerSeen> {
    auto owner = host::find_host_owner();
    if (!owner) return std::nullopt;
    return HostOwnerSeen{owner->same_session, owner->legacy_ui};
  };
  hooks.background_on = [] {
    return service::background_state(service::Context::system(false)) ==
           service::BackgroundState::on;
  };
  hooks.terminals_waiting = [] { return host::terminals_waiting(); };

  // One application per user: a later launch hands its arguments to the
  // running one and ends, before it loads any window library. A relaunch
  // waits for its predecessor to let go rather than handing off to it.
  SingleInstance instance;
  SecondLaunch launch;
  launch.args = args;
  std::error_code cwd_error;
  launch.cwd = std::filesystem::current_path(cwd_error).string();
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token != nullptr && *token != '\0') {
      launch.activation_token = token;
      break;
    }
  }
  if (instance.claim(launch, Startup(args).relaunched(), std::chrono::seconds(15)) ==
      SingleInstance::Outcome::handed_off) {
    return 0;
  }
  hooks.instance = &instance;

  auto ui =
      load_ui(ui_module_beside(hooks.executable.empty() ? std::string(argv[0]) : hooks.executable),
              UiOptions{.unset_for_launches = added_web_process_options()});
  if (!ui) {
    std::fprintf(stderr, "quorvane: %s\n", ui.error().c_str());
    return 1;
  }
  return run(**ui, std::move(args), std::move(hooks));
}

}  // namespace client
