// A viewer's place in a session's output stream, as a client or a window
// asks to resume from it. Apart from the session's header, which its askers
// (the desktop operations, the client commands) would otherwise compile whole
// for this one record.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// A viewer's place in the stream it already holds: a delta from `offset` is
// sent when `stream_id` is the session's and the offset is still kept.
struct ResumePoint {
  std::string stream_id;
  std::uint64_t offset = 0;
};

}  // namespace core
