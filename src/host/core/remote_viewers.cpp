// Sessions seen from clients: a client attaching with a claim takes over the
// session's size, its later sizes resize the session, and its input goes to
// the session's writer. The replay a client gets is the session's kept
// output, or only what follows a place in the same stream it already shows.
//
// The size rule here is the smallest one that serves one viewer per session:
// the last claiming client owns the size until it leaves. (Desktop windows
// and the size choice among several viewers join it with their own work.)
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/replay.hpp"

namespace core {
namespace {

// A viewer's sizes are keyed by the device it speaks for, else its client id.
std::string viewer_key(const ClientRegistry& clients, const std::string& client_id) {
  auto it = clients.find(client_id);
  if (it != clients.end() && it->second.device_id) return *it->second.device_id;
  return client_id;
}

// The first byte of a UTF-8 character (or the end of the text).
bool at_char_start(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

void Core::attach_remote_viewer(const std::string& client_id, const std::string& session_id,
                                std::uint16_t cols, std::uint16_t rows, bool claim) {
  if (!claim) return;
  resize_remote_viewer(client_id, session_id, cols, rows, true);
}

void Core::detach_remote_viewer(const std::string& client_id, const std::string& session_id) {
  const std::string key = viewer_key(*clients_.lock(), client_id);
  auto inner = state_.lock();
  if (auto it = inner->size_owners.find(session_id);
      it != inner->size_owners.end() && it->second == key) {
    inner->size_owners.erase(it);
  }
}

void Core::resize_remote_viewer(const std::string& client_id, const std::string& session_id,
                                std::uint16_t cols, std::uint16_t rows, bool claim) {
  const std::string key = viewer_key(*clients_.lock(), client_id);
  {
    auto inner = state_.lock();
    auto session = inner->sessions.find(session_id);
    if (session == inner->sessions.end() || session->second.session.status != "running") return;
    auto [owner, added] = inner->size_owners.try_emplace(session_id, key);
    if (claim) owner->second = key;
    if (owner->second != key) return;
  }
  (void)resize_session(session_id, cols, rows);
}

void Core::write_remote_input(const std::string& client_id, const std::string& session_id,
                              std::string bytes,
                              std::optional<std::pair<std::uint16_t, std::uint16_t>> size) {
  {
    auto inner = state_.lock();
    auto session = inner->sessions.find(session_id);
    if (session == inner->sessions.end() || session->second.session.status != "running") return;
  }
  if (size) resize_remote_viewer(client_id, session_id, size->first, size->second, false);
  write_input(session_id, std::move(bytes));
}

messages::ServerMessage Core::session_buffer_message(const std::string& request_id,
                                                     const std::string& session_id,
                                                     const std::optional<std::string>& from_stream,
                                                     std::optional<std::uint64_t> from_offset) {
  messages::server::SessionBuffer buffer;
  buffer.request_id = request_id;
  buffer.session_id = session_id;
  auto inner = state_.lock();
  auto it = inner->sessions.find(session_id);
  if (it == inner->sessions.end()) return buffer;
  const ManagedSession& session = it->second;
  const std::uint64_t start = session.history_start();
  const std::string_view text = session.history.text;
  buffer.end_offset = session.output_offset;
  buffer.stream_id = session.stream_id;

  const bool resume = from_stream && *from_stream == session.stream_id && from_offset &&
                      *from_offset != 0 && *from_offset >= start &&
                      *from_offset <= session.output_offset &&
                      at_char_start(text, static_cast<std::size_t>(*from_offset - start));
  if (resume) {
    buffer.segments = pty_session::replay_segments(session.history, start, *from_offset);
    if (buffer.segments.empty()) {
      const auto sizes = grid_epochs::since(session.history.grids, *from_offset,
                                            history::default_grid_cols, history::default_grid_rows);
      buffer.segments.push_back({sizes.back().cols, sizes.back().rows, {}});
    }
    buffer.start_offset = *from_offset;
    if (start < *from_offset) buffer.history_start = start;
  } else {
    buffer.segments = pty_session::replay_segments(session.history, start, std::nullopt);
  }
  return buffer;
}

}  // namespace core
