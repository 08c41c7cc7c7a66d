// The client messages an authorised client sends, carried out against the
// host: every kind runs one operation and says what the client is answered.
// Sessions, projects and the requests without a group live here; the other
// groups in the client_commands_*.cpp files.
#include <algorithm>
#include <cctype>
#include <utility>

#include "host/client_commands/handlers.hpp"
#include "host/messages/client_message.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace client_commands {
namespace {

namespace client = messages::client;
namespace server = messages::server;
using core::GridSize;
using core::ResumePoint;

Outcome nothing() {
  return Reply();
}

Outcome ok(const std::string& request_id) {
  return Reply(server::Ok{request_id});
}

// A device's diagnostics text as one line of the sync log: a line break or
// other control character in it is written as an escape, so a device cannot
// add lines that look like the host's own.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr char digits[] = "0123456789abcdef";
      line += "\\x";
      line += digits[byte >> 4];
      line += digits[byte & 0xf];
    } else {
      line += c;
    }
  }
  return line;
}

std::optional<GridSize> size_of(const std::optional<std::uint16_t>& cols,
                                const std::optional<std::uint16_t>& rows) {
  if (cols && rows) return GridSize{*cols, *rows};
  return std::nullopt;
}

}  // namespace

Outcome execute_client_message(Core& core, const std::string& client_id,
                               const messages::ClientMessage& message) {
  if (auto done = run_file_command(core, message)) return std::move(*done);
  if (auto done = run_setting_command(core, message)) return std::move(*done);
  if (auto done = run_bridge_command(core, client_id, message)) {
    return std::move(*done);
  }
  return std::visit(
      base::Overload{
          [&](const client::SnapshotRequest& asked) -> Outcome {
            return Reply(server::Snapshot{asked.request_id, core.snapshot()});
          },
          // Projects.
          [&](const client::ProjectCreate& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.create_persistent_project(asked.name, asked.path));
          },
          [&](const client::ProjectRename& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.rename_project(asked.project_id, asked.name));
          },
          [&](const client::ProjectRemove& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.set_project_persistence(asked.project_id, false));
          },
          [&](const client::ProjectPersistence& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.set_project_persistence(asked.project_id, asked.persistent));
          },
          [&](const client::ProjectReorder& asked) -> Outcome {
            return snapshot_after(core, asked.request_id, core.reorder_projects(asked.project_ids));
          },
          [&](const client::ProjectRestoreFolder& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.restore_project_folder(asked.project_id));
          },
          // Sessions.
          [&](const client::TerminalOpenAtPath& asked) -> Outcome {
            auto opened = core.open_terminal_at_path(asked.path, asked.shell_id,
                                                     size_of(asked.cols, asked.rows));
            if (!opened) return std::move(opened).take_error();
            return Reply(
                server::TerminalOpened{asked.request_id, std::move(*opened), core.snapshot()});
          },
          [&](const client::SessionCreate& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.create_session(asked.project_id, asked.shell_id,
                                                      size_of(asked.cols, asked.rows)));
          },
          [&](const client::SessionClose& asked) -> Outcome {
            core.close_session(asked.session_id);
            return ok(asked.request_id);
          },
          [&](const client::SessionRename& asked) -> Outcome {
            return snapshot_after(core, asked.request_id,
                                  core.rename_session(asked.session_id, asked.title));
          },
          [&](const client::SessionReorder& asked) -> Outcome {
            return snapshot_after(
                core, asked.request_id,
                core.reorder_project_sessions(asked.project_id, asked.session_ids));
          },
          [&](const client::SessionAttach& asked) -> Outcome {
            core.attach_remote_viewer(client_id, asked.session_id, asked.cols, asked.rows,
                                      asked.claim);
            std::optional<ResumePoint> resume;
            if (asked.from_stream && asked.from_offset) {
              resume = ResumePoint{*asked.from_stream, *asked.from_offset};
            }
            return Reply(core.session_buffer_message(asked.request_id, asked.session_id, resume,
                                                     asked.history_tail));
          },
          [&](const client::SessionHistory& asked) -> Outcome {
            auto history = core.session_history(asked.request_id, asked.session_id);
            if (!history) return std::move(history).take_error();
            return Reply(std::move(*history));
          },
          [&](const client::SessionDetach& asked) -> Outcome {
            core.detach_remote_viewer(client_id, asked.session_id);
            return ok(asked.request_id);
          },
          [&](const client::SessionViewportRelease& asked) -> Outcome {
            core.detach_remote_viewer(client_id, asked.session_id);
            return ok(asked.request_id);
          },
          [&](const client::SessionInput& asked) -> Outcome {
            std::string bytes =
                asked.paste ? core.paste_input(asked.session_id, asked.data) : asked.data;
            core.write_remote_input(client_id, asked.session_id, std::move(bytes),
                                    size_of(asked.cols, asked.rows));
            return nothing();
          },
          [&](const client::SessionResize& asked) -> Outcome {
            core.resize_remote_viewer(client_id, asked.session_id, asked.cols, asked.rows,
                                      asked.claim);
            return nothing();
          },
          [&](const client::SessionViewed& asked) -> Outcome {
            core.mark_session_viewed(asked.session_id);
            return nothing();
          },
          [&](const client::SessionProcesses& asked) -> Outcome {
            return Reply(
                server::SessionProcessList{asked.request_id, asked.session_id,
                                           core.session_running_programs(asked.session_id)});
          },
          // The connection itself.
          [&](const client::Ping&) -> Outcome { return nothing(); },
          [&](const client::DebugDiagnostics& asked) -> Outcome {
            if (debug::sync_debug()) {
              debug::sync_log("diagnostics",
                              debug::format("client={} {}", client_id, one_line(asked.message)));
            }
            return nothing();
          },
          // The notice outbox and push registration.
          [&](const client::NoticeAck& asked) -> Outcome {
            if (auto device = core.client_device_id(client_id))
              core.ack_notices(*device, asked.notice_ids);
            return ok(asked.request_id);
          },
          [&](const client::PushToken& asked) -> Outcome {
            auto device = core.client_device_id(client_id);
            if (!device) return ok(asked.request_id);
            const bool absent =
                !asked.token || std::all_of(asked.token->begin(), asked.token->end(),
                                            [](unsigned char c) { return std::isspace(c) != 0; });
            // Other providers' tokens are not ours to deliver through.
            if (!asked.provider.empty() && asked.provider != "fcm" && !absent) {
              return ok(asked.request_id);
            }
            if (!core.store_push_token(*device, absent ? std::nullopt : asked.token, asked.seal_key,
                                       asked.grant)) {
              return Reply(server::Error{asked.request_id, "PUSH_GRANT_REFUSED",
                                         "That push grant no longer works. Send a new one.",
                                         std::nullopt});
            }
            return ok(asked.request_id);
          },
          // Sign-in and device requests never get past the gate.
          [&](const auto&) -> Outcome {
            return base::fail(debug::format("This host does not carry out \"{}\" requests yet.",
                                            codec::union_text(message)));
          },
      },
      message);
}

void run_client_command(Core& core, const std::string& client_id,
                        const std::optional<std::string>& request_id,
                        const messages::ClientMessage& message) {
  if (const auto* attach = std::get_if<client::SessionAttach>(&message)) {
    core.note_client_viewing(client_id, attach->session_id, true);
  } else if (const auto* detach = std::get_if<client::SessionDetach>(&message)) {
    core.note_client_viewing(client_id, detach->session_id, false);
  }
  auto done = execute_client_message(core, client_id, message);
  if (!done) return core.send_error(client_id, request_id, "COMMAND_FAILED", done.error());
  if (*done) core.send_to_client(client_id, **done);
}

}  // namespace client_commands
