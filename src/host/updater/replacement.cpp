// The replacement's start, through posix_spawn so that nothing runs between
// fork and exec in this threaded process.
#include "host/updater/replacement.hpp"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace updater {

base::Result<void> spawn_replacement(const std::filesystem::path& exe, bool headless) {
  std::string path = exe.string();
  std::vector<char*> argv{path.data(), const_cast<char*>("--replace")};
  if (headless) argv.push_back(const_cast<char*>("--headless"));
  argv.push_back(nullptr);
  // The new host starts clean: no signal this host blocks or ignores (a
  // signal thread's mask, an ignored SIGPIPE) carries over to it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int error = ::posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return base::fail(std::strerror(error));
  }
  return {};
}

}  // namespace updater
