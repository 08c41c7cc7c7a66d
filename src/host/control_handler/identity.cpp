/*
 * Gathers the identity record of the running process from the proc file system, the run mode and
 * the build's constants.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/control_handler/host_ops.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/log.hpp"

namespace control_handler {

control_ops::Identity identity_of_this_process(std::uint64_t build) {
  control_ops::Identity identity;
  identity.build = build;
  std::error_code error;
  // The overload with an error code does not throw. If the link cannot be read, `exe` is left
  // unset and the other fields are still filled.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::string text;
    codec::utf8::append_lossy(text, exe.native());
    identity.exe = std::move(text);
  }
  identity.mode = debug::run_mode() == debug::RunMode::headless ? "headless" : "ui";
  identity.pid = static_cast<std::uint32_t>(::getpid());
  identity.protocol = 1;
  identity.version = QUORVANE_VERSION;
  return identity;
}

}  // namespace control_handler
