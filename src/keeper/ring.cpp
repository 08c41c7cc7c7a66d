/*
 * Keeps the tail of a byte stream in circular storage and hands what falls off the front to the
 * journal. push() is the way in: it appends while there is room, otherwise it chooses a cut, drops
 * everything before it and appends the rest. During a trim, positions are logical: 0 is the oldest
 * kept byte and the incoming bytes begin at size_. Kept bytes lie in at most two runs, one from
 * head_ and one from the start of the storage.
 */
#include "keeper/ring.hpp"

#include <algorithm>
#include <cstring>

namespace keeper::ring {

namespace {

constexpr char esc = 0x1b;
constexpr std::size_t first_allocation = 16u << 10;

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masked gives 0x80, while the lead byte
// 0xC3 gives 0xC0.
bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

// allocated_ stays 0 until the first append that is not empty, so no remainder may be taken by it
// before then.
Ring::Ring(grid_epochs::GridEpoch first_size, std::size_t capacity)
    : capacity_(capacity), grids_{first_size} {}

char Ring::at(std::size_t logical, std::string_view incoming) const {
  if (logical < size_) return data_[(head_ + logical) % allocated_];
  return incoming[logical - size_];
}

std::size_t Ring::choose_cut(std::size_t cut, std::size_t total, std::string_view incoming) const {
  std::size_t window_end = std::min(total, cut + escape_window);
  // The stream as its contiguous runs, oldest first: the kept bytes (which
  // may wrap around the storage) and then the incoming ones.
  std::size_t first_run = std::min(size_, allocated_ - head_);
  const std::string_view runs[] = {std::string_view(data_.get() + head_, first_run),
                                   std::string_view(data_.get(), size_ - first_run), incoming};
  std::size_t start = 0;  // the stream position of the run's first byte
  for (std::string_view run : runs) {
    // Clips the search to this run. With 100 kept bytes, 50 incoming and a cut at 90, it looks at
    // 90 to 99 in the kept bytes, then at the incoming ones from 100.
    std::size_t from = std::max(cut, start);
    std::size_t to = std::min(window_end, start + run.size());
    if (from < to) {
      const void* found = std::memchr(run.data() + (from - start), esc, to - from);
      if (found != nullptr) return start + (static_cast<const char*>(found) - run.data());
    }
    start += run.size();
  }
  // No sequence starts nearby: at least do not split a character. A valid
  // character has at most three continuation bytes.
  for (int step = 0; step < 3 && cut < total && is_continuation(at(cut, incoming)); ++step) ++cut;
  return cut;
}

// count may exceed size_: the surplus is the beginning of incoming, which reaches the journal
// without ever being stored.
void Ring::drop_front(std::size_t count, std::string_view incoming) {
  // The journal does not carry a sequence from one call to the next, so it
  // sees the dropped bytes as one text.
  std::size_t from_ring = std::min(count, size_);
  std::size_t first_run = std::min(from_ring, allocated_ - head_);
  // The dropped bytes are one contiguous piece here, so they need no copy.
  if (count == first_run) {
    journal_.record(std::string_view(data_.get() + head_, first_run));
  } else if (from_ring == 0) {
    journal_.record(incoming.substr(0, count));
  } else {
    std::string dropped;
    dropped.reserve(count);
    dropped.append(data_.get() + head_, first_run);
    dropped.append(data_.get(), from_ring - first_run);
    dropped.append(incoming.substr(0, count - from_ring));
    journal_.record(dropped);
  }
  if (from_ring > 0) head_ = (head_ + from_ring) % allocated_;
  size_ -= from_ring;
  if (size_ == 0) head_ = 0;
  // Counts skipped incoming bytes too, so end_offset() is right once the rest is appended. The
  // epochs are trimmed against this new base, so it moves first.
  base_ += count;
  grid_epochs::trim(grids_, base_);
}

void Ring::reserve(std::size_t needed) {
  if (needed <= allocated_) return;
  std::size_t grown = std::max({needed, allocated_ * 2, first_allocation});
  // Doubling stops at the capacity unless more is needed: needing 20000 bytes with 16384 allocated
  // gives 32768.
  grown = std::min(grown, std::max(capacity_, needed));
  // Not zeroed: only the bytes copied or appended below are ever read.
  auto data = std::make_unique_for_overwrite<char[]>(grown);
  std::size_t first_run = std::min(size_, allocated_ - head_);
  if (size_ > 0) {
    std::memcpy(data.get(), data_.get() + head_, first_run);
    std::memcpy(data.get() + first_run, data_.get(), size_ - first_run);
  }
  data_ = std::move(data);
  allocated_ = grown;
  // The copy above laid the bytes out unwrapped.
  head_ = 0;
}

void Ring::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Must come before the tail is computed, since growing changes both head_ and allocated_.
  reserve(size_ + bytes.size());
  std::size_t tail = (head_ + size_) % allocated_;
  std::size_t first_run = std::min(bytes.size(), allocated_ - tail);
  std::memcpy(data_.get() + tail, bytes.data(), first_run);
  // The part that wraps to the start; zero bytes when everything fitted before the end.
  std::memcpy(data_.get(), bytes.data() + first_run, bytes.size() - first_run);
  size_ += bytes.size();
}

void Ring::push(std::string_view bytes) {
  std::size_t total = size_ + bytes.size();
  if (total <= capacity_) {
    append(bytes);
    return;
  }
  std::size_t keep = capacity_ - capacity_ / 8;
  // With capacity 800, 780 kept and 100 incoming, keep is 700 and the cut starts at 180;
  // choose_cut() may move it later, never earlier.
  std::size_t cut = choose_cut(total - keep, total, bytes);
  // Saved because drop_front() lowers size_, and the cut is measured against the old one.
  std::size_t old_size = size_;
  drop_front(cut, bytes);
  append(bytes.substr(cut > old_size ? cut - old_size : 0));
}

void Ring::resize(std::uint16_t cols, std::uint16_t rows) {
  grid_epochs::push(grids_, {end_offset(), cols, rows});
}

std::string Ring::bytes() const {
  std::string out;
  out.reserve(size_);
  std::size_t first_run = std::min(size_, allocated_ - head_);
  if (size_ > 0) {
    out.append(data_.get() + head_, first_run);
    out.append(data_.get(), size_ - first_run);
  }
  return out;
}

std::string Ring::replay() const {
  std::string out = journal_.render();
  std::size_t first_run = std::min(size_, allocated_ - head_);
  out.reserve(out.size() + size_);
  if (size_ > 0) {
    out.append(data_.get() + head_, first_run);
    out.append(data_.get(), size_ - first_run);
  }
  return out;
}

grid_epochs::List Ring::replay_grids() const {
  // Replay puts the journal's text before the kept bytes, so offsets shift by its length. A push
  // between replay() and this call could change that length and the base, so both belong under one
  // hold of the lock.
  return grid_epochs::rebase_for_replay(grids_, base_, journal_.render().size());
}

}  // namespace keeper::ring
