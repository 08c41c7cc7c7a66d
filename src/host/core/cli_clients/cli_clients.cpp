// Command-line terminal clients: each terminal-socket connection is a client
// of the registry whose device id is its own id (so it may run commands
// without pairing), with a command-line part naming its terminal program and
// the sessions bound to it. Their `local.*` requests are run here; any other
// text is a client message.
#include "host/core/cli_clients/cli_clients.hpp"

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/cli_clients/replies.hpp"
#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/spawn_request.hpp"
#include "host/core/windows/windows.hpp"
#include "host/local_messages/local_messages.hpp"
#include "host/open_in_terminal/open_in_terminal.hpp"
#include "shared/base/overload.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace core {
namespace {

namespace lm = local_messages;

constexpr const char* no_such_session = "No running session has that id.";

}  // namespace

// The record is filled in completely before it is added, so other threads never find a
// command-line client in the registry without its `local` part.
void cli_clients::CliClients::add_local_client(const std::string& client_id,
                                               std::function<bool(std::string)> send) {
  RemoteClient client;
  client.identity.key = client_id;
  client.identity.via = "local";
  // Its own id as device: it may run commands without pairing, and is
  // never signed in as a device.
  client.device_id = client_id;
  client.last_activity_ms = core_.clock_->unix_ms();
  client.send = std::move(send);
  // An empty part is enough to mark the client as a command-line one: the methods below test
  // `local` before they touch a client's bindings. The terminal's name comes later, with its
  // hello.
  client.local.emplace();
  core_.remote_clients().add_client(client_id, std::move(client));
}

// Text that does not read as a local message goes to the client intake unchanged, and is dropped
// when the options set no intake.
void cli_clients::CliClients::handle_local_raw(const std::string& client_id,
                                               const std::string& text) {
  auto message = lm::read_local_message(text);
  if (!message) {
    if (core_.options_->client_intake) core_.options_->client_intake(core_, client_id, text);
    return;
  }
  execute_local_message(client_id, *message);
}

void cli_clients::CliClients::send_local(const std::string& client_id, std::string text) {
  core_.remote_clients().send_text_to_client(client_id, std::move(text));
}

// Takes the session away from every command-line client, and returns false if it is not running.
// Bindings are erased under the registry lock; the messages go out after it is released.
bool cli_clients::CliClients::detach_local_session(const std::string& session_id) {
  if (!core_.has_session(session_id)) return false;
  std::vector<std::string> watchers;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (auto& [id, client] : *clients) {
      if (!client.local) continue;
      // Once unbound, the session is no longer ended when this client leaves without detaching.
      client.local->bound.erase(session_id);
      // Viewing, not being bound, decides who is told: a client that was bound but not viewing
      // loses the binding without a message.
      if (client.viewing.contains(session_id)) watchers.push_back(id);
    }
  }
  for (const auto& id : watchers) {
    send_local(id, replies::detached(session_id));
  }
  return true;
}

// Drops the binding of this one client and tells no viewer. The result says whether the session
// runs, not whether it was bound, so unbinding a running session twice gives true both times.
bool cli_clients::CliClients::unbind_local_session(const std::string& client_id,
                                                   const std::string& session_id) {
  {
    auto clients = core_.remote_clients().registry().lock();
    if (auto it = clients->find(client_id); it != clients->end() && it->second.local) {
      it->second.local->bound.erase(session_id);
    }
  }
  return core_.has_session(session_id);
}

// Gathers what a session list shows beside the snapshot: for each session the terminals viewing
// it, one entry per client (two clients in the same program give its name twice), and the sessions
// bound to any command-line client.
cli_clients::replies::SessionMarks cli_clients::CliClients::session_marks() {
  replies::SessionMarks marks;
  {
    auto clients = core_.remote_clients().registry().lock();
    for (const auto& [id, client] : *clients) {
      if (!client.local) continue;
      // Stands in for a client that has not said hello or named no terminal.
      const std::string terminal = client.local->terminal.value_or("a terminal");
      for (const auto& session : client.viewing) marks.viewers[session].push_back(terminal);
    }
  }
  {
    auto clients = core_.remote_clients().registry().lock();
    for (const auto& [id, client] : *clients) {
      if (client.local) marks.bound.insert(client.local->bound.begin(), client.local->bound.end());
    }
  }
  return marks;
}

