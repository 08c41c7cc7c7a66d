// Renaming entries and making folders, with names from clients.
#include "host/files/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::FilesTest;

using Rename = FilesTest;
using CreateFolder = FilesTest;

// The new name is trimmed at both ends before use. Listing the folder shows that the old entry is
// gone and that no copy or untrimmed name was left beside the new one.
TEST_F(Rename, GivesTheTrimmedName) {
  const auto doc = file("r/old.txt", "body");
  ASSERT_TRUE(files::rename_entry(doc, "  new.txt "));
  EXPECT_EQ(files_test::names_in(root_ / "r"), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(files_test::read_file(root_ / "r/new.txt"), "body");
  // A folder, and a link as the link itself.
  folder("r/sub");
  fs::create_symlink("new.txt", root_ / "r/link");
  ASSERT_TRUE(files::rename_entry(root_ / "r/sub", "Sub"));
  ASSERT_TRUE(files::rename_entry(root_ / "r/link", "alias"));
  // read_symlink gives the link's stored text and throws on anything but a link, so this holds
  // only if the link was renamed and not the file it points to.
  EXPECT_EQ(fs::read_symlink(root_ / "r/alias"), "new.txt");
}

// Most cases share one document, which works because each is refused and leaves it in place for
// the next. An entry's own name counts as taken too, and " other.txt" is trimmed before the
// comparison.
TEST_F(Rename, Refusals) {
  const auto doc = file("r/doc.txt", "doc");
  file("r/other.txt", "other");
  fs::create_symlink("gone", root_ / "r/dangling");
  struct Case {
    fs::path path;
    std::string name;
    std::string error;
  } cases[] = {
      {doc, "doc.txt", "\"doc.txt\" already exists."},
      {doc, " other.txt", "\"other.txt\" already exists."},
      // A link pointing nowhere is an entry all the same: never replaced.
      {doc, "dangling", "\"dangling\" already exists."},
      {doc, ".", "Name cannot contain a path separator."},
      {doc, "a/b", "Name cannot contain a path separator."},
      {doc, "..", "Name cannot contain a path separator."},
      {doc, "   ", "Name cannot be empty."},
      {"/", "root", "Cannot rename the filesystem root."},
      {root_ / "r/missing", "x",
       "Could not rename " + (root_ / "r/missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto renamed = files::rename_entry(c.path, c.name);
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_EQ(renamed.error(), c.error);
  }
  // An error alone would not show that nothing was touched, so the contents and the dangling link
  // are looked at again after all the attempts.
  EXPECT_EQ(files_test::read_file(doc), "doc");
  EXPECT_EQ(files_test::read_file(root_ / "r/other.txt"), "other");
  EXPECT_TRUE(fs::is_symlink(root_ / "r/dangling"));
}

TEST_F(CreateFolder, MakesOneFolderWithTheUsualMode) {
  folder("c");
  // The mask belongs to the whole process and decides the mode: 0777 less 022 is 0755. It is put
  // back before the first assertion, which could otherwise leave the test with the mask still
  // changed.
  const mode_t mask = ::umask(022);
  auto made = files::create_folder(root_ / "c", " New folder ");
  ::umask(mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(root_ / "c/New folder"));
  EXPECT_EQ(fs::status(root_ / "c/New folder").permissions(), static_cast<fs::perms>(0755));
}

TEST_F(CreateFolder, Refusals) {
  // A plain file takes the name just as a folder would.
  file("c/taken");
  fs::create_symlink("gone", root_ / "c/dangling");
  struct Case {
    fs::path folder;
    std::string name;
    std::string error;
  } cases[] = {
      {root_ / "c", "taken", "\"taken\" already exists."},
      {root_ / "c", "dangling", "\"dangling\" already exists."},
      {root_ / "c", "..", "Name cannot contain a path separator."},
      {root_ / "c", "x\\y", "Name cannot contain a path separator."},
      {root_ / "c", "", "Name cannot be empty."},
      {root_ / "missing", "x",
       "Could not create folder: " + (root_ / "missing/x").string() +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto made = files::create_folder(c.folder, c.name);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error(), c.error);
  }
  // Only the last folder is ever made: a missing parent is an error and is not created along the
  // way.
  EXPECT_FALSE(fs::is_directory(root_ / "missing"));
}

}  // namespace
