// Test support: waiting for a line in a log file that another thread or
// process writes. The bound is generous, in seconds: a loaded machine may be
// slow, and the answer is only whether the line came.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace test_support {

// Whether a line of `log` holds `needle` within `bound`.
bool wait_for_log_line(const std::filesystem::path& log, std::string_view needle,
                       std::chrono::steady_clock::duration bound = std::chrono::seconds(30));

}  // namespace test_support
