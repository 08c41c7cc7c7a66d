// One row per terminal command word, each run after the connection and the
// hello that every command but `shell-integration` shares.
#include "cli/terminal_commands.hpp"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/attach_conn.hpp"
#include "cli/attach_list.hpp"
#include "cli/attach_session.hpp"
#include "cli/attach_tty.hpp"
#include "cli/enter_gate.hpp"
#include "cli/error.hpp"
#include "cli/shell_location.hpp"
#include "shared/base/overload.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/shell_integration/shell_integration.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace cli::terminal_commands {
namespace {

using attach::conn::Conn;
using attach::conn::Event;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* not_in_host_shell =
    "this shell is not one of the host's, and a running shell cannot move to another terminal. "
    "`quorvane send --new` opens one in this folder; turn on Settings > Move shells "
    "from your terminal app to Quorvane, and windows you open from then on can be sent";

// Past its connection limit the host refuses a newcomer, and gives a
// reserve seat whose holder has been idle a short while (half a second) to
// the next one: a command that came in a burst of connections asks once
// more after this pause, which outlasts that grace and is short enough to
// wait for by hand.
constexpr std::chrono::milliseconds refused_pause{1000};

// A connected command: the connection, the session's queue, what requests
// took from it meanwhile, and the greeting every connection starts with.
struct Link {
  Conn conn;
  attach::SessionQueue events;
  std::deque<Event> kept;
  json hello;
  std::chrono::milliseconds hello_limit;
  bool asked_again = false;

