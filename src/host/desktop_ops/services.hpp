// What the desktop operations act on: the host's Core and the services
// beside it. One per host process, shared by every connection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/desktop_ops/pairing_tokens.hpp"
#include "host/desktop_ops/path_exists.hpp"
#include "shared/service/service.hpp"

namespace core {
class Core;
}  // namespace core
namespace updater {
class Updater;
}  // namespace updater

namespace desktop_ops {

struct Services {
  std::shared_ptr<core::Core> core;
  // One per host: its single look in flight is shared by every window.
  std::shared_ptr<path_exists::Checker> paths = std::make_shared<path_exists::Checker>();
  // None in a host without one (the update operations then fail).
  std::shared_ptr<updater::Updater> updater;
  // The pairing windows the desktop's windows opened.
  std::shared_ptr<PairingTokens> pairing = std::make_shared<PairingTokens>();
  // The user's exit: the host notes it, shuts Core down and ends the
  // process's main loop.
  std::function<void()> exit_by_user;
  // This host is the one the service manager runs.
  bool service_run = false;
  // Where the service operations look (the manager, the executable a new
  // host starts from, the folders); none: the system's for `service_run`.
  // Tests give a stand-in, since the running executable of a test is no host.
  std::function<service::Context()> service_context;
  // The executable the login item opens; none: the running one. Tests give
  // a copy in an install tree, since a test's executable lies in none.
  std::optional<std::filesystem::path> login_item_exe;
};

}  // namespace desktop_ops
