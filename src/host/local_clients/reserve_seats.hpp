// Who holds the reserve seats, and whether each is doing anything. A
// runaway script that opens connections and sends nothing would otherwise
// keep every reserve seat until its life ends, and `ls` would be refused
// all that while: a newcomer takes the seat of the holder that has been
// idle longest, once that one has been idle past a short grace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace local_clients::detail {

// Any thread; its mutex is a leaf (a holder's `let_go` runs after it is
// released).
class ReserveSeats {
 public:
  using Clock = std::chrono::steady_clock;

  ReserveSeats(std::size_t seats, Clock::duration grace) : seats_(seats), grace_(grace) {}

  // A seat for a newcomer: a free one, else the seat of the holder idle
  // the longest, when that one has been idle for the grace at least; that
  // holder's `let_go` is called and the seat is the newcomer's from then
  // on. None when every holder is busy or was busy within the grace.
  std::optional<std::uint64_t> take();
  // What letting the seat's holder go takes (it must not block); false,
  // and nothing kept, when it was let go already.
  bool hold(std::uint64_t seat, std::function<void()> let_go);
  // The holder starts reading what its peer sent; false once its seat was
  // given to a newcomer (it must then read no more).
  bool busy(std::uint64_t seat);
  // The holder waits for its peer again.
  void idle(std::uint64_t seat);
  // The holder has gone; its seat is free (nothing when it was let go).
  void give_back(std::uint64_t seat);
  std::size_t held() const;

 private:
  struct Holder {
    std::uint64_t seat = 0;
    bool busy = false;
    Clock::time_point idle_since;
    std::function<void()> let_go;
  };

  const std::size_t seats_;
  const Clock::duration grace_;
  mutable std::mutex mutex_;
  std::vector<Holder> holders_;
  std::uint64_t next_ = 0;
};

}  // namespace local_clients::detail
