// The screen model's run over a text: every token is applied to the model
// state (alternate screen, epochs, cursor save, character sets, modes, grid
// size) and leaves one `Op` saying what the final passes may do with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/replay_compact/replay_compact.hpp"
#include "host/replay_compact/screen.hpp"
#include "host/replay_compact/tokens.hpp"

namespace replay_compact {

enum class OpClass : std::uint8_t {
  unmodelled = 0,   // outside the alternate screen, in the prefix, or past giving up
  drawing = 1,      // goes with its epoch
  attributes = 2,   // SGR: goes when later ones override it
  input_modes = 3,  // input reporting modes: go when later ones override them
  barrier = 4,      // never goes, ends every overridden chain
  neutral = 5,      // never goes, transparent to the chains
};

// One per token, in order and without gaps: an op ends where the next one
// starts, the last one where the run stopped. Sixteen bytes: on a full-screen
// program's output the run writes one every few bytes.
struct Op {
  std::uint64_t start = 0;
  std::uint32_t value = 0;    // drawing: its epoch; attributes: the groups set
  std::uint16_t touched = 0;  // attributes: the groups touched; input modes: the groups changed
  OpClass kind = OpClass::neutral;
  bool complete : 1 = false;  // input modes: every parameter is classified
  bool is_text : 1 = false;
  bool is_repeat : 1 = false;
};
static_assert(sizeof(Op) == 16);

// Everything the model holds between two tokens apart from the screen, the
// epochs and the ops: small enough to copy at every point where a later run
// may want to go on from.
struct ModelState {
  struct SavedCursor {
    bool valid = false;
    unsigned col = 0;
    unsigned row = 0;
  };

  unsigned cols_ = 80;
  unsigned rows_ = 24;
  std::uint64_t prefix_len_ = 0;
  bool insert_at_start_ = false;
  SavedCursor saved_;

  // Character sets: G0..G3 ASCII or not (absent: unknown), the one in GL,
  // and the state of the set in use; the saved state per screen.
  std::array<std::optional<bool>, 4> g_;
  unsigned gl_ = 0;
  bool gl_known_ = true;
  std::optional<bool> active_;
  std::optional<bool> saved_main_;
  std::optional<bool> saved_alt_;

  bool origin_ = false;
  bool autowrap_ = true;
  bool reverse_wrap_ = false;
  bool insert_ = false;
  std::optional<bool> newline_;  // LNM; absent: unknown

  bool text_placed_ = false;  // the previous token was text placed completely
  char32_t last_char_ = 0;
  bool in_prefix_ = true;
  bool full_ = false;
  bool given_up_ = false;
};

class Model : private ModelState {
 public:
  // The model right after a token that left it without a screen: which
  // bytes before that point go no longer depends on any later byte, except
  // through the epoch of the last cursor save, which is 0 or already needed
  // here. A run that read the same bytes with the same grid changes can go
  // on from it.
  struct Front {
    std::size_t ops = 0;  // ops up to and including that token
    std::uint64_t end = 0;
    ModelState state;
    Epochs::Front epochs;
  };

  // The whole model right after a token that ends on its own bytes (a
  // control, an escape or control sequence), the screen still up: a run over
  // text whose bytes up to that point are the same, read with the same grid
  // changes, is in exactly this state there, its first `ops` ops included.
  // Unlike a front, the ops before it may still go when later bytes come, so
  // going on from it keeps them.
  struct Checkpoint {
    std::size_t ops = 0;
    std::uint64_t end = 0;
    ModelState state;
    Epochs epochs;
    std::optional<Screen> screen;
  };

