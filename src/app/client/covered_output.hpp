// Output a window's page will pass over. While the page's call to attach a
// session is out, what the host sent that window for the session before it
// took the call ends at or before the answer's end, where the page takes the
// session's output up again; what it sends after may lie on either side.
// Behind a flood the page attaches again to catch up, and the megabytes of
// such output on their way would each be handed to the page, read and thrown
// away before the answer (which follows them on the pipe) could arrive.
//
// So while a call is out, the window's output for the session is held here
// rather than handed on; the reply lets go of what lies past its end, in
// order, and drops the rest. Held output is bounded as the page's own
// backlog is: past the bound it is all handed on, and nothing more is held
// until the reply.
//
// Any thread: `asked` where the call is sent; `take` and `answered` where
// frames and replies are read (in order with each other). The sink is called
// under the object's lock, so that what it is handed keeps the pipe's order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/desktop_pipe/frame.hpp"

namespace client {

class CoveredOutput {
 public:
  using Sink = std::function<void(desktop_pipe::DataFrame)>;

  // `hand_on` takes the frames for the page; `bound`: held bytes at most.
  CoveredOutput(Sink hand_on, std::uint64_t bound);

  // A call to attach `session` in window `label` goes out.
  void asked(const std::string& label, const std::string& session);
  // Its reply came, with the answer's end (none when the call failed): once
  // no other such call is out, what was held past the end is handed on.
  void answered(const std::string& label, const std::string& session,
                std::optional<std::uint64_t> end);
  // Holds `frame` while a call for its window and session is out, else
  // hands it on.
  void take(desktop_pipe::DataFrame frame);

 private:
  struct Held {
    int calls = 0;
    bool overflowed = false;
    std::vector<desktop_pipe::DataFrame> frames;
  };
  void hand_on_all(Held& held);

  Sink hand_on_;
  std::uint64_t bound_;
  std::mutex mutex_;
  std::uint64_t held_bytes_ = 0;
  // Per window and session with a call out.
  std::map<std::pair<std::string, std::string>, Held> open_;
};

}  // namespace client
