// Moving entries to the freedesktop Trash of a private data home: the entry
// in files/, a .trashinfo in info/ that says where it was, numbered names,
// and nothing moved when one path of the list is missing.
#include "host/files/trash.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::FilesTest;
using files_test::read_file;

// Points the data home at a folder inside the test's own tree, so that the tests do not touch the
// Trash of the user running them. The Trash folder is not created here, as some tests check
// whether a call created it.
class Trash : public FilesTest {
 protected:
  void SetUp() override {
    // The base class sets root_, and both lines below build on it, so it has to run first.
    FilesTest::SetUp();
    data_home_.emplace("XDG_DATA_HOME", (root_ / "data").string());
    trash_ = root_ / "data" / "Trash";
  }
  // The Path= line of a .trashinfo, after checking the file's form.
  static std::string recorded_path(const fs::path& info) {
    // The whole text must match, so an extra line, a missing final newline or another date form
    // counts as malformed. The date is checked for its form only, as its value depends on when the
    // test runs.
    static const std::regex form(
        "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate="
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    std::smatch match;
    const std::string text = read_file(info);
    // Returning the text in a marked string makes the caller's comparison fail and show what was
    // in the file.
    if (!std::regex_match(text, match, form)) return "<malformed: " + text + ">";
    return match[1];
  }

  // Optional because its value depends on root_, which is known only once SetUp runs.
  std::optional<store_test::ScopedEnv> data_home_;
  fs::path trash_;
};

TEST_F(Trash, FileLandsInTheTrashWithItsRecord) {
  const auto doc = file("work/my notes.txt", "keep me");
  ASSERT_TRUE(files::move_to_trash({doc}));
  EXPECT_FALSE(fs::exists(doc));
  EXPECT_EQ(read_file(trash_ / "files/my notes.txt"), "keep me");
  // The space is escaped and the slashes are not. The folder part is compared as it is, which
  // holds as long as the temporary folder's path has no characters that need escaping.
  EXPECT_EQ(recorded_path(trash_ / "info/my notes.txt.trashinfo"),
            (root_ / "work").string() + "/my%20notes.txt");
  EXPECT_EQ(fs::status(trash_).permissions(), static_cast<fs::perms>(0700));
}

TEST_F(Trash, ASecondEntryOfTheSameNameIsNumbered) {
  file("one/report.pdf", "first");
  file("two/report.pdf", "second");
  folder("three/report.pdf");
  ASSERT_TRUE(files::move_to_trash({root_ / "one/report.pdf"}));
  // Both entries of this one call want the same name, so the second must see what the first has
  // just taken: they become report (2).pdf and report (3).pdf. A folder and a file compete for the
  // same names.
  ASSERT_TRUE(files::move_to_trash({root_ / "two/report.pdf", root_ / "three/report.pdf"}));
  EXPECT_EQ(read_file(trash_ / "files/report.pdf"), "first");
  EXPECT_EQ(read_file(trash_ / "files/report (2).pdf"), "second");
  EXPECT_TRUE(fs::is_directory(trash_ / "files/report (3).pdf"));
  // The record takes the numbered name so that it pairs with the entry in files/, while its Path
  // keeps the original name, which is where the entry would have to go back to.
  EXPECT_EQ(recorded_path(trash_ / "info/report (2).pdf.trashinfo"),
            (root_ / "two/report.pdf").string());
  EXPECT_EQ(recorded_path(trash_ / "info/report (3).pdf.trashinfo"),
            (root_ / "three/report.pdf").string());
  // A stray entry in files/ without a record still holds its name.
  file("four/stray");
  fs::create_directories(trash_ / "files");
  files_test::write_file(trash_ / "files/stray", "old");
  // No record called stray exists, so looking in info/ alone would find the name free and replace
  // the old entry. Both folders have to be free of it.
  ASSERT_TRUE(files::move_to_trash({root_ / "four/stray"}));
  EXPECT_EQ(read_file(trash_ / "files/stray"), "old");
  EXPECT_TRUE(fs::exists(trash_ / "info/stray (2).trashinfo"));
}

// The percent sign must itself be escaped, to %25, or "%nk" would be read as an escape. The byte
// E9 is written as %E9, so unlike the text in a listing the record keeps the exact name.
TEST_F(Trash, LinksGoAsLinksAndPathsAreEncodedBytes) {
  file("t/target", "target");
  fs::create_symlink(root_ / "t/target", root_ / "t/li%nk");
  file("t/caf\xE9");
  ASSERT_TRUE(files::move_to_trash({root_ / "t/li%nk", root_ / "t/caf\xE9"}));
  EXPECT_TRUE(fs::is_symlink(trash_ / "files/li%nk"));
  EXPECT_EQ(read_file(root_ / "t/target"), "target");
  EXPECT_EQ(recorded_path(trash_ / "info/li%nk.trashinfo"), (root_ / "t").string() + "/li%25nk");
  EXPECT_EQ(recorded_path(trash_ / "info/caf\xE9.trashinfo"), (root_ / "t").string() + "/caf%E9");
}

// All paths are looked up before the first is moved, unlike copy_entries and move_entries, which
// stop midway. Not even the Trash folder is created when one is missing.
TEST_F(Trash, AMissingPathMovesNothing) {
  const auto first = file("m/first");
  auto trashed = files::move_to_trash({first, root_ / "m/missing"});
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error(),
            "Could not find " + (root_ / "m/missing").string() + ": No such file or directory");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(trash_));
}

