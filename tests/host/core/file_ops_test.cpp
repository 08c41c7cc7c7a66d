// The files panel's operations through Core on a real tree: what they refuse
// and with which sentence, what they never overwrite, and how they treat odd
// names and symbolic links (a link is acted on as the link, never as what it
// points to).
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core_fixture.hpp"
#include "host/core/file_panel/file_panel.hpp"

namespace core_test {
namespace {

// Runs the file panel's rename, create, copy, move, delete and list operations on a real folder
// tree and checks both the returned listing or error and what is then on disk. FileOps builds the
// tree in the work folder before it makes the Core: plain files, names with a dash, a line feed or
// a stray byte, a link to a folder and a link to nothing. The tests pass absolute paths from at()
// and look for deleted entries under trash(). Steps within a test share one tree, so later
// expectations build on earlier changes.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat looks at the entry itself, so a dangling link counts as a link, where fs::exists would
// follow it and answer false. A missing path gives false.
bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class FileOps : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Resolved once, because the tests compare whole error sentences and listed paths, and a link
    // higher up in the temporary path would make them differ. The folder must exist for this, so
    // CoreTest::SetUp runs first.
    root_ = fs::canonical(work());
    fs::create_directories(root_ / "proj/sub");
    fs::create_directories(root_ / "photos");
    fs::create_directories(root_ / "other");
    write_file(root_ / "photos/p.jpg", "photo");
    write_file(root_ / "proj/file.txt", "original");
    write_file(root_ / "proj/-rf", "dash");
    write_file(root_ / "proj/a\nb", "newline");
    // The byte 0xff never occurs in UTF-8, so a listing cannot carry this name unchanged.
    write_file(root_ / "proj/bad\xff", "not utf-8");
    // One link leads to a folder with a file in it, the other to a path that is never created.
    // Following the first would touch photos; following the second would find nothing.
    fs::create_directory_symlink(root_ / "photos", root_ / "proj/data");
    fs::create_symlink(root_ / "nowhere", root_ / "proj/dangling");
    core_ = make_core(false);
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  // CoreTest::SetUp sets XDG_DATA_HOME to the data folder, and the desktop's trash keeps deleted
  // entries in Trash/files below that.
  fs::path trash() const { return dir_ / "data/Trash/files"; }

