// An argument list as a failed expectation shows it, each word in brackets
// so that empty words and spaces can be seen.
#pragma once

#include <string>
#include <vector>

namespace cli_test {

inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "[" + word + "]";
  return out;
}

}  // namespace cli_test
