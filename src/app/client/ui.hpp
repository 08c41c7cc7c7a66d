// The window layer as the application's logic sees it. The logic (host
// session, bridge, commands, quit, lifecycle) lives in the executable and
// never names a GTK type; the windows, web views and dialogs live in a
// module that only the application's role loads (ui_loader), so the keeper,
// the host and the command line never map GTK or WebKit.
//
// Threads: `Ui::post`, the event members (`emit`, `emit_stream`,
// `drop_stream`, `skip_stream`) and `Ui::pending_bytes` may be called from any thread;
// every other member runs on the main thread (the GTK loop's), and every
// `UiHandler` callback is made there. Replies to the page (`Responder`) may
// be given from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/desktop_pipe/window_records.hpp"

namespace assets {
struct Table;
}

namespace client {

// Answers one invoke of the page, once; any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // The result as JSON text ("null" for none).
  virtual void resolve(std::string json) = 0;
  // The rejection text.
  virtual void reject(std::string error) = 0;
};

struct WindowState {
  std::string label;
  bool focused = false;
  bool visible = false;
};

enum class WindowEvent : std::uint8_t {
  close_requested,
  destroyed,
  focused,
  unfocused,
  moved_or_resized,
};

// What the window layer tells the logic; main thread.
class UiHandler {
 public:
  virtual ~UiHandler() = default;
  // The loop is ready: the set-up hook.
  virtual void on_ready() = 0;
  // A page called window.webkit.messageHandlers.quorvane.postMessage; the
  // label is the calling view's own, never the page's data.
  virtual void on_invoke(const std::string& label, const std::string& command,
                         const std::string& args_json, std::shared_ptr<Responder> responder) = 0;
  virtual void on_window_event(const std::string& label, WindowEvent event) = 0;
  // The quit shortcut (Ctrl+Shift+Q) in any window.
  virtual void on_quit_shortcut() = 0;
  // A page delivered its queued events: the bytes waiting fell.
  virtual void on_delivered() = 0;
};

// A file drop's payload goes to the page as the event "file-drop".
inline constexpr const char* file_drop_event = "file-drop";

class Ui {
 public:
  virtual ~Ui() = default;

  // Runs the loop until `quit`; gives the status passed to it.
  virtual int run(UiHandler& handler) = 0;
  virtual void quit(int status) = 0;
  // Runs `work` on the main thread; dropped once the loop has ended.
  virtual void post(std::function<void()> work) = 0;

  // Windows.
  virtual base::Result<void> open_window(const desktop_pipe::OpenWindow& request) = 0;
  virtual std::vector<WindowState> windows() = 0;
  virtual base::Result<void> apply_op(const std::string& label,
                                      const desktop_pipe::WindowOp& op) = 0;
  virtual void close_all() = 0;
  // The dock's progress bar; `fraction` none hides it.
  virtual void set_progress(std::optional<double> fraction) = 0;
  // Geometry in physical pixels; none when it cannot be read.
  virtual std::optional<desktop_pipe::ObservedWindow> observe(const std::string& label) = 0;
  // Whether positions can be read and set (not on Wayland).
  virtual bool positions_known() = 0;
  // The monitors' work areas in logical points: x, y, width, height.
  virtual std::vector<std::array<double, 4>> work_areas() = 0;

  // Events to the page: `label` empty for every window. Counted at once,
  // queued per view and delivered in order as
  // window.__quorvaneEvent(name, payloadJson). Any thread.
  virtual void emit(const std::string& label, const std::string& name,
                    const std::string& payload_json) = 0;
  // An event that carries part of `stream` (a session's output), which
  // `drop_stream` may take back while it waits. Any thread.
  virtual void emit_stream(const std::string& label, const std::string& stream,
                           const std::string& name, const std::string& payload_json) = 0;
  // Drops the events of `stream` emitted for `label` before this call and not
  // yet handed to the page; the others keep their order. Any thread.
  virtual void drop_stream(const std::string& label, const std::string& stream) = 0;
  // Input for `stream` goes out: when the events of `stream` waiting for
  // `label`'s page hold at least `at_least` bytes, all but the last are
  // dropped (see stream_skip.hpp). Posted like an event. Any thread.
  virtual void skip_stream(const std::string& label, const std::string& stream,
                           std::uint64_t at_least) = 0;
  // Bytes handed to pages and not yet evaluated; any thread.
  virtual std::uint64_t pending_bytes() = 0;
  virtual void reload_all() = 0;

  // The page's window commands.
  virtual base::Result<void> start_drag(const std::string& label) = 0;
  virtual base::Result<void> toggle_maximize(const std::string& label) = 0;
  virtual bool is_maximized(const std::string& label) = 0;
  virtual bool is_fullscreen(const std::string& label) = 0;
  virtual base::Result<void> set_fullscreen(const std::string& label, bool on) = 0;
  virtual base::Result<void> set_zoom(const std::string& label, double factor) = 0;

  // Desktop facilities.
  virtual base::Result<void> copy_text(const std::string& text) = 0;
  virtual base::Result<std::string> read_clipboard() = 0;
  // Calls `done` on the main thread with the chosen folder, none on cancel.
  virtual void pick_folder(const std::string& title,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Opens a URI with the desktop's default application.
  virtual base::Result<void> open_uri(const std::string& uri) = 0;
  // Shows a file selected in its folder (FileManager1.ShowItems).
  virtual base::Result<void> show_item(const std::string& path) = 0;

  // Modal boxes over the first window (or none).
  virtual void error_box(const std::string& title, const std::string& text) = 0;
  // A warning with "Terminate" and "Cancel"; Cancel is the default.
  virtual bool confirm_terminate(const std::string& title, const std::string& text) = 0;
};

struct UiOptions {
  // The page's files; the module's own table when null.
  const assets::Table* page = nullptr;
  // Variables of this process's environment that a program opened for a
  // link or a file must not inherit (the web process's own options).
  std::vector<std::string> unset_for_launches;
};

// The module's one entry point, looked up by name after dlopen.
using CreateUi = std::unique_ptr<Ui> (*)(const UiOptions& options);
inline constexpr const char* create_ui_symbol = "quorvane_create_ui";

}  // namespace client
