// The progress a program in a session reports through the OSC 9;4 sequence.
// Written as {"state":"clear"} or {"state":"value","progress":40}: the state
// text, then the number for the three states that carry one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/codec/enum.hpp"

namespace models {

// In the order of the sequence's state numbers 0 to 4.
enum class TaskbarState : std::uint8_t { clear, value, error, indeterminate, paused };

struct TaskbarProgress {
  TaskbarState state = TaskbarState::clear;
  std::uint32_t progress = 0;  // the number the program sent; 0 when the state has none

  static TaskbarProgress clear() { return {}; }
  // True for value, error and paused.
  static bool carries_progress(TaskbarState state);

  bool operator==(const TaskbarProgress& other) const {
    return state == other.state && (!carries_progress(state) || progress == other.progress);
  }
};

inline bool is_clear(const TaskbarProgress& p) {
  return p.state == TaskbarState::clear;
}

}  // namespace models

template <>
struct codec::EnumNames<models::TaskbarState> {
  static constexpr std::string_view name = "TaskbarState";
  static constexpr std::array<std::string_view, 5> texts{"clear", "value", "error", "indeterminate",
                                                         "paused"};
};

// Adjacently tagged by "state" and "progress": the keys may come in either
// order, "progress" must be absent or null for the states without a number
// and present for the others. The array form is [state, progress].
template <>
struct codec::Traits<models::TaskbarProgress> {
  static void write(Sink& sink, const models::TaskbarProgress& value);
  static bool read(const Value& v, models::TaskbarProgress& out, std::string& error);
  static std::string expecting() { return "adjacently tagged enum TaskbarProgress"; }
};
