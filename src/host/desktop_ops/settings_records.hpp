// The argument records of the settings operations; every field is
// required.
#pragma once

#include <cstdint>
#include <string>

#include "shared/codec/record.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_prefs.hpp"

namespace desktop_ops::settings {

// The members have C++ names only; the keys a window sends are bound to them in the
// QUORVANE_RECORD rows below, and a new field needs both.
struct ShellId {
  std::string shell_id;
};
// Wraps the draft, so the arguments are an object with a "launcher" key and not the draft's own
// fields at the top level.
struct Launcher {
  models::LauncherDraft launcher;
};
struct LauncherId {
  std::string launcher_id;
};
struct Theme {
  std::string dark_scheme_id;
  std::string light_scheme_id;
  bool high_contrast = false;
};
struct Threshold {
  // Unsigned milliseconds: five seconds is 5000.
  std::uint64_t threshold_ms = 0;
};
struct Enabled {
  bool enabled = false;
};
struct Prefs {
  store::DesktopPrefsPatch prefs;
};

}  // namespace desktop_ops::settings

// Used at global scope, because it specialises a template of codec, which can't be done from
// inside desktop_ops::settings. The alias T lets a row write &T::shell_id without the full type,
// and #R makes the record's name from the same word.
#define QUORVANE_RECORD(R, ...)                                \
  template <>                                                  \
  struct codec::Describe<desktop_ops::settings::R> {           \
    using T = desktop_ops::settings::R;                        \
    static constexpr std::string_view name = #R;               \
    static constexpr auto fields = codec::Fields{__VA_ARGS__}; \
  }

QUORVANE_RECORD(ShellId, codec::field("shellId", &T::shell_id));
QUORVANE_RECORD(Launcher, codec::field("launcher", &T::launcher));
QUORVANE_RECORD(LauncherId, codec::field("launcherId", &T::launcher_id));
// The commas between fields pass through the variadic part, so a record can list several.
QUORVANE_RECORD(Theme, codec::field("darkSchemeId", &T::dark_scheme_id),
                codec::field("lightSchemeId", &T::light_scheme_id),
                codec::field("highContrast", &T::high_contrast));
QUORVANE_RECORD(Threshold, codec::field("thresholdMs", &T::threshold_ms));
QUORVANE_RECORD(Enabled, codec::field("enabled", &T::enabled));
QUORVANE_RECORD(Prefs, codec::field("prefs", &T::prefs));

#undef QUORVANE_RECORD
