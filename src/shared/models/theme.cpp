/*
 * Builds the theme record from one resolved scheme per mode and a short entry for every scheme in
 * the table.
 */
#include "shared/models/theme.hpp"

namespace models {

TerminalThemeSettings TerminalThemeSettings::resolve(std::string_view dark_id,
                                                     std::string_view light_id,
                                                     bool high_contrast) {
  TerminalThemeSettings theme;
  theme.dark = scheme_or_default(dark_id, true);
  theme.light = scheme_or_default(light_id, false);
  // The ids are read from the resolved schemes, so both lookups must come first; after a fallback
  // they name the default.
  theme.dark_scheme_id = theme.dark.id;
  theme.light_scheme_id = theme.light.id;
  theme.high_contrast = high_contrast;
  const auto& schemes = scheme_table().schemes;
  theme.options.reserve(schemes.size());
  for (const TerminalScheme& scheme : schemes) {
    theme.options.push_back({scheme.id, scheme.name, scheme.mode});
  }
  return theme;
}

}  // namespace models
