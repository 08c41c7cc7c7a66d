// The updater's status as every reader sees it (windows, the control socket,
// the command line), and the six changes that are the only way it moves.
// Pure values: the Updater applies a change under its lock and publishes the
// copy.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "host/updater/manifest.hpp"
#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace updater {

enum class UpdateState { idle, checking, current, available, installing, error };

struct UpdateStatus {
  UpdateState state = UpdateState::idle;
  std::string current_version;                   // this build's x.y.z
  std::optional<std::string> available_version;  // display text of the offer
  std::optional<std::string> notes;              // the offer's notes
  std::optional<std::string> current_notes;      // this version's changelog section
  std::optional<std::string> error;              // a sentence for the user

  bool operator==(const UpdateStatus&) const = default;
};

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

template <>
struct codec::EnumNames<updater::UpdateState> {
  static constexpr std::string_view name = "UpdateState";
  static constexpr std::array<std::string_view, 6> texts{"idle",      "checking",   "current",
                                                         "available", "installing", "error"};
};

template <>
struct codec::Describe<updater::UpdateStatus> {
  using R = updater::UpdateStatus;
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      codec::field("state", &R::state),
      codec::field("currentVersion", &R::current_version),
      codec::field("availableVersion", &R::available_version),
      codec::field("notes", &R::notes),
      codec::field("currentNotes", &R::current_notes),
      codec::field("error", &R::error),
  };
};
