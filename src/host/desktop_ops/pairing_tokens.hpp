// The pairing windows the desktop application's windows have open, one per
// window: a window that opens a new one ends its earlier one, a closed
// dialog or window ends its own, and when the application's connection ends
// all of them end, so a token never stays valid after the dialog that
// showed it is gone.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace desktop_ops {

class PairingTokens {
 public:
  // The window's new token; the one it replaces, if any.
  std::optional<std::string> replace(const std::string& label, std::string token) {
    std::lock_guard lock(mutex_);
    auto& slot = tokens_[label];
    std::optional<std::string> old;
    if (!slot.empty()) old = std::move(slot);
    slot = std::move(token);
    return old;
  }
  // Forgets the window's token when it is `token`: whether it was. A page
  // ends only what its own window opened, never a command line's window.
  bool release(const std::string& label, const std::string& token) {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(label);
    if (found == tokens_.end() || found->second != token) return false;
    tokens_.erase(found);
    return true;
  }
  // The window's token, forgotten; none when it has none.
  std::optional<std::string> take(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(label);
    if (found == tokens_.end()) return std::nullopt;
    std::string token = std::move(found->second);
    tokens_.erase(found);
    return token;
  }
  // Every token, forgotten.
  std::vector<std::string> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (auto& [label, token] : tokens_) all.push_back(std::move(token));
    tokens_.clear();
    return all;
  }

 private:
  std::mutex mutex_;  // a leaf
  std::map<std::string, std::string> tokens_;
};

}  // namespace desktop_ops