TEST_F(Trash, FailuresStopTheRunAndKeepTheEntry) {
  const auto first = file("f/first");
  // The root exists and so passes the look-up of the whole list. It is refused only when its turn
  // comes, after first has already been moved.
  auto rooted = files::move_to_trash({first, "/"});
  ASSERT_FALSE(rooted);
  EXPECT_EQ(rooted.error(), "Could not move / to the Trash: the filesystem root cannot be moved");
  EXPECT_TRUE(fs::exists(trash_ / "files/first"));

  // The Trash itself cannot be put into the Trash.
  auto itself = files::move_to_trash({trash_});
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error(),
            "Could not move " + trash_.string() + " to the Trash: it holds the Trash itself");
  // A folder above the Trash is refused as well, since moving it would carry the Trash into
  // itself.
  EXPECT_FALSE(files::move_to_trash({root_ / "data"}));
  EXPECT_TRUE(fs::is_directory(trash_ / "files"));
  EXPECT_FALSE(fs::exists(trash_ / "info/Trash.trashinfo"));
}

TEST_F(Trash, OnAnotherFileSystemItGoesToThatFileSystemsTrash) {
  files_test::OtherFileSystem other(root_);
  if (other.path().empty()) GTEST_SKIP() << "no second file system";
  const fs::path top = "/dev/shm";
  // The test expects the Trash at the top of /dev/shm, which is right only if the temporary folder
  // is on that same file system and not on another one mounted below it.
  if (files_test::device_of(top) != files_test::device_of(other.path())) GTEST_SKIP();
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  // This Trash lies outside the private tree and may belong to the user. It is removed at the end
  // only if it was not there before.
  const bool existed = fs::exists(own);
  // The temporary folder's own name is put in front because this Trash is shared: a plain doc.txt
  // could already be taken and the entry would be numbered.
  const std::string name = other.path().filename().string() + "-doc.txt";
  files_test::write_file(other.path() / name, "far");

  auto trashed = files::move_to_trash({other.path() / name});
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_EQ(read_file(own / "files" / name), "far");
  // In the Trash of another file system the recorded path is relative to its top folder, so it has
  // no leading slash and no /dev/shm. In the home Trash it is absolute.
  EXPECT_EQ(recorded_path(own / "info" / (name + ".trashinfo")),
            other.path().filename().string() + "/" + name);
  EXPECT_FALSE(fs::exists(trash_));

  std::error_code ignored;
  fs::remove(own / "files" / name, ignored);
  fs::remove(own / "info" / (name + ".trashinfo"), ignored);
  if (!existed) fs::remove_all(own, ignored);
}

}  // namespace
