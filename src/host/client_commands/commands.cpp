// The client messages an authorised client sends, carried out against the
// host: every kind runs one operation and says what the client is answered.
// Projects, sessions, the connection, notices and pushes live here; the other
// groups in files.cpp, settings.cpp and bridges.cpp.
#include <algorithm>
#include <cctype>
#include <utility>

#include "host/client_commands/handlers.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/resume_point.hpp"
#include "host/core/viewers/viewers.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace client_commands {
namespace {

namespace server = messages::server;
using core::GridSize;
using core::ResumePoint;

// An empty reply tests false in run_client_command, so nothing is sent to the client.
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
  // The reserve fits text without control characters; each escaped byte grows to four characters,
  // and the string then reallocates as needed.
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below 0x20
    // and be escaped, breaking up UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr char digits[] = "0123456789abcdef";
      line += "\\x";
      // The high half of the byte comes first: a line feed, 0x0a, gives digits 0 and a, written as
      // \x0a.
      line += digits[byte >> 4];
      line += digits[byte & 0xf];
    } else {
      line += c;
    }
  }
  return line;
}

// A size counts only when both halves came: 80 columns without rows gives no size at all, never a
// half-filled one.
std::optional<GridSize> size_of(const std::optional<std::uint16_t>& cols,
                                const std::optional<std::uint16_t>& rows) {
  if (cols && rows) return GridSize{*cols, *rows};
  return std::nullopt;
}

}  // namespace

Outcome handle(const CommandCall& call, const client::SnapshotRequest& asked) {
  return Reply(server::Snapshot{asked.request_id, call.core.snapshot()});
}

// The operation runs while the arguments are evaluated, so it is over before snapshot_after takes
// the snapshot, which therefore shows the result. On failure no snapshot is taken and the error is
// answered instead. The other handlers built on snapshot_after work the same way.
Outcome handle(const CommandCall& call, const client::ProjectCreate& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.projects().create_persistent_project(asked.name, asked.path));
}

Outcome handle(const CommandCall& call, const client::ProjectRename& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.projects().rename_project(asked.project_id, asked.name));
}

// Removal is the persistence switch turned off, the same operation as a ProjectPersistence request
// with false, so a change to set_project_persistence affects both.
Outcome handle(const CommandCall& call, const client::ProjectRemove& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.projects().set_project_persistence(asked.project_id, false));
}

Outcome handle(const CommandCall& call, const client::ProjectPersistence& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.projects().set_project_persistence(asked.project_id, asked.persistent));
}

Outcome handle(const CommandCall& call, const client::ProjectReorder& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.projects().reorder_projects(asked.project_ids));
}

Outcome handle(const CommandCall& call, const client::ProjectRestoreFolder& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.projects().restore_project_folder(asked.project_id));
}

Outcome handle(const CommandCall& call, const client::TerminalOpenAtPath& asked) {
  auto opened =
      call.core.open_terminal_at_path(asked.path, asked.shell_id, size_of(asked.cols, asked.rows));
  // The error is moved out of the result and travels up as a failed Outcome, which
  // run_client_command sends as "COMMAND_FAILED".
  if (!opened) return std::move(opened).take_error();
  return Reply(server::TerminalOpened{asked.request_id, std::move(*opened), call.core.snapshot()});
}

Outcome handle(const CommandCall& call, const client::SessionCreate& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.create_session(asked.project_id, asked.shell_id, size_of(asked.cols, asked.rows)));
}

// Answers with a plain acknowledgement and no snapshot, whatever the close did; an unknown session
// is not reported from here.
Outcome handle(const CommandCall& call, const client::SessionClose& asked) {
  call.core.close_session(asked.session_id);
  return ok(asked.request_id);
}

Outcome handle(const CommandCall& call, const client::SessionRename& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.rename_session(asked.session_id, asked.title));
}

Outcome handle(const CommandCall& call, const client::SessionReorder& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.reorder_project_sessions(asked.project_id, asked.session_ids));
}

Outcome handle(const CommandCall& call, const client::SessionAttach& asked) {
  // Attaching comes before the buffer message is built, so the client is already a viewer, with
  // its size and claim applied, when its reply is made.
  call.core.viewers().attach_remote_viewer(call.client_id, asked.session_id, asked.cols, asked.rows,
                                           asked.claim);
  std::optional<ResumePoint> resume;
  // An offset means nothing without its stream, so a request with only one of the two is handled
  // as having no resume point.
  if (asked.from_stream && asked.from_offset) {
    resume = ResumePoint{*asked.from_stream, *asked.from_offset};
  }
  return Reply(call.core.remote_clients().session_buffer_message(asked.request_id, asked.session_id,
                                                                 resume, asked.history_tail));
}

