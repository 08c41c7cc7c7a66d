// Starting the new build so that it takes the host over from this process.
#pragma once

#include <filesystem>

#include "shared/base/result.hpp"

namespace updater {

// Starts `exe` with "--replace", and "--headless" after it when `headless`,
// in a session of its own (so it leaves this host's session and process
// group), with this process's environment and standard streams, no signal
// blocked and SIGPIPE at its default. The child is not waited for. Fails with the system's error
// text.
base::Result<void> spawn_replacement(const std::filesystem::path& exe, bool headless);

}  // namespace updater
