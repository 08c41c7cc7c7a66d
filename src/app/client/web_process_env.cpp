#include "app/client/web_process_env.hpp"

#include <cstdlib>
#include <utility>

#include "platform/posix/spawn.hpp"

namespace client {
namespace {

// The engine sizes its collector for the machine's memory: on a desktop it
// lets the heap double past what survived the last full collection and then
// collects only the young objects, so under a flood the output strings that
// were queued when a young collection ran pile up in the old generation, and
// the allowance of young garbage alone reached about 230 MB. Its small-device
// mode grows the heap by about a quarter and collects it whole each time:
// the web process then grew by about 160 MB over a minute of `yes` instead
// of 400 to 470, for the same output.
//
// How far the heap may grow before a collection also follows the machine's
// memory: on a machine of 23 GB the web process still held 310-390 MB of its
// own at a minute of `yes`'s peak, mostly strings of output already drawn.
// Sized as for a machine of 384 MiB, it collects before the garbage of a few
// seconds of flood piles up: 190 MB at the peak, the prompt after Ctrl+C as
// quick. The engine treats the size as a guide, not a limit.
constexpr std::pair<const char*, const char*> web_process_options[] = {
    {"JSC_forceMiniVMMode", "1"},
    {"JSC_forceRAMSize", "402653184"},
};

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_web_process_options() {
  for (const auto& [name, value] : web_process_options) {
    if (std::getenv(name) != nullptr) continue;
    if (::setenv(name, value, 0) == 0) added().emplace_back(name);
  }
}

const std::vector<std::string>& added_web_process_options() {
  return added();
}

std::vector<std::string> environment_for_children() {
  return platform::posix::environment_without(added());
}

}  // namespace client
