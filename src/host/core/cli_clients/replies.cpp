// The replies to command-line clients, written with the JSON library.
#include "host/core/cli_clients/replies.hpp"

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"
#include "shared/models/snapshot.hpp"

namespace core::cli_clients::replies {

namespace {

using nlohmann::json;

// Invalid UTF-8 in a name or a title goes out replaced, never as an
// exception on the client's thread.
std::string text(const json& value) {
  // Indent -1 keeps the object on one line, and JSON escapes a line break inside a string, so a
  // title holding one cannot split a reply in two. Other non-ASCII text stays as UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string ok(const std::string& request_id) {
  // A braced list whose items are all pairs led by a string becomes a JSON object; one item of
  // another shape would turn the whole reply into an array.
  return text({{"type", "ok"}, {"requestId", request_id}});
}

std::string ok_with_raw_output(const std::string& request_id, int version) {
  return text({{"type", "ok"}, {"requestId", request_id}, {"rawOutput", version}});
}

std::string failed(const std::string& request_id, std::string_view code, std::string_view message) {
  return text({{"type", "error"}, {"requestId", request_id}, {"code", code}, {"message", message}});
}

std::string detached(const std::string& session_id) {
  return text({{"type", "local.detached"}, {"sessionId", session_id}});
}

std::string entered(const std::string& request_id, const models::TerminalSession& session) {
  return text(
      {{"type", "local.entered"}, {"requestId", request_id}, {"session", codec::to_tree(session)}});
}

std::string sessions(const std::string& request_id, const models::HostSnapshot& snapshot,
                     const SessionMarks& marks) {
  // Made an array up front so that a snapshot without sessions answers `[]`; a default json value
  // would go out as `null`.
  json entries = json::array();
  for (const auto& session : snapshot.sessions) {
    json entry = codec::to_tree(session);
    // Stays null when no project has the session's `project_id`, so the key is present either way.
    json project = nullptr;
    for (const auto& candidate : snapshot.projects) {
      if (candidate.id == session.project_id) {
        project = candidate.name;
        break;
      }
    }
    entry["project"] = std::move(project);
    entry["bound"] = marks.bound.contains(session.id);
    // A session without an entry in `viewers` gets an empty list, not a missing key.
    auto found = marks.viewers.find(session.id);
    entry["viewers"] = found == marks.viewers.end() ? json::array() : json(found->second);
    entries.push_back(std::move(entry));
  }
  return text(
      {{"type", "local.sessions"}, {"requestId", request_id}, {"sessions", std::move(entries)}});
}

}  // namespace core::cli_clients::replies