Outcome handle(const CommandCall& call, const client::SessionHistory& asked) {
  auto history = call.core.remote_clients().session_history(asked.request_id, asked.session_id);
  if (!history) return std::move(history).take_error();
  return Reply(std::move(*history));
}

Outcome handle(const CommandCall& call, const client::SessionDetach& asked) {
  call.core.viewers().detach_remote_viewer(call.client_id, asked.session_id);
  return ok(asked.request_id);
}

// Does the same to the viewer as SessionDetach. The difference lies in run_client_command, which
// also notes that the client stopped viewing for a detach but not for a release.
Outcome handle(const CommandCall& call, const client::SessionViewportRelease& asked) {
  call.core.viewers().detach_remote_viewer(call.client_id, asked.session_id);
  return ok(asked.request_id);
}

Outcome handle(const CommandCall& call, const client::SessionInput& asked) {
  // Pasted text goes through paste_input for this session first; typed input is written exactly as
  // received.
  std::string bytes =
      asked.paste ? call.core.viewers().paste_input(asked.session_id, asked.data) : asked.data;
  // The client's size travels with the input, or none if either half is missing. Input gets no
  // answer, so a failed write is not reported to the client from here.
  call.core.viewers().write_remote_input(call.client_id, asked.session_id, std::move(bytes),
                                         size_of(asked.cols, asked.rows));
  return nothing();
}

Outcome handle(const CommandCall& call, const client::SessionResize& asked) {
  call.core.viewers().resize_remote_viewer(call.client_id, asked.session_id, asked.cols, asked.rows,
                                           asked.claim);
  return nothing();
}

// The mark is made for the session alone: the client's id is not passed on, so it does not matter
// which client looked.
Outcome handle(const CommandCall& call, const client::SessionViewed& asked) {
  call.core.notices().mark_session_viewed(asked.session_id);
  return nothing();
}

Outcome handle(const CommandCall& call, const client::SessionProcesses& asked) {
  return Reply(server::SessionProcessList{asked.request_id, asked.session_id,
                                          call.core.session_running_programs(asked.session_id)});
}

// Needs no work here, since handle_client_raw has already noted the client's activity before
// dispatching.
Outcome handle(const CommandCall&, const client::Ping&) {
  return nothing();
}

Outcome handle(const CommandCall& call, const client::DebugDiagnostics& asked) {
  // Tested first so that escaping and formatting cost nothing while the sync log is off.
  if (debug::sync_debug()) {
    debug::sync_log("diagnostics",
                    debug::format("client={} {}", call.client_id, one_line(asked.message)));
  }
  return nothing();
}

Outcome handle(const CommandCall& call, const client::NoticeAck& asked) {
  // Through the intake a device is always found, as admit_command refuses clients without one; a
  // direct call may have none, and then nothing is acknowledged but the answer is still ok.
  if (auto device = call.core.remote_clients().client_device_id(call.client_id))
    call.core.notices().ack_notices(*device, asked.notice_ids);
  return ok(asked.request_id);
}

Outcome handle(const CommandCall& call, const client::PushToken& asked) {
  auto device = call.core.remote_clients().client_device_id(call.client_id);
  if (!device) return ok(asked.request_id);
  // A missing, empty or all-blank token counts as absent; all_of is true for an empty range, which
  // covers the empty string.
  const bool absent =
      !asked.token || std::all_of(asked.token->begin(), asked.token->end(),
                                  [](unsigned char c) { return std::isspace(c) != 0; });
  // Other providers' tokens are not ours to deliver through.
  if (!asked.provider.empty() && asked.provider != "fcm" && !absent) {
    return ok(asked.request_id);
  }
  // An absent token is handed on as nullopt, so a string of blanks is never stored as if it were a
  // token.
  if (!call.core.pushes().store_push_token(*device, absent ? std::nullopt : asked.token,
                                           asked.seal_key, asked.grant)) {
    // Sent as an ordinary reply because a failed Outcome would reach the client under the general
    // "COMMAND_FAILED" code, and this refusal has a code of its own.
    return Reply(server::Error{asked.request_id, "PUSH_GRANT_REFUSED",
                               "That push grant no longer works. Send a new one.", std::nullopt});
  }
  return ok(asked.request_id);
}

}  // namespace client_commands
