// Test support: a private runtime for one test. TMPDIR and XDG_RUNTIME_DIR
// point into a fresh folder, so the endpoints a test serves and the sync log
// it writes never touch the user's, and another test's never meet it.
#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class IsolatedRuntime {
 public:
  // The root is a new folder in /tmp itself, not in the TMPDIR of the
  // moment: a test may reach it as another user, which a private TMPDIR
  // (0700) would bar. TMPDIR is the root; XDG_RUNTIME_DIR is "<root>/run" (0700), or unset
  // with `runtime_dir` false, so that private directories fall back to TMPDIR.
  explicit IsolatedRuntime(bool runtime_dir = true);

  const std::filesystem::path& root() const { return dir_.path(); }
  // Where per-user endpoints live: "<runtime>/quorvane-<uid>".
  std::filesystem::path private_dir() const;
  // The sync log of this runtime: "<root>/quorvane-sync.log".
  std::filesystem::path sync_log() const { return root() / "quorvane-sync.log"; }

 private:
  TempDir dir_{"quorvane-test", "/tmp"};
  bool runtime_dir_;
  ScopedEnv tmpdir_;
  ScopedEnv runtime_;
};

}  // namespace test_support
