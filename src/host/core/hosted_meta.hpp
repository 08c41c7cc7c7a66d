// The text the keeper keeps with each session for the host: its tab record,
// its project and its place among the tabs, so that a new host adopts the
// keeper's sessions with their titles, projects and order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/models/project.hpp"
#include "host/models/session.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"

namespace core {

struct HostedMeta {
  models::TerminalSession session;
  models::Project project;
  bool look_here = false;
  // The tab place: the position in the host's session order and whether
  // the session is its project's selected one.
  std::optional<std::uint32_t> tab_index;
  bool selected = false;

  // The compact JSON; the empty text when it cannot be written.
  std::string encode() const;
  static base::Result<HostedMeta> parse(std::string_view text);
};

// The keeper keeps each session's meta in its state and sends every meta in
// one welcome frame; the host never hands it more than this.
inline constexpr std::size_t hosted_meta_limit = 64 * 1024;

}  // namespace core

template <>
struct codec::Describe<core::HostedMeta> {
  using R = core::HostedMeta;
  static constexpr std::string_view name = "HostedMeta";
  static constexpr auto fields = std::tuple{
      codec::field("session", &R::session),
      codec::field("project", &R::project),
      codec::field("look_here", &R::look_here).or_default(),
      codec::field("tab_index", &R::tab_index),
      codec::field("selected", &R::selected).or_default(),
  };
};
