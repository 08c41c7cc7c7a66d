/*
 * Converts reset scopes to and from text through one table, so both directions agree.
 */
#include "shared/store/settings.hpp"

#include "shared/debug/format.hpp"

namespace store {

namespace {
// Indexed by ResetScope::Kind, so the texts must keep the enum's order: "prefs" and prefs are both
// 1.
constexpr std::array<std::string_view, 4> scope_texts{"settings", "prefs", "geometry", "all"};
}  // namespace

base::Result<ResetScope> ResetScope::parse(std::string_view text) {
  for (std::size_t i = 0; i < scope_texts.size(); ++i) {
    if (text == scope_texts[i]) return ResetScope(static_cast<Kind>(i));
  }
  return base::fail(
      debug::format("{} is not something to reset (settings, prefs, geometry or all)", text));
}

std::string_view ResetScope::text() const {
  return scope_texts[kind_];
}

}  // namespace store
