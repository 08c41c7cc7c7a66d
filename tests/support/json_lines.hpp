// Reading a file of JSON lines that another process is still appending to.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test_support {

// The records of the whole lines only: a writer's buffered file writes a
// line longer than its buffer in two pieces, and a read between them sees
// the first piece without its line's end. A missing file holds none.
inline std::vector<nlohmann::json> complete_json_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  return out;
}

}  // namespace test_support
