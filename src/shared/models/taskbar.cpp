/*
 * Converts a progress record to and from its tagged form and decides which states have a number.
 * Reading collects the state and the raw progress value from an object or a two-item array, and
 * both routes end in finish, which applies the rule that ties the two together. Writing asks the
 * same carries_progress, so reader and writer agree on when the number belongs there.
 */
#include "shared/models/taskbar.hpp"

#include "shared/codec/record.hpp"

namespace models {

bool TaskbarProgress::carries_progress(TaskbarState state) {
  return state == TaskbarState::value || state == TaskbarState::error ||
         state == TaskbarState::paused;
}

}  // namespace models

namespace codec {

namespace {

using models::TaskbarProgress;
using models::TaskbarState;

// Interprets the progress member (null when it was absent) once the state is
// known.
bool finish(TaskbarState state, const Value* progress, TaskbarProgress& out, std::string& error) {
  out.state = state;
  // Zeroed first so that a state without a number does not keep one left in out by an earlier use.
  // Both fields are already overwritten when a check below fails.
  out.progress = 0;
  if (!TaskbarProgress::carries_progress(state)) {
    // An explicit null counts as absent here: {"state":"clear","progress":null} is accepted, while
    // a 40 beside clear is a type error.
    if (progress != nullptr && !progress->is_null()) return invalid_type(*progress, "unit", error);
    return true;
  }
  // Only an absent member is reported as missing; a null is handed on to the integer reader.
  if (progress == nullptr) return detail::missing_field("progress", error);
  return Traits<std::uint32_t>::read(*progress, out.progress, error);
}

}  // namespace

void Traits<TaskbarProgress>::write(Sink& sink, const TaskbarProgress& value) {
  sink.begin_object();
  sink.key("state");
  Traits<TaskbarState>::write(sink, value.state);
  if (TaskbarProgress::carries_progress(value.state)) {
    sink.key("progress");
    sink.unsigned_integer(value.progress);
  }
  sink.end_object();
}

bool Traits<TaskbarProgress>::read(const Value& v, TaskbarProgress& out, std::string& error) {
  if (v.kind() == Value::Kind::object) {
    bool has_state = false;
    TaskbarState s{};
    const Value* progress = nullptr;
    // Keys other than these two are passed over without an error.
    for (const Member& member : v.members()) {
      if (member.key == "state") {
        if (has_state) return detail::duplicate_field("state", error);
        if (!Traits<TaskbarState>::read(member.value, s, error)) return false;
        has_state = true;
      } else if (member.key == "progress") {
        // Kept aside until the state is known, wherever it stands.
        if (progress != nullptr) return detail::duplicate_field("progress", error);
        progress = &member.value;
      }
    }
    if (!has_state) return detail::missing_field("state", error);
    return finish(s, progress, out, error);
  }
  if (v.kind() == Value::Kind::array) {
    const auto& items = v.items();
    if (items.size() < 2) return invalid_length(items.size(), expecting(), error);
    if (items.size() > 2) return invalid_length(items.size(), detail::sequence_expecting(2), error);
    TaskbarState s{};
    if (!Traits<TaskbarState>::read(items[0], s, error)) return false;
    // The second item must be there even for a state without a number: ["clear", null] passes,
    // while ["clear"] has already failed on its length.
    return finish(s, &items[1], out, error);
  }
  return invalid_type(v, expecting(), error);
}

}  // namespace codec
