/*
 * Builds the folder and environment overrides of a test's private runtime, and derives the
 * per-user endpoint folder from the same choice of base.
 */
#include "support/isolated_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace test_support {
namespace {

std::optional<std::string> made_runtime(const std::filesystem::path& root, bool wanted) {
  if (!wanted) return std::nullopt;
  const std::filesystem::path run = root / "run";
  // The chmod sets 0700 exactly, since creation alone leaves the mode to the umask.
  std::filesystem::create_directory(run);
  ::chmod(run.c_str(), 0700);
  return run.string();
}

}  // namespace

IsolatedRuntime::IsolatedRuntime(bool runtime_dir)
    : runtime_dir_(runtime_dir),
      tmpdir_("TMPDIR", dir_.path().string()),
      runtime_("XDG_RUNTIME_DIR", made_runtime(dir_.path(), runtime_dir)) {}

std::filesystem::path IsolatedRuntime::private_dir() const {
  const std::filesystem::path base = runtime_dir_ ? root() / "run" : root();
  return base / ("quorvane-" + std::to_string(::getuid()));
}

}  // namespace test_support
