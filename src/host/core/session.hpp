// One terminal session as the host holds it: the tab record clients see, the
// pseudo-terminal it runs on (one the keeper holds, or one this host opened
// itself), the sender of its writer thread and its output history.
//
// A `ManagedSession` lives in `Inner`'s session map and is touched only under
// the "desktop state" lock. Dropping it drops the writer's sender (its writer
// thread ends), the master (a keeper session is closed in the keeper unless
// the client was handed off) and the killer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/activity/activity.hpp"
#include "host/core/bell_scan.hpp"
#include "host/core/resume_point.hpp"
#include "host/core/viewport.hpp"
#include "host/history/history.hpp"
#include "host/pty_client/pty_size.hpp"
#include "host/terminal_notices/notice_parser.hpp"
#include "host/terminal_queries/session_queries.hpp"
#include "host/tui/tui_scan.hpp"
#include "shared/base/clock.hpp"
#include "shared/base/outbound_queue.hpp"
#include "shared/grid_epochs/grid_epochs.hpp"
#include "shared/journal_modes/journal_modes.hpp"
#include "shared/models/session.hpp"

namespace core {

// The history a session keeps; older output is dropped from the front.
inline constexpr std::size_t history_cap = 2 * 1024 * 1024;
// The recent output the title and folder parsers read: enough for any
// title or folder report, short enough to parse on every chunk.
inline constexpr std::size_t output_tail_limit = 8192;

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
// Both ends of a channel, as a new session's reader thread takes them.
struct OutputChannel {
  OutputSender sender;
  OutputReceiver receiver;
};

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

// How far a launcher's session has come: waiting for its command to end or
// to start an interactive shell, following that shell (its pid), or a plain
// session (from the start, or once the command ended in the base shell).
struct LaunchState {
  enum class Kind : std::uint8_t { waiting, adopted, plain };
  Kind kind = Kind::plain;
  std::uint32_t pid = 0;  // adopted: the launched shell

  friend bool operator==(const LaunchState&, const LaunchState&) = default;
};

// Where a replay of a session's output may begin: the kept text from the
// chosen inline view's start, the view, and the stream offset of the text's
// first byte. The view points into the session: used under its lock only.
struct ReplaySource {
  std::string text;
  const history::InlineView* view = nullptr;
  std::uint64_t start = 0;
};

// Everything a replay is made from, copied out of the session so that the
// replay can be made after "desktop state" is released: making it reads the
// whole kept output, and other sessions' output and input wait for that lock.
struct ReplayInput {
  history::History kept;  // from the source's start, with the view's journal
  std::uint64_t start = 0;
  std::uint64_t end_offset = 0;
  std::string stream_id;
};

// A replay as a viewer receives it; `start` only when it resumes.
struct SessionReplay {
  std::optional<std::uint64_t> start;
  std::vector<models::SessionSegment> segments;
  std::string stream_id;
  std::uint64_t end_offset = 0;
};

class ManagedSession {
 public:
  ManagedSession(models::TerminalSession session, std::unique_ptr<Master> master,
                 WriterSender writer, std::unique_ptr<Killer> killer, std::uint16_t cols,
                 std::uint16_t rows, std::optional<std::uint32_t> pid);
  // Compiled once, in session.cpp: moving or dropping a session moves or
  // drops every scanner, history and queue it holds, code that each source
  // keeping sessions in a map or an optional would otherwise emit again.
  ManagedSession(ManagedSession&&);
  ManagedSession& operator=(ManagedSession&&);
  ~ManagedSession();

  // Appends output text (the output handler's step; it caps the history
  // itself); answers the offset at which it begins. `controls` false says the
  // text holds no ESC, SO or SI.
  std::uint64_t append_output(std::string_view text, bool controls = true);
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
  // Later: the stream scanners' other state.

  // ---- Viewers, activity and taskbar ----
  using Mono = std::chrono::steady_clock::time_point;

  // Records or refreshes a viewer's viewport.
  void note_viewport(const TerminalController& controller, std::uint16_t cols, std::uint16_t rows,
                     Mono now);
  // A claiming viewer, or any viewer while there is no size owner, becomes
  // the owner; the owner's request resizes unless the size is pinned.
  std::optional<grid_epochs::GridEpoch> apply_controller_size(const TerminalController& controller,
                                                              std::uint16_t cols,
                                                              std::uint16_t rows, bool claim);
  // Columns 2 to 1,600, rows 1 to 500; the new grid when the size changed.
  std::optional<grid_epochs::GridEpoch> resize(std::uint16_t cols, std::uint16_t rows);
  bool prompt_idle() const { return tui.prompt_idle(); }
  bool tui_exit_settled(Mono now) const { return tui.exit_settled(now); }
  std::uint64_t ms_since_output(Mono now) const { return tui.ms_since_output(now); }
  // A keystroke from the size owner within the last 2.5 s.
  bool typing_recently(Mono now) const;
  // The last keystroke or resize (in a full-screen program), or the last
  // keystroke made while the session was busy, at most 2.5 s ago.
  bool recently_touched(bool fullscreen, Mono now) const;
  // The prompt the output handler held back while a program ran, once it
  // has had no foreground program for 500 ms; `reset` restarts the wait.
  std::optional<std::vector<tui::ShellMarker>> release_held_prompt(bool reset, Mono now);

