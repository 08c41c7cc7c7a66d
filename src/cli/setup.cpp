#include "cli/setup.hpp"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli/background_host.hpp"
#include "platform/posix/spawn.hpp"
#include "shared/codec/codec.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/ipc/unix.hpp"

namespace cli::setup {
namespace {

using namespace std::chrono_literals;

// A background host that step 2 has just turned on needs a moment to start;
// the pairing step gives it 20 s, asking twice a second.
constexpr auto host_wait = 20s;
constexpr auto host_retry = 500ms;

// The desktop application's own endpoint, which it serves while it runs.
constexpr const char* app_endpoint = "quorvane-app";
// How long the launch step watches the application it started: a start
// that cannot open its window (no display, a missing library) leaves well
// within it.
constexpr auto ui_start_wait = 10s;
constexpr auto ui_poll = 50ms;

void header(int n, std::string_view title, CliOutput& out) {
  out.write("\n[" + std::to_string(n) + "/" + std::to_string(step_count) + "] " +
            std::string(title) + "\n");
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Waits for a host and runs the pair command; true when it worked.
bool pair_when_a_host_answers(const Steps& steps, CliOutput& out) {
  const auto first = steps.now();
  for (;;) {
    auto connected = steps.connect();
    if (connected) return steps.pair() == exit_code::done;
    const ClientError& error = connected.error();
    if (error.kind() != ClientError::Kind::no_host) {
      out.error_line(error.text());
      return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steps.now() - first);
    if (elapsed >= host_wait) {
      out.error_line("The Quorvane host is not running: open the app, then run `quorvane pair`.");
      return false;
    }
    steps.pause(host_retry);
  }
}

}  // namespace

bool ask(std::string_view question, bool yes, const Answers& answers, CliOutput& out) {
  if (yes) {
    out.write(std::string(question) + " [y/N] y (--yes)\n");
    return true;
  }
  if (answers.terminal) {
    out.write(std::string(question) + " [y/N] ");
    auto line = answers.read_line();
    if (!line) return false;
    const std::string answer = lower(trim(*line));
    return answer == "y" || answer == "yes";
  }
  out.write(std::string(question) +
            "\nLeft as it is: no one to ask (run `quorvane setup` in a terminal, or with "
            "--yes).\n");
  return false;
}

base::Result<void> open_ui_with(const std::vector<std::string>& argv,
                                std::chrono::milliseconds wait) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return base::fail(
        "there is no display to open a window on (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set)");
  }
  // Our child, in a session of its own, so that an application that cannot
  // open its window is seen leaving; one that runs on outlives this
  // short-lived process and is reparented to init.
  platform::posix::SpawnOptions options;
  options.argv = argv;
  options.in = options.out = options.err = platform::posix::Stream::null();
  options.new_session = true;
  auto started = platform::posix::spawn(options);
  if (!started) return std::move(started).take_error();
  const pid_t pid = started->pid;
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A second start hands its window to the application already running
      // and leaves with 0.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return base::fail(WIFEXITED(status)
                            ? "it left with status " + std::to_string(WEXITSTATUS(status)) +
                                  " before a window opened"
                            : "it ended by signal " + std::to_string(WTERMSIG(status)) +
                                  " before a window opened");
    }
    // The application serves its own endpoint once it runs with its window.
    if (ipc::unix::is_served(app_endpoint)) return {};
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(ui_poll);
  }
}

base::Result<void> open_ui() {
  auto exe = host_files::current_exe();
  if (!exe) return std::move(exe).take_error();
  return open_ui_with({exe->string()}, ui_start_wait);
}

int run(bool yes, const Answers& answers, const Steps& steps, CliOutput& out) {
  int failed = 0;
  out.write("Setting up Quorvane.\n");

  header(1, "Put `quorvane` on your PATH", out);
  if (steps.path_add() != exit_code::done) ++failed;

  header(2, "Run the host in the background", out);
  const service::ServiceStatus background = steps.background_status();
  if (background.enabled || !background.available) {
    out.write(background_host::text(background, steps.installed));
  } else if (steps.background_on() != exit_code::done) {
    ++failed;
  }

  header(3, "Let devices on your network connect", out);
  if (steps.firewall_allow() != exit_code::done) ++failed;

  header(4, "Move shells from your terminal app to Quorvane", out);
  const shell_integration::Status shell = steps.shell_status();
  if (shell.enabled) {
    out.write("New windows of your terminal app already open in Quorvane.\n");
  } else if (!shell.available) {
    out.write("Left to the installed app (this is a development build).\n");
  } else if (ask("Open every new window of your terminal app (GNOME Terminal, Konsole, kitty, ...) "
                 "in "
                 "Quorvane, so Ctrl+\\ then s can move it to the app and your phone?",
                 yes, answers, out)) {
    if (auto set = steps.shell_on(); set) {
      out.write(
          "Done: new windows open in Quorvane (`quorvane shell-integration off` stops it).\n");
    } else {
      out.error_line(set.error());
      ++failed;
    }
  }

  header(5, "Launch the UI or continue in the CLI", out);
  if (ask("Launch the Quorvane UI now? (answer n to continue in the CLI)", yes, answers, out)) {
    if (auto opened = steps.open_ui(); opened) {
      out.write("Opening the Quorvane UI.\n");
    } else {
      out.error_line("could not open the Quorvane UI: " + opened.error());
      ++failed;
    }
  } else {
    header(6, "Pair a phone", out);
    if (!ask("Pair a phone now?", yes, answers, out)) {
      out.write("`quorvane pair` pairs one whenever you like.\n");
    } else if (!pair_when_a_host_answers(steps, out)) {
      ++failed;
    }
  }

  if (failed > 0) {
    out.write("\nSetup is finished, but " + std::to_string(failed) + " step" +
              (failed == 1 ? "" : "s") + " did not work: see above.\n");
    return exit_code::failed;
  }
  out.write("\nQuorvane is set up. `quorvane --help` lists what else it does.\n");
  return exit_code::done;
}

}  // namespace cli::setup
