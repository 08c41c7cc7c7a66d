// A session's output history and its exit note.
#include "host/core/session.hpp"

#include <limits>

#include "host/core/core.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {
// Compares against the room left, since the sum itself could wrap. Adding 5 to the maximum less 3
// gives the maximum; adding 5 to 10 gives 15.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}
}  // namespace

ManagedSession::ManagedSession(models::TerminalSession session, std::unique_ptr<Master> master,
                               WriterSender writer, std::unique_ptr<Killer> killer,
                               std::uint16_t cols, std::uint16_t rows,
                               std::optional<std::uint32_t> pid)
    : session(std::move(session)),
      writer(std::move(writer)),
      master(std::move(master)),
      killer(std::move(killer)),
      pid(pid),
      cols(cols),
      rows(rows),
      stream_id(store::new_uuid_v4()),
      tui(rows) {
  // The starting size applies from stream offset 0, so the first output already has a grid to be
  // replayed at.
  history.grids.push_back({0, cols, rows});
}

ManagedSession::ManagedSession(ManagedSession&&) = default;
ManagedSession& ManagedSession::operator=(ManagedSession&&) = default;
ManagedSession::~ManagedSession() = default;

// Answers the offset at which the text begins, the one to send along with it: at offset 100, a
// text of 20 bytes returns 100 and leaves output_offset at 120. The screen flag is read after the
// append, which is handed live_modes.
std::uint64_t ManagedSession::append_output(std::string_view text, bool controls) {
  const std::uint64_t start = output_offset;
  history.append(text, live_modes, controls);
  output_offset = saturating_add(output_offset, text.size());
  alternate_screen = live_modes.alt_screen_on();
  return start;
}

std::pair<std::uint64_t, std::string> ManagedSession::append_exit_note(std::uint32_t code) {
  std::string note;
  if (alternate_screen) {
    // Leaves the alternate screen first, so that the note lands on the main one.
    note = "\x1b[?1049l";
    alternate_screen = false;
  }
  note += debug::format("\r\n\x1b[31mTerminal exited with status {}\x1b[0m\r\n", code);
  const std::uint64_t offset = output_offset;
  history.text.append(note);
  output_offset = saturating_add(output_offset, note.size());
  // Capping comes after the offset has moved on, because cap_history passes output_offset as the
  // end of the text.
  cap_history(history_cap);
  if (debug::sync_debug()) {
    debug::sync_log("journal", debug::format("exit-note session={} offset={} len={}", session.id,
                                             offset, note.size()));
  }
  return {offset, std::move(note)};
}

void ManagedSession::cap_history(std::size_t cap) {
  history.cap(cap, output_offset);
}

}  // namespace core
