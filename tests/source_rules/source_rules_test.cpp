// The boundaries the sources keep, read from the tree itself:
// - each process reaches another only through sockets and src/shared/: the
//   command line, the keeper, shared and platform code include nothing of
//   the host's, and their modules link none of the host's modules;
// - Core's main lock is taken inside src/host/core/ only: nothing else in
//   the host names `with_inner`, and the tests, benchmarks and fuzz targets
//   reach it through their seam (tests/host/core/test_seam.hpp), never as a
//   member call of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path root = QUORVANE_SOURCE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_source(const fs::path& path) {
  const auto ext = path.extension();
  return ext == ".cpp" || ext == ".hpp" || ext == ".c" || ext == ".h";
}

// Every source file under `dir` (relative to the root), sorted.
std::vector<fs::path> sources_under(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
    if (entry.is_regular_file() && is_source(entry.path())) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string tree_path(const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

// "file:line: text" for each line of the file that matches.
std::vector<std::string> matching_lines(const fs::path& path, const std::regex& pattern) {
  std::vector<std::string> hits;
  std::istringstream lines(read_file(path));
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (std::regex_search(line, pattern)) {
      hits.push_back(tree_path(path) + ":" + std::to_string(number) + ": " + line);
    }
  }
  return hits;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The module folders of an area: its subfolders with a CMakeLists.txt.
std::set<std::string> modules_of(const fs::path& area) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / area)) {
    if (entry.is_directory() && fs::exists(entry.path() / "CMakeLists.txt")) {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// The words after DEPS in a module's quorvane_module(...) call, up to LIBS
// or the closing parenthesis.
std::vector<std::string> deps_of(const fs::path& cmake_list) {
  const std::string text = read_file(cmake_list);
  const auto call = text.find("quorvane_module(");
  if (call == std::string::npos) return {};
  const auto end = text.find(')', call);
  std::istringstream words(text.substr(call + 16, end - call - 16));
  std::vector<std::string> deps;
  bool in_deps = false;
  for (std::string word; words >> word;) {
    if (word == "DEPS") {
      in_deps = true;
    } else if (word == "LIBS") {
      in_deps = false;
    } else if (in_deps) {
      deps.push_back(word);
    }
  }
  return deps;
}

// The areas whose code runs outside the host, or in every process.
const std::vector<fs::path> outside_the_host{"src/cli", "src/keeper", "src/shared", "src/platform"};

TEST(ProcessBoundaries, NothingOutsideTheHostIncludesTheHost) {
  const std::regex host_include(R"(^\s*#\s*include\s*"host/)");
  std::vector<std::string> hits;
  for (const auto& area : outside_the_host) {
    for (const auto& file : sources_under(area)) {
      auto found = matching_lines(file, host_include);
      hits.insert(hits.end(), found.begin(), found.end());
    }
  }
  EXPECT_TRUE(hits.empty()) << "what two processes use belongs in src/shared/:\n" << joined(hits);
}

TEST(ProcessBoundaries, NoModuleOutsideTheHostLinksAHostModule) {
  const std::set<std::string> host_modules = modules_of("src/host");
  ASSERT_TRUE(host_modules.contains("core"));
  std::vector<fs::path> lists{root / "src/cli/CMakeLists.txt", root / "src/keeper/CMakeLists.txt"};
  for (const fs::path area : {"src/shared", "src/platform"}) {
    for (const auto& name : modules_of(area))
      lists.push_back(root / area / name / "CMakeLists.txt");
  }
  std::vector<std::string> hits;
  for (const auto& list : lists) {
    ASSERT_TRUE(fs::exists(list)) << list;
    for (const auto& dep : deps_of(list)) {
      if (host_modules.contains(dep)) hits.push_back(tree_path(list) + ": " + dep);
    }
  }
  EXPECT_TRUE(hits.empty()) << joined(hits);
}

TEST(CoreState, OnlyTheCoreNamesItsMainLock) {
  const std::regex named(R"(\bwith_inner\b)");
  std::vector<std::string> hits;
  for (const auto& file : sources_under("src")) {
    if (tree_path(file).starts_with("src/host/core/")) continue;
    auto found = matching_lines(file, named);
    hits.insert(hits.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(hits.empty()) << "use or add an operation of Core:\n" << joined(hits);
}

TEST(CoreState, TestsReachItOnlyThroughTheirSeam) {
  // A call of the member itself, through an arrow or a dot.
  const std::regex member_call(R"((\.|->)\s*with_inner\s*\()");
  std::vector<std::string> hits;
  for (const fs::path tree : {"tests", "bench", "fuzz"}) {
    for (const auto& file : sources_under(tree)) {
      if (tree_path(file) == "tests/host/core/test_seam.hpp") continue;
      auto found = matching_lines(file, member_call);
      hits.insert(hits.end(), found.begin(), found.end());
    }
  }
  EXPECT_TRUE(hits.empty()) << "use core::TestSeam::with_inner:\n" << joined(hits);
}

}  // namespace