  std::map<TerminalController, ClientViewport> viewports;
  std::optional<TerminalController> size_owner;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> requested_size;
  bool resize_held = false;  // a reselected owner's size waits for the prompt to go
  tui::TuiScan tui;
  // ---- The output stream's scanners and what the handler keeps ----
  terminal_notices::NoticeParser notices;
  // When the session last raised a terminal notice that went out: a
  // completion right after it is the same news and is not raised again.
  std::optional<Mono> terminal_notice_at;
  terminal_queries::SessionQueries queries;
  BellScan bell;
  // The most recent output (markers stripped, nothing inserted), at most
  // `output_tail_limit` bytes from a character start: what the title and
  // folder parsers read.
  std::string output_tail;
  // The handler put the program on the alternate screen itself (it drew a
  // full screen without asking for one) and takes it off again.
  bool injected_alternate_screen = false;
  // The folder the shell last reported, as it wrote it; cd-follow starts
  // only when a report differs from the one before.
  std::optional<std::string> reported_directory;
  // Held input: any input written but answers (`last_input`), typing that
  // waits for its echo, and since when typing counts as held.
  std::optional<Mono> last_input;
  std::optional<Mono> echo_probe;
  std::optional<Mono> held_since;
  bool held_reported = false;
  // Whether typed input is being held by a program that does not echo it:
  // true while it has been held for less than 30 s. `saw_output` and
  // `spontaneous` say whether output came, and whether it was more than an
  // echo.
  bool stdin_held(Mono now, bool saw_output, bool spontaneous);
  // Focus as each controller last reported it, what the program was last
  // told, and the program's count of focus-reporting switches then.
  std::map<TerminalController, bool> focus_states;
  std::optional<bool> last_focus_sent;
  std::uint32_t focus_generation_seen = 0;
  activity::ActivityState activity;
  activity::TaskbarState taskbar;
  // What the activity sweep last found: 0 no foreground program, 1 one, 2
  // unknown; and 0 no child, 1 a program, 2 only shells.
  std::uint8_t foreground = 2;
  std::uint8_t shell_child = 0;
  bool typing = false;           // the activity inputs
  bool program_running = false;  //
  bool only_shells = false;      //
  bool busy = false;
  bool auto_untouched = false;  // opened with its project and not used since
  bool entered = false;         // the user pressed Enter in it at least once
  // The running command's own title and its command line, for notices.
  std::optional<std::string> command_title;
  std::optional<std::string> command_line;
  std::string completion_title() const;
  std::optional<Mono> last_keystroke;         // from the size owner
  std::optional<Mono> last_active_keystroke;  // made while busy
  std::optional<Mono> last_resize;
  // Where the session reads the time it stamps itself: its Core's clock.
  std::shared_ptr<base::Clock> clock = base::system_clock();
  std::optional<std::chrono::system_clock::time_point> last_prompt_at;
  std::optional<std::vector<tui::ShellMarker>> held_markers;
  std::chrono::system_clock::time_point held_at;  // when the held prompt came
  std::optional<Mono> held_prompt_timer;

  // ---- Sessions: replays, sizes, launchers, interactions ----
  ReplaySource replay_source(bool inline_view) const;
  // A delta from the viewer's place when it is still kept, else the whole
  // replay, in two steps: the copy (under the lock), then the replay (with
  // no lock held).
  ReplayInput replay_input(ReplaySource source) const;
  static SessionReplay replay_from(const ReplayInput& input,
                                   const std::optional<ResumePoint>& resume);
  // Before old output goes in as if the program had written it: its bells,
  // notices and clipboard texts were the old host's to show, and its
  // queries were asked of a terminal long gone, so none is acted on.
  void begin_replay();
  // After replayed output went in: the modes it set are not the live
  // program's, it asks for attention only as the old host knew it, and the
  // notice parser, the bell and the query counters start afresh.
  void end_replay(bool look_here);
  // With a claim: the viewer's viewport is noted and its size applied as
  // the owner's (a pinned size gives way); without one nothing changes.
  std::optional<grid_epochs::GridEpoch> claim_size(const TerminalController& controller,
                                                   std::uint16_t cols, std::uint16_t rows,
                                                   bool claim, Mono now);
  // Whether the program asked for bracketed paste.
  bool bracketed_paste() const;
  // Stores a new grid size with its epoch at the current output offset;
  // none when the grid already has that size.
  std::optional<grid_epochs::GridEpoch> note_grid_size(std::uint16_t cols, std::uint16_t rows);

  LaunchState launch;
  std::optional<std::uint32_t> launched_status;  // the launched marker's, set once
  // The tab's place in its project's order of use; none until touched.
  std::optional<std::uint64_t> interaction;
  // ---- end of sessions ----
};

}  // namespace core
