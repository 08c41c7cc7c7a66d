/*
 * Turns a window's JSON into a preference patch, checks it and merges it into the stored
 * preferences. apply() checks nothing itself, so a patch that skipped check() goes in as it
 * stands.
 */
#include "shared/store/desktop_prefs.hpp"

#include "shared/codec/codec.hpp"
#include "shared/debug/format.hpp"

namespace store {

void DesktopPrefs::apply(const DesktopPrefsPatch& patch) {
  if (patch.theme) theme = patch.theme;
  if (patch.zoom) zoom = patch.zoom;
  if (patch.tab_shortcuts) tab_shortcuts = patch.tab_shortcuts;
  if (patch.sidebar_auto_collapse) sidebar_auto_collapse = patch.sidebar_auto_collapse;
  if (patch.split) split = patch.split;
}

base::Result<void> DesktopPrefsPatch::check() const {
  if (theme) {
    bool known = false;
    for (std::string_view t : window_themes) known = known || *theme == t;
    if (!known) return base::fail(debug::format("{} is not a theme", *theme));
  }
  // Both bounds are allowed: 50 and 200 pass, 49 and 201 fail.
  if (zoom && (*zoom < min_zoom || *zoom > max_zoom)) {
    return base::fail(debug::format("{}% is not a zoom", *zoom));
  }
  // Measured on the serialized text; exactly 262144 bytes still pass.
  if (split && codec::to_text(*split).size() > max_split_bytes) {
    return base::fail("the split tabs are too large to keep");
  }
  return {};
}

base::Result<DesktopPrefsPatch> DesktopPrefsPatch::from_tree(const nlohmann::json& tree) {
  return codec::from_tree<DesktopPrefsPatch>(tree);
}

}  // namespace store
