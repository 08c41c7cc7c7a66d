// The manifest's address.
#include "host/updater/manifest_url.hpp"

#include <cstdlib>

#include "shared/models/text.hpp"

namespace updater {

// Picks the address the manifest is fetched from, letting a non-blank environment value replace
// the whole built-in address, file name included.
std::string manifest_url() {
  if (const char* given = std::getenv("QUORVANE_UPDATE_URL")) {
    if (!models::text::trim_white_space(given).empty()) return given;
  }
  std::string url(kUpdatesBase);
  url += '/';
  url += kUpdatePlatform;
  url += "/latest.json";
  return url;
}

}  // namespace updater
