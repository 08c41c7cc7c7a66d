// Whether the user's desktop asks applications for a dark look: the
// freedesktop appearance setting ("org.freedesktop.appearance"
// "color-scheme", read through the settings portal on the session bus),
// else GNOME's "color-scheme" (through `gsettings`), else light.
//
// A `Reader` is meant to be asked again and again (the host looks twice a
// second) and keeps what makes that cheap: one bus connection, reopened
// after a failure, and GNOME's answer, asked for at most every few seconds
// since it costs a process. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::appearance {

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class Scheme : std::uint32_t { no_preference = 0, dark = 1, light = 2 };

// GNOME's value as `gsettings get` prints it ("'prefer-dark'\n"): dark for
// "prefer-dark", light for "prefer-light" and "default" (GNOME's own
// "default" is its light look), none for anything else.
std::optional<Scheme> read_gnome_value(std::string_view printed);

// How often GNOME's setting is asked for at most.
inline constexpr std::chrono::seconds gnome_refresh{5};

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool prefers_dark();

  // The portal's answer alone; none when no portal answers or it has no
  // preference.
  std::optional<Scheme> portal_scheme();

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::optional<Scheme> gnome_;
  std::optional<std::chrono::steady_clock::time_point> gnome_read_at_;
  bool gsettings_missing_ = false;
};

}  // namespace platform::appearance
