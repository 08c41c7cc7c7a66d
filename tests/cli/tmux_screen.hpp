// A tmux server of the test's own (its socket in a private folder, no
// configuration file) as the screen a person would look at: panes running
// a plain bash, keys typed into them, their screens read back. Waits poll
// the screen with a bound of seconds.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_services/child.hpp"

namespace cli_test {

class TmuxScreen {
 public:
  explicit TmuxScreen(std::filesystem::path folder) : socket_(std::move(folder) / "tmux.sock") {}
  ~TmuxScreen() { (void)run({"kill-server"}); }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  // tmux's standard output, or none when it failed.
  std::optional<std::string> run(std::vector<std::string> args) const {
    std::vector<std::string> argv{"tmux", "-f", "/dev/null", "-S", socket_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = platform::user_services::run_bounded(argv, {std::chrono::seconds(10), 1 << 20});
    if (!ran || !ran->success()) return std::nullopt;
    return ran->out;
  }

  // The first window, "main", running a plain interactive bash.
  bool start(int cols = 100, int rows = 30) const {
    return run({"new-session", "-d", "-s", "main", "-x", std::to_string(cols), "-y",
                std::to_string(rows), shell})
        .has_value();
  }
  bool open_window(const std::string& name) const {
    return run({"new-window", "-t", "main", "-n", name, shell}).has_value();
  }

  // Types the text literally, then Enter.
  void type(const std::string& target, const std::string& text) const {
    (void)run({"send-keys", "-t", target, "-l", text});
    (void)run({"send-keys", "-t", target, "Enter"});
  }
  // Keys by tmux's names ("C-\\", "Escape", "d").
  void keys(const std::string& target, const std::vector<std::string>& names) const {
    std::vector<std::string> args{"send-keys", "-t", target};
    args.insert(args.end(), names.begin(), names.end());
    (void)run(args);
  }

  std::string screen(const std::string& target) const {
    return run({"capture-pane", "-p", "-t", target}).value_or("");
  }
  // A format of the pane: "#{alternate_on}", "#{mouse_any_flag}", ...
  std::string pane(const std::string& target, const std::string& format) const {
    std::string text = run({"display-message", "-p", "-t", target, format}).value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Whether `ready` holds for the pane's screen within the bound.
  template <class Ready>
  bool until(const std::string& target, Ready ready,
             std::chrono::seconds bound = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (ready(screen(target))) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool shows(const std::string& target, const std::string& needle,
             std::chrono::seconds bound = std::chrono::seconds(30)) const {
    return until(
        target, [&](const std::string& s) { return s.find(needle) != std::string::npos; }, bound);
  }

 private:
  static constexpr const char* shell = "exec bash --norc --noprofile -i";
  std::filesystem::path socket_;
};

}  // namespace cli_test
