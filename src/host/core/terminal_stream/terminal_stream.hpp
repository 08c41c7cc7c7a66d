// The output handler's two halves: the scan of one chunk under "desktop
// state", and what follows it once the lock is released (answers to the
// terminal's queries, the fan-out to windows and clients, notices, the bell,
// the final broadcast). `Core::on_terminal_data` runs both; one per Core,
// reached through `Core::terminal_stream()`. Its one lock, "bell sound
// state", is a leaf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/clock.hpp"
#include "shared/locks/mutex.hpp"

namespace terminal_notices {
struct TerminalNotice;
}
namespace terminal_queries {
struct HostReplies;
}

namespace core {
class Core;
class ManagedSession;
struct ProcessFacts;
}  // namespace core

namespace core::terminal_stream {

// What the scan decided about one chunk (output_effects.hpp).
struct ChunkEffects;

class TerminalStream {
 public:
  explicit TerminalStream(Core& core) : core_(core) {}
  TerminalStream(const TerminalStream&) = delete;
  TerminalStream& operator=(const TerminalStream&) = delete;

  // Steps 4 to 19 of the output handler for one chunk, under "desktop
  // state". When the chunk's marks ask about the session's processes, the
  // scan stops before the activity step and leaves it in `fx.deferred`.
  void scan_chunk(ManagedSession& session, std::string text, std::uint64_t threshold_ms,
                  ChunkEffects& fx);
  // The deferred activity step with the processes' answer, under "desktop
  // state" again.
  void finish_deferred(ManagedSession& session, const ProcessFacts& facts, ChunkEffects& fx);
  // The handler's steps after the lock: answers, fan-out, notices, bell,
  // clipboard, completion, taskbar, cd-follow, the final broadcast.
  void fan_out_chunk(const std::string& id, ChunkEffects& fx);
  // The clients with a device that view the session.
  std::vector<std::string> session_watchers(const std::string& session_id);
  void answer_host_queries(const std::string& id, const terminal_queries::HostReplies& replies);
  void raise_terminal_notice(const std::string& id, const terminal_notices::TerminalNotice& notice);
  // Whether a bell counts: not within 500 ms of the last that did.
  bool accept_bell(Clock::Mono now);

 private:
  Core& core_;
  locks::Mutex<std::optional<Clock::Mono>> bell_sound_{"bell sound state"};
};

}  // namespace core::terminal_stream
