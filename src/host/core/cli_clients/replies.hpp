// The lines a command-line client is answered with, each one compact JSON
// object. They are built here, apart from the clients' logic, so that only
// this source compiles the JSON library's templates.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace models {
struct HostSnapshot;
struct TerminalSession;
}  // namespace models

namespace core::cli_clients::replies {

// {"type":"ok","requestId":...}
std::string ok(const std::string& request_id);
// {"type":"ok","requestId":...,"rawOutput":<version>}: a hello's answer that
// grants session output as frames of that version.
std::string ok_with_raw_output(const std::string& request_id, int version);
// {"type":"error","requestId":...,"code":...,"message":...}
std::string failed(const std::string& request_id, std::string_view code, std::string_view message);
// {"type":"local.detached","sessionId":...}
std::string detached(const std::string& session_id);
// {"type":"local.entered","requestId":...,"session":<the session record>}
std::string entered(const std::string& request_id, const models::TerminalSession& session);

// Who shows a session (terminal names, by session id) and which sessions a
// command-line client holds, as read from the client registry.
struct SessionMarks {
  std::unordered_map<std::string, std::vector<std::string>> viewers;
  std::set<std::string> bound;
};

// {"type":"local.sessions","requestId":...,"sessions":[...]}: each session of
// the snapshot with its project's name, whether a local client holds it and
// who shows it.
std::string sessions(const std::string& request_id, const models::HostSnapshot& snapshot,
                     const SessionMarks& marks);

}  // namespace core::cli_clients::replies
