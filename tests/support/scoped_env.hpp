// Test support: an environment variable set, or unset, for one scope and put
// back as it was at the end.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when there is no value.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
