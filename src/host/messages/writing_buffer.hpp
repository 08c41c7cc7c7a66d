// Where a server message is written before it is handed to a sender.
#pragma once

#include <string>

namespace messages::detail {

// This thread's writing buffer, emptied: its room stays from one message to
// the next, so a text is written into memory already in use rather than
// into a fresh string grown a step at a time.
std::string& writing_buffer();
// The text written into `buffer` (this thread's), as a string of its own.
std::string take_written(std::string& buffer);

}  // namespace messages::detail
