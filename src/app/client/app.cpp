/*
 * Holds one desktop client process together: the window layer reports events to App on the main
 * thread, the session reports host messages on its own thread, and App passes each side's news to
 * the other. Window work asked for off the main thread is posted to the Ui loop, or run through
 * on_main when the caller needs the result. Session callbacks are wired in on_ready, not in the
 * constructor, and the session starts there. Quit, failure and relaunch end in exit_with, which
 * sets quitting_ before the loop is told to stop, so that threads waiting on the loop give up.
 */
#include "app/client/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/client/session.hpp"
#include "app/client/web_process_env.hpp"
#include "host/dev_build/dev_build.hpp"
#include "platform/posix/spawn.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/paths/paths.hpp"
#include "shared/security/process.hpp"
#include "shared/window_geometry/window_geometry.hpp"

namespace client {
namespace {

bool is_terminal_label(const std::string& label) {
  return label.size() > 8 && label.starts_with("terminal-");
}

std::string new_label() {
  // A version-4 UUID in its hyphenated lower-case form.
  unsigned char bytes[16];
  FILE* random = std::fopen("/dev/urandom", "rb");
  if (random == nullptr || std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) {
    if (random != nullptr) std::fclose(random);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
  } else {
    std::fclose(random);
  }
  // The top four bits of byte 6 become the version 4 and the top two of byte 8 the variant 10:
  // 0xab in byte 6 turns into 0x4b, and 0xff in byte 8 into 0xbf. The remaining bits keep what was
  // read.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text = "terminal-";
  for (int i = 0; i < 16; ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

// Runs `work` on the main thread and waits for its result. Once the
// application is ending the loop may never run it: then the answer is T's
// empty value, so no thread waits for ever on a loop that is gone.
template <class T>
T on_main(Ui& ui, const std::atomic<bool>& ending, std::function<T()> work) {
  // The promise is shared because the waiter may give up while the posted work is still queued;
  // the work can then set a value that nobody reads. Call this off the main thread: there the wait
  // would hold up the very loop that has to run the work.
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  ui.post([promise, work = std::move(work)] { promise->set_value(work()); });
  // The flag is looked at every 50 ms, so a waiter notices the end of the application within about
  // that time. T's empty value is false for a bool and an empty list for a vector, and callers
  // must be content with that answer.
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (ending.load(std::memory_order_acquire)) return T{};
  }
  return result.get();
}

}  // namespace

// The callbacks given to covered_ and prompt_ hold this object's address, so the App must stay
// where it was built. The connection is made before the geometry reporter, which shares it.
App::App(Ui& ui, std::vector<std::string> args, AppHooks hooks)
    : ui_(ui),
      args_(std::move(args)),
      hooks_(std::move(hooks)),
      covered_([this](desktop_pipe::DataFrame frame) { hand_on(std::move(frame)); },
               page_backlog_limit) {
  connection_ = std::make_shared<Connection>();
  startup_ = std::make_shared<Startup>(args_);
  prompt_ = std::make_shared<HostPrompt>(
      [this](const nlohmann::json& value) { ui_.emit("", "host-connection", value.dump()); },
      [] { return paths::local_dir(); });
  geometry_ = std::make_unique<GeometryReporter>(connection_);
}

// The order matters. Setting quitting_ first frees a quit worker or session thread that waits in
// on_main, without which the join below could wait on a loop that no longer runs. The session is
// stopped before the members its callbacks use are destroyed.
App::~App() {
  // The loop has ended: nothing posted to it runs any more.
  quitting_.store(true, std::memory_order_release);
  // Later launches are handed to this object: none may arrive once it is gone.
  if (hooks_.instance != nullptr) hooks_.instance->release();
  if (quit_thread_.joinable()) quit_thread_.join();
  if (session_) session_->stop();
  session_.reset();
  geometry_.reset();
}

// Builds the session once the window layer can take work. Its callbacks may come from the
// session's thread, so those that touch windows post to the main thread, and the window list,
// which needs an answer, goes through on_main.
void App::on_ready() {
  SessionHooks hooks;
  hooks.endpoint = hooks_.endpoint;
  hooks.windows = [this] {
    return on_main<std::vector<desktop_pipe::ClientWindow>>(ui_, quitting_, [this] {
      std::vector<desktop_pipe::ClientWindow> windows;
      for (const WindowState& window : ui_.windows()) {
        windows.push_back({window.label, window.focused, std::nullopt});
      }
      return windows;
    });
  };
  hooks.find_host_owner = hooks_.find_host_owner;
  hooks.background_on = hooks_.background_on;
  hooks.terminals_waiting = hooks_.terminals_waiting;
  hooks.launch_host = hooks_.launch_host;
  hooks.open_waiting_window = [this] { ui_.post([this] { open_waiting_window(); }); };
  hooks.handle = [this](desktop_pipe::HostMsg message) { handle(std::move(message)); };
  hooks.data = [this](desktop_pipe::DataFrame frame) { data(std::move(frame)); };
  hooks.reload_all = [this] { ui_.post([this] { ui_.reload_all(); }); };
  hooks.page_backlog = [this] { return ui_.pending_bytes(); };
  hooks.quit = [this] { quit(); };
  hooks.fail = [this](std::string message) { fail(message); };
  hooks.relaunch = [this](bool for_host) { relaunch(for_host); };
  session_ =
      std::make_unique<Session>(connection_, prompt_, startup_, std::move(hooks), hooks_.times);
  session_->start();
  if (hooks_.instance != nullptr) {
    // The closure keeps its own copy of the launch, because on_second_launch gets only a span over
    // the arguments and runs later, on the main thread.
    hooks_.instance->serve([this](SecondLaunch launch) {
      ui_.post([this, launch] { on_second_launch(launch.args); });
    });
  }
}

void App::on_invoke(const std::string& label, const std::string& command,
                    const std::string& args_json, std::shared_ptr<Responder> responder) {
  invoke(*this, label, command, args_json, std::move(responder));
}

void App::on_window_event(const std::string& label, WindowEvent event) {
  switch (event) {
    case WindowEvent::close_requested:
      // Remembered until the window is destroyed, where take_closing tells a window closed by
      // request from one the program closed itself, as close_all does during a relaunch.
      startup_->note_closing(label);
      return;
    case WindowEvent::destroyed: {
      bool by_user = startup_->take_closing(label);
      // The host is told who closed the window before the connection forgets it; project_of in
      // relaunch therefore has to be asked while the windows still exist.
      connection_->send(desktop_pipe::client_msg::Closed{label, by_user});
      connection_->forget_window(label);
      return;
    }
    case WindowEvent::focused:
    case WindowEvent::unfocused:
      connection_->send(desktop_pipe::client_msg::Focused{label, event == WindowEvent::focused});
      return;
    case WindowEvent::moved_or_resized: {
      if (!is_terminal_label(label)) return;
      auto observed = ui_.observe(label);
      if (!observed) return;
      if (!ui_.positions_known()) {
        // Where the position cannot be read (Wayland), the saved one stays.
        auto saved = window_geometry::saved_placement(false);
        if (saved.position) {
          // The saved position is multiplied by the window's scale factor to match the observed
          // units, and the fraction is cut off: 33 at a scale of 1.25 gives 41.25, stored as 41.
          observed->x = static_cast<std::int32_t>((*saved.position)[0] * observed->scale_factor);
          observed->y = static_cast<std::int32_t>((*saved.position)[1] * observed->scale_factor);
        }
      }
      geometry_->observe(*observed);
      return;
    }
  }
}

void App::on_quit_shortcut() {
  start_quit_worker();
}

void App::on_second_launch(std::span<const std::string> args) {
  // With a session to focus, a page that can be notified does the whole job. Otherwise the session
  // is kept in the start-up record for later, and the window is at least brought forward. Without
  // one, show_window is tried first and bring_forward is the fallback.
  if (auto session = value_after(args, "--focus-session")) {
    if (connection_->notify("", "focus_session", {{"sessionId", *session}})) return;
    startup_->set_focus_session(*session);
  } else if (connection_->notify("", "show_window", nlohmann::json::object())) {
    return;
  }
  bring_forward();
}

void App::bring_forward() {
  auto windows = ui_.windows();
  if (windows.empty()) return;
  // Sorting by label makes the choice independent of the order in which the window layer lists its
  // windows. The focused window wins; with none focused, the lowest label does. The search must
  // follow the sort, which would move the elements under the iterator.
  std::sort(windows.begin(), windows.end(),
            [](const WindowState& a, const WindowState& b) { return a.label < b.label; });
  auto focused =
      std::find_if(windows.begin(), windows.end(), [](const WindowState& w) { return w.focused; });
  const std::string& label = (focused != windows.end() ? *focused : windows.front()).label;
  // Unminimize and show come before focus, so that focus is asked for a window already on screen.
  // A failed step does not stop the next.
  for (desktop_pipe::WindowOp op : {desktop_pipe::WindowOp(desktop_pipe::window_op::Unminimize{}),
                                    desktop_pipe::WindowOp(desktop_pipe::window_op::Show{}),
                                    desktop_pipe::WindowOp(desktop_pipe::window_op::Focus{})}) {
    (void)ui_.apply_op(label, op);
  }
}

void App::handle(desktop_pipe::HostMsg message) {
  // Runs on the session's thread. The message is visited as an lvalue so that a reply's JSON can
  // be moved out of it, and the posted closures copy what they need because the message is gone
  // when this returns. The last, generic handler takes the kinds not named here and ignores them.
  std::visit(base::Overload{
                 [&](desktop_pipe::host_msg::Reply& reply) {
                   // An error completes the waiting call with text, a success with JSON; a reply
                   // carrying neither completes it with JSON null, so the caller is still
                   // answered.
                   if (reply.err) {
                     connection_->complete(reply.id, *reply.err);
                   } else {
                     connection_->complete(
                         reply.id, reply.ok ? std::move(*reply.ok).take() : nlohmann::json());
                   }
                 },
                 [&](desktop_pipe::host_msg::Event& event) {
                   // The state is recorded before the page hears of it, and only when the event
                   // names a window.
                   if (event.label && event.event == "desktop-state") {
                     connection_->note_state(*event.label, event.payload.get());
                   }
                   ui_.emit(event.label.value_or(""), event.event, event.payload.get().dump());
                 },
                 [&](desktop_pipe::host_msg::Open& open_request) {
                   ui_.post([this, open_request] {
                     // The host gets an Opened message for success and failure alike, with the
                     // same request number, so it can match the outcome to what it asked.
                     auto opened = open(open_request.window);
                     connection_->send(desktop_pipe::client_msg::Opened{
                         open_request.request, open_request.window.label,
                         opened ? desktop_pipe::OpenOutcome::window()
                                : desktop_pipe::OpenOutcome::failed(opened.error())});
                   });
                 },
                 [&](desktop_pipe::host_msg::Window& window) {
                   ui_.post([this, window] {
                     // The operations run in the order sent, and the first failure ends the list:
                     // if the second of three fails, the third is not tried.
                     for (const auto& op : window.ops) {
                       auto applied = ui_.apply_op(window.label, op);
                       if (!applied) {
                         debug::log("openwin", "window " + window.label + ": " + applied.error());
                         return;
                       }
                     }
                   });
                 },
                 [&](desktop_pipe::host_msg::Taskbar& taskbar) {
                   auto fraction = progress_fraction(taskbar.state, taskbar.progress);
                   ui_.post([this, fraction] { ui_.set_progress(fraction); });
                 },
                 [&](desktop_pipe::host_msg::ClearTaskbar&) {
                   ui_.post([this] { ui_.set_progress(std::nullopt); });
                 },
                 [&](desktop_pipe::host_msg::Leaving& leaving) {
                   connection_->note_leaving(leaving.reason);
                 },
                 [&](auto&) {},
             },
             message);
}

void App::data(desktop_pipe::DataFrame frame) {
  covered_.take(std::move(frame));
}

void App::hand_on(desktop_pipe::DataFrame frame) {
  // Only the text is moved out of the frame; its label and session id are read again for
  // emit_stream below. The replacing error handler matters because program output may hold bytes
  // that are not UTF-8: the default handler would throw, this one writes U+FFFD in their place.
  nlohmann::json payload{
      {"sessionId", frame.session_id},
      {"data", std::move(frame.text)},
      {"offset", frame.offset},
  };
  ui_.emit_stream(frame.label, frame.session_id, "desktop-data",
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

base::Result<void> App::open(const desktop_pipe::OpenWindow& request) {
  // Works on a copy so that the placement can be clamped to the present screens, which may differ
  // from those it was saved on. Where positions cannot be known the placement goes through
  // unchanged.
  desktop_pipe::OpenWindow placed = request;
  if (placed.placement && ui_.positions_known()) {
    std::vector<Area> areas;
    for (const auto& a : ui_.work_areas()) areas.push_back({a[0], a[1], a[2], a[3]});
    placed.placement = clamp_to_screens(*placed.placement, areas);
  }
  return ui_.open_window(placed);
}

void App::open_waiting_window() {
  // The check runs on the main thread, as part of the same task that opens the window, so two
  // queued requests do not both find the list empty.
  if (!ui_.windows().empty()) return;
  desktop_pipe::OpenWindow request;
  request.label = new_label();
  request.title = std::string(dev_build::product_name());
  request.may_maximize = true;
  request.visible = true;
  request.focus = true;
  request.placement = window_geometry::saved_placement(true);
  if (auto opened = open(request); !opened) {
    debug::log("openwin", "waiting window: " + opened.error());
  }
}

void App::exit_with(int status) {
  // Set before posting, so that a thread blocked in on_main is released even if the loop ends
  // before reaching its work.
  quitting_.store(true, std::memory_order_release);
  ui_.post([this, status] { ui_.quit(status); });
}

void App::quit() {
  connection_->send(desktop_pipe::client_msg::Goodbye{"quit"});
  exit_with(0);
}

void App::fail(const std::string& message) {
  debug::log("client", message);
  // The message box comes before quit, so the user can read the reason before the loop is told to
  // end.
  ui_.post([this, message] {
    ui_.error_box(std::string(dev_build::product_name()), message);
    quit();
  });
}

void App::relaunch(bool for_host) {
  // Only the first caller goes on. The flag is not cleared afterwards, since this path ends the
  // process whether or not the successor starts.
  if (relaunching_.exchange(true)) return;
  ui_.post([this, for_host] {
    // Windows and their projects must be collected and saved before close_all: once a window is
    // destroyed, the connection forgets it. A window without a known project is left out of the
    // list.
    std::vector<desktop_pipe::ReopenWindow> reopen;
    for (const WindowState& window : ui_.windows()) {
      if (auto project = connection_->project_of(window.label)) {
        reopen.push_back({*project, window.focused});
      }
    }
    save_reopen(reopen);
    connection_->send(desktop_pipe::client_msg::Goodbye{"relaunch"});
    std::size_t closed = ui_.windows().size();
    ui_.close_all();
    debug::log("openwin",
               "handoff: closed " + std::to_string(closed) + " window(s) before exiting");
    // The successor must find the endpoint free, not hand off to this one.
    if (hooks_.instance != nullptr) hooks_.instance->release();
    platform::posix::SpawnOptions options;
    // The successor reads this process id in run and waits for the process to end before it builds
    // its own App.
    options.argv = {hooks_.executable, "--relaunched-from", std::to_string(::getpid())};
    if (for_host) options.argv.push_back("--relaunched-for-host");
    options.env = environment_for_children();
    options.detached = true;
    auto started = hooks_.executable.empty() ? base::Result<platform::posix::Spawned>(base::fail(
                                                   "the running executable could not be located"))
                                             : platform::posix::spawn(options);
    if (!started) {
      debug::log("client", "could not relaunch: " + started.error());
      // Vanishing would look like a crash: say why the window is going.
      ui_.error_box(std::string(dev_build::product_name()),
                    "Quorvane could not start again: " + started.error());
    }
    exit_with(0);
  });
}

HostAnswer App::call_and_wait(const std::string& op, const nlohmann::json& args) {
  // The first field says whether the call could be made at all, the second holds the result. No
  // call gives false and nothing; a timeout or an error from the host gives true and nothing.
  auto called = connection_->call("", op, args);
  auto* slot = std::get_if<std::shared_ptr<ReplySlot>>(&called);
  if (slot == nullptr) return {false, std::nullopt};
  auto result = (*slot)->wait_for(std::chrono::seconds(2), std::chrono::milliseconds(20));
  if (!result || std::holds_alternative<std::string>(*result)) return {true, std::nullopt};
  return {true, std::get<nlohmann::json>(std::move(*result))};
}

void App::start_quit_worker() {
  if (quit_busy_.exchange(true)) return;
  // The flag is clear only once the last worker has finished its work.
  if (quit_thread_.joinable()) quit_thread_.join();
  // Assigning to a thread that is still joinable would terminate the program, hence the join
  // above. The survey and its waits run here because each call may take 2 s, which would freeze
  // the windows on the main thread.
  quit_thread_ = std::thread(debug::with_thread_tag("quit", [this] {
    QuitSurvey survey = survey_programs([this](const std::string& op, const nlohmann::json& args) {
      return call_and_wait(op, args);
    });
    debug::log("client", "quit: " + std::to_string(survey.programs.names.size()) +
                             " program(s) running in " + std::to_string(survey.programs.tabs) +
                             " tab(s)");
    // With no question to ask, quitting goes straight ahead. If the application is already ending,
    // on_main answers false, and the worker leaves the host alone.
    bool go = true;
    if (auto question = quit_question(survey)) {
      go = on_main<bool>(ui_, quitting_, [this, question] {
        return ui_.confirm_terminate(question->title, question->text);
      });
      debug::log("client", std::string("quit: terminate answered ") + (go ? "true" : "false"));
    }
    if (go) {
      // A missing value means no successful reply within 2 s. It is logged and the client quits
      // all the same, so a silent host cannot keep it open.
      if (!call_and_wait("stop_host", nlohmann::json::object()).value) {
        debug::log("client", "the host did not answer Quit");
      }
      quit();
    }
    quit_busy_.store(false);
  }));
}

int run(Ui& ui, std::vector<std::string> args, AppHooks hooks) {
  debug::set_run_mode(debug::RunMode::desktop);
  debug::set_thread_tag("main");
  // Read from the arguments before they are moved into the App. A relaunched process waits up to
  // 15 s for its predecessor here, before it opens a session or windows of its own.
  Startup probe(args);
  if (auto parent = probe.relaunched_from()) {
    security::imp::wait_for_exit(*parent, std::chrono::seconds(15));
  }
  App app(ui, std::move(args), std::move(hooks));
  int status = ui.run(app);
  return status;
}

}  // namespace client