  Model(std::span<const GridAt> grids, std::uint64_t prefix_len, const Options& options);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Takes up the state of `front` (of a run with the same prefix length and
  // options over the same bytes before it); the next run starts there.
  void resume(const Front& front);
  // Takes up the state of `checkpoint` with the ops before it, `ops` (the
  // ops of the run that noted it, of which its first `checkpoint.ops` are
  // kept).
  void resume(const Checkpoint& checkpoint, std::vector<Op> ops);
  // Makes the run note a `Checkpoint` now and then: after enough bytes that
  // copying the state costs little beside reading them, under the same
  // condition as fronts.
  void note_checkpoints() { note_checkpoints_ = true; }
  // Makes the run note a `Front` after every token that leaves the
  // alternate screen, while no text run so far was cut short by a grid
  // change (which a run over the same bytes with fewer grid entries would
  // not do).
  void note_fronts() { note_fronts_ = true; }

  // Applies the tokens of `text` from `from` (0, or the end of the resumed
  // front) until its end or until the model gives up, then marks every
  // epoch still on the screen as needed.
  void run(std::string_view text, std::size_t from = 0);

  const std::vector<Op>& ops() const { return ops_; }
  // Where op `i` ends.
  std::uint64_t op_end(std::size_t i) const {
    return i + 1 < ops_.size() ? ops_[i + 1].start : end_;
  }
  Epochs& epochs() { return epochs_; }
  const std::vector<Front>& fronts() const { return fronts_; }
  const std::vector<Checkpoint>& checkpoints() const { return checkpoints_; }
  // The ops, moved out; the model is done with.
  std::vector<Op> take_ops() { return std::move(ops_); }

 private:
  // Largest screen the model follows; a bigger one is given up on, keeping
  // everything, rather than allocating without bound for a bogus size.
  static constexpr std::size_t max_cells = std::size_t{1} << 21;

  // Inline into `run`, its one caller: most tokens cost little more than
  // the call.
  inline void apply(const tokens::Token& token, bool after_text, Op& op);
  void apply_grids(std::size_t token_end);
  std::size_t text_limit(std::size_t pos) const;
  void give_up();
  void start_epoch() {
    if (screen_) epochs_.start();
  }
  bool create_screen();
  // Leaves the screen, keeping it as the spare.
  void leave_screen();
  void note_front(const tokens::Token& token);
  void note_checkpoint(const tokens::Token& token);
  void join_op();

  void apply_text(const tokens::Token& token, Op& op);
  bool can_place(char32_t code) const;
  void repeat(std::uint64_t count, bool after_text);
  void apply_control(unsigned char byte, Op& op);
  void apply_escape(const tokens::Token& token, Op& op);
  void index(char final);
  // Every control sequence but SGR, which `apply` classifies itself.
  void apply_csi(const tokens::Token& token, bool after_text, Op& op);
  void private_modes(const tokens::Token& token, Op& op);
  bool alt_screen(std::uint32_t mode, bool set);
  void cursor_op(char final, const tokens::Params& params, bool after_text);
  void origin_cursor_op(char final, const tokens::Params& params);
  void scroll_region(const tokens::Params& params);

  void save_cursor();
  void restore_cursor();
  void invoke(unsigned set);
  void soft_reset();
  void full_reset();

  std::string_view text_;
  std::span<const GridAt> grids_;
  std::size_t next_grid_ = 1;

  Epochs epochs_;
  std::optional<Screen> screen_;
  // The screen last left, taken up again by the next one of its size: a
  // program that comes and goes enters a screen every few kilobytes.
  std::optional<Screen> spare_;

  // Fronts kept at most; past it every other one is let go, which only
  // makes a later compaction start further back.
  static constexpr std::size_t max_fronts = 1024;
  bool note_fronts_ = false;
  bool cut_by_grid_ = false;  // a text run ended at a grid change, not by itself
  std::vector<Front> fronts_;

  // Checkpoints kept at most; past it every other one is let go and the
  // spacing doubles.
  static constexpr std::size_t max_checkpoints = 32;
  bool note_checkpoints_ = false;
  std::uint64_t next_checkpoint_ = 0;  // no checkpoint before this byte
  std::uint64_t checkpoint_spacing_ = 256;
  std::vector<Checkpoint> checkpoints_;

  std::vector<Op> ops_;
  std::uint64_t end_ = 0;  // where the last op ends
};

// What can go of a finished run: the byte ranges of its ops that can go,
// sorted and merged, and the index of the first such op (the number of ops
// when none goes).
struct Droppable {
  std::vector<Range> ranges;
  std::size_t first_op = 0;
};
Droppable droppable(Model& model, std::uint64_t since);

}  // namespace replay_compact
