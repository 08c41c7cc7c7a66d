// The real places a service context reads: the running executable, the
// user's unit folder and support folder, and the user's service manager.
#include <thread>

#include "platform/dirs/dirs.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/paths/paths.hpp"
#include "shared/service/service.hpp"

namespace service {

Context Context::system(bool service_run) {
  Context context;
  context.manager = &platform::user_services::system_manager();
  context.running_exe = host_files::current_exe();
  if (context.running_exe && host_files::app_bundle_of(*context.running_exe)) {
    context.host_exe = *context.running_exe;
  }
  if (auto config = platform::dirs::config_home()) context.unit_dir = *config / "systemd" / "user";
  context.support_dir = paths::local_dir();
  context.service_run = service_run;
  context.pause = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return context;
}

}  // namespace service
