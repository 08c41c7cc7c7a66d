// Canonical folders and paths on a real temporary tree: links and dot
// components resolved, and the errors naming the path as it was given.
#include "shared/paths/canonical.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shared/store/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

// The tree holds a/b and a/file.txt, a link to "a", and a link to "gone", which is never created.
class Canonical : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself lie behind a link. The expected paths are built from root_,
    // so it has to be resolved before they are compared with resolved results.
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "a" / "b");
    // The unnamed stream is closed at the end of this statement, so the file is complete before a
    // test looks at it.
    std::ofstream(root_ / "a" / "file.txt") << "x";
    fs::create_directory_symlink(root_ / "a", root_ / "link");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }
  store_test::TempDir tmp_;
  fs::path root_;
};

TEST_F(Canonical, FolderResolvesLinksAndDots) {
  // Resolved step by step: "link" leads to a, "b" to a/b, ".." back to a, and "." stays there.
  const auto text = (root_ / "link" / "b" / ".." / ".").string();
  auto folder = paths::canonical_directory(text);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, root_ / "a");
  auto same = paths::canonical_directory(root_ / "a" / "b");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, root_ / "a" / "b");
}

// The path is resolved first and tested for being a folder second. A missing target therefore
// reports the system's text with the path, while a file, reached directly or through a link, gets
// the fixed sentence without a path.
TEST_F(Canonical, FolderErrors) {
  struct Case {
    fs::path given;
    std::string message;
  } cases[] = {
      {root_ / "missing", "The desktop folder does not exist: " + (root_ / "missing").string() +
                              ": No such file or directory"},
      {root_ / "dangling", "The desktop folder does not exist: " + (root_ / "dangling").string() +
                               ": No such file or directory"},
      {root_ / "a" / "file.txt", "The desktop path is not a folder."},
      {root_ / "link" / "file.txt", "The desktop path is not a folder."},
      // The system would stop reading at the NUL and resolve "<root>/a".
      {fs::path((root_ / "a").string() + std::string("\0/x", 3)),
       "The desktop folder does not exist: " + (root_ / "a").string() + std::string("\0/x", 3) +
           ": Invalid argument"},
  };
  for (const auto& c : cases) {
    auto result = paths::canonical_directory(c.given);
    ASSERT_FALSE(result) << c.given;
    EXPECT_EQ(result.error(), c.message);
  }
}

// Unlike canonical_directory, this call accepts a regular file as well as a folder; both are
// resolved through the link.
TEST_F(Canonical, PathTakesFilesAndFolders) {
  auto file = paths::canonical_path((root_ / "link" / "b" / ".." / "file.txt").string());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, root_ / "a" / "file.txt");
  auto folder = paths::canonical_path(root_ / "link");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root_ / "a");
}

TEST_F(Canonical, PathErrorsShowThePathAsTextAsGiven) {
  // The message names the link that was asked for, not the absent target "gone" behind it.
  auto missing = paths::canonical_path(root_ / "dangling");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This path does not exist: " + (root_ / "dangling").string() +
                                 ": No such file or directory");
  // Bytes that are not UTF-8 are shown replaced.
  auto odd = paths::canonical_path(root_ / "caf\xE9");
  ASSERT_FALSE(odd);
  // E9 opens a multi-byte UTF-8 sequence that is never completed, so that single byte becomes the
  // replacement character EF BF BD.
  EXPECT_EQ(odd.error(), "This path does not exist: " + root_.string() +
                             "/caf\xEF\xBF\xBD: No such file or directory");
  // A file used as a folder fails with a different system error than a missing name, and the
  // message carries that error's own text.
  auto under_file = paths::canonical_path(root_ / "a" / "file.txt" / "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(),
            "This path does not exist: " + (root_ / "a" / "file.txt" / "x").string() +
                ": Not a directory");
}

// An entry keeps its own name: a link, live or dangling, is the link; only
// the folder that holds it is resolved.
TEST_F(Canonical, EntryResolvesItsFolderOnly) {
  // For link/b/../file.txt the folder part link/b/.. resolves to a, and the name file.txt is put
  // back behind it. A slash at the end does not make the link be followed.
  struct Case {
    fs::path given;
    fs::path expected;
  } cases[] = {
      {root_ / "link", root_ / "link"},
      {root_ / "dangling", root_ / "dangling"},
      {root_ / "link" / "file.txt", root_ / "a" / "file.txt"},
      {root_ / "link" / "b" / ".." / "file.txt", root_ / "a" / "file.txt"},
      {(root_ / "link").string() + "/", root_ / "link"},
      // A trailing dot or dot-dot names a folder by position.
      {root_ / "link" / "b" / "..", root_ / "a"},
      {root_ / "a" / ".", root_ / "a"},
  };
  for (const auto& c : cases) {
    auto entry = paths::canonical_entry(c.given);
    ASSERT_TRUE(entry) << c.given << ": " << entry.error();
    EXPECT_EQ(*entry, c.expected) << c.given;
  }
  // The first path has a good folder but no entry in it; the other two fail on the folder itself,
  // one absent and one behind a dangling link. The message shows the full path as given in all
  // three cases.
  for (const fs::path& missing :
       {root_ / "missing", root_ / "gone" / "x", root_ / "dangling" / "x"}) {
    auto entry = paths::canonical_entry(missing);
    ASSERT_FALSE(entry) << missing;
    EXPECT_EQ(entry.error(),
              "This path does not exist: " + missing.string() + ": No such file or directory");
  }
}

}  // namespace
