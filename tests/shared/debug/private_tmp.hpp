// Points TMPDIR (and so the sync log) at a fresh private directory for the
// length of a test, and reads the sync log back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/debug/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class PrivateTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace();
    dir_ = tmp_->path();
    tmpdir_.emplace("TMPDIR", dir_.string());
  }
  void TearDown() override {
    tmpdir_.reset();
    tmp_.reset();
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(debug::sync_log_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path dir_;

 private:
  std::optional<TempDir> tmp_;
  std::optional<ScopedEnv> tmpdir_;
};

}  // namespace test_support
