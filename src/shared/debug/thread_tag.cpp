#include "shared/debug/thread_tag.hpp"

#include <atomic>
#include <cstdint>
#include <optional>

#include "shared/debug/log.hpp"

namespace debug {
namespace {

thread_local std::optional<std::string> tag_slot;

// Numbers from 1 in the order threads first ask; never reused, unlike the
// kernel's thread ids.
std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> last{0};
  thread_local const std::uint64_t number = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

}  // namespace

std::string thread_tag() {
  if (tag_slot) return *tag_slot;
  return "tidThreadId(" + std::to_string(thread_number()) + ")";
}

void set_thread_tag(std::string tag) {
  tag_slot = std::move(tag);
}

namespace detail {

void report_escaped(const std::string& tag, std::exception_ptr error) noexcept {
  try {
    std::string what = "an exception that is not a std::exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log("panic", "thread " + tag + " ended by an exception: " + what);
  } catch (...) {
    // Out of memory while reporting: the thread ends unreported.
  }
}

}  // namespace detail
}  // namespace debug
