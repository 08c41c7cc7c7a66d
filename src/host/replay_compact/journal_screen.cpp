// Compaction of a list of stretches, and the settled front that lets the
// next compaction of a list that only grows at its end go on from where this
// one knows nothing can change.
//
// Why going on is exact: the model is a function of the bytes it read, the
// grid changes among them, the prefix length and the options. After a token
// that leaves the alternate screen (no screen, no current epoch) nothing
// drawn earlier can be touched by a later byte except the epoch of the last
// cursor save, and a front is only taken where that epoch is 0 or already
// needed; the leaving token is a barrier to the attribute and mode chains and
// the token after it is never dropped. So which bytes before such a point go
// is decided by those bytes alone, and a front before which nothing went
// reappears unchanged at the head of the result. A grid entry that changes no
// size only bounds text runs; a front is only taken while none of them cut a
// run short, so the result's list, where such entries are joined away, reads
// the bytes the same.
//
// A program that stays on the alternate screen leaves no such point, and its
// compacted list (mostly sequences that are never dropped) would be read
// whole at every cut. So the run also notes checkpoints: the whole model,
// ops included, after a token that ends on its own bytes. Before the last
// checkpoint before which nothing went the result holds the same bytes as
// the text, so a run over the result is in the same state there; the next
// compaction takes that state up, ops and all, and reads only the bytes after
// it. Its final passes still weigh every op, so a later byte may still drop
// drawing from before the checkpoint, exactly as a run from the start would.
#include "host/replay_compact/journal_screen.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/replay_compact/model.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact::journal_screen {

namespace {

constexpr Options history_options{.full = true, .insert_mode = false, .charset = true};

// The grid entries before `end` that change the size (the first always
// counts): what the model does with them.
std::vector<GridAt> changes_before(std::span<const GridAt> grids, std::uint64_t end) {
  std::vector<GridAt> out;
  unsigned cols = 0;
  unsigned rows = 0;
  for (std::size_t i = 0; i < grids.size() && (i == 0 || grids[i].pos < end); ++i) {
    const unsigned c = std::max<unsigned>(1, grids[i].cols);
    const unsigned r = std::max<unsigned>(1, grids[i].rows);
    if (i > 0 && c == cols && r == rows) continue;
    out.push_back(
        {i == 0 ? 0 : grids[i].pos, static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)});
    cols = c;
    rows = r;
  }
  return out;
}

std::vector<std::uint64_t> positions_before(std::span<const GridAt> grids, std::uint64_t end) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < grids.size() && grids[i].pos < end; ++i) out.push_back(grids[i].pos);
  return out;
}

}  // namespace

struct Settled::Front {
  std::string text;
  std::uint64_t prefix_len = 0;
  std::vector<GridAt> changes;           // size changes before the end
  std::vector<std::uint64_t> positions;  // every grid entry before the end
  Model::Front model;
  // Set when the run goes on from a checkpoint instead of `model`: the
  // checkpoint and the ops before it.
  std::optional<Model::Checkpoint> checkpoint;
  std::vector<Op> ops;

  // Whether a run over `text` would read this front exactly as the run that
  // noted it: the same bytes, prefix and size changes, and text runs bounded
  // at no place the noting run did not bound them (such bounds cut none of
  // its runs).
  bool fits(std::string_view other, std::uint64_t other_prefix,
            std::span<const GridAt> grids) const {
    if (other_prefix != prefix_len || other.size() < text.size() || grids.empty()) return false;
    if (std::memcmp(other.data(), text.data(), text.size()) != 0) return false;
    if (changes_before(grids, text.size()) != changes) return false;
    const std::vector<std::uint64_t> mine = positions_before(grids, text.size());
    return std::includes(positions.begin(), positions.end(), mine.begin(), mine.end());
  }
};

namespace {
thread_local std::uint64_t compactions = 0;
}  // namespace

std::uint64_t compactions_run() {
  return compactions;
}

std::uint64_t Settled::length() const {
  return front_ ? front_->text.size() : 0;
}

std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs) {
  Settled none;
  return compact(text, prefix_len, runs, none);
}

