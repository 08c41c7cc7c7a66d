// How much of one session's live output the application has not yet taken
// in. The session's reader stops reading the terminal while more than a
// window of it is outstanding, so a program that writes faster than the
// application takes its output in waits on its terminal, as under any
// terminal: the keystroke that stops it (a Ctrl+C, which also makes the
// terminal discard what it holds) then has at most a window of output ahead
// of the prompt it brings, instead of everything the keeper and the host
// queued while the flood ran.
//
// Only an application that says what it took in (`Consumed`) is counted;
// one that leaves clears what was outstanding, so a reader never waits on
// an application that is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace keeper {

class OutputCredit {
 public:
  static constexpr std::uint64_t window = 1u << 20;

  // The reader, before each read of the terminal: waits while more than a
  // window is outstanding, until the application takes some in, leaves, or
  // the session ends.
  void wait_for_room();
  // The reader sent this much to an application that counts.
  void sent(std::uint64_t bytes);
  // The application took this much in (more than is outstanding counts as
  // all of it).
  void consumed(std::uint64_t bytes);
  // The application left or another took its place: nothing is outstanding.
  void clear();
  // The session ends: the reader never waits again.
  void close();

  std::uint64_t outstanding() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t outstanding_ = 0;
  bool closed_ = false;
};

}  // namespace keeper
