// The final passes over the model's ops: which epochs are needed, which
// drawing, attribute and input-mode ops can go, and the byte ranges they
// leave.
#include <algorithm>

#include "host/replay_compact/model.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {

namespace {

// Walking backwards: a drawing op goes with its epoch when that is not
// needed; an attribute change is overridden when every group it touches is
// set again before the next drawing that stays; an input-mode change when
// every group it changes is changed again before a barrier.
void drop_unneeded(const std::vector<Op>& ops, const Epochs& epochs, std::uint64_t since,
                   std::vector<std::uint8_t>& drop) {
  std::uint32_t attributes = 0;
  std::uint16_t modes = 0;
  for (std::size_t i = ops.size(); i-- > 0;) {
    const Op& op = ops[i];
    switch (op.kind) {
      case OpClass::drawing:
        if (op.start >= since && op.value != 0 && !epochs.needed(op.value)) {
          drop[i] = 1;
        } else {
          attributes = 0;
        }
        break;
      case OpClass::attributes:
        if (op.start >= since && (op.touched & ~attributes) == 0) {
          drop[i] = 1;
        } else {
          attributes |= op.value;
        }
        break;
      case OpClass::input_modes:
        if (op.start >= since && op.complete && (op.mode_bits & ~modes) == 0) {
          drop[i] = 1;
        } else {
          modes |= op.mode_bits;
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
  }
}

// Two texts that would meet once everything between them goes could join
// (a combining mark, a REP repeating the wrong character): the last non-text
// op between them stays to keep them apart.
void keep_texts_apart(const std::vector<Op>& ops, std::vector<std::uint8_t>& drop) {
  for (std::size_t i = 0; i < ops.size();) {
    if (drop[i] == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < ops.size() && drop[j] != 0) ++j;
    if (i > 0 && j < ops.size() && ops[i - 1].is_text && (ops[j].is_text || ops[j].is_repeat)) {
      for (std::size_t k = j; k-- > i;) {
        if (!ops[k].is_text) {
          drop[k] = 0;
          break;
        }
      }
    }
    i = j;
  }
}

}  // namespace

std::vector<std::uint8_t> droppable_ops(Model& model, std::uint64_t since) {
  const std::vector<Op>& ops = model.ops();
  Epochs& epochs = model.epochs();
  epochs.mark(epochs.current);
  epochs.mark(epochs.saved);
  epochs.resolve();

  std::vector<std::uint8_t> drop(ops.size(), 0);
  drop_unneeded(ops, epochs, since, drop);
  keep_texts_apart(ops, drop);
  return drop;
}

std::vector<Range> ranges_of(const std::vector<Op>& ops, const std::vector<std::uint8_t>& drop) {
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (drop[i] == 0) continue;
    if (!ranges.empty() && ranges.back().end == ops[i].start) {
      ranges.back().end = ops[i].end;
    } else {
      ranges.push_back({ops[i].start, ops[i].end});
    }
  }
  return ranges;
}

std::vector<Range> droppable_ranges(std::string_view text, std::uint64_t prefix_len,
                                    std::uint64_t since, std::span<const GridAt> grids,
                                    const Options& options) {
  Model model(grids, prefix_len, options);
  model.run(text);
  return ranges_of(model.ops(), droppable_ops(model, since));
}

}  // namespace replay_compact
