// The host's side of the desktop application's windows. `Core` calls it to
// show output in windows, to close them for a hand-over and to end the main
// loop; the desktop pipe implements it, and a host without a desktop
// application uses `HeadlessLink`.
//
// Every method may be called from any thread, with no lock of `Core` held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace core {

class DesktopLink {
 public:
  virtual ~DesktopLink() = default;

  // Whether a desktop application is connected now.
  virtual bool connected() const = 0;
  // Output of session `session_id` from stream offset `offset`, for the
  // window `label`.
  virtual void emit_data(std::string_view label, std::string_view session_id, std::uint64_t offset,
                         std::string_view text) = 0;
  // The desktop application gives up its windows (before a hand-over).
  virtual void close_all_windows() = 0;
  // The desktop application is told that the host goes away.
  virtual void shutdown() = 0;
  // Requests the end of the host's main loop.
  virtual void exit() = 0;
};

// The link of a host with no desktop application: nothing is connected,
// output has no window to go to, and `exit` runs the callback given at
// construction (the entry's way to end its main loop).
class HeadlessLink final : public DesktopLink {
 public:
  explicit HeadlessLink(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}

  bool connected() const override { return false; }
  void emit_data(std::string_view, std::string_view, std::uint64_t, std::string_view) override {}
  void close_all_windows() override {}
  void shutdown() override {}
  void exit() override {
    if (on_exit_) on_exit_();
  }

 private:
  std::function<void()> on_exit_;
};

}  // namespace core
