// The refresh gate's one lookup.
#include "host/core/account/refresh_gate.hpp"

namespace core::account {

bool RefreshGate::allow(const std::string& key, Clock::Mono now) {
  auto passed = passed_.lock();
  // An existing entry keeps its time, so refused calls do not prolong the wait.
  auto [it, fresh] = passed->try_emplace(key, now);
  if (fresh) return true;
  if (now < it->second) return false;
  // The cast drops fractions: 29.9 s counts as 29 and refuses.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() <= 29) {
    return false;
  }
  it->second = now;
  return true;
}

}  // namespace core::account
