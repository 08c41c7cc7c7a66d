// Refreshing the shell startup files: blocks that name another executable
// are pointed at this one; files without a block stay without one.
#include "host/host/startup_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/ipc/test_support.hpp"
#include "shared/shell_integration/shell_integration.hpp"

namespace startup_files_test {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, the same as an empty file, so a test that a file was
// not created has to ask fs::exists.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on file before the next call reads it.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class StartupFiles : public ::testing::Test {
 protected:
  test_support::TempRuntime runtime_;
  // Initialised from runtime_, so it must stay declared after it.
  fs::path home_ = runtime_.root();
};

TEST_F(StartupFiles, BlocksOfAnotherExecutableArePointedHere) {
  // The export line after the block stands for the user's own text, which has to come through the
  // refresh unchanged.
  write(home_ / ".zprofile", shell_integration::block_for(false, "/old/quorvane") + "export A=1\n");
  write(home_ / ".bash_profile", "export B=2\n");
  host::refresh_startup_files(home_, "/new/quorvane");
  EXPECT_EQ(read(home_ / ".zprofile"),
            shell_integration::block_for(false, "/new/quorvane") + "export A=1\n");
  EXPECT_EQ(read(home_ / ".bash_profile"), "export B=2\n");
}

TEST_F(StartupFiles, NothingHappensWithoutABlockOrWithCurrentOnes) {
  write(home_ / ".bash_profile", "export B=2\n");
  host::refresh_startup_files(home_, "/new/quorvane");
  EXPECT_FALSE(fs::exists(home_ / ".zprofile"));
  EXPECT_EQ(read(home_ / ".bash_profile"), "export B=2\n");

  const std::string current = shell_integration::block_for(false, "/new/quorvane") + "x\n";
  write(home_ / ".zprofile", current);
  // Comparing text alone would miss a rewrite with the same bytes; the unchanged write time shows
  // the file was left untouched.
  const auto before = fs::last_write_time(home_ / ".zprofile");
  host::refresh_startup_files(home_, "/new/quorvane");
  EXPECT_EQ(read(home_ / ".zprofile"), current);
  EXPECT_EQ(fs::last_write_time(home_ / ".zprofile"), before);
}

}  // namespace
}  // namespace startup_files_test
