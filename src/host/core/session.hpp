// One terminal session as the host holds it: the tab record clients see, the
// pseudo-terminal it runs on (one the keeper holds, or one this host opened
// itself), the sender of its writer thread and its output history.
//
// A `ManagedSession` lives in `Inner`'s session map and is touched only under
// the "desktop state" lock. Dropping it drops the writer's sender (its writer
// thread ends), the master (a keeper session is closed in the keeper unless
// the client was handed off) and the killer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "host/history/history.hpp"
#include "host/models/session.hpp"
#include "host/pty_client/hosted.hpp"
#include "shared/base/outbound_queue.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace core {

// The history a session keeps; older output is dropped from the front.
inline constexpr std::size_t history_cap = 2 * 1024 * 1024;

// Input blocks waiting for a session's writer thread. A terminal that stops
// reading its input holds at most this many blocks before input is dropped:
// input is offered without waiting, since the thread that types may hold
// other sessions' work.
inline constexpr std::size_t writer_capacity = 256;
// Output records waiting for a session's consumer thread. Their senders wait
// while it is full, so a program that writes faster than the output handler
// keeps up with is held back at its terminal instead of growing the host's
// memory (at most this many reads of 16 KiB each).
inline constexpr std::size_t output_capacity = 64;

using WriterQueue = base::OutboundQueue<std::string>;
using WriterSender = WriterQueue::Producer;
using WriterReceiver = WriterQueue::Consumer;
// A writer thread's channel: the last sender gone ends it once it has
// written what waits.
std::pair<WriterSender, WriterReceiver> writer_channel();

// One record on a session's output channel, in the order it happened: a
// block read from the terminal, a grid size the keeper reports, or the end
// of the session's process (always behind its last output).
struct RawOutput {
  struct Data {
    std::string bytes;
  };
  struct Grid {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };
  struct Exit {
    std::uint32_t code = 0;
  };
  std::variant<Data, Grid, Exit> item;
};

using OutputQueue = base::OutboundQueue<RawOutput>;
using OutputSender = OutputQueue::Producer;
using OutputReceiver = OutputQueue::Consumer;
// A session's output channel: the reader, the resize hook and a local
// session's waiter send; the consumer reads the end once all are gone.
std::pair<OutputSender, OutputReceiver> output_channel();

// The pseudo-terminal's master as the session sees it.
class Master {
 public:
  virtual ~Master() = default;
  virtual void resize(pty_client::PtySize size) = 0;
  virtual pty_client::PtySize size() const = 0;
  virtual std::optional<int> raw_fd() const = 0;
};

// Ends the session's process; doing nothing for a handed-off keeper session.
class Killer {
 public:
  virtual ~Killer() = default;
  virtual void kill() = 0;
};

// Reads the terminal's output; 0 is the end.
class OutputReader {
 public:
  virtual ~OutputReader() = default;
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // After the end: the exit record that the end carries (a keeper session's
  // exit travels in band), none when the waiter reports the exit instead or
  // no exit is to be reported.
  virtual std::optional<std::uint32_t> exit_at_end() = 0;
  // Called once by the reader thread after its last send.
  virtual void finished() {}
};

class ManagedSession {
 public:
  ManagedSession(models::TerminalSession session, std::unique_ptr<Master> master,
                 WriterSender writer, std::unique_ptr<Killer> killer, std::uint16_t cols,
                 std::uint16_t rows, std::optional<std::uint32_t> pid);

  // Appends output text (the output handler's step); answers the offset at
  // which it begins.
  std::uint64_t append_output(std::string_view text);
  // The red exit note; answers (offset, text).
  std::pair<std::uint64_t, std::string> append_exit_note(std::uint32_t code);
  // Drops the oldest output so that at most `cap` bytes stay.
  void cap_history(std::size_t cap);
  // The stream offset of the history's first byte.
  std::uint64_t history_start() const { return output_offset - history.text.size(); }

  models::TerminalSession session;
  WriterSender writer;
  std::unique_ptr<Master> master;
  std::unique_ptr<Killer> killer;
  std::optional<std::uint32_t> pid;
  std::uint16_t cols;
  std::uint16_t rows;
  std::uint64_t output_offset = 0;
  history::History history;
  std::string stream_id;
  bool hosted = false;
  bool size_pinned = false;
  bool keeper_reports_grid = false;
  bool restoring = false;
  bool alternate_screen = false;
  bool attention = false;
  // The modes the live output has set, so the exit note knows whether a
  // full-screen program left the alternate screen on.
  journal_modes::JournalModes live_modes;
  // Later: launch state, size owner, viewports, the stream scanners' state.
};

}  // namespace core
