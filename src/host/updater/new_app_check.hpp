// The check of an unpacked update's executable before it replaces the
// running one. Trust comes from the signed manifest and the archive's
// digest; this check makes sure the archive holds a program that runs here
// and is the version the manifest offers, so a mislabelled or broken build
// never takes the place of a working one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "shared/base/result.hpp"

namespace updater {

// How long the new executable may take to answer "--version".
inline constexpr std::chrono::seconds kVersionAnswerTimeout{10};

// Succeeds when `exe` is a regular ELF file (not a link) with a run bit that,
// run with "--version", exits with status 0 within `timeout` and prints
// exactly "quorvane <version>" (white space around it ignored). Otherwise
// fails with what was wrong. A child that overruns is killed. Blocking.
base::Result<void> check_new_executable(const std::filesystem::path& exe, std::string_view version,
                                        std::chrono::milliseconds timeout = kVersionAnswerTimeout);

}  // namespace updater
