// Core times its rules only through its injected clock: a look through every
// source under src/host/core/ for a read of a real clock or a real sleep,
// which code moved in from elsewhere could bring back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A call that reads a real clock or sleeps in real time. Member calls
// (`clock_->now()`, `world.sleep(`) and names in other namespaces are not.
const std::regex& real_clock_call() {
  static const std::regex pattern(
      R"(\b(steady_clock|system_clock|high_resolution_clock|utc_clock|file_clock|Clock)::now\s*\()"
      R"(|\bthis_thread::sleep_(for|until)\b)"
      R"(|(^|[^\w.>:])(std::|::)?(time|gettimeofday|clock_gettime|timespec_get|ftime|sleep|usleep|nanosleep)\s*\()");
  return pattern;
}

// The line without a trailing comment: comments may name what they avoid.
std::string code_of(const std::string& line) {
  return line.substr(0, line.find("//"));
}

TEST(CoreClock, ThePatternKnowsARealClockFromTheInjectedOne) {
  struct Case {
    const char* line;
    bool real;
  };
  const std::vector<Case> cases{
      {"const auto started = std::chrono::steady_clock::now();", true},
      {"return duration_cast<milliseconds>(system_clock::now().time_since_epoch());", true},
      {"Clock::time_point now() override { return Clock::now(); }", true},
      {"std::this_thread::sleep_for(std::chrono::seconds(2));", true},
      {"const std::time_t t = std::time(nullptr);", true},
      {"::gettimeofday(&tv, nullptr);", true},
      {"clock_gettime(CLOCK_MONOTONIC, &ts);", true},
      {"  usleep(1000);", true},
      {"const auto started = clock_->now();", false},
      {"clock->sleep_for(period);", false},
      {"Clock::pause(fresh_retry_pause);", false},
      {"record.created_at = store::rfc3339(clock_->wall());", false},
      {"world.clock().sleep_for(retry_pause);", false},
      {"std::chrono::steady_clock::time_point noted;", false},
      {"// not std::this_thread::sleep_for(period), which a test cannot move", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::regex_search(code_of(c.line), real_clock_call()), c.real) << c.line;
  }
}

TEST(CoreClock, NoSourceOfCoreReadsARealClock) {
  const fs::path root = fs::path(QUORVANE_SOURCE_DIR) / "src" / "host" / "core";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::vector<std::string> found;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (std::regex_search(code_of(line), real_clock_call())) {
        found.push_back(fs::relative(entry.path(), QUORVANE_SOURCE_DIR).string() + ":" +
                        std::to_string(number) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 0);
  std::string list;
  for (const auto& place : found) list += "\n  " + place;
  EXPECT_TRUE(found.empty()) << "read a real clock instead of Core's clock:" << list;
}

}  // namespace
