/*
 * Polls a log until some line contains the needle or the time bound passes.
 */
#include "support/log_wait.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace test_support {

bool wait_for_log_line(const std::filesystem::path& log, std::string_view needle,
                       std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Reopened each pass to see appended lines; the deadline is checked afterwards, so even a zero
    // bound reads once.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find(needle) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
