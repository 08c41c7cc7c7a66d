// The host's side of the desktop application's windows. `Core` calls it to
// show state and output in windows, to open, raise and retitle them, to show
// progress on the dock, to close them for a hand-over and to end the main
// loop; the desktop pipe implements it, and a host without a desktop
// application uses `HeadlessLink`.
//
// Every method may be called from any thread, with no lock of `Core` held:
// `open_window` blocks until the application has built the window.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/desktop_pipe/window_records.hpp"
#include "shared/models/taskbar.hpp"

namespace core {

// What the application answered to an open request that did not fail.
struct WindowOpened {
  // The application reported success but built no native window.
  bool no_native_window = false;
};

class DesktopLink {
 public:
  virtual ~DesktopLink() = default;

  // Whether a desktop application is connected now.
  virtual bool connected() const = 0;
  // The labels of the windows the connected application has open; empty
  // when none is connected.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // A named event with its payload, to one window.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) = 0;
  // Output of session `session_id` from stream offset `offset`, for the
  // window `label`.
  virtual void emit_data(std::string_view label, std::string_view session_id, std::uint64_t offset,
                         std::string_view text) = 0;
  // A named event to every window.
  virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  // Asks the application to open a window and waits for its answer (or the
  // link's own time limit).
  virtual base::Result<WindowOpened> open_window(const desktop_pipe::OpenWindow& request) = 0;
  // Applies the operations in order to one window.
  virtual base::Result<void> window(std::string_view label,
                                    const std::vector<desktop_pipe::WindowOp>& ops) = 0;
  // Progress on the window's dock entry; `progress` matters for value,
  // error and paused only.
  virtual void set_taskbar(std::string_view label, models::TaskbarState state,
                           std::uint32_t progress) = 0;
  virtual void clear_taskbar(std::string_view label) = 0;
  // The desktop application gives up its windows (before a hand-over).
  virtual void close_all_windows() = 0;
  // Starts the desktop application when none is connected, focused on the
  // session when one is given.
  virtual void launch_client(std::optional<std::string> focus_session) = 0;
  // Runs `task` in the desktop context; false when it was not accepted.
  virtual bool post_ui(std::function<void()> task) = 0;
  // Requests the end of the host's main loop.
  virtual void exit() = 0;
  // The desktop application is told that the host goes away.
  virtual void shutdown() = 0;
};

// The link of a host with no desktop application: nothing is connected,
// output and events have no window to go to, UI tasks run at once on the
// caller's thread, and `exit` runs the callback given at construction (the
// entry's way to end its main loop).
class HeadlessLink : public DesktopLink {
 public:
  explicit HeadlessLink(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}

  bool connected() const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
  void emit_data(std::string_view, std::string_view, std::uint64_t, std::string_view) override {}
  void emit_all(std::string_view, const nlohmann::json&) override {}
  base::Result<WindowOpened> open_window(const desktop_pipe::OpenWindow&) override {
    return base::fail("no desktop application is connected");
  }
  base::Result<void> window(std::string_view, const std::vector<desktop_pipe::WindowOp>&) override {
    return base::fail("no desktop application is connected");
  }
  void set_taskbar(std::string_view, models::TaskbarState, std::uint32_t) override {}
  void clear_taskbar(std::string_view) override {}
  void close_all_windows() override {}
  void launch_client(std::optional<std::string>) override {}
  bool post_ui(std::function<void()> task) override {
    if (task) task();
    return true;
  }
  void exit() override {
    if (on_exit_) on_exit_();
  }
  void shutdown() override {}

 private:
  std::function<void()> on_exit_;
};

}  // namespace core
