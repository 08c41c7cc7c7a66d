#include "cli/entry.hpp"

#include <unistd.h>

#include "cli/args.hpp"
#include "cli/real_exe.hpp"

namespace cli {

std::optional<int> cli_main(int argc, char** argv, const Dispatcher& run) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return cli_main(std::move(args), run, Entry{stdout, stderr, real_exe::become_real_executable});
}

std::optional<int> cli_main(std::vector<std::string> args, const Dispatcher& run,
                            const Entry& entry) {
  if (!args::looks_like_a_verb(args)) return std::nullopt;
  entry.become_real_executable(args);
  // Decided once, before any command runs, so that every command sees the
  // same answer.
  const bool terminal = ::isatty(::fileno(entry.out)) == 1;
  CliOutput out(entry.out, entry.err, terminal);
  return run(args, out);
}

}  // namespace cli
