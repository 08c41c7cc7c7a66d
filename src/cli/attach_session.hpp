// The interactive attach session: the user's terminal becomes a view of one
// of the host's sessions. Raw mode, the replay, then live output, typed keys
// and size changes, the prefix key (Ctrl+\ then d detaches, then s sends the
// session to the desktop application), reconnection while the host
// restarts, and on every way out the terminal given back as it was.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cli/attach_conn.hpp"
#include "cli/attach_tty.hpp"
#include "cli/output.hpp"
#include "shared/base/result.hpp"

namespace cli::attach {

struct AttachInputs {
  conn::Conn conn;
  SessionQueue events;
  std::string session_id;
  bool read_only = false;
  // The terminal was started by this command: it is bound to this client,
  // also after a reconnection, and ends when the client leaves without
  // letting go of it.
  bool created_here = false;
  // Events the command took from the queue before the session began, in
  // order: the session handles them first.
  std::deque<conn::Event> early;
};

// The command's exit code, or why the session could not start: "attach
// needs a terminal to run in", "raw mode: {}", or the first attach's error.
base::Result<int> attach_session_loop(AttachInputs inputs, CliOutput& out);

namespace session {

// The key reader thread: every read of standard input is a keys event; its
// end is a hang-up. Stopped (and joined) before the terminal is given
// back, so that nothing the user types once the session has ended is taken
// from the shell that comes back.
class KeyReader {
 public:
  explicit KeyReader(conn::EventSender events);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  void stop();

 private:
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::thread thread_;
};

}  // namespace session

// The exit code a session's `exitCode` gives.
int exit_code_of(const nlohmann::json& code);

// How much of typed UTF-8 can go now: everything but a character cut off at
// its end, which the next read completes; invalid stretches before it go,
// to be replaced.
std::size_t sendable_length(std::string_view text);

}  // namespace cli::attach