  base::Result<json> request(json object,
                             std::chrono::milliseconds limit = attach::conn::request_limit) {
    auto answer = conn.request(object, *events.queue, limit, kept);
    if (answer || asked_again || !conn.refused()) return answer;
    // A refused connection had nothing it sent handled, so the request
    // goes again as it was, once, on a new connection.
    asked_again = true;
    std::this_thread::sleep_for(refused_pause);
    auto connected = Conn::connect(events.sender);
    if (!connected || !*connected) return answer;
    const std::uint64_t old = conn.serial();
    std::erase_if(kept, [old](const Event& event) { return event.source == old; });
    conn = std::move(**connected);
    if (object != hello) {
      auto greeted = conn.request(hello, *events.queue, hello_limit, kept);
      if (!greeted) return greeted;
    }
    return conn.request(std::move(object), *events.queue, limit, kept);
  }
};

json terminal_program() {
  const char* program = std::getenv("TERM_PROGRAM");
  return program ? json(program) : json(nullptr);
}

// A host that does not answer in time ends the command as the control
// commands end then, with the exit code for it.
int failed(CliOutput& out, const std::string& text) {
  out.error_line(text);
  return text == attach::conn::no_answer ? exit_code::timed_out : exit_code::failed;
}

base::Result<std::string> current_folder() {
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  if (error) return base::fail("this folder cannot be read: " + error.message());
  std::string text;
  codec::utf8::append_lossy(text, here.string());
  return text;
}

json enter_request(const std::string& cwd, const json& shell, const json& command, bool detached) {
  const auto [cols, rows] = attach::tty::window_size();
  return {{"type", "local.enter"}, {"cwd", cwd},   {"shell", shell},      {"command", command},
          {"cols", cols},          {"rows", rows}, {"detached", detached}};
}

// The terminals of a "local.list" answer; none in a malformed answer.
base::Result<json> list(Link& link) {
  auto answer = link.request({{"type", "local.list"}});
  if (!answer) return answer;
  auto sessions = answer->find("sessions");
  if (sessions == answer->end() || !sessions->is_array()) return json::array();
  return *sessions;
}

base::Result<json> resolved(Link& link, const std::optional<std::string>& name) {
  auto terminals = list(link);
  if (!terminals) return terminals;
  return attach::args::resolve(*terminals, name);
}

std::string id_of(const json& terminal) {
  auto id = terminal.find("id");
  return id != terminal.end() && id->is_string() ? id->get<std::string>() : std::string();
}

int attach_here(Link& link, const std::string& id, bool read_only, bool created_here,
                CliOutput& out) {
  attach::AttachInputs inputs{link.conn, link.events,  id,
                              read_only, created_here, std::move(link.kept)};
  auto code = attach::attach_session_loop(std::move(inputs), out);
  if (!code) return failed(out, code.error());
  return *code;
}

// Sends the terminal `id` to `target` and lets go of it everywhere.
base::Result<json> send_to(Link& link, const std::string& id, const std::string& target) {
  return link.request({{"type", "local.send"}, {"sessionId", id}, {"to", target}, {"all", true}});
}

int run_send(Link& link, const terminal::Send& send, CliOutput& out) {
  const std::string target = send.target.value_or("app");
  const auto location = attach::shell_location(process_env());
  if (const auto* host = std::get_if<attach::InHostTerminal>(&location)) {
    if (auto sent = send_to(link, host->session_id, target); !sent)
      return failed(out, sent.error());
    return exit_code::done;
  }
  if (const auto* tmux = std::get_if<attach::InTmux>(&location)) {
    auto entered = link.request(
        enter_request(tmux->folder, nullptr, attach::tmux_attach_words(tmux->session), true));
    if (!entered) return failed(out, entered.error());
    const std::string id = id_of(entered->value("session", json::object()));
    if (auto sent = send_to(link, id, target); !sent) return failed(out, sent.error());
    if (auto set = std::getenv("TMUX"); set != nullptr && *set != '\0')
      attach::tmux_detach_client();
    return exit_code::done;
  }
  if (!send.new_shell) return failed(out, not_in_host_shell);
  auto here = current_folder();
  if (!here) return failed(out, here.error());
  auto entered = link.request(enter_request(*here, nullptr, nullptr, true));
  if (!entered) return failed(out, entered.error());
  const std::string id = id_of(entered->value("session", json::object()));
  if (auto sent = send_to(link, id, target); !sent) return failed(out, sent.error());
  return exit_code::done;
}

int run_shell_integration(const terminal::ShellIntegration& asked, bool as_json, CliOutput& out) {
  if (asked.action != SwitchAction::status) {
    if (auto set = shell_integration::set(asked.action == SwitchAction::on); !set) {
      return failed(out, set.error());
    }
  }
  const shell_integration::Status status = shell_integration::status();
  if (as_json) {
    out.print_json(codec::to_tree(status));
  } else if (!status.files.empty()) {
    std::string files;
    for (const auto& file : status.files) {
      if (!files.empty()) files += ", ";
      files += file;
    }
    out.write("New terminal app windows open in Quorvane (from " + files + ").\n");
  } else {
    out.write("New terminal app windows open as your own shell.\n");
  }
  return exit_code::done;
}

// Whether the command shows a terminal in this window, so that signals go
// to its session.
bool shows_a_terminal(const TerminalCommand& command) {
  if (std::holds_alternative<terminal::Attach>(command)) return true;
  if (std::holds_alternative<terminal::Enter>(command)) return true;
  if (const auto* made = std::get_if<terminal::New>(&command)) return !made->detached;
  return false;
}

}  // namespace

