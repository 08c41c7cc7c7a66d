// What the activity sweep asks of one session's processes and what it finds;
// the reading itself may block on /proc, so only the sweep waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace core {

struct ProcessQuery {
  std::uint32_t pid = 0;
  std::optional<std::chrono::system_clock::time_point> since;  // the last prompt
};
struct ProcessFacts {
  std::uint8_t shell_child = 0;  // process_tree::ShellChildState
  bool has_info = false;         // the process record could be read
};
ProcessFacts inspect_process_tree(const ProcessQuery& query);

}  // namespace core
