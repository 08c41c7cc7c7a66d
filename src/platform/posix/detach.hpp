// The first steps of a child that must outlive whoever started it: a program
// started in the background (the keeper, a host) holds no terminal, no signal
// mask or ignored SIGPIPE of its parent, and none of its parent's descriptors.
#pragma once

namespace platform::posix {

// In a child between fork and exec: leads a new session, unblocks every
// signal and gives each its default disposition, points standard input, output and error at
// /dev/null, and closes every other descriptor but `keep` (none when -1).
// Async-signal-safe.
void detach_child(int keep = -1);

}  // namespace platform::posix
