// A session's kept output: its most recent bytes (at most 4 MiB), the stream
// offset of the first kept byte (`base`: bytes dropped so far, so dropping
// never renumbers the rest), the grid epochs of the stream and the journal of
// the modes set by dropped output. A replay is the journal's escape text
// followed by every kept byte.
//
// Storage is circular and grows on demand up to the capacity, so an idle
// session costs little and a full one never moves its bytes on a trim. A
// plain value guarded by the keeper's "host state" lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/grid_epochs/grid_epochs.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace keeper::ring {

class Ring {
 public:
  static constexpr std::size_t default_capacity = 4u << 20;
  // How far past the cut point a trim looks for an escape byte to start the
  // kept part with: enough to find the next sequence in ordinary output,
  // small enough that a trim keeps about 7/8 of the capacity whatever the
  // output looks like.
  static constexpr std::size_t escape_window = 4096;

  explicit Ring(grid_epochs::GridEpoch first_size, std::size_t capacity = default_capacity);

  // Appends output. Past the capacity the oldest bytes go, down to
  // capacity - capacity / 8, cut just before an escape byte when one lies
  // within the window after the cut point, else on a UTF-8 character
  // boundary; the dropped bytes go through the journal and the grid epochs
  // are trimmed to the new base.
  void push(std::string_view bytes);

  // Records a size in force from the current end of the stream.
  void resize(std::uint16_t cols, std::uint16_t rows);

  // The journal's escape text followed by every kept byte.
  std::string replay() const;
  // The epochs of `replay()`, their offsets counted from its start.
  grid_epochs::List replay_grids() const;

  std::uint64_t base() const { return base_; }
  std::uint64_t end_offset() const { return base_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const grid_epochs::List& grids() const { return grids_; }
  const journal_modes::JournalModes& journal() const { return journal_; }

  // The kept bytes, oldest first.
  std::string bytes() const;

 private:
  char at(std::size_t logical, std::string_view incoming) const;
  std::size_t choose_cut(std::size_t cut, std::size_t total, std::string_view incoming) const;
  void drop_front(std::size_t count, std::string_view incoming);
  void append(std::string_view bytes);
  void reserve(std::size_t needed);

  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t allocated_ = 0;
  std::size_t head_ = 0;  // index of the oldest kept byte in data_
  std::size_t size_ = 0;
  std::uint64_t base_ = 0;
  journal_modes::JournalModes journal_;
  grid_epochs::List grids_;
};

}  // namespace keeper::ring
