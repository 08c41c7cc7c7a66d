// Shells a client may start: a shell found on the computer or a user's
// launcher (a ShellProfile with a LauncherSpec), and a launcher as a client
// sends it to be saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"

namespace models {

struct LauncherSpec {
  std::string command;
  std::string shell_id;  // the shell profile that runs the command

  bool operator==(const LauncherSpec&) const = default;
};

struct ShellProfile {
  std::string id;  // named by `shellId` elsewhere
  std::string name;
  std::string executable;
  std::vector<std::string> args;
  std::optional<LauncherSpec> launcher;  // present for a user's launcher

  bool operator==(const ShellProfile&) const = default;
};

// Checked and stored by the store's launchers.
struct LauncherDraft {
  std::optional<std::string> id;  // the launcher to replace; none for a new one
  std::string name;
  std::string command;
  std::string shell_id;

  bool operator==(const LauncherDraft&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::LauncherSpec> {
  using R = models::LauncherSpec;
  static constexpr std::string_view name = "LauncherSpec";
  static constexpr auto fields = codec::Fields{
      codec::field("command", &R::command),
      codec::field("shellId", &R::shell_id),
  };
};

template <>
struct codec::Describe<models::ShellProfile> {
  using R = models::ShellProfile;
  static constexpr std::string_view name = "ShellProfile";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("executable", &R::executable),
      codec::field("args", &R::args),
      codec::field("launcher", &R::launcher),
  };
};

template <>
struct codec::Describe<models::LauncherDraft> {
  using R = models::LauncherDraft;
  static constexpr std::string_view name = "LauncherDraft";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("command", &R::command),
      codec::field("shellId", &R::shell_id),
  };
};
