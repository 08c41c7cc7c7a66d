// The six changes that are the only way the updater's status
// (models::UpdateStatus) moves, and its sentences. Pure values: the Updater
// applies a change under its lock and publishes the copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/updater/manifest.hpp"
#include "shared/models/update_status.hpp"

namespace updater {

// The record itself is shared with the processes that read it.
using models::UpdateState;
using models::UpdateStatus;

// The status sentences.
inline constexpr std::string_view kCheckFailedText = "Could not check for updates.";
inline constexpr std::string_view kInstallFailedPrefix = "The update could not be installed: ";

// The status of a fresh updater: "idle", the running version and its
// changelog section.
UpdateStatus initial_status(std::string_view version, std::string_view changelog_text);

// The display text of an offered version: "<version> (build <n>)" when the
// manifest carries a build and offers exactly the running version text,
// else the manifest's version text.
std::string available_version(const Manifest& manifest, std::string_view current_version);

// The changes. Each replaces the members it names and leaves the others.
namespace change {

struct BeginCheck {};
struct UpToDate {};
struct CheckFailed {};
struct NewerFound {
  std::string available_version;
  std::optional<std::string> notes;
};
struct BeginInstall {};
struct InstallFailed {
  std::string message;  // the failure's outermost message
};

}  // namespace change

void apply(UpdateStatus& status, const change::BeginCheck&);
void apply(UpdateStatus& status, const change::UpToDate&);
void apply(UpdateStatus& status, const change::CheckFailed&);
void apply(UpdateStatus& status, const change::NewerFound& found);
void apply(UpdateStatus& status, const change::BeginInstall&);
void apply(UpdateStatus& status, const change::InstallFailed& failed);

}  // namespace updater
