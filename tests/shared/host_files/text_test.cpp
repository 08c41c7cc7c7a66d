/*
 * Checks the text helpers with tables of raw bytes and expected results, and the atomic file
 * replacement against a real temporary folder. The replacement test writes the same path three
 * times, so each step relies on what the step before left on disk.
 */
#include "shared/host_files/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/shells/temp_dir.hpp"
#include "shared/host_files/atomic_file.hpp"

namespace {

TEST(PathText, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xe2\x82", "\xef\xbf\xbd"},                              // cut short: one replacement
      {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_files::lossy_text(c.bytes), c.text);
    // Valid input must come back unchanged and invalid input must change, so comparing the two
    // columns also gives the expected is_utf8 answer.
    EXPECT_EQ(host_files::is_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(PathText, ExePathKey) {
  EXPECT_EQ(host_files::exe_path_key("/Users/Me/Host/ABC//"), "\\users\\me\\host\\abc");
  EXPECT_EQ(host_files::exe_path_key("/a\\b/"), "\\a\\b");
  EXPECT_EQ(host_files::exe_path_key("/x/y"), host_files::exe_path_key("/X/Y/"));
}

TEST(ReplaceFileAtomically, WritesOnceAndCreatesTheFolder) {
  test_pty::TempDir dir;
  const auto path = dir / "shell-hooks/zsh/.zshrc";
  ASSERT_TRUE(host_files::replace_file_atomically(path, "one"));
  EXPECT_EQ(test_pty::read_file(path), "one");
  struct stat first {};
  ::stat(path.c_str(), &first);
  ASSERT_TRUE(host_files::replace_file_atomically(path, "one"));
  struct stat second {};
  ::stat(path.c_str(), &second);
  // An equal inode number shows that the file was not swapped for a new one.
  EXPECT_EQ(first.st_ino, second.st_ino) << "the same bytes are not written again";
  ASSERT_TRUE(host_files::replace_file_atomically(path, "two"));
  EXPECT_EQ(test_pty::read_file(path), "two");
  // One entry means that no helper file stays beside the target after three calls.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(host_files::replace_file_atomically("relative-without-parent", "x").error(),
            "no parent directory");
}

}  // namespace
