// The window layer on GTK 3 and WebKitGTK 4.1: one GtkWindow with one web
// view per window label, each view with a content manager of its own (so the
// bridge knows the calling window from the view, never from the page), the
// label injected at document start, events delivered in order through a
// queue per view, and the page's origin the only place a view may go.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/assets/assets.hpp"
#include "app/client/graphics_device.hpp"
#include "app/client/stream_skip.hpp"
#include "app/client/ui.hpp"
#include "app/gtk/scheme.hpp"

namespace embedded {
extern const assets::Table page;
}

namespace gtk_ui {
namespace {

using client::WindowEvent;

// At most this many bytes of events go to a page in one call.
constexpr std::size_t batch_bytes = 256 * 1024;

// Keys pressed while a page starts are held for it, at most this many; the
// page is asked this often whether its script has run.
constexpr std::size_t held_keys_limit = 256;
constexpr guint keys_poll_ms = 100;

// True once the page's script has installed its event receiver, which it does
// before anything else: from then on the page itself keeps what it is sent.
constexpr const char page_started_check[] = "typeof window.__quorvaneEvent === 'function'";

void log_line(const std::string& text) {
  std::fprintf(stderr, "[webview] %s\n", text.c_str());
}

class GtkUi;

struct Page {
  GtkUi* ui = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  struct Pending {
    std::string name;
    std::string payload;
    std::string stream;  // empty for an event of no stream
  };
  std::deque<Pending> queue;
  bool in_flight = false;
  std::uint64_t batch = 0;       // the call in flight, by number
  std::size_t flight_bytes = 0;  // its bytes, counted until it ends
  bool ready = false;
  bool loaded_once = false;
  bool dropping = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  // Full screen is no size of the window's own: while it is asked for or
  // shown, the window reports what it was before, so that the saved
  // geometry keeps the size it goes back to.
  bool fullscreen_asked = false;
  std::optional<desktop_pipe::ObservedWindow> windowed;
  // Until the page's script runs, a key would reach a document with no one
  // listening: key presses and releases wait here, in order, and are passed
  // on once it has run.
  bool keys_ready = false;
  bool keys_asking = false;
  guint keys_poll = 0;
  std::vector<GdkEvent*> held_keys;
};

class MainResponder : public client::Responder {
 public:
  MainResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~MainResponder() override {
    // The reply and context are GTK objects: let go of them on the main thread.
    auto* reply = reply_;
    auto* context = context_;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_unref(pair->first);
          g_object_unref(pair->second);
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context));
  }
  void resolve(std::string json) override { finish(true, std::move(json)); }
  void reject(std::string error) override { finish(false, std::move(error)); }

