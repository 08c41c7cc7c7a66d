// The text the keeper keeps with each session for the host: its tab record,
// its project, its place among the tabs and a launcher's state, so that a
// new host adopts the keeper's sessions with their titles, projects, order
// and launch states.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/session.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/project.hpp"
#include "shared/models/session.hpp"

namespace core {

struct HostedMeta {
  models::TerminalSession session;
  models::Project project;
  bool look_here = false;
  // The tab place: the position in the host's session order and whether
  // the session is its project's selected one.
  std::optional<std::uint32_t> tab_index;
  bool selected = false;
  // A launcher's session that is not plain yet: without it the next host
  // would take the launched shell's end for the command's and leave the
  // tab at the base shell.
  std::optional<LaunchState> launch;

  // The compact JSON; the empty text when it cannot be written.
  std::string encode() const;
  static base::Result<HostedMeta> parse(std::string_view text);
};

// The keeper keeps each session's meta in its state and sends every meta in
// one welcome frame; the host never hands it more than this.
inline constexpr std::size_t hosted_meta_limit = 64 * 1024;

struct Inner;

namespace hosted {
// Every session's meta text in the session order, under "desktop state".
// Sessions whose project is gone, and those whose meta would pass the limit
// (a title or project name grown huge), are left out: the keeper keeps their
// last good meta, where an empty one would have the next host end them.
std::vector<std::pair<std::string, std::string>> hosted_metas(const Inner& inner);
}  // namespace hosted

}  // namespace core

template <>
struct codec::EnumNames<core::LaunchState::Kind> {
  static constexpr std::string_view name = "LaunchKind";
  static constexpr std::array<std::string_view, 3> texts{"waiting", "adopted", "plain"};
};

template <>
struct codec::Describe<core::LaunchState> {
  using R = core::LaunchState;
  static constexpr std::string_view name = "LaunchState";
  static constexpr auto fields = codec::Fields{
      codec::field("kind", &R::kind),
      codec::field("pid", &R::pid).or_default(),
  };
};

template <>
struct codec::Describe<core::HostedMeta> {
  using R = core::HostedMeta;
  static constexpr std::string_view name = "HostedMeta";
  static constexpr auto fields = codec::Fields{
      codec::field("session", &R::session),
      codec::field("project", &R::project),
      codec::field("look_here", &R::look_here).or_default(),
      codec::field("tab_index", &R::tab_index),
      codec::field("selected", &R::selected).or_default(),
      codec::field("launch", &R::launch),
  };
};
