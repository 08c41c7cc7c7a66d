// `setup`: the first-time walk-through from a terminal. Six steps, each
// reusing its own command and printing as it goes; a failed step never stops
// the walk, the count of failures decides the last sentence and the exit
// code. Questions are asked only of a person at a terminal; --yes answers
// every one of them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/answers.hpp"
#include "cli/host_call.hpp"
#include "shared/base/result.hpp"
#include "shared/service/service.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace cli::setup {

inline constexpr int step_count = 6;

// What the steps do, given by the caller so that each can be replaced.
struct Steps {
  std::function<int()> path_add;  // `path add`
  std::function<service::ServiceStatus()> background_status;
  std::function<int()> background_on;   // `background-host on`
  std::function<int()> firewall_allow;  // `firewall allow`
  std::function<shell_integration::Status()> shell_status;
  std::function<base::Result<void>()> shell_on;
  std::function<base::Result<void>()> open_ui;
  std::function<base::Result<Client, ClientError>()> connect;  // 5 s
  std::function<int()> pair;                                   // `pair`
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
  bool installed = false;  // this is the installed app, not a development build
};

// Yes or no to the question: --yes says yes; a terminal is asked; anyone
// else is told that nobody was asked, and the answer is no.
bool ask(std::string_view question, bool yes, const Answers& answers, CliOutput& out);

// Starts the desktop application: the running executable with no arguments.
// Succeeds only when it may have opened a window: there is a display, and
// the application serves its endpoint, leaves with 0 (it handed the window
// to one already running) or still runs after `wait`. Errors: "there is no
// display to open a window on (...)", "it left with status N before a
// window opened", the start's own.
base::Result<void> open_ui_with(const std::vector<std::string>& argv,
                                std::chrono::milliseconds wait);
base::Result<void> open_ui();

// The walk-through: exit code 0 or 1.
int run(bool yes, const Answers& answers, const Steps& steps, CliOutput& out);

}  // namespace cli::setup
