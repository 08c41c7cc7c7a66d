/*
 * Holds frames per window and session between asked() and the last matching answered(), and
 * otherwise passes them straight on. Calls are counted, so overlapping ones share one entry and
 * the last answer settles it. The byte total is shared by all entries.
 */
#include "app/client/covered_output.hpp"

namespace client {

CoveredOutput::CoveredOutput(Sink hand_on, std::uint64_t bound)
    : hand_on_(std::move(hand_on)), bound_(bound) {}

void CoveredOutput::asked(const std::string& label, const std::string& session) {
  std::lock_guard lock(mutex_);
  ++open_[{label, session}].calls;
}

void CoveredOutput::answered(const std::string& label, const std::string& session,
                             std::optional<std::uint64_t> end) {
  std::lock_guard lock(mutex_);
  auto it = open_.find({label, session});
  if (it == open_.end()) return;
  Held& held = it->second;
  if (--held.calls > 0) return;
  for (desktop_pipe::DataFrame& frame : held.frames) {
    held_bytes_ -= frame.text.size();
    // With an end of 100, a frame at 80 of 20 bytes is dropped; one at 90 of 20 reaches 110 and
    // goes on whole. A failed call drops nothing.
    if (!end || frame.offset + frame.text.size() > *end) hand_on_(std::move(frame));
  }
  open_.erase(it);
}

void CoveredOutput::take(desktop_pipe::DataFrame frame) {
  std::lock_guard lock(mutex_);
  auto it = open_.find({frame.label, frame.session_id});
  if (it == open_.end() || it->second.overflowed) {
    hand_on_(std::move(frame));
    return;
  }
  Held& held = it->second;
  held_bytes_ += frame.text.size();
  held.frames.push_back(std::move(frame));
  if (held_bytes_ > bound_) {
    // The bound covers all entries together, so all of them are let go.
    for (auto& [key, other] : open_) hand_on_all(other);
  }
}

void CoveredOutput::hand_on_all(Held& held) {
  held.overflowed = true;
  for (desktop_pipe::DataFrame& frame : held.frames) {
    held_bytes_ -= frame.text.size();
    hand_on_(std::move(frame));
  }
  held.frames.clear();
}

}  // namespace client
