// The status changes and the offer's display text.
#include "host/updater/update_status.hpp"

#include "host/updater/changelog.hpp"

namespace updater {

// Builds the first status and moves it on, one overload of apply for each kind of change. The
// overloads write only some members, so what a change leaves alone stays visible in the next
// state. They take no lock, so the caller must hold the one guarding the status.
UpdateStatus initial_status(std::string_view version, std::string_view changelog_text) {
  UpdateStatus status;
  status.current_version = std::string(version);
  status.current_notes = changelog::section(changelog_text, version);
  return status;
}

std::string available_version(const Manifest& manifest, std::string_view current_version) {
  // With equal version texts only the build tells the two apart: running 1.2.0 and offered 1.2.0
  // build 7 shows "1.2.0 (build 7)".
  if (manifest.build && manifest.version == current_version) {
    return manifest.version + " (build " + std::to_string(*manifest.build) + ")";
  }
  return manifest.version;
}

void apply(UpdateStatus& status, const change::BeginCheck&) {
  status.state = UpdateState::checking;
  status.error.reset();
}

void apply(UpdateStatus& status, const change::UpToDate&) {
  status.state = UpdateState::current;
  status.available_version.reset();
  status.notes.reset();
}

// An offer found earlier keeps its version and notes here; UpToDate is the change that clears
// them.
void apply(UpdateStatus& status, const change::CheckFailed&) {
  status.state = UpdateState::error;
  status.error = std::string(kCheckFailedText);
}

void apply(UpdateStatus& status, const change::NewerFound& found) {
  status.state = UpdateState::available;
  status.available_version = found.available_version;
  status.notes = found.notes;
}

void apply(UpdateStatus& status, const change::BeginInstall&) {
  status.state = UpdateState::installing;
  status.error.reset();
}

void apply(UpdateStatus& status, const change::InstallFailed& failed) {
  status.state = UpdateState::error;
  status.error = std::string(kInstallFailedPrefix) + failed.message;
}

}  // namespace updater