 private:
  struct Answer {
    std::shared_ptr<MainResponder> keep;
    bool ok;
    std::string text;
  };
  void finish(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
          auto* self = answer->keep.get();
          if (answer->ok) {
            // The answer goes to the page as its JSON text, which the page
            // parses: an attach answer holds megabytes of terminal text, and
            // building it into a value here took the main thread (keys and
            // events wait behind it) far longer than the page's own parse.
            JSCValue* value = jsc_value_new_string(self->context_, answer->text.c_str());
            webkit_script_message_reply_return_value(self->reply_, value);
            g_object_unref(value);
          } else {
            webkit_script_message_reply_return_error_message(self->reply_, answer->text.c_str());
          }
          return G_SOURCE_REMOVE;
        },
        new Answer{self_.lock(), ok, std::move(text)});
  }

 public:
  std::weak_ptr<MainResponder> self_;

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class GtkUi : public client::Ui {
 public:
  GtkUi(const assets::Table* page, std::vector<std::string> unset_for_launches)
      : unset_for_launches_(std::move(unset_for_launches)) {
    g_set_prgname("quorvane");
    context_ = webkit_web_context_get_default();
    // One page, loaded once from this process's own scheme: a cache of
    // resources for pages to come would only hold memory.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    graphics_device_ =
        client::graphics_device_available("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    if (!graphics_device_) log_line("no graphics device: pages are composited in software");
    register_scheme(context_, page);
  }

  int run(client::UiHandler& handler) override {
    handler_ = &handler;
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<GtkUi*>(data)->handler_->on_ready();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    ended_.store(true);
    return status_;
  }

  void quit(int status) override {
    status_ = status;
    gtk_main_quit();
  }

  void post(std::function<void()> work) override {
    if (ended_.load()) return;
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
          (*work)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
  }

  base::Result<void> open_window(const desktop_pipe::OpenWindow& request) override {
    if (pages_.count(request.label) != 0) {
      return base::fail("a window labelled " + request.label + " already exists");
    }
    auto page = std::make_unique<Page>();
    Page* p = page.get();
    p->ui = this;
    p->label = request.label;
    p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(p->window), request.title.c_str());
    GdkGeometry hints{};
    hints.min_width = 680;
    hints.min_height = 560;
    gtk_window_set_geometry_hints(GTK_WINDOW(p->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    double width = 1320, height = 820;
    if (request.placement) {
      width = request.placement->size[0];
      height = request.placement->size[1];
    }
    gtk_window_set_default_size(GTK_WINDOW(p->window), static_cast<int>(width),
                                static_cast<int>(height));
    if (request.placement && request.placement->position) {
      gtk_window_move(GTK_WINDOW(p->window), static_cast<int>((*request.placement->position)[0]),
                      static_cast<int>((*request.placement->position)[1]));
    }
    if (request.placement && request.placement->maximized) {
      gtk_window_maximize(GTK_WINDOW(p->window));
    }

    p->content = webkit_user_content_manager_new();
    std::string script = "window.__quorvaneWindowLabel = " + nlohmann::json(p->label).dump() + ";";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(p->content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(p->content, "script-message-with-reply-received::quorvane",
                     G_CALLBACK(on_message), p);
    webkit_user_content_manager_register_script_message_handler_with_reply(p->content, "quorvane",
                                                                           nullptr);
    p->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                           "user-content-manager", p->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(p->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!graphics_device_) {
      // Emulated on the processor, the compositor's textures and the
      // terminal's WebGL surfaces and glyph atlas cost the web process about
      // 150 MB more under a flood, and this process about 80 MB, for drawing
      // no faster than software painting (see graphics_device.hpp).
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      webkit_settings_set_enable_webgl(settings, FALSE);
    }
    gtk_container_add(GTK_CONTAINER(p->window), GTK_WIDGET(p->view));

    g_signal_connect(p->view, "decide-policy", G_CALLBACK(on_policy), p);
    g_signal_connect(p->view, "create", G_CALLBACK(on_create), p);
    g_signal_connect(p->view, "web-process-terminated", G_CALLBACK(on_crash), p);
    g_signal_connect(p->view, "permission-request", G_CALLBACK(on_permission), p);
    g_signal_connect(p->view, "load-changed", G_CALLBACK(on_load), p);
    g_signal_connect(p->view, "drag-drop", G_CALLBACK(on_drag_drop), p);
    g_signal_connect(p->view, "drag-data-received", G_CALLBACK(on_drag_data), p);
    g_signal_connect(p->window, "delete-event", G_CALLBACK(on_delete), p);
    g_signal_connect(p->window, "destroy", G_CALLBACK(on_destroy), p);
    g_signal_connect(p->window, "focus-in-event", G_CALLBACK(on_focus_in), p);
    g_signal_connect(p->window, "focus-out-event", G_CALLBACK(on_focus_out), p);
    g_signal_connect(p->window, "configure-event", G_CALLBACK(on_configure), p);
    g_signal_connect(p->window, "window-state-event", G_CALLBACK(on_state), p);
    g_signal_connect(p->window, "key-press-event", G_CALLBACK(on_key), p);
    g_signal_connect(p->window, "key-release-event", G_CALLBACK(on_key_release), p);

    webkit_web_view_load_uri(p->view, index_uri);
    pages_.emplace(p->label, std::move(page));
    watch_page_start(p);
    gtk_widget_show(GTK_WIDGET(p->view));
    if (request.focus) {
      gtk_widget_show(p->window);
      gtk_window_present(GTK_WINDOW(p->window));
    } else if (request.visible) {
      gtk_window_set_focus_on_map(GTK_WINDOW(p->window), FALSE);
      gtk_widget_show(p->window);
    }
    return {};
  }

  std::vector<client::WindowState> windows() override {
    std::vector<client::WindowState> out;
    for (auto& [label, page] : pages_) {
      out.push_back({label, page->focused, gtk_widget_get_visible(page->window) != FALSE});
    }
    return out;
  }

  base::Result<void> apply_op(const std::string& label, const desktop_pipe::WindowOp& op) override {
    Page* p = find(label);
    if (p == nullptr) return base::fail("there is no window " + label);
    GtkWindow* window = GTK_WINDOW(p->window);
    if (std::holds_alternative<desktop_pipe::window_op::SetTitle>(op)) {
      gtk_window_set_title(window, std::get<desktop_pipe::window_op::SetTitle>(op).title.c_str());
    } else if (std::holds_alternative<desktop_pipe::window_op::Unminimize>(op)) {
      gtk_window_deiconify(window);
    } else if (std::holds_alternative<desktop_pipe::window_op::Show>(op)) {
      gtk_widget_show(p->window);
    } else if (std::holds_alternative<desktop_pipe::window_op::Focus>(op)) {
      gtk_widget_show(p->window);
      gtk_window_present(window);
    } else if (std::holds_alternative<desktop_pipe::window_op::Destroy>(op)) {
      gtk_widget_destroy(p->window);
    }
    return {};
  }

  void close_all() override {
    std::vector<GtkWidget*> windows;
    for (auto& [label, page] : pages_) windows.push_back(page->window);
    for (GtkWidget* window : windows) gtk_widget_destroy(window);
  }

  // Docks that show progress listen for the LauncherEntry signal; with no
  // session bus or no dock nothing shows, as on a desktop without one.
  void set_progress(std::optional<double> fraction) override {
    GDBusConnection* bus = session_bus(nullptr);
    if (bus == nullptr) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress",
                          g_variant_new_double(fraction.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(fraction.has_value()));
    g_dbus_connection_emit_signal(
        bus, nullptr, "/com/quorvane/desktop", "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", "application://com.quorvane.desktop.desktop", &properties),
        nullptr);
    g_object_unref(bus);
  }

  std::optional<desktop_pipe::ObservedWindow> observe(const std::string& label) override {
    Page* p = find(label);
    if (p == nullptr || !gtk_widget_get_realized(p->window)) return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(p->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(p->window), &width, &height);
    int scale = gtk_widget_get_scale_factor(p->window);
    desktop_pipe::ObservedWindow seen;
    seen.minimized = p->minimized;
    seen.maximized = p->maximized;
    seen.x = x * scale;
    seen.y = y * scale;
    seen.width = static_cast<std::uint32_t>(std::max(0, width * scale));
    seen.height = static_cast<std::uint32_t>(std::max(0, height * scale));
    seen.scale_factor = scale;
    // The window manager may resize the window before it tells its new
    // state, so the request counts as much as the state.
    if (p->fullscreen || p->fullscreen_asked) return p->windowed;
    p->windowed = seen;
    return seen;
  }

  bool positions_known() override {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr || std::string(G_OBJECT_TYPE_NAME(display)) != "GdkWaylandDisplay";
  }

  std::vector<std::array<double, 4>> work_areas() override {
    std::vector<std::array<double, 4>> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
      out.push_back({double(area.x), double(area.y), double(area.width), double(area.height)});
    }
    return out;
  }

  void emit(const std::string& label, const std::string& name,
            const std::string& payload_json) override {
    emit_stream(label, {}, name, payload_json);
  }

  void emit_stream(const std::string& label, const std::string& stream, const std::string& name,
                   const std::string& payload_json) override {
    pending_.fetch_add(name.size() + payload_json.size());
    post([this, label, stream, name, payload_json] {
      for (auto& [page_label, page] : pages_) {
        if (!label.empty() && page_label != label) continue;
        pending_.fetch_add(name.size() + payload_json.size());
        page->queue.push_back({name, payload_json, stream});
        pump(page.get());
      }
      release(name.size() + payload_json.size());
    });
  }

  // Posted like an event, so it reaches every event emitted before it.
  void drop_stream(const std::string& label, const std::string& stream) override {
    post([this, label, stream] {
      Page* p = find(label);
      if (p == nullptr || stream.empty()) return;
      std::size_t bytes = 0;
      std::erase_if(p->queue, [&](const Page::Pending& pending) {
        if (pending.stream != stream) return false;
        bytes += pending.name.size() + pending.payload.size();
        return true;
      });
      if (bytes > 0) release(bytes);
    });
  }

  void skip_stream(const std::string& label, const std::string& stream,
                   std::uint64_t at_least) override {
    post([this, label, stream, at_least] {
      Page* p = find(label);
      if (p == nullptr) return;
      const std::uint64_t bytes = client::skip_to_last(
          p->queue, stream, at_least, [](const Page::Pending& e) { return e.stream; },
          [](const Page::Pending& e) { return e.name.size() + e.payload.size(); });
      if (bytes == 0) return;
      log_line("input skips " + std::to_string(bytes) + " bytes of output waiting for the page");
      release(bytes);
    });
  }

  std::uint64_t pending_bytes() override { return pending_.load(); }

  void reload_all() override {
    for (auto& [label, page] : pages_) webkit_web_view_reload(page->view);
  }

  base::Result<void> start_drag(const std::string& label) override {
    Page* p = find(label);
    if (p == nullptr) return base::fail("there is no window " + label);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(p->window));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(p->window), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  base::Result<void> toggle_maximize(const std::string& label) override {
    Page* p = find(label);
    if (p == nullptr) return base::fail("there is no window " + label);
    if (p->maximized) {
      gtk_window_unmaximize(GTK_WINDOW(p->window));
    } else {
      gtk_window_maximize(GTK_WINDOW(p->window));
    }
    return {};
  }
  bool is_maximized(const std::string& label) override {
    Page* p = find(label);
    return p != nullptr && p->maximized;
  }
  bool is_fullscreen(const std::string& label) override {
    Page* p = find(label);
    return p != nullptr && p->fullscreen;
  }
  base::Result<void> set_fullscreen(const std::string& label, bool on) override {
    Page* p = find(label);
    if (p == nullptr) return base::fail("there is no window " + label);
    p->fullscreen_asked = on;
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(p->window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(p->window));
    }
    return {};
  }
  base::Result<void> set_zoom(const std::string& label, double factor) override {
    Page* p = find(label);
    if (p == nullptr) return base::fail("there is no window " + label);
    webkit_web_view_set_zoom_level(p->view, factor);
    return {};
  }

  base::Result<void> copy_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return {};
  }
  base::Result<std::string> read_clipboard() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) return base::fail("The clipboard holds no text.");
    std::string out(text);
    g_free(text);
    return out;
  }
  void pick_folder(const std::string& title,
                   std::function<void(std::optional<std::string>)> done) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
                           static_cast<std::function<void(std::optional<std::string>)>*>(data));
                       std::optional<std::string> folder;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         if (name != nullptr) folder = std::string(name);
                         g_free(name);
                       }
                       gtk_widget_destroy(GTK_WIDGET(d));
                       (*done)(std::move(folder));
                     }),
                     callback);
    gtk_widget_show(dialog);
  }
  base::Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : unset_for_launches_) {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
      std::string text = error != nullptr ? error->message : "the link could not be opened";
      if (error != nullptr) g_error_free(error);
      return base::fail(text);
    }
    return {};
  }
  base::Result<void> show_item(const std::string& path) override {
    GError* error = nullptr;
    GDBusConnection* bus = session_bus(&error);
    if (bus == nullptr) {
      std::string text = error != nullptr ? error->message : "no session bus";
      if (error != nullptr) g_error_free(error);
      return base::fail(text);
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (reply == nullptr) {
      std::string text = error != nullptr ? error->message : "no file manager answered";
      if (error != nullptr) g_error_free(error);
      return base::fail(text);
    }
    g_variant_unref(reply);
    return {};
  }

  void error_box(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  bool confirm_terminate(const std::string& title, const std::string& text) override {
    GtkWindow* owner = parent();
    if (owner != nullptr) gtk_window_present(owner);
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quorvane");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Terminate", GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    // Enter must not terminate programs by accident.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
  }

 private:
  // The session bus when the session names one: never one started on the
  // fly for this process.
  static GDBusConnection* session_bus(GError** error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
      if (error != nullptr) {
        *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no session bus");
      }
      return nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  }

  Page* find(const std::string& label) {
    auto it = pages_.find(label);
    return it == pages_.end() ? nullptr : it->second.get();
  }

  GtkWindow* parent() {
    for (auto& [label, page] : pages_) {
      if (gtk_widget_get_visible(page->window)) return GTK_WINDOW(page->window);
    }
    return nullptr;
  }

  void release(std::size_t bytes) {
    pending_.fetch_sub(bytes);
    if (handler_ != nullptr) handler_->on_delivered();
  }

  // Sends the page what waits, one call at a time, in order.
  void pump(Page* p) {
    if (p->in_flight || !p->ready || p->queue.empty()) return;
    // Call arguments are plain values and dictionaries (no arrays): the
    // batch goes as two dictionaries keyed by position, and a count.
    GVariantBuilder names, payloads;
    g_variant_builder_init(&names, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&payloads, G_VARIANT_TYPE("a{sv}"));
    std::size_t bytes = 0;
    int count = 0;
    std::deque<Page::Pending> sent;
    while (!p->queue.empty() && (bytes == 0 || bytes < batch_bytes)) {
      Page::Pending& next = p->queue.front();
      std::string key = std::to_string(count++);
      g_variant_builder_add(&names, "{sv}", key.c_str(), g_variant_new_string(next.name.c_str()));
      g_variant_builder_add(&payloads, "{sv}", key.c_str(),
                            g_variant_new_string(next.payload.c_str()));
      bytes += next.name.size() + next.payload.size();
      sent.push_back(std::move(next));
      p->queue.pop_front();
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "names", g_variant_builder_end(&names));
    g_variant_builder_add(&arguments, "{sv}", "payloads", g_variant_builder_end(&payloads));
    g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_int32(count));
    // A document whose script has not yet installed the receiver answers
    // false, and the batch waits for it rather than being lost.
    static constexpr const char body[] =
        "if (typeof window.__quorvaneEvent !== 'function') return false;"
        "for (let i = 0; i < count; i++) window.__quorvaneEvent(names[i], payloads[i]);"
        "return true;";
    p->in_flight = true;
    p->batch = ++batches_;
    p->flight_bytes = bytes;
    auto* done = new Flight{this, p->label, p->batch, std::move(sent)};
    // Held by us, not handed over floating: the view reads the arguments
    // during the call and never lets go of a floating one, so each batch's
    // serialised copy would stay in memory for the application's lifetime.
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(
        p->view, body, -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Flight> done(static_cast<Flight*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          const bool early =
              value != nullptr && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            log_line(std::string("an event did not reach the page: ") + error->message);
            g_error_free(error);
          }
          // A page that crashed or closed meanwhile has let go of this call.
          Page* p = done->ui->find(done->label);
          if (p == nullptr || !p->in_flight || p->batch != done->batch) return;
          if (early) return done->ui->retry_later(p, std::move(done->sent));
          done->ui->land(p);
          done->ui->pump(p);
        },
        done);
    g_variant_unref(args);
  }

  struct Flight {
    GtkUi* ui;
    std::string label;
    std::uint64_t batch;
    std::deque<Page::Pending> sent;
  };

  // The page's script has not installed its receiver yet: the batch goes
  // back to the front of the queue, its bytes still counted, and is tried
  // again shortly (or at the end of the load, whichever comes first).
  void retry_later(Page* p, std::deque<Page::Pending> sent) {
    p->in_flight = false;
    p->batch = 0;
    p->flight_bytes = 0;
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) p->queue.push_front(std::move(*it));
    auto* again = new std::pair<GtkUi*, std::string>(this, p->label);
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<GtkUi*, std::string>> again(
              static_cast<std::pair<GtkUi*, std::string>*>(data));
          if (Page* page = again->first->find(again->second)) again->first->pump(page);
          return G_SOURCE_REMOVE;
        },
        again);
  }

  // The call in flight is over, answered or not: its bytes stop counting.
  void land(Page* p) {
    if (!p->in_flight) return;
    p->in_flight = false;
    p->batch = 0;
    release(p->flight_bytes);
    p->flight_bytes = 0;
  }

  void drop_queue(Page* p) {
    std::size_t bytes = 0;
    for (auto& pending : p->queue) bytes += pending.name.size() + pending.payload.size();
    p->queue.clear();
    if (bytes > 0) release(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* p = static_cast<Page*>(data);
    auto responder = std::make_shared<MainResponder>(reply, jsc_value_get_context(value));
    responder->self_ = responder;
    std::string command;
    std::string args = "null";
    if (jsc_value_is_object(value)) {
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      if (jsc_value_is_string(cmd)) {
        gchar* text = jsc_value_to_string(cmd);
        command = text;
        g_free(text);
      }
      g_object_unref(cmd);
      JSCValue* arguments = jsc_value_object_get_property(value, "args");
      if (!jsc_value_is_undefined(arguments)) {
        gchar* json = jsc_value_to_json(arguments, 0);
        if (json != nullptr) args = json;
        g_free(json);
      }
      g_object_unref(arguments);
    }
    if (command.empty()) {
      responder->reject("A message needs a command name in `cmd`.");
      return TRUE;
    }
    p->ui->handler_->on_invoke(p->label, command, args, responder);
    return TRUE;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !std::string_view(uri).starts_with(origin)) {
        log_line(std::string("refused to leave the page for ") +
                 (uri != nullptr ? uri : "nothing"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                       gpointer data) {
    auto* p = static_cast<Page*>(data);
    log_line(
        "the page of " + p->label + " ended (" +
        (reason == WEBKIT_WEB_PROCESS_CRASHED ? std::string("crashed") : std::string("memory")) +
        "); reloading");
    p->ready = false;
    p->ui->land(p);
    webkit_web_view_load_uri(view, index_uri);
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Notifications come from the host; nothing else is granted to the page.
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* p = static_cast<Page*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      p->ready = false;
      // A new document: its script has yet to run.
      p->keys_ready = false;
      p->ui->watch_page_start(p);
      // What was meant for an old document is gone with it; the new one
      // fetches its state afresh. Before the first load nothing is lost.
      if (p->loaded_once) p->ui->drop_queue(p);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      p->ready = true;
      p->loaded_once = true;
      p->ui->pump(p);
    }
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer data) {
    auto* p = static_cast<Page*>(data);
    p->dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* p = static_cast<Page*>(data);
    if (!p->dropping) return;
    p->dropping = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path != nullptr) paths.push_back(path);
      g_free(path);
    }
    g_strfreev(uris);
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!paths.empty()) {
      p->ui->emit(p->label, client::file_drop_event,
                  nlohmann::json{{"paths", paths}}.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace));
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* p = static_cast<Page*>(data);
    p->ui->handler_->on_window_event(p->label, WindowEvent::close_requested);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* p = static_cast<Page*>(data);
    GtkUi* ui = p->ui;
    std::string label = p->label;
    ui->drop_queue(p);
    ui->land(p);
    drop_held_keys(p);
    if (p->keys_poll != 0) g_source_remove(p->keys_poll);
    p->keys_poll = 0;
    auto it = ui->pages_.find(label);
    std::unique_ptr<Page> gone;
    if (it != ui->pages_.end()) {
      gone = std::move(it->second);
      ui->pages_.erase(it);
    }
    if (gone) {
      g_signal_handlers_disconnect_by_data(gone->view, gone.get());
      g_signal_handlers_disconnect_by_data(gone->window, gone.get());
      g_signal_handlers_disconnect_by_data(gone->content, gone.get());
      g_object_unref(gone->content);
    }
    if (ui->handler_ != nullptr) ui->handler_->on_window_event(label, WindowEvent::destroyed);
    // The Page lives on until pending callbacks that name it by label miss it.
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* p = static_cast<Page*>(data);
    p->focused = true;
    p->ui->handler_->on_window_event(p->label, WindowEvent::focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* p = static_cast<Page*>(data);
    p->focused = false;
    p->ui->handler_->on_window_event(p->label, WindowEvent::unfocused);
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* p = static_cast<Page*>(data);
    p->ui->handler_->on_window_event(p->label, WindowEvent::moved_or_resized);
    return FALSE;
  }
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* p = static_cast<Page*>(data);
    const bool was_maximized = p->maximized;
    p->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    p->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    p->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Leaving maximised, the window manager tells the new state before the
    // new size: a report now would pair "not maximised" with the maximised
    // size, and save it as the window's own (full screen from a maximised
    // window unmaximises first). The resize that follows reports both.
    if (was_maximized && !p->maximized) return FALSE;
    p->ui->handler_->on_window_event(p->label, WindowEvent::moved_or_resized);
    return FALSE;
  }
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* p = static_cast<Page*>(data);
    // Ctrl+Q belongs to the program in the pane; quitting takes Shift too.
    constexpr guint mods = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    if ((event->state & mods) == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
        (event->keyval == GDK_KEY_Q || event->keyval == GDK_KEY_q)) {
      // The page never sees this Q, so to its keyboard the Control and Shift
      // it saw go down and then up would look like a tap on the modifiers
      // alone, which opens the new-terminal menu. Tell it ahead of their
      // releases that they were held for a key it did not get.
      webkit_web_view_evaluate_javascript(p->view,
                                          "window.dispatchEvent(new Event('quorvane-keys-taken'))",
                                          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      // Held keys of the same chord must not reach the page as a tap of
      // its modifiers later on.
      drop_held_keys(p);
      p->ui->handler_->on_quit_shortcut();
      return TRUE;
    }
    return hold_key(p, event);
  }
  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    return hold_key(static_cast<Page*>(data), event);
  }

  // TRUE when the key was kept for a page that has not started yet.
  static gboolean hold_key(Page* p, GdkEventKey* event) {
    if (p->keys_ready) return FALSE;
    if (p->held_keys.size() < held_keys_limit) {
      p->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    }
    return TRUE;
  }

  static void drop_held_keys(Page* p) {
    for (GdkEvent* event : p->held_keys) gdk_event_free(event);
    p->held_keys.clear();
  }

  // Asks the page, every keys_poll_ms until it answers yes, whether its
  // script has run; then passes on the keys held meanwhile.
  void watch_page_start(Page* p) {
    if (p->keys_poll != 0) return;
    auto* watch = new std::pair<GtkUi*, std::string>(this, p->label);
    p->keys_poll = g_timeout_add_full(
        G_PRIORITY_DEFAULT, keys_poll_ms,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<std::pair<GtkUi*, std::string>*>(data);
          Page* page = watch->first->find(watch->second);
          if (page == nullptr) return G_SOURCE_REMOVE;
          if (page->keys_ready) {
            page->keys_poll = 0;
            return G_SOURCE_REMOVE;
          }
          if (!page->keys_asking) watch->first->ask_page_started(page);
          return G_SOURCE_CONTINUE;
        },
        watch, [](gpointer data) { delete static_cast<std::pair<GtkUi*, std::string>*>(data); });
  }

  void ask_page_started(Page* p) {
    p->keys_asking = true;
    auto* asked = new std::pair<GtkUi*, std::string>(this, p->label);
    webkit_web_view_evaluate_javascript(
        p->view, page_started_check, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<GtkUi*, std::string>> asked(
              static_cast<std::pair<GtkUi*, std::string>*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          const bool started =
              value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value != nullptr) g_object_unref(value);
          Page* page = asked->first->find(asked->second);
          if (page == nullptr) return;
          page->keys_asking = false;
          if (started && !page->keys_ready) pass_held_keys(page);
        },
        asked);
  }

  static void pass_held_keys(Page* p) {
    p->keys_ready = true;
    std::vector<GdkEvent*> held = std::move(p->held_keys);
    p->held_keys.clear();
    GtkUi* ui = p->ui;
    const std::string label = p->label;
    // Through the window, as if pressed now: shortcuts of the window itself
    // apply to them as to any other key. A key may close the window.
    for (GdkEvent* event : held) {
      if (Page* still = ui->find(label)) gtk_widget_event(still->window, event);
      gdk_event_free(event);
    }
  }

  WebKitWebContext* context_ = nullptr;
  // Whether the web processes may draw on a graphics processor; read once.
  bool graphics_device_ = true;
  client::UiHandler* handler_ = nullptr;
  std::map<std::string, std::unique_ptr<Page>> pages_;
  // What a program opened for a link must not inherit from this process.
  std::vector<std::string> unset_for_launches_;
  std::uint64_t batches_ = 0;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<bool> ended_{false};
  int status_ = 0;
};

}  // namespace
}  // namespace gtk_ui

extern "C" __attribute__((visibility("default"))) std::unique_ptr<client::Ui> quorvane_create_ui(
    const client::UiOptions& options);

extern "C" std::unique_ptr<client::Ui> quorvane_create_ui(const client::UiOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<gtk_ui::GtkUi>(options.page != nullptr ? options.page : &embedded::page,
                                         options.unset_for_launches);
}