  fs::path root_;
  std::shared_ptr<core::Core> core_;
};

// Every refusal names its reason and leaves the tree as it was.
TEST_F(FileOps, RefusalsLeaveTheTreeAlone) {
  const std::string missing = at("proj/missing");
  // The calls are stored and run later, one after another on the same tree, so a case that changed
  // something could upset those after it.
  struct Case {
    std::string what;
    std::function<base::Result<models::FileListing>()> run;
    std::string error;  // the whole sentence, or its start when it ends in "…"
  } cases[] = {
      {"rename onto an existing name",
       [&] { return core_->file_panel().rename_file(at("proj/file.txt"), "-rf", at("proj")); },
       "\"-rf\" already exists."},
      {"rename onto a dangling link's name",
       [&] { return core_->file_panel().rename_file(at("proj/file.txt"), "dangling", at("proj")); },
       "\"dangling\" already exists."},
      {"rename to itself",
       [&] {
         // The blanks are trimmed before the check, which leaves the file's own name, and that
         // exists.
         return core_->file_panel().rename_file(at("proj/file.txt"), " file.txt ", at("proj"));
       },
       "\"file.txt\" already exists."},
      {"rename to ..",
       [&] { return core_->file_panel().rename_file(at("proj/file.txt"), "..", at("proj")); },
       "Name cannot contain a path separator."},
      {"rename into a folder",
       [&] { return core_->file_panel().rename_file(at("proj/file.txt"), "sub/x", at("proj")); },
       "Name cannot contain a path separator."},
      {"rename to blanks",
       [&] { return core_->file_panel().rename_file(at("proj/file.txt"), " \t", at("proj")); },
       "Name cannot be empty."},
      {"rename a missing entry",
       [&] { return core_->file_panel().rename_file(missing, "x", at("proj")); },
       "This path does not exist: " + missing + ": No such file or directory"},
      {"a folder over an existing file",
       [&] { return core_->file_panel().create_folder_in(at("proj"), "a\nb"); },
       "\"a\nb\" already exists."},
      {"a folder under a file",
       [&] { return core_->file_panel().create_folder_in(at("proj/file.txt"), "x"); },
       "The desktop path is not a folder."},
      {"delete a list with a missing entry",
       [&] {
         // The good entry comes first on purpose: the list has to be checked as a whole before
         // anything is trashed, and file.txt is read again below.
         return core_->file_panel().delete_files({at("proj/file.txt"), missing}, at("proj"));
       },
       "This path does not exist: " + missing + ": No such file or directory"},
      // A name that is not UTF-8 is listed with U+FFFD and cannot be named
      // back; the request is refused rather than guessed at.
      {"delete by a name that is not UTF-8",
       [&] { return core_->file_panel().delete_files({at("proj/bad\xEF\xBF\xBD")}, at("proj")); },
       "This path does not exist: " + at("proj/bad\xEF\xBF\xBD") + ": No such file or directory"},
      {"copy a folder into itself",
       [&] { return core_->file_panel().copy_files({at("proj")}, at("proj/sub"), at("proj")); },
       "Could not copy " + at("proj") + ": a folder cannot be put inside itself"},
      // ".." at the end names the folder by position: here the whole tree.
      {"copy the parent into a child",
       [&] {
         // proj/sub/../.. resolves to root_, and other lies inside it. The error names the
         // resolved folder, not the path as given.
         return core_->file_panel().copy_files({at("proj/sub/../..")}, at("other"), at("proj"));
       },
       "Could not copy " + root_.string() + ": a folder cannot be put inside itself"},
      {"move a folder into itself",
       [&] { return core_->file_panel().move_files({at("proj")}, at("proj/sub"), at("proj")); },
       "Could not move " + at("proj") + ": a folder cannot be put inside itself"},
      {"move into a file",
       [&] {
         return core_->file_panel().move_files({at("proj/-rf")}, at("proj/file.txt"), at("proj"));
       },
       "The desktop path is not a folder."},
      {"a path with a NUL",
       [&] {
         // The length 2 keeps the NUL and the x in the string. Cut at the NUL, the path would name
         // the existing file.txt and delete it.
         return core_->file_panel().delete_files({at("proj/file.txt") + std::string("\0x", 2)},
                                                 at("proj"));
       },
       "This path does not exist: " + at("proj/file.txt") + std::string("\0x", 2) +
           ": Invalid argument"},
  };
  for (const auto& c : cases) {
    auto result = c.run();
    // Stops at the first operation that was not refused, since the tree may no longer be the one
    // the next cases expect.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  EXPECT_EQ(test_pty::read_file(root_ / "proj/file.txt"), "original");
  EXPECT_EQ(test_pty::read_file(root_ / "proj/-rf"), "dash");
  EXPECT_EQ(test_pty::read_file(root_ / "proj/a\nb"), "newline");
  EXPECT_EQ(test_pty::read_file(root_ / "proj/bad\xff"), "not utf-8");
  EXPECT_EQ(test_pty::read_file(root_ / "photos/p.jpg"), "photo");
  // Even the trash folder must not have been created.
  EXPECT_FALSE(fs::exists(trash())) << "nothing was trashed";
  EXPECT_TRUE(fs::is_empty(root_ / "other"));
  EXPECT_TRUE(fs::is_empty(root_ / "proj/sub"));
}

// A link is renamed, moved, copied and trashed as the link: what it points
// to stays where and what it was.
TEST_F(FileOps, LinksAreActedOnThemselves) {
  auto renamed = core_->file_panel().rename_file(at("proj/data"), "pics", at("proj"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_TRUE(is_link(root_ / "proj/pics"));
  EXPECT_TRUE(fs::exists(root_ / "photos/p.jpg"));
  // Had the rename followed the link, photos itself would have become pics beside proj.
  EXPECT_FALSE(fs::exists(root_ / "pics"));

  auto copied = core_->file_panel().copy_files({at("proj/pics")}, at("other"), at("other"));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(is_link(root_ / "other/pics"));
  ASSERT_EQ(copied->entries.size(), 1u);
  // The link's target is a folder, yet the entry is not marked as one.
  EXPECT_FALSE(copied->entries[0].is_dir) << "a link is listed as itself";

  auto moved = core_->file_panel().move_files({at("proj/pics")}, at("other"), at("proj"));
  ASSERT_TRUE(moved) << moved.error();
  // The copy made above already holds the name pics, so the moved link gets a number and the first
  // one stays, to be trashed next.
  EXPECT_TRUE(is_link(root_ / "other/pics (2)"));
  EXPECT_FALSE(is_link(root_ / "proj/pics"));

  // One call takes entries from two folders. The dangling link must pass the check for existence
  // although its target is missing.
  auto trashed =
      core_->file_panel().delete_files({at("other/pics"), at("proj/dangling")}, at("proj"));
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_TRUE(is_link(trash() / "pics"));
  EXPECT_TRUE(is_link(trash() / "dangling"));
  EXPECT_FALSE(is_link(root_ / "proj/dangling"));
  EXPECT_EQ(test_pty::read_file(root_ / "photos/p.jpg"), "photo") << "the link's target stays";
  for (const auto& entry : trashed->entries) EXPECT_NE(entry.name, "dangling");
}

// Odd names: leading dashes, line feeds, numbered copies, trimmed names.
TEST_F(FileOps, OddNamesAreHandledAsNames) {
  // Copying into the same folder meets the originals. The number goes before the extension, as in
  // "file (2).txt", or at the end for -rf, which has none.
  auto copy =
      core_->file_panel().copy_files({at("proj/file.txt"), at("proj/-rf")}, at("proj"), at("proj"));
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(test_pty::read_file(root_ / "proj/file (2).txt"), "original");
  EXPECT_EQ(test_pty::read_file(root_ / "proj/-rf (2)"), "dash");
  auto dashed = core_->file_panel().create_folder_in(at("proj"), "--help");
  ASSERT_TRUE(dashed) << dashed.error();
  EXPECT_TRUE(fs::is_directory(root_ / "proj/--help"));
  // The line feed at the end is trimmed and the one in the middle kept, so "c\nd\n" becomes
  // "c\nd".
  auto renamed = core_->file_panel().rename_file(at("proj/a\nb"), "c\nd\n", at("proj"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(test_pty::read_file(root_ / "proj/c\nd"), "newline") << "trimmed at the ends only";
  // The source goes through other/.. and still names proj/-rf. The listing that comes back is of
  // other, with the plain path of its one entry.
  auto moved = core_->file_panel().move_files({at("other/../proj/-rf")}, at("other"), at("other"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(test_pty::read_file(root_ / "other/-rf"), "dash");
  ASSERT_EQ(moved->entries.size(), 1u);
  EXPECT_EQ(moved->entries[0].path, at("other/-rf"));

  auto listing = core_->file_panel().list_files(at("proj"));
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  // Folders come first, then the rest in name order. The link data stands among the files, -rf is
  // gone because it was moved, and the byte 0xff shows as U+FFFD.
  EXPECT_EQ(names, (std::vector<std::string>{"--help", "sub", "-rf (2)", "bad\xEF\xBF\xBD", "c\nd",
                                             "dangling", "data", "file (2).txt", "file.txt"}));
  auto folders = core_->file_panel().list_directories(at("proj"));
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_EQ(folders->directories.size(), 2u) << "the link to a folder is not offered";
  EXPECT_EQ(folders->directories[0].name, "--help");
  EXPECT_EQ(folders->directories[1].name, "sub");
}

TEST_F(FileOps, ABlankFolderListsTheHomeFolder) {
  // No folder at all and a folder of two blanks must both fall back to HOME, which CoreTest::SetUp
  // points at the private home folder.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), {"  "}}) {
    auto listing = core_->file_panel().list_files(blank);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, fs::canonical(dir_ / "home").string());
  }
}

}  // namespace
}  // namespace core_test
