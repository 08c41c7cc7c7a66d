/*
 * Caps the allocator's arenas and runs a repeating timer that trims the heap when enough of it is
 * free. Each tick posts the check to the blocking pool, then arms the next wait.
 */
#include "host/remote/heap_return.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "host/rt/rt.hpp"

namespace remote {

namespace {

void look_after(std::shared_ptr<boost::asio::steady_timer> timer) {
  timer->expires_after(heap_return_period);
  // The handler's copy of the pointer keeps the timer alive between ticks.
  timer->async_wait([timer](const boost::system::error_code& error) {
    if (error) return;
    // The arenas' locks are taken by the look and the trim: off the
    // runtime's workers.
    rt::spawn_blocking([] {
      if (worth_trimming(heap_figures())) ::malloc_trim(0);
    });
    // Rearmed without waiting for the posted check to finish.
    look_after(timer);
  });
}

}  // namespace

bool worth_trimming(HeapFigures figures) {
  // With 40 MiB held, 10 MiB must be free; below 16 MiB held, the fixed minimum decides.
  return figures.free_bytes >= heap_return_min_free && figures.free_bytes >= figures.held_bytes / 4;
}

HeapFigures heap_figures() {
  const struct mallinfo2 info = ::mallinfo2();
  return HeapFigures{info.arena, info.fordblks};
}

void limit_heap_arenas() {
  ::mallopt(M_ARENA_MAX, heap_arena_limit);
}

void start_heap_return() {
  look_after(std::make_shared<boost::asio::steady_timer>(rt::handle()));
}

}  // namespace remote
