// What became of a window the host asked the application to open.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace desktop_pipe {

// Opened, no native window, or failed with a reason.
struct OpenOutcome {
  enum class Kind { window, no_native_window, failed };

  static OpenOutcome window() { return {Kind::window, std::nullopt}; }
  static OpenOutcome no_native_window() { return {Kind::no_native_window, std::nullopt}; }
  static OpenOutcome failed(std::string error) { return {Kind::failed, std::move(error)}; }

  Kind outcome = Kind::window;
  std::optional<std::string> error;  // present exactly with Kind::failed
};

}  // namespace desktop_pipe
