// The one executable: reads the command line and becomes exactly one role.
//
// Single-purpose roles come first, in order of precedence (app/roles): the
// first that applies decides, and the process keeps that role for good. Only
// arguments before the first "--" choose a role, so a command's own words
// never turn the process into something else. Then the command line gets
// its turn (a command word, `--version`, `--help`); only arguments that are
// none of these go on to the host and desktop modes. A host flag ("--host",
// "--headless", "-Embedding") or "--replace" makes the process a host, after
// "--replace" has made room for it. Anything else is the desktop
// application, whose window layer is loaded only then.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <thread>

#include "app/client/entry.hpp"
#include "app/roles/roles.hpp"
#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "host/host_main/run.hpp"
#include "host/replace/replace.hpp"
#include "keeper/keeper.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/debug/log.hpp"
#include "shared/security/crypto_lifetime.hpp"

namespace {

using Args = std::span<char* const>;

[[noreturn]] void park_probe() {
  std::fputs("rpc-probe: handoff registration started on the main thread; staying alive\n", stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

int main(int argc, char** argv) {
  security::keep_crypto_through_exit();
  // Fixes the build's stamp to the executable as it is now, before an update
  // can replace the file.
  (void)build_id::BuildId::current(QUORVANE_VERSION);

  Args args(argv, static_cast<std::size_t>(argc));
  roles::Decision decision = roles::decide(args);
  switch (decision.role) {
    case roles::Role::probe:
      park_probe();
    case roles::Role::firewall_helper:
    case roles::Role::boot_register:
      return decision.status;
    case roles::Role::terminal_keeper:
      debug::set_thread_tag("terminal-keeper");
      keeper::run_terminal_keeper();
      return 0;
    case roles::Role::other:
      break;
  }
  if (auto code =
          cli::cli_main(argc, argv, [](std::span<const std::string> words, cli::CliOutput& out) {
            return cli::cli_run(words, out);
          })) {
    return *code;
  }
  Args role_args = roles::role_arguments(args);
  if (host_main::host_mode_from_args(role_args) != host_main::HostMode::none) {
    for (std::string_view arg : role_args) {
      if (arg != "--replace") continue;
      replace::run(args);
      break;
    }
    return host_main::run_host(args, host_main::host_mode_from_args(role_args));
  }
  return client::run_desktop(argc, argv);
}
