/*
 * Sorts encoded frames into one queue per session and deals them out in rounds. Adding to a
 * missing lane creates it with the last turn; a batch serves the front lane up to its share, then
 * moves it to the back if frames remain. Between calls, a name stands in turns_ exactly once while
 * its lane holds frames, and otherwise in neither container.
 */
#include "keeper/frame_lanes.hpp"

#include <utility>

#include "shared/keeper_protocol/frame.hpp"

namespace keeper {

std::string_view FrameLanes::lane_of(const OutgoingFrame& frame) {
  namespace proto = keeper_protocol;
  const std::string_view bytes = frame.frame;
  constexpr std::size_t id_at = proto::header_size + 2;
  // The length (4 bytes), the kind, the id length (2 bytes) and the id.
  if (bytes.size() < id_at || static_cast<std::uint8_t>(bytes[4]) != proto::kind_data) {
    return frame.session;
  }
  // Low byte first: 0x24 then 0x01 gives 0x24 | 0x01 << 8 = 292.
  const std::size_t id_length =
      static_cast<std::uint8_t>(bytes[proto::header_size]) |
      static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[proto::header_size + 1])) << 8;
  if (bytes.size() - id_at < id_length) return frame.session;
  return bytes.substr(id_at, id_length);
}

void FrameLanes::add(OutgoingFrame frame) {
  // The name may view the frame's own bytes, so its last use must come before the move below.
  const std::string_view name = lane_of(frame);
  auto lane = lanes_.find(name);
  if (lane == lanes_.end()) {
    // A lane holds frames or is gone: a new one takes its turn last.
    lane = lanes_.try_emplace(std::string(name)).first;
    turns_.push_back(lane->first);
  }
  lane->second.push_back(std::move(frame.frame));
}

std::vector<std::string> FrameLanes::take_batch() {
  std::vector<std::string> batch;
  std::size_t bytes = 0;
  while (!turns_.empty() && bytes < batch_bytes && batch.size() < batch_frames) {
    auto lane = lanes_.find(turns_.front());
    turns_.pop_front();
    std::deque<std::string>& frames = lane->second;
    std::size_t turn = 0;
    // Bounds are tested before a frame is taken, so with 40 KiB frames a turn takes two, 80 KiB.
    while (!frames.empty() && turn < turn_bytes && bytes < batch_bytes &&
           batch.size() < batch_frames) {
      turn += frames.front().size();
      bytes += frames.front().size();
      batch.push_back(std::move(frames.front()));
      frames.pop_front();
    }
    if (frames.empty()) {
      lanes_.erase(lane);
    } else {
      turns_.push_back(lane->first);
    }
  }
  return batch;
}

void FrameLanes::clear() {
  lanes_.clear();
  turns_.clear();
}

}  // namespace keeper
