/*
 * Works out where the calling shell runs from two environment variables and, under tmux, one
 * time-limited question to tmux itself, and builds the tmux calls for moving that session.
 */
#include "cli/shell_location.hpp"

#include "platform/user_services/child.hpp"
#include "shared/codec/utf8.hpp"

namespace cli::attach {

ShellLocation shell_location(const EnvLookup& env) {
  if (auto id = env("QUORVANE_SESSION_ID"); id && !id->empty()) return InHostTerminal{*id};
  if (auto tmux = env("TMUX"); tmux && !tmux->empty()) {
    auto asked = platform::user_services::run_bounded(
        {"tmux", "display-message", "-p", "#{session_name}\t#{pane_current_path}"},
        {std::chrono::seconds(5), 64 * 1024});
    if (asked && asked->success()) {
      std::string text;
      codec::utf8::append_lossy(text, asked->out);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      const auto tab = text.find('\t');
      // The name must not be empty, but the folder may be: work, a tab and /srv gives session work
      // in folder /srv.
      if (tab != std::string::npos && tab > 0) {
        return InTmux{text.substr(0, tab), text.substr(tab + 1)};
      }
    }
  }
  return Plain{};
}

// tmux also takes a plain target as a prefix or pattern; the leading = demands the exact name.
std::vector<std::string> tmux_attach_words(std::string_view session) {
  return {"tmux", "attach-session", "-t", "=" + std::string(session)};
}

void tmux_detach_client() {
  (void)platform::user_services::run_bounded({"tmux", "detach-client"},
                                             {std::chrono::seconds(5), 4096});
}

bool in_editor_terminal(std::string_view terminal_emulator) {
  return terminal_emulator.find("JetBrains") != std::string_view::npos;
}

}  // namespace cli::attach
