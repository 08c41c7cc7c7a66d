// The arguments of a new session, as `Core::spawn_session` takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "shared/models/shell.hpp"

namespace core {

struct SpawnRequest {
  std::string project_id;
  models::ShellProfile profile;
  std::string folder;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // (cols, rows)
  // Output shown before the program's own, replayed as if it had printed
  // it (a reopened session's old screen).
  std::optional<std::string> prelude;
};

}  // namespace core
