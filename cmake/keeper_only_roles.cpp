// The roles a keeper-only build of the executable leaves out. Tests whose
// children run only as the terminal keeper start this build instead of the
// whole executable: src/main.cpp is compiled unchanged, so the keeper starts
// through the same entry (role decision, crypto lifetime, build identity),
// while the command line, the host and the window client are neither compiled
// nor linked. Any other role ends the process with a word on why.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "app/client/entry.hpp"
#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "host/host_main/run.hpp"
#include "host/replace/replace.hpp"

namespace {

[[noreturn]] void not_in_this_build() {
  std::fputs("quorvane: this build runs only the terminal keeper (--terminal-keeper)\n", stderr);
  std::exit(2);
}

}  // namespace

namespace cli {

std::optional<int> cli_main(int, char**, const Dispatcher&) {
  not_in_this_build();
}

int cli_run(std::span<const std::string>, CliOutput&) {
  not_in_this_build();
}

}  // namespace cli

namespace host_main {

HostMode host_mode_from_args(Args) {
  not_in_this_build();
}

int run_host(Args, HostMode) {
  not_in_this_build();
}

}  // namespace host_main

namespace replace {

void run(Args) {
  not_in_this_build();
}

}  // namespace replace

namespace client {

int run_desktop(int, char**) {
  not_in_this_build();
}

}  // namespace client
