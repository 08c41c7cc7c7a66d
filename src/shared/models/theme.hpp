// The terminal theme sent to clients: both chosen schemes in full (after the
// fallback to the table's defaults), every selectable scheme, and the user's
// high-contrast flag, which clients apply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/models/scheme.hpp"

namespace models {

struct TerminalThemeSettings {
  std::string dark_scheme_id;   // of the scheme in use, not the id asked for
  std::string light_scheme_id;  // likewise
  bool high_contrast = false;
  TerminalScheme dark;
  TerminalScheme light;
  std::vector<TerminalSchemeOption> options;  // every scheme of the table, in table order

  // Built afresh for every snapshot; an id that names no scheme of its mode
  // resolves to the table's default for that mode.
  static TerminalThemeSettings resolve(std::string_view dark_id, std::string_view light_id,
                                       bool high_contrast);

  bool operator==(const TerminalThemeSettings&) const = default;
};

}  // namespace models

template <>
struct codec::Describe<models::TerminalThemeSettings> {
  using R = models::TerminalThemeSettings;
  static constexpr std::string_view name = "TerminalThemeSettings";
  static constexpr auto fields = codec::Fields{
      codec::field("darkSchemeId", &R::dark_scheme_id),
      codec::field("lightSchemeId", &R::light_scheme_id),
      codec::field("highContrast", &R::high_contrast),
      codec::field("dark", &R::dark),
      codec::field("light", &R::light),
      codec::field("options", &R::options),
  };
};
