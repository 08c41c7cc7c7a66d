// The one executable: reads the command line and becomes exactly one role.
//
// Single-purpose roles are rows of a table, in order of precedence: the first
// row whose argument equals any process argument decides, and the process
// keeps that role for good. Its main thread takes the row's tag. Then the
// command line gets its turn (a command word, `--version`, `--help`); only
// arguments that are none of these go on to the host and desktop modes. A
// host flag ("--host", "--headless", "-Embedding") or "--replace" makes the
// process a host, after "--replace" has made room for it.
#include <cstdio>
#include <span>
#include <string_view>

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

int run_terminal_keeper(Args) {
  keeper::run_terminal_keeper();
  return 0;
}

struct Role {
  std::string_view argument;
  const char* tag;
  int (*run)(Args args);
};

// "--terminal-keeper" wins over a command word and over the host flags.
constexpr Role roles[] = {
    {"--terminal-keeper", "terminal-keeper", run_terminal_keeper},
};

}  // namespace

int main(int argc, char** argv) {
  security::keep_crypto_through_exit();
  // Fixes the build's stamp to the executable as it is now, before an update
  // can replace the file.
  (void)build_id::BuildId::current(QUORVANE_VERSION);

  Args args(argv, static_cast<std::size_t>(argc));
  for (const Role& role : roles) {
    for (std::string_view arg : args) {
      if (arg != role.argument) continue;
      debug::set_thread_tag(role.tag);
      return role.run(args);
    }
  }
  if (auto code =
          cli::cli_main(argc, argv, [](std::span<const std::string> words, cli::CliOutput& out) {
            return cli::cli_run(words, out);
          })) {
    return *code;
  }
  if (host_main::host_mode_from_args(args) != host_main::HostMode::none) {
    for (std::string_view arg : args) {
      if (arg != "--replace") continue;
      replace::run(args);
      break;
    }
    return host_main::run_host(args, host_main::host_mode_from_args(args));
  }
  std::fprintf(stderr, "quorvane: no role for these arguments yet\n");
  return 2;
}
