// The final pass over the model's ops: which epochs are needed, which
// drawing, attribute and input-mode ops can go, and the byte ranges they
// leave.
#include <algorithm>

#include "host/replay_compact/model.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The ops [first, end) go, bar the one at `apart` (the last op among them
// that is not text; `none` when all are text) when it must stay to keep two
// texts apart: their ranges, appended last first.
void close_run(const Model& model, std::size_t first, std::size_t end, std::size_t apart,
               Droppable& out) {
  const std::vector<Op>& ops = model.ops();
  // Two texts that would meet once everything between them goes could join
  // (a combining mark, a REP repeating the wrong character).
  const bool keeps_apart = apart != none && first > 0 && end < ops.size() &&
                           ops[first - 1].is_text && (ops[end].is_text || ops[end].is_repeat);
  if (!keeps_apart) {
    out.ranges.push_back({ops[first].start, model.op_end(end - 1)});
    out.first_op = first;
    return;
  }
  if (apart + 1 < end) {
    out.ranges.push_back({ops[apart + 1].start, model.op_end(end - 1)});
    out.first_op = apart + 1;
  }
  if (apart > first) {
    out.ranges.push_back({ops[first].start, model.op_end(apart - 1)});
    out.first_op = first;
  }
}

}  // namespace

// One walk backwards: a drawing op goes with its epoch when that is not
// needed; an attribute change is overridden when every group it touches is
// set again before the next drawing that stays; an input-mode change when
// every group it changes is changed again before a barrier. Ops come one
// after the other without a gap, so each run of ops that go is one range,
// closed when the walk meets an op that stays.
Droppable droppable(Model& model, std::uint64_t since) {
  const std::vector<Op>& ops = model.ops();
  Epochs& epochs = model.epochs();
  epochs.mark(epochs.current);
  epochs.mark(epochs.saved);
  epochs.resolve();

  Droppable out;
  out.first_op = ops.size();
  std::uint32_t attributes = 0;
  std::uint16_t modes = 0;
  std::size_t run_end = 0;  // one past the run of ops that go; 0: no run
  std::size_t apart = none;
  for (std::size_t i = ops.size(); i-- > 0;) {
    const Op& op = ops[i];
    bool goes = false;
    switch (op.kind) {
      case OpClass::drawing:
        if (op.start >= since && op.value != 0 && !epochs.needed(op.value)) {
          goes = true;
        } else {
          attributes = 0;
        }
        break;
      case OpClass::attributes:
        if (op.start >= since && (op.touched & ~attributes) == 0) {
          goes = true;
        } else {
          attributes |= op.value;
        }
        break;
      case OpClass::input_modes:
        if (op.start >= since && op.complete && (op.touched & ~modes) == 0) {
          goes = true;
        } else {
          modes |= op.touched;
        }
        break;
      case OpClass::unmodelled:
      case OpClass::barrier:
        attributes = 0;
        modes = 0;
        break;
      case OpClass::neutral:
        break;
    }
    if (goes) {
      if (run_end == 0) {
        run_end = i + 1;
        apart = none;
      }
      if (apart == none && !op.is_text) apart = i;
    } else if (run_end != 0) {
      close_run(model, i + 1, run_end, apart, out);
      run_end = 0;
    }
  }
  if (run_end != 0) close_run(model, 0, run_end, apart, out);
  std::reverse(out.ranges.begin(), out.ranges.end());
  return out;
}

std::vector<Range> droppable_ranges(std::string_view text, std::uint64_t prefix_len,
                                    std::uint64_t since, std::span<const GridAt> grids,
                                    const Options& options) {
  Model model(grids, prefix_len, options);
  model.run(text);
  return droppable(model, since).ranges;
}

}  // namespace replay_compact