namespace {

// The ranges a compaction of `text` drops; `front` is what the last one
// learned and becomes what this one learned.
std::vector<Range> dropped(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs,
                           std::shared_ptr<const Settled::Front>& front) {
  ++compactions;
  std::vector<GridAt> grids;
  grids.reserve(runs.size());
  for (const grid_epochs::Stretch& run : runs) {
    grids.push_back({grids.empty() ? 0 : run.start, run.cols, run.rows});
  }
  Model model(grids, prefix_len, history_options);
  std::shared_ptr<const Settled::Front> known = std::move(front);
  if (known && !known->fits(text, prefix_len, grids)) known.reset();
  // The ops are moved out of a front no other list shares, and given back
  // when it stays.
  const bool ops_taken = known && known->checkpoint && known.use_count() == 1;
  if (known && known->checkpoint) {
    std::vector<Op> ops =
        ops_taken ? std::move(std::const_pointer_cast<Settled::Front>(known)->ops) : known->ops;
    model.resume(*known->checkpoint, std::move(ops));
  } else if (known) {
    model.resume(known->model);
  }
  model.note_fronts();
  model.note_checkpoints();
  model.run(text, known ? known->text.size() : 0);

  Droppable drop = droppable(model, 0);

  // The last front, or failing one the last checkpoint, before which nothing
  // goes describes the result's head: a run over the result reads the same
  // bytes up to there.
  const std::vector<Model::Front>& fronts = model.fronts();
  auto best = std::find_if(fronts.rbegin(), fronts.rend(),
                           [&](const Model::Front& f) { return f.ops <= drop.first_op; });
  const std::vector<Model::Checkpoint>& checkpoints = model.checkpoints();
  auto checkpoint =
      std::find_if(checkpoints.rbegin(), checkpoints.rend(),
                   [&](const Model::Checkpoint& c) { return c.ops <= drop.first_op; });
  const bool by_front = best != fronts.rend();
  const bool by_checkpoint =
      checkpoint != checkpoints.rend() && (!by_front || checkpoint->end > best->end);
  if (by_front || by_checkpoint) {
    const std::uint64_t end = by_checkpoint ? checkpoint->end : best->end;
    // A front read on from that no other list shares grows into the new one
    // (its bytes are the new front's first ones): a list that grows at its
    // end does not copy its whole front at every compaction.
    std::shared_ptr<Settled::Front> made;
    if (known && known.use_count() == 1 && known->text.size() <= end) {
      made = std::const_pointer_cast<Settled::Front>(std::move(known));
      made->text.append(
          text.substr(made->text.size(), static_cast<std::size_t>(end) - made->text.size()));
    } else {
      made = std::make_shared<Settled::Front>();
      made->text.assign(text.substr(0, static_cast<std::size_t>(end)));
    }
    made->prefix_len = prefix_len;
    made->changes = changes_before(grids, end);
    made->positions = positions_before(grids, end);
    if (by_checkpoint) {
      made->checkpoint = *checkpoint;
      made->ops = model.take_ops();
      made->ops.resize(made->checkpoint->ops);
    } else {
      made->model = *best;
      made->model.ops = 0;
      made->checkpoint.reset();
      made->ops = {};
    }
    known = std::move(made);
  } else if (ops_taken) {
    // The ops before the checkpoint are as they were: a run only adds ops
    // after them.
    auto kept = std::const_pointer_cast<Settled::Front>(known);
    kept->ops = model.take_ops();
    kept->ops.resize(kept->checkpoint->ops);
  }
  front = std::move(known);
  return std::move(drop.ranges);
}

// Appends the pieces of `runs` of `text`, without the ranges.
void append_pieces(std::vector<Piece>& pieces, std::string_view text,
                   std::span<const grid_epochs::Stretch> runs, std::span<const Range> ranges) {
  for (const grid_epochs::Stretch& run : runs) {
    if (pieces.empty() || pieces.back().cols != run.cols || pieces.back().rows != run.rows) {
      pieces.push_back({{}, run.cols, run.rows});
    }
    append_outside(pieces.back().text, text, run.start, run.end, ranges);
  }
}

// Whether `runs` cover the front of a text one after the other, as a list
// of stretches does.
bool back_to_back(std::span<const grid_epochs::Stretch> runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].start != (i == 0 ? 0 : runs[i - 1].end) || runs[i].end < runs[i].start) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs, Settled& settled) {
  const std::vector<Range> ranges = dropped(text, prefix_len, runs, settled.front_);
  std::vector<Piece> pieces;
  append_pieces(pieces, text, runs, ranges);
  return pieces;
}

std::vector<Piece> compact(std::string&& text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs, Settled& settled) {
  const std::vector<Range> ranges = dropped(text, prefix_len, runs, settled.front_);
  std::vector<Piece> pieces;
  if (runs.empty() || !back_to_back(runs)) {
    append_pieces(pieces, text, runs, ranges);
    return pieces;
  }
  // The first piece's runs are the front of the text up to the first change
  // of size: cut in place; the later pieces are copied out before that.
  std::size_t first = 1;
  while (first < runs.size() && runs[first].cols == runs[0].cols &&
         runs[first].rows == runs[0].rows) {
    ++first;
  }
  pieces.push_back({{}, runs[0].cols, runs[0].rows});
  append_pieces(pieces, text, runs.subspan(first), ranges);
  keep_outside_in_place(text, runs[first - 1].end, ranges);
  pieces.front().text = std::move(text);
  return pieces;
}

}  // namespace replay_compact::journal_screen
