/*
 * Derives a per-session file path from an id and appends text to that file; the append goes
 * through the same path check, so a refused id writes nothing.
 */
#include "host/core/session_journal.hpp"

#include <string>

#include "shared/debug/sync_file.hpp"
#include "shared/ipc/unix.hpp"

namespace core {

std::optional<std::filesystem::path> session_journal_path(std::string_view session_id) {
  // An embedded NUL is refused too, since a C path call would end the name there.
  if (session_id.empty() || session_id.find_first_of("/\\") != std::string_view::npos ||
      session_id.find('\0') != std::string_view::npos || session_id == "." || session_id == "..") {
    return std::nullopt;
  }
  auto dir = ipc::unix::private_dir();
  if (!dir) return std::nullopt;
  return *dir / ("quorvane-journal-" + std::string(session_id) + ".log");
}

void append_session_journal(std::string_view session_id, std::string_view text) {
  if (auto path = session_journal_path(session_id)) debug::sync_file::append(*path, text);
}

}  // namespace core
