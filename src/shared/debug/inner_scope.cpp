#include "shared/debug/inner_scope.hpp"

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "shared/debug/log.hpp"
#include "shared/locks/mutex.hpp"

namespace debug {
namespace {

struct OpenScope {
  std::string label;
  std::int64_t since_ms;
};

using Trace = std::unordered_map<std::string, OpenScope>;

// Built on first use and never destroyed, so that threads still running
// while the process exits can use it.
locks::Mutex<Trace>& trace() {
  static auto* trace = new locks::Mutex<Trace>("inner scope trace");
  return *trace;
}

std::int64_t epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

InnerScopeGuard::~InnerScopeGuard() {
  if (!active_) return;
  try {
    trace().lock()->erase(tag_);
  } catch (...) {
    // A poisoned trace cannot be reported from a destructor; the entry stays.
  }
}

InnerScopeGuard enter_inner_scope(std::string_view name, std::optional<std::string_view> detail) {
  if (!sync_debug()) return InnerScopeGuard();
  std::string label(name);
  if (detail) label.append("(").append(*detail).append(")");
  std::string tag = thread_tag();
  OpenScope scope{std::move(label), epoch_ms()};
  trace().lock()->insert_or_assign(tag, std::move(scope));
  return InnerScopeGuard(std::move(tag));
}

std::string format_open_inner_scopes() {
  if (!sync_debug()) return {};
  std::string text;
  auto open = trace().lock();
  for (const auto& [tag, scope] : *open) {
    if (!text.empty()) text += ", ";
    text.append(tag).append(" in ").append(scope.label);
    text.append(" since ").append(std::to_string(scope.since_ms)).append("ms");
  }
  return text;
}

}  // namespace debug
