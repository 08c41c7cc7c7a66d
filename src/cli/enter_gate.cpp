#include "cli/enter_gate.hpp"

#include <cstdlib>

#include "cli/shell_location.hpp"

namespace cli {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> enter_gate(const EnvLookup& env) {
  auto set = [&](std::string_view name) {
    auto value = env(name);
    return value && !value->empty();
  };
  if (set("QUORVANE_SESSION_ID")) return "already in a session";
  if (set("QUORVANE_NO_ENTER")) return "opted out";
  if (set("SSH_CONNECTION") || set("SSH_TTY")) return "an SSH login";
  if (set("TMUX") || set("STY")) return "inside tmux or screen";
  if (set("INSIDE_EMACS") || set("VSCODE_INJECTION") || set("NVIM")) return "an editor's terminal";
  std::string program = env("TERM_PROGRAM").value_or("");
  for (char& c : program) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (program == "vscode" || program == "zed" || program == "cursor" || program == "windsurf") {
    return "an editor's terminal";
  }
  if (attach::in_editor_terminal(env("TERMINAL_EMULATOR").value_or(""))) {
    return "an editor's terminal";
  }
  return std::nullopt;
}

}  // namespace cli
