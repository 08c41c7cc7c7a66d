// The user's saved launchers (a named command run in a chosen shell): saved
// after checking against the shells found at start, and deleted. They live in
// the store inside `Inner` under "desktop state"; this object owns no lock
// of its own and takes that one through `Core`. A change that was saved is
// shown to every window and client. Any thread.
#pragma once

#include <string>

#include "shared/base/result.hpp"
#include "shared/models/shell.hpp"

namespace core {
class Core;
}  // namespace core

namespace core::launchers {

class Launchers {
 public:
  explicit Launchers(Core& core) : core_(core) {}
  Launchers(const Launchers&) = delete;
  Launchers& operator=(const Launchers&) = delete;

  // The saved launcher's id.
  base::Result<std::string> save_launcher(const models::LauncherDraft& draft);
  base::Result<void> delete_launcher(const std::string& id);

 private:
  Core& core_;
};

}  // namespace core::launchers
