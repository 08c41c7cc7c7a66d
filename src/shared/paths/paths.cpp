/*
 * Works out the data and home folders from environment variables and the platform's data home,
 * returning an empty optional when no source gives one.
 */
#include "shared/paths/paths.hpp"

#include <cstdlib>

#include "platform/dirs/dirs.hpp"

namespace paths {

namespace {
// The bundle identifier names the support folder.
constexpr const char* support_folder_name = "com.quorvane.desktop";
}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  // getenv returns null only for an unset variable, so an empty value gives an empty path and not
  // the fallback.
  if (const char* value = std::getenv("QUORVANE_DATA_DIR")) return std::filesystem::path(value);
  return local_dir();
}

std::optional<std::filesystem::path> local_dir() {
  auto data = platform::dirs::data_home();
  if (!data) return std::nullopt;
  return *data / support_folder_name;
}

std::optional<std::filesystem::path> user_home() {
  // The order decides: USERPROFILE wins when both are set.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (const char* value = std::getenv(name)) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace paths
