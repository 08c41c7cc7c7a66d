#include "cli/real_exe.hpp"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace cli::real_exe {

namespace fs = std::filesystem;

std::optional<fs::path> replacement(const std::optional<fs::path>& running,
                                    const std::optional<fs::path>& canonical) {
  if (!running || !canonical || running->empty() || canonical->empty()) return std::nullopt;
  // path's == compares component by component, so "/a//b" and "/a/b" agree.
  if (*running == *canonical) return std::nullopt;
  return canonical;
}

void become_real_executable(std::span<const std::string> args) {
  std::error_code error;
  // The running executable as the kernel knows it. A file replaced since the
  // start (an update) reads "... (deleted)", which has no canonical form.
  std::optional<fs::path> running;
  fs::path link = fs::read_symlink("/proc/self/exe", error);
  if (!error) running = link;
  std::optional<fs::path> canonical;
  if (running) {
    fs::path resolved = fs::canonical(*running, error);
    if (!error) canonical = resolved;
  }
  auto target = replacement(running, canonical);
  if (!target) return;

  std::vector<char*> argv;
  std::string program = "quorvane";
  argv.push_back(program.data());
  std::vector<std::string> copies(args.begin(), args.end());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  (void)::execv(target->c_str(), argv.data());
}

}  // namespace cli::real_exe
