// The frames a keeper connection's writer has taken from its queue and not
// yet written, in one lane per session. All sessions share the one
// connection: taken in the order they came, a session whose program floods
// its terminal would put megabytes ahead of another session's echo. Batches
// are made in turns instead, at most `turn_bytes` of each lane in turn, so a
// frame waits behind a bounded amount of other sessions' output however much
// of it is queued. Within a lane the order is kept: a session's output, and
// the messages about it, arrive as they were sent.
//
// The writer's alone; no lock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keeper {

// An encoded frame and the lane it travels in: a data frame's lane is its
// session, read from the frame; a control frame's is the session the
// message is about (its exit, size or replay grids follow that session's
// output), empty for the connection's own messages.
struct OutgoingFrame {
  std::string frame;
  std::string session;
};

class FrameLanes {
 public:
  // A lane's share of a batch before the next lane's turn: one frame of a
  // flood (the keeper's reads gathered up to 64 KiB). A larger frame (a
  // replay) still goes whole.
  static constexpr std::size_t turn_bytes = 64u << 10;
  // A batch is one gathered write; it ends after the frame that reaches
  // either bound. The bytes bound keeps the write in flight, which nothing
  // can pass, short; the frame bound keeps its gather list short.
  static constexpr std::size_t batch_bytes = 256u << 10;
  static constexpr std::size_t batch_frames = 256;

  void add(OutgoingFrame frame);
  bool empty() const { return turns_.empty(); }
  // The next batch, oldest lane first; empty when nothing waits.
  std::vector<std::string> take_batch();
  // Drops every frame (the connection is closing).
  void clear();

  // The lane a frame travels in.
  static std::string_view lane_of(const OutgoingFrame& frame);

 private:
  // Looked up by the id inside a frame, without a copy of it.
  struct LaneHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view lane) const {
      return std::hash<std::string_view>{}(lane);
    }
  };
  std::unordered_map<std::string, std::deque<std::string>, LaneHash, std::equal_to<>> lanes_;
  // The lanes that hold frames, in the order of their next turn.
  std::deque<std::string> turns_;
};

}  // namespace keeper