int run(const TerminalCommand& command, bool as_json, CliOutput& out) {
  if (const auto* integration = std::get_if<terminal::ShellIntegration>(&command)) {
    return run_shell_integration(*integration, as_json, out);
  }
  const bool enter = std::holds_alternative<terminal::Enter>(command);
  if (enter && (!attach::tty::is_terminal() || enter_gate(process_env()))) return exit_code::failed;

  attach::SessionQueue events;
  if (shows_a_terminal(command)) {
    events = attach::forward_signals();
  } else {
    events.queue = attach::conn::make_event_queue();
    events.sender = attach::conn::EventSender(events.queue);
  }
  auto connected = Conn::connect(events.sender);
  if (!connected) {
    if (enter) return exit_code::no_host;
    return failed(out, "could not reach the host: " + connected.error());
  }
  if (!*connected) {
    if (enter) return exit_code::no_host;
    out.error_line("The Quorvane host is not running.");
    return exit_code::no_host;
  }
  Link link{std::move(**connected),
            events,
            {},
            // Session output as frames: a host that does not know the ask
            // ignores it and sends lines, which are read all the same.
            {{"type", "local.hello"},
             {"terminal", terminal_program()},
             {terminal_socket::raw_output_key, terminal_socket::raw_output_version}},
            enter ? std::chrono::milliseconds(2s) : attach::conn::request_limit};
  auto hello = link.request(link.hello, link.hello_limit);
  if (!hello) {
    if (enter) return exit_code::no_host;
    // A host that does not greet would not answer what follows either.
    return failed(out, hello.error());
  }

  return std::visit(
      base::Overload{
          [&](const terminal::Ls&) {
            auto terminals = list(link);
            if (!terminals) return failed(out, terminals.error());
            if (as_json) {
              out.print_json(*terminals);
            } else {
              const char* home = std::getenv("HOME");
              out.write(attach::args::table(
                  *terminals, home ? std::optional<std::string>(home) : std::nullopt));
            }
            return exit_code::done;
          },
          [&](const terminal::Attach& asked) {
            auto terminal = resolved(link, asked.terminal);
            if (!terminal) return failed(out, terminal.error());
            const std::string id = id_of(*terminal);
            // Shown inside itself, a terminal's output would come back to it
            // as new output, without end.
            if (const char* here = std::getenv("QUORVANE_SESSION_ID"); here && id == here) {
              return failed(out, "this shell runs in terminal " + id.substr(0, 8) +
                                     ", which cannot be attached inside itself");
            }
            return attach_here(link, id, asked.read_only, false, out);
          },
          [&](const terminal::New& asked) {
            std::string cwd;
            if (asked.cwd) {
              // A folder named relative to where the command runs, not to
              // wherever the host happens to run.
              std::error_code error;
              const auto absolute = std::filesystem::absolute(*asked.cwd, error);
              codec::utf8::append_lossy(cwd, error ? *asked.cwd : absolute.string());
            } else {
              auto here = current_folder();
              if (!here) return failed(out, here.error());
              cwd = *here;
            }
            const json words = asked.command.empty() ? json(nullptr) : json(asked.command);
            auto entered = link.request(enter_request(cwd, nullptr, words, asked.detached));
            if (!entered) return failed(out, entered.error());
            const json session = entered->value("session", json::object());
            const std::string id = id_of(session);
            if (asked.detached) {
              // A script that asked for JSON reads the terminal as the host
              // answered it, not a bare id.
              if (as_json) {
                out.print_json(session);
              } else {
                out.write(id + "\n");
              }
              return exit_code::done;
            }
            return attach_here(link, id, false, true, out);
          },
          [&](const terminal::Detach& asked) {
            std::optional<std::string> name = asked.terminal;
            if (!name) {
              if (const char* here = std::getenv("QUORVANE_SESSION_ID"); here && *here) name = here;
            }
            auto terminal = resolved(link, name);
            if (!terminal) return failed(out, terminal.error());
            auto done = link.request(
                {{"type", "local.detach"}, {"sessionId", id_of(*terminal)}, {"all", true}});
            if (!done) return failed(out, done.error());
            return exit_code::done;
          },
          [&](const terminal::Kill& asked) {
            auto terminal = resolved(link, asked.terminal);
            if (!terminal) return failed(out, terminal.error());
            auto done = link.request({{"type", "session.close"}, {"sessionId", id_of(*terminal)}});
            if (!done) return failed(out, done.error());
            return exit_code::done;
          },
          [&](const terminal::Enter& asked) {
            auto here = current_folder();
            if (!here) return exit_code::failed;
            const json shell = asked.shell ? json(*asked.shell) : json(nullptr);
            auto entered = link.request(enter_request(*here, shell, nullptr, false));
            if (!entered) return exit_code::failed;
            const std::string id = id_of(entered->value("session", json::object()));
            attach::AttachInputs inputs{link.conn, link.events, id,
                                        false,     true,        std::move(link.kept)};
            auto code = attach::attach_session_loop(std::move(inputs), out);
            if (!code) return failed(out, code.error());
            return exit_code::done;
          },
          [&](const terminal::ShellIntegration&) { return exit_code::done; },
          [&](const terminal::Send& asked) { return run_send(link, asked, out); },
      },
      command);
}

}  // namespace cli::terminal_commands
