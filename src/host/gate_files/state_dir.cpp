#include "host/gate_files/state_dir.hpp"

#include <cstdlib>

#include "host/paths/paths.hpp"

namespace gate_files {

base::Result<std::filesystem::path> gate_dir() {
  if (const char* value = std::getenv(state_dir_variable); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  if (auto data = paths::app_data_dir()) return *data / "gate";
  return base::fail(std::string(no_state_dir_error));
}

}  // namespace gate_files
