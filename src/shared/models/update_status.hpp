// The updater's status as every reader sees it: the windows, the control
// socket's answers and the command line that prints them. The updater moves
// it (host/updater); this is only the record.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace models {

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

}  // namespace models

template <>
struct codec::EnumNames<models::UpdateState> {
  static constexpr std::string_view name = "UpdateState";
  static constexpr std::array<std::string_view, 6> texts{"idle",      "checking",   "current",
                                                         "available", "installing", "error"};
};

template <>
struct codec::Describe<models::UpdateStatus> {
  using R = models::UpdateStatus;
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("state", &R::state),
      codec::field("currentVersion", &R::current_version),
      codec::field("availableVersion", &R::available_version),
      codec::field("notes", &R::notes),
      codec::field("currentNotes", &R::current_notes),
      codec::field("error", &R::error),
  };
};
