// A window layer that records what the application asks of it, for the
// logic's tests: work posted to the "main thread" runs at once on the
// caller's thread, windows are entries in a map.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/client/ui.hpp"

namespace test_support {

// Answers the Ui calls from plain fields instead of a window system. Window requests change
// `open`, while requests, operations, events, URIs and boxes are appended to vectors in call
// order, so a test can compare them afterwards. A test chooses the answers beforehand through
// fail_open, answer_terminate and picked. The recording methods lock one mutex, but the fields are
// public, so a test that reads them while another thread may call in has to take that mutex
// itself.
class FakeUi : public client::Ui {
 public:
  struct Emitted {
    std::string label, name, payload, stream;
  };

  // Recursive, so that a thread already holding it, for example to inspect the records, can still
  // call a method here that locks it again.
  std::recursive_mutex mutex;
  std::map<std::string, client::WindowState> open;
  std::vector<desktop_pipe::OpenWindow> opened;
  std::vector<Emitted> emitted;
  std::vector<std::string> boxes;
  std::vector<std::string> questions;
  std::vector<std::string> ops;
  std::vector<std::string> uris;
  std::optional<int> quit_status;
  bool answer_terminate = false;
  bool fail_open = false;

  int run(client::UiHandler&) override { return 0; }
  void quit(int status) override {
    std::lock_guard lock(mutex);
    quit_status = status;
  }
  // The work has finished when post returns, and work that posts more work nests on the same stack
  // instead of queueing. No lock is taken here.
  void post(std::function<void()> work) override { work(); }

  base::Result<void> open_window(const desktop_pipe::OpenWindow& request) override {
    std::lock_guard lock(mutex);
    // A label can be open only once. fail_open gives the same error for a free label, and a
    // refused request is not added to `opened`.
    if (fail_open || open.count(request.label) != 0) {
      return base::fail("a window labelled " + request.label + " already exists");
    }
    opened.push_back(request);
    // Asking for focus implies visible: focus true with visible false still stores true as the
    // third member.
    open[request.label] = {request.label, request.focus, request.visible || request.focus};
    return {};
  }
  std::vector<client::WindowState> windows() override {
    std::lock_guard lock(mutex);
    std::vector<client::WindowState> out;
    for (auto& [label, state] : open) out.push_back(state);
    return out;
  }
  base::Result<void> apply_op(const std::string& label, const desktop_pipe::WindowOp& op) override {
    std::lock_guard lock(mutex);
    if (open.count(label) == 0) return base::fail("there is no window " + label);
    // Indexed by the alternative the op holds, so this order has to match the order of types in
    // WindowOp, and a new type needs a name here. Index 1 on window "w" records "w show".
    static const char* names[] = {"unminimize", "show", "focus", "destroy", "setTitle"};
    ops.push_back(label + " " + names[op.index()]);
    // The operation is recorded first; later ones on this label then fail with "there is no
    // window".
    if (std::holds_alternative<desktop_pipe::window_op::Destroy>(op)) open.erase(label);
    return {};
  }
  std::vector<std::optional<double>> progress;
  void set_progress(std::optional<double> fraction) override {
    std::lock_guard lock(mutex);
    progress.push_back(fraction);
  }
  void close_all() override {
    std::lock_guard lock(mutex);
    open.clear();
  }
  std::optional<desktop_pipe::ObservedWindow> observe(const std::string&) override {
    return desktop_pipe::ObservedWindow{false, false, 10, 20, 800, 600, 1.0};
  }
  bool positions_known() override { return true; }
  std::vector<std::array<double, 4>> work_areas() override { return {{0, 0, 1280, 1024}}; }
  void emit(const std::string& label, const std::string& name,
            const std::string& payload) override {
    emit_stream(label, {}, name, payload);
  }
  void emit_stream(const std::string& label, const std::string& stream, const std::string& name,
                   const std::string& payload) override {
    std::lock_guard lock(mutex);
    // Emitted keeps the stream last, unlike the parameters. Events sent through emit have an empty
    // stream.
    emitted.push_back({label, name, payload, stream});
  }
  // Each drop as "label stream"; what was emitted stays recorded.
  std::vector<std::string> dropped_streams;
  void drop_stream(const std::string& label, const std::string& stream) override {
    std::lock_guard lock(mutex);
    dropped_streams.push_back(label + " " + stream);
  }
  // Each skip as "label stream at_least".
  std::vector<std::string> skipped_streams;
  void skip_stream(const std::string& label, const std::string& stream,
                   std::uint64_t at_least) override {
    std::lock_guard lock(mutex);
    skipped_streams.push_back(label + " " + stream + " " + std::to_string(at_least));
  }
  std::uint64_t pending_bytes() override { return 0; }
  void reload_all() override {}
  base::Result<void> start_drag(const std::string&) override { return {}; }
  base::Result<void> toggle_maximize(const std::string&) override { return {}; }
  bool is_maximized(const std::string&) override { return false; }
  bool is_fullscreen(const std::string&) override { return false; }
  base::Result<void> set_fullscreen(const std::string&, bool) override { return {}; }
  base::Result<void> set_zoom(const std::string&, double) override { return {}; }
  base::Result<void> copy_text(const std::string&) override { return {}; }
  base::Result<std::string> read_clipboard() override {
    return base::fail("The clipboard holds no text.");
  }
  void pick_folder(const std::string&,
                   std::function<void(std::optional<std::string>)> done) override {
    // Runs the callback before returning and without the lock. Unless a test sets `picked`, the
    // answer is no folder.
    done(picked);
  }
  std::optional<std::string> picked;
  base::Result<void> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex);
    uris.push_back(uri);
    return {};
  }
  base::Result<void> show_item(const std::string& path) override {
    std::lock_guard lock(mutex);
    // Shares the list with open_uri; the "show " prefix tells the two apart.
    uris.push_back("show " + path);
    return {};
  }
  void error_box(const std::string&, const std::string& text) override {
    std::lock_guard lock(mutex);
    boxes.push_back(text);
  }
  bool confirm_terminate(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex);
    questions.push_back(title + " | " + text);
    return answer_terminate;
  }
};

}  // namespace test_support
