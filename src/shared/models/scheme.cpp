#include "shared/models/scheme.hpp"

#include <cstdio>
#include <cstdlib>

#include "shared/codec/codec.hpp"
#include "shared/debug/log.hpp"

namespace models {

namespace detail {
// Generated from terminal-schemes.json at build time (CMakeLists.txt).
extern const char* const kTerminalSchemesJson;
extern const std::size_t kTerminalSchemesJsonSize;
}  // namespace detail

namespace {

// The table is a constant of the build: no input reaches these checks, so a
// failure is a broken build and ends the process with the reason.
[[noreturn]] void panic(const std::string& message) {
  debug::log("panic", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

TerminalSchemeTable parse_table() {
  auto table = codec::from_text<TerminalSchemeTable>(terminal_schemes_json());
  if (!table) panic("terminal-schemes.json is a valid scheme table: " + table.error());
  return std::move(table).value();
}

}  // namespace

std::string_view terminal_schemes_json() {
  return {detail::kTerminalSchemesJson, detail::kTerminalSchemesJsonSize};
}

const TerminalSchemeTable& scheme_table() {
  // Never destroyed: a detached window or pool thread may still read a
  // scheme while the process runs its exit handlers.
  static const auto& table = *new TerminalSchemeTable(parse_table());
  return table;
}

const std::string& default_scheme_id(bool dark) {
  const TerminalSchemeTable& table = scheme_table();
  return dark ? table.default_dark_scheme_id : table.default_light_scheme_id;
}

const TerminalScheme& scheme_or_default(std::string_view id, bool dark) {
  const TerminalSchemeTable& table = scheme_table();
  std::string_view mode = dark ? "dark" : "light";
  for (const TerminalScheme& scheme : table.schemes) {
    if (scheme.id == id && scheme.mode == mode) return scheme;
  }
  // The default is taken by id alone.
  const std::string& fallback = default_scheme_id(dark);
  for (const TerminalScheme& scheme : table.schemes) {
    if (scheme.id == fallback) return scheme;
  }
  panic("the scheme table holds its own defaults");
}

}  // namespace models
