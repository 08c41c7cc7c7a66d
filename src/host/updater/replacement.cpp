// The replacement's start: a new session of its own, so the new host belongs
// to no session or process group of this one, and the spawn helper's clean
// start, so no signal this host blocks or ignores (the "sigterm" thread's
// mask, an ignored SIGPIPE) carries over to it.
#include "host/updater/replacement.hpp"

#include <string>

#include "platform/posix/spawn.hpp"

namespace updater {

base::Result<void> spawn_replacement(const std::filesystem::path& exe, bool headless) {
  platform::posix::SpawnOptions options;
  options.argv = {exe.string(), "--replace"};
  if (headless) options.argv.emplace_back("--headless");
  options.new_session = true;
  auto started = platform::posix::spawn(options);
  if (!started) return std::move(started).take_error();
  return {};
}

}  // namespace updater
