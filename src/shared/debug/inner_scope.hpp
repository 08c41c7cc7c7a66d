// The inner-scope trace: which operation each thread runs while it holds the
// "desktop state" lock, so that the lock watchdog can name a stuck holder.
// Recorded only while sync debug is on; with it off, entering a scope takes
// no lock and allocates nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace debug {

// Removes its thread's entry from the trace when dropped (if it recorded one).
class InnerScopeGuard {
 public:
  InnerScopeGuard() = default;
  explicit InnerScopeGuard(std::string tag) : tag_(std::move(tag)), active_(true) {}
  InnerScopeGuard(InnerScopeGuard&& other) noexcept
      : tag_(std::move(other.tag_)), active_(std::exchange(other.active_, false)) {}
  InnerScopeGuard& operator=(InnerScopeGuard&&) = delete;
  InnerScopeGuard(const InnerScopeGuard&) = delete;
  ~InnerScopeGuard();

  bool active() const { return active_; }

 private:
  std::string tag_;
  bool active_ = false;
};

// Records, under the calling thread's tag, the label "name" or
// "name(detail)" and the time now, replacing the thread's earlier entry.
// Call right after taking the "desktop state" lock. Throws locks::Poisoned
// ("inner scope trace poisoned").
[[nodiscard]] InnerScopeGuard enter_inner_scope(std::string_view name,
                                                std::optional<std::string_view> detail = {});

// "<tag> in <label> since <epoch ms>ms" per open scope, joined by ", "; the
// empty text while sync debug is off. Throws locks::Poisoned.
std::string format_open_inner_scopes();

}  // namespace debug
