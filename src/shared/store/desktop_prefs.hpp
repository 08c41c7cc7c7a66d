// The desktop window's DesktopPrefs, kept in the state file, with the patch a
// window sends to change them. Apart from settings.hpp because the window's
// split layout is held as a JSON tree, kept whole and never looked into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/codec/record.hpp"

namespace store {

// The theme texts a patch may carry.
inline constexpr std::array<std::string_view, 3> window_themes{"dark", "light", "system"};
inline constexpr std::uint16_t min_zoom = 50;
inline constexpr std::uint16_t max_zoom = 200;
// The window sends its whole split layout; a bound keeps a runaway layout
// from bloating a file that is rewritten after every change.
inline constexpr std::size_t max_split_bytes = 256 * 1024;

struct DesktopPrefsPatch;

struct DesktopPrefs {
  std::optional<std::string> theme;   // "dark", "light" or "system" when set by a patch
  std::optional<std::uint16_t> zoom;  // percent
  std::optional<bool> tab_shortcuts;
  std::optional<bool> sidebar_auto_collapse;
  std::optional<codec::JsonTree> split;  // the window's layout, never looked into
  bool migrated = false;                 // the window's own stored preferences were handed over

  // Each preference the patch gives replaces the stored one; `migrated` stays.
  void apply(const DesktopPrefsPatch& patch);

  bool operator==(const DesktopPrefs&) const = default;
};

// A change a window sends: an absent (or null) member leaves the preference
// as it is, so a patch can set but never clear.
struct DesktopPrefsPatch {
  std::optional<std::string> theme;
  std::optional<std::uint16_t> zoom;
  std::optional<bool> tab_shortcuts;
  std::optional<bool> sidebar_auto_collapse;
  std::optional<codec::JsonTree> split;

  // Success, or "{} is not a theme", "{}% is not a zoom", "the split tabs are
  // too large to keep". Changes nothing.
  base::Result<void> check() const;

  // Reads the argument of the desktop operations that set and migrate
  // preferences.
  static base::Result<DesktopPrefsPatch> from_tree(const nlohmann::json& tree);
};

}  // namespace store

template <>
struct codec::Describe<store::DesktopPrefs> {
  using R = store::DesktopPrefs;
  static constexpr std::string_view name = "DesktopPrefs";
  static constexpr auto fields = codec::Fields{
      codec::field("theme", &R::theme).or_default(),
      codec::field("zoom", &R::zoom).or_default(),
      codec::field("tabShortcuts", &R::tab_shortcuts).or_default(),
      codec::field("sidebarAutoCollapse", &R::sidebar_auto_collapse).or_default(),
      codec::field("split", &R::split).or_default(),
      codec::field("migrated", &R::migrated).or_default(),
  };
};

template <>
struct codec::Describe<store::DesktopPrefsPatch> {
  using R = store::DesktopPrefsPatch;
  static constexpr std::string_view name = "DesktopPrefsPatch";
  static constexpr auto fields = codec::Fields{
      codec::field("theme", &R::theme).or_default(),
      codec::field("zoom", &R::zoom).or_default(),
      codec::field("tabShortcuts", &R::tab_shortcuts).or_default(),
      codec::field("sidebarAutoCollapse", &R::sidebar_auto_collapse).or_default(),
      codec::field("split", &R::split).or_default(),
  };
};
