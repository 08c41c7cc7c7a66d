// The desktop application: the shared objects of one application process
// (the Connection, the host prompt, the start-up record, the session, the
// geometry reporter) and the handlers the window layer calls. `run` builds
// it over a window layer and runs the loop until the application quits,
// fails or relaunches itself.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/client/connection.hpp"
#include "app/client/covered_output.hpp"
#include "app/client/geometry.hpp"
#include "app/client/host_prompt.hpp"
#include "app/client/quit.hpp"
#include "app/client/session.hpp"
#include "app/client/single_instance.hpp"
#include "app/client/startup.hpp"
#include "app/client/ui.hpp"

namespace client {

// What the application may do to the outside world besides its windows;
// tests replace the host's start and the executable to relaunch.
struct AppHooks {
  // The executable path recorded at start: an update may replace the file
  // /proc/self/exe names, and a relaunch must start the new install.
  std::string executable;
  std::function<base::Result<void>(bool replace)> launch_host;
  std::function<std::optional<HostOwnerSeen>()> find_host_owner;
  std::function<bool()> background_on;
  std::function<bool()> terminals_waiting;
  std::string endpoint = desktop_pipe_endpoint;
  SessionTimes times;
  // The endpoint that takes later launches; none in tests that need none.
  SingleInstance* instance = nullptr;
};

class App : public UiHandler {
 public:
  App(Ui& ui, std::vector<std::string> args, AppHooks hooks);
  ~App() override;

  // UiHandler, main thread.
  void on_ready() override;
  void on_invoke(const std::string& label, const std::string& command, const std::string& args_json,
                 std::shared_ptr<Responder> responder) override;
  void on_window_event(const std::string& label, WindowEvent event) override;
  void on_quit_shortcut() override;
  void on_delivered() override {}

  // A second launch handed over its arguments (main thread).
  void on_second_launch(std::span<const std::string> args);

  // Lifecycle, any thread.
  void quit();
  void fail(const std::string& message);
  void relaunch(bool for_host);

  // The host messages, on the session's thread.
  void handle(desktop_pipe::HostMsg message);
  void data(desktop_pipe::DataFrame frame);

  // Opens the waiting window when none is open (main thread).
  void open_waiting_window();
  void bring_forward();

  // A call that waits up to 2 s for its reply, polling every 20 ms; any thread but the main one.
  HostAnswer call_and_wait(const std::string& op, const nlohmann::json& args);

  Ui& ui() { return ui_; }
  Connection& connection() { return *connection_; }
  HostPrompt& prompt() { return *prompt_; }
  Startup& startup() { return *startup_; }
  CoveredOutput& covered() { return covered_; }
  const AppHooks& hooks() const { return hooks_; }

  void start_quit_worker();

 private:
  // A frame of output handed to its window's page.
  void hand_on(desktop_pipe::DataFrame frame);

  base::Result<void> open(const desktop_pipe::OpenWindow& request);
  void exit_with(int status);

  Ui& ui_;
  std::vector<std::string> args_;
  AppHooks hooks_;
  // Before the session, whose thread reads it until it ends.
  CoveredOutput covered_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Startup> startup_;
  std::shared_ptr<HostPrompt> prompt_;
  std::unique_ptr<GeometryReporter> geometry_;
  std::unique_ptr<Session> session_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> relaunching_{false};
  std::atomic<bool> quit_busy_{false};
  std::thread quit_thread_;
};

// The invoke handler: a local command, or forwarded to the host.
void invoke(App& app, const std::string& label, const std::string& command,
            const std::string& args_json, std::shared_ptr<Responder> responder);

// Whether `command` is one the application answers itself.
bool is_local_command(std::string_view command);
// The six commands sent without waiting for the host.
bool is_fire_and_forget(std::string_view command);

// The application over the given window layer; the process's exit status.
int run(Ui& ui, std::vector<std::string> args, AppHooks hooks);

}  // namespace client
