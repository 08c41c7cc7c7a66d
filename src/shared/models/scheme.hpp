// The built-in terminal colour schemes: seven dark and four light, compiled
// into the executable as terminal-schemes.json and parsed once, on first use.
// A colour is "#" and six upper-case hexadecimal digits; a selection colour
// may carry a fourth pair for its opacity. Colours are carried as they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/record.hpp"

namespace models {

// The sixteen ANSI colours, in the order of their numbers 0 to 15.
struct TerminalAnsiPalette {
  std::string black;
  std::string red;
  std::string green;
  std::string yellow;
  std::string blue;
  std::string magenta;
  std::string cyan;
  std::string white;
  std::string bright_black;
  std::string bright_red;
  std::string bright_green;
  std::string bright_yellow;
  std::string bright_blue;
  std::string bright_magenta;
  std::string bright_cyan;
  std::string bright_white;

  bool operator==(const TerminalAnsiPalette&) const = default;
};

struct TerminalScheme {
  std::string id;    // unique in the table, compared byte for byte
  std::string name;  // shown to the user
  std::string mode;  // "dark" or "light"
  std::string background;
  std::string foreground;
  std::string cursor;
  std::string cursor_accent;  // the character under a block cursor
  std::string selection_background;
  TerminalAnsiPalette ansi;

  bool operator==(const TerminalScheme&) const = default;
};

// One selectable scheme as clients list it.
struct TerminalSchemeOption {
  std::string id;
  std::string name;
  std::string mode;

  bool operator==(const TerminalSchemeOption&) const = default;
};

// The built-in table; only read.
struct TerminalSchemeTable {
  std::string default_dark_scheme_id;
  std::string default_light_scheme_id;
  std::vector<TerminalScheme> schemes;  // in the order the option list shows them
};

// The embedded text of terminal-schemes.json.
std::string_view terminal_schemes_json();

// The process-wide table, parsed from the embedded text by the first caller
// (others wait for it); read-only afterwards, safe from any thread. A table
// that does not parse is a fault of the build and ends the process.
const TerminalSchemeTable& scheme_table();

// The table's default scheme id for the dark (true) or light appearance.
const std::string& default_scheme_id(bool dark);

// The scheme with this id for the wanted appearance (byte-for-byte id, exact
// mode), else the table's default for it. The result refers into the table.
const TerminalScheme& scheme_or_default(std::string_view id, bool dark);

}  // namespace models

// Unlike the other records, the palette refuses keys outside its sixteen.
template <>
struct codec::Describe<models::TerminalAnsiPalette> {
  using R = models::TerminalAnsiPalette;
  static constexpr std::string_view name = "TerminalAnsiPalette";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = codec::Fields{
      codec::field("black", &R::black),
      codec::field("red", &R::red),
      codec::field("green", &R::green),
      codec::field("yellow", &R::yellow),
      codec::field("blue", &R::blue),
      codec::field("magenta", &R::magenta),
      codec::field("cyan", &R::cyan),
      codec::field("white", &R::white),
      codec::field("brightBlack", &R::bright_black),
      codec::field("brightRed", &R::bright_red),
      codec::field("brightGreen", &R::bright_green),
      codec::field("brightYellow", &R::bright_yellow),
      codec::field("brightBlue", &R::bright_blue),
      codec::field("brightMagenta", &R::bright_magenta),
      codec::field("brightCyan", &R::bright_cyan),
      codec::field("brightWhite", &R::bright_white),
  };
};

template <>
struct codec::Describe<models::TerminalScheme> {
  using R = models::TerminalScheme;
  static constexpr std::string_view name = "TerminalScheme";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("mode", &R::mode),
      codec::field("background", &R::background),
      codec::field("foreground", &R::foreground),
      codec::field("cursor", &R::cursor),
      codec::field("cursorAccent", &R::cursor_accent),
      codec::field("selectionBackground", &R::selection_background),
      codec::field("ansi", &R::ansi),
  };
};

template <>
struct codec::Describe<models::TerminalSchemeOption> {
  using R = models::TerminalSchemeOption;
  static constexpr std::string_view name = "TerminalSchemeOption";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("mode", &R::mode),
  };
};

template <>
struct codec::Describe<models::TerminalSchemeTable> {
  using R = models::TerminalSchemeTable;
  static constexpr std::string_view name = "TerminalSchemeTable";
  static constexpr auto fields = codec::Fields{
      codec::field("defaultDarkSchemeId", &R::default_dark_scheme_id),
      codec::field("defaultLightSchemeId", &R::default_light_scheme_id),
      codec::field("schemes", &R::schemes),
  };
};
