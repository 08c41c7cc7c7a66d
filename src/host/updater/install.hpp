// One install, from a verified manifest to a started replacement: download,
// digest, unpack, check, swap, start. Every step that can fail names its
// failure; whatever happens, the staging folder is gone at the end and the
// running app is either untouched or, after a successful swap whose new
// build could not be started, put back. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/updater/download.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/new_app_check.hpp"
#include "shared/base/result.hpp"

namespace updater {

struct InstallPlan {
  Manifest manifest;
  std::string key_text;              // the key the manifest must verify with
  std::filesystem::path executable;  // the running executable
  std::uint64_t max_archive = kMaxArchive;
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
  // How long the new executable may take to answer "--version".
  std::chrono::milliseconds version_timeout = kVersionAnswerTimeout;
  std::string ca_file;  // extra trust anchors for the download
  // Starts the new executable to take the host over; its error is the
  // system's text.
  std::function<base::Result<void>(const std::filesystem::path&)> start_replacement;
};

// Runs the install; none on success (the replacement was started).
base::Result<void, CheckError> install_update(const InstallPlan& plan);

}  // namespace updater
