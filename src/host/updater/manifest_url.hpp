// Where the update manifest is fetched from: the built-in address of this
// platform's latest manifest, or a complete address given in the
// environment (for testing a release before it is published).
#pragma once

#include <string>
#include <string_view>

namespace updater {

// The update server's base; manifests and archives lie below it, one
// folder per platform.
inline constexpr std::string_view kUpdatesBase = "https://updates.quorvane.app/quorvane/updates";

// The platform this build runs on, as the update server names its folder.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-arm64";
#else
// No build is published for this processor: the check fails to fetch and
// says so, rather than offering another processor's archive.
inline constexpr std::string_view kUpdatePlatform = "linux-unsupported";
#endif

// QUORVANE_UPDATE_URL, unchanged, when it is set and not blank after
// trimming; otherwise kUpdatesBase + "/" + kUpdatePlatform + "/latest.json".
// Reads the environment: call it where nothing changes the environment at
// the same time.
std::string manifest_url();

}  // namespace updater
