// The user's terminal as an attach client touches it: whether there is one,
// its size, raw mode, and the signals that concern it. The signal helpers
// block SIGWINCH, SIGHUP, SIGTERM and SIGINT for the calling thread (and so
// for every thread it starts afterwards) and turn them into events on the
// session's queue from a thread of their own.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "cli/attach_events.hpp"
#include "shared/base/result.hpp"

namespace cli::attach::tty {

// Both standard input and standard output are terminals.
bool is_terminal();

// (columns, rows) of standard output's terminal; (80, 24) when it cannot be
// read or either is 0.
std::pair<std::uint16_t, std::uint16_t> window_size();

// Switches standard input to raw mode at once; gives the settings before.
base::Result<termios> raw_mode();

// Restores settings once output has drained, discarding pending input.
void restore(const termios& saved);

}  // namespace cli::attach::tty

namespace cli::attach {

struct SessionQueue {
  std::shared_ptr<conn::EventQueue> queue;
  conn::EventSender sender;
};

// Creates the session's queue, blocks the four signals and starts the
// signal thread, which ends when the queue has no receiver. Call on the
// main thread before any other thread of the command starts.
SessionQueue forward_signals();

}  // namespace cli::attach