// Runs one request and answers it under its own request id. Handlers look the client up again
// under the registry lock whenever they change it, because it may have left since the request was
// read.
void cli_clients::CliClients::execute_local_message(const std::string& client_id,
                                                    const lm::LocalMessage& message) {
  std::visit(
      base::Overload{
          [&](const lm::Hello& hello) {
            // Granted before the answer is queued, so that no output is
            // framed ahead of it; output queued earlier (a hello again on an
            // attached connection) stays a line, which the client reads too.
            const bool raw =
                hello.raw_output && *hello.raw_output >= terminal_socket::raw_output_version;
            {
              // A repeated hello replaces both values, so one without raw output also turns an
              // earlier grant off.
              auto clients = core_.remote_clients().registry().lock();
              if (auto it = clients->find(client_id); it != clients->end() && it->second.local) {
                it->second.local->terminal = hello.terminal;
                it->second.local->raw_output = raw;
              }
            }
            send_local(client_id, raw ? replies::ok_with_raw_output(
                                            hello.request_id, terminal_socket::raw_output_version)
                                      : replies::ok(hello.request_id));
          },
          [&](const lm::Enter& enter) {
            // Refusals of this request go out as an ordinary client error, where the detach and
            // send requests answer with `replies::failed`.
            auto refuse = [&](std::string text) {
              core_.remote_clients().send_error(client_id, enter.request_id, "COMMAND_FAILED",
                                                std::move(text));
            };
            // Resolved before any lock is taken, and before a project could be made for a folder
            // that does not exist.
            auto folder = paths::canonical_directory(enter.cwd);
            if (!folder) return refuse(folder.error());
            std::string folder_text;
            // A path need not be valid UTF-8. The converted text is used for both the project
            // lookup and the session's folder, so the two agree.
            codec::utf8::append_lossy(folder_text, folder->string());
            SpawnRequest request;
            {
              // Project and shell are chosen in one hold of the state, so both come from the same
              // settings; the scope ends before the session is spawned.
              auto inner = core_.state_->lock();
              auto project = inner_state::ensure_covering_project(*inner, folder_text);
              if (!project) return refuse(project.error());
              std::optional<std::string> shell_id;
              // With no shell named the id stays unset, and `resolve_shell` makes the choice.
              if (enter.shell) {
                const auto shells = inner_state::all_shells(*inner);
                shell_id = lm::shell_id_for_program(shells, *enter.shell);
              }
              auto profile = inner_state::resolve_shell(*inner, shell_id);
              if (!profile) return refuse(profile.error());
              request.project_id = project->id;
              request.profile = std::move(*profile);
            }
            // An empty command counts as none and leaves the profile's own launcher in place.
            if (enter.command && !enter.command->empty()) {
              models::LauncherSpec launcher;
              launcher.command = lm::shell_words(*enter.command);
              // When the resolved profile is itself a launcher, the shell beneath it is taken, so
              // the command replaces that launcher instead of naming it as a shell. This has to be
              // read before the launcher is overwritten below.
              launcher.shell_id = request.profile.launcher ? request.profile.launcher->shell_id
                                                           : request.profile.id;
              request.profile.launcher = std::move(launcher);
            }
            request.folder = folder_text;
            request.size = std::make_pair(enter.cols, enter.rows);
            auto spawned = core_.spawn_session(std::move(request));
            if (!spawned) return refuse(spawned.error());
            // Binding ties the session's life to this connection; a detached one is left unbound
            // and runs on when the client goes.
            if (!enter.detached) {
              auto clients = core_.remote_clients().registry().lock();
              if (auto it = clients->find(client_id); it != clients->end() && it->second.local) {
                it->second.local->bound.insert(spawned->id);
              }
            }
            send_local(client_id, replies::entered(enter.request_id, *spawned));
            core_.broadcast();
          },
          [&](const lm::List& list) {
            const auto snapshot = core_.snapshot();
            send_local(client_id, replies::sessions(list.request_id, snapshot, session_marks()));
          },
          [&](const lm::Detach& detach) {
            // With `all` each command-line client loses the session and viewers are told;
            // otherwise just the asking client's binding goes.
            const bool runs = detach.all ? detach_local_session(detach.session_id)
                                         : unbind_local_session(client_id, detach.session_id);
            send_local(client_id,
                       runs ? replies::ok(detach.request_id)
                            : replies::failed(detach.request_id, "NOT_FOUND", no_such_session));
          },
          [&](const lm::Bind& bind) {
            // A session that is not running is not bound, but the answer is the same ok.
            if (core_.has_session(bind.session_id)) {
              auto clients = core_.remote_clients().registry().lock();
              if (auto it = clients->find(client_id); it != clients->end() && it->second.local) {
                it->second.local->bound.insert(bind.session_id);
              }
            }
            send_local(client_id, replies::ok(bind.request_id));
          },
          [&](const lm::Send& send) {
            // A request that names no target means the app.
            const bool to_app = !send.to || *send.to == "app";
            if (!to_app) {
              // Checked before anything is detached, so an unknown terminal name leaves bindings
              // and viewers as they were.
              if (auto unknown = open_in_terminal::check_terminal_app(*send.to)) {
                return send_local(client_id,
                                  replies::failed(send.request_id, "COMMAND_FAILED", *unknown));
              }
            }
            // Unbound before the hand-over, so that this client may then leave without ending the
            // session it has just sent away.
            const bool runs = send.all ? detach_local_session(send.session_id)
                                       : unbind_local_session(client_id, send.session_id);
            if (!runs) {
              return send_local(client_id,
                                replies::failed(send.request_id, "NOT_FOUND", no_such_session));
            }
            if (to_app) {
              core_.windows().focus_session("local", send.session_id);
            } else if (auto error =
                           open_in_terminal::open_terminal_app(*send.to, send.session_id)) {
              // The session is already unbound here: it keeps running, though no terminal was
              // opened for it.
              return send_local(client_id,
                                replies::failed(send.request_id, "COMMAND_FAILED", *error));
            }
            send_local(client_id, replies::ok(send.request_id));
          },
      },
      message);
}

// Removes the client and, with `end_bound`, closes the sessions still bound to it. A client bound
// to two sessions that detached one of them ends just the other.
void cli_clients::CliClients::remove_local_client(const std::string& client_id, bool end_bound) {
  std::optional<LocalClient> local;
  {
    auto clients = core_.remote_clients().registry().lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      // Copied, not taken: the registry's record must still say it is a
      // command-line client as it leaves, or its departure would be judged a
      // device's, with a port-bridge pass and a broadcast for every client.
      local = it->second.local;
    }
  }
  // The bindings were copied first, since the record that holds them goes away here.
  core_.remote_clients().remove_client(client_id);
  if (!local || !end_bound) return;
  // Walks the copy with no lock held, so closing a session is free to use the registry.
  for (const auto& session_id : local->bound) {
    debug::log("local",
               debug::format("{} left without detaching; ending {}", client_id, session_id));
    core_.close_session(session_id);
  }
}

}  // namespace core
