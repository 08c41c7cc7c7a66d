// Copying and moving entries into folders on a real tree: numbered names,
// whole folders, links kept as links, nothing replaced, no folder put inside
// itself, and a move between file systems that deletes only what it copied.
#include "host/files/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::FilesTest;
using files_test::read_file;

using Copy = FilesTest;
using Move = FilesTest;

// Copying into the source's own folder finds the name taken by the source itself, so the first
// copy becomes name (2).ext and the second name (3).ext. The original stays as it was.
TEST_F(Copy, IntoItsOwnFolderNumbersTheCopies) {
  const auto doc = file("d/name.ext", "one");
  file("d/.bashrc");
  file("d/a.tar.gz");
  ASSERT_TRUE(files::copy_entries({doc}, root_ / "d"));
  ASSERT_TRUE(files::copy_entries({doc}, root_ / "d"));
  ASSERT_TRUE(files::copy_entries({root_ / "d/.bashrc", root_ / "d/a.tar.gz"}, root_ / "d"));
  // Numbered names are listed before the plain one because a space sorts before a dot.
  EXPECT_EQ(files_test::names_in(root_ / "d"),
            (std::vector<std::string>{".bashrc", ".bashrc (2)", "a.tar (2).gz", "a.tar.gz",
                                      "name (2).ext", "name (3).ext", "name.ext"}));
  EXPECT_EQ(read_file(root_ / "d/name (3).ext"), "one");
}

TEST_F(Copy, FolderWithEverythingInItLinksKeptAsLinks) {
  file("src/top.txt", "top");
  // The content is longer than a small read buffer, so a copy that stopped after one block would
  // fail the comparison below.
  file("src/deep/er/file.bin", std::string(200000, 'z'));
  folder("src/empty");
  file("outside/secret", "secret");
  // From src this link leads to outside/secret, but from dst/src the same text leads to a path
  // that does not exist. The checks below therefore look at the link itself and do not open it.
  fs::create_symlink("../outside/secret", root_ / "src/relative-link");
  fs::create_directory_symlink(root_ / "outside", root_ / "src/absolute-link");
  fs::create_symlink("nowhere", root_ / "src/dangling");
  ::chmod((root_ / "src/top.txt").c_str(), 0751);
  folder("dst");

  ASSERT_TRUE(files::copy_entries({root_ / "src"}, root_ / "dst"));
  const fs::path copy = root_ / "dst/src";
  EXPECT_EQ(read_file(copy / "top.txt"), "top");
  EXPECT_EQ(read_file(copy / "deep/er/file.bin"), std::string(200000, 'z'));
  EXPECT_TRUE(fs::is_directory(copy / "empty"));
  // The mode 0751 is set explicitly on the source, so it must be carried over. A file created with
  // default permissions would not normally have it.
  EXPECT_EQ(fs::status(copy / "top.txt").permissions(), static_cast<fs::perms>(0751));
  // Links are copied as they are; what they point to is not copied.
  EXPECT_TRUE(fs::is_symlink(copy / "relative-link"));
  EXPECT_EQ(fs::read_symlink(copy / "relative-link"), "../outside/secret");
  EXPECT_TRUE(fs::is_symlink(copy / "absolute-link"));
  EXPECT_EQ(fs::read_symlink(copy / "absolute-link"), root_ / "outside");
  EXPECT_TRUE(fs::is_symlink(copy / "dangling"));
  // The six names are top.txt, deep, empty and the three links, so nothing was dropped and nothing
  // was added beside them.
  EXPECT_EQ(files_test::names_in(copy).size(), 6u);
}

TEST_F(Copy, FilesThatClaimToBeEmptyAreReadToTheirEnd) {
  // /proc files have a size of 0 yet hold text.
  const fs::path source = "/proc/version";
  if (!fs::exists(source)) GTEST_SKIP() << "no /proc";
  // Unlike copy_entries, which takes a folder and picks a free name in it, copy_recursive is given
  // the exact path of the copy.
  ASSERT_TRUE(files::copy_recursive(source, root_ / "version"));
  // Two empty strings would also be equal, so the comparison on the next line proves something
  // only once the copy is known to hold text.
  EXPECT_FALSE(read_file(root_ / "version").empty());
  EXPECT_EQ(read_file(root_ / "version"), read_file(source));
}

// A folder copied into its own tree would keep meeting its own copy. Both operations refuse the
// folder itself and one further down, with messages that differ only in the verb.
TEST_F(Copy, NeverIntoItselfOrBelowItself) {
  file("tree/a/b/f");
  for (const auto& target : {root_ / "tree", root_ / "tree/a/b"}) {
    auto copied = files::copy_entries({root_ / "tree"}, target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Could not copy " + (root_ / "tree").string() +
                                  ": a folder cannot be put inside itself");
    auto moved = files::move_entries({root_ / "tree"}, target);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Could not move " + (root_ / "tree").string() +
                                 ": a folder cannot be put inside itself");
  }
  // Reached through a link, the target is the same folder.
  fs::create_directory_symlink(root_ / "tree/a", root_ / "via");
  // The path of via does not begin with that of tree, so comparing the paths as given would miss
  // this case. The link has to be resolved first.
  EXPECT_FALSE(files::copy_entries({root_ / "tree"}, root_ / "via"));
  // The destination does not exist yet, so the refusal has to come from where it would be created.
  EXPECT_FALSE(files::copy_recursive(root_ / "tree", root_ / "tree/a/copy"));
  // The refusals come before anything is created: neither the folder nor its deepest subfolder has
  // gained an entry.
  EXPECT_EQ(files_test::names_in(root_ / "tree"), std::vector<std::string>{"a"});
  EXPECT_EQ(files_test::names_in(root_ / "tree/a/b"), std::vector<std::string>{"f"});
  // Beside itself is fine.
  ASSERT_TRUE(files::copy_entries({root_ / "tree/a"}, root_ / "tree"));
  EXPECT_EQ(files_test::names_in(root_ / "tree"), (std::vector<std::string>{"a", "a (2)"}));
}

// The list is worked through in order without a check of all sources up front. The first entry is
// copied and stays, the missing one ends the run, and the last is not attempted.
TEST_F(Copy, StopsAtTheFirstFailureKeepingWhatWasDone) {
  const auto first = file("s/first");
  const auto last = file("s/last");
  folder("t");
  auto copied = files::copy_entries({first, root_ / "s/missing", last}, root_ / "t");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            "Could not read " + (root_ / "s/missing").string() + ": No such file or directory");
  EXPECT_EQ(files_test::names_in(root_ / "t"), std::vector<std::string>{"first"});

  // The root has no last component that could name the copy, and neither does a path ending in
  // "..", so both are refused as sources.
  auto rooted = files::copy_entries({"/"}, root_ / "t");
  ASSERT_FALSE(rooted);
  EXPECT_EQ(rooted.error(), "Invalid source path.");
  EXPECT_EQ(files::move_entries({root_ / "s/.."}, root_ / "t").error(), "Invalid source path.");
}

TEST_F(Copy, RefusesPipesAndNeverWritesOverAnExistingEntry) {
  folder("p");
  // Opening a pipe for reading waits for a writer, and there is none here. The type has to be
  // checked before the source is opened, or the test would hang.
  ASSERT_EQ(::mkfifo((root_ / "p/pipe").c_str(), 0600), 0);
  auto piped = files::copy_recursive(root_ / "p/pipe", root_ / "pipe-copy");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(),
            "Could not copy " + (root_ / "p/pipe").string() + ": it is not a file, folder or link");

  const auto source = file("new.txt", "new");
  const auto kept = file("kept.txt", "kept");
  // copy_recursive does not number a taken destination. It fails and leaves the existing file with
  // its content.
  auto over = files::copy_recursive(source, kept);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Could not copy " + source.string() + ": File exists");
  EXPECT_EQ(read_file(kept), "kept");
  // The link leads to kept.txt, so a copy that opened the destination through it would overwrite
  // that file. The link itself must count as an existing entry.
  fs::create_symlink("kept.txt", root_ / "link");
  EXPECT_FALSE(files::copy_recursive(source, root_ / "link"));
  EXPECT_EQ(read_file(kept), "kept");
  folder("dir");
  // The source still holds the pipe, yet the error is about the destination. The folder is created
  // before its content is copied, and an existing folder is not merged into.
  auto onto_folder = files::copy_recursive(root_ / "p", root_ / "dir");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(),
            "Could not create folder: " + (root_ / "dir").string() + ": File exists");
}

// The entry's old name still counts as taken while the new one is chosen, so the move gives name
// (2).ext and leaves no name.ext behind.
TEST_F(Move, IntoItsOwnFolderRenamesIt) {
  const auto doc = file("m/name.ext", "body");
  ASSERT_TRUE(files::move_entries({doc}, root_ / "m"));
  EXPECT_EQ(files_test::names_in(root_ / "m"), std::vector<std::string>{"name (2).ext"});
  EXPECT_EQ(read_file(root_ / "m/name (2).ext"), "body");
}

TEST_F(Move, NumbersTakenNamesAndKeepsNamesThatAreNotText) {
  file("from/a.txt", "moved");
  file("from/caf\xE9", "bytes");
  file("from/dir/inner", "in");
  file("to/a.txt", "stays");
  // Only a.txt meets a taken name and becomes a (2).txt. The file with the byte E9 must arrive
  // under that same byte: had the name been turned into text on the way, the read of it below
  // would find nothing.
  ASSERT_TRUE(files::move_entries(
      {root_ / "from/a.txt", root_ / "from/caf\xE9", root_ / "from/dir"}, root_ / "to"));
  // names_in returns an error as an entry of its own, so an empty result also proves that the
  // folder could still be listed.
  EXPECT_TRUE(files_test::names_in(root_ / "from").empty());
  EXPECT_EQ(read_file(root_ / "to/a.txt"), "stays");
  EXPECT_EQ(read_file(root_ / "to/a (2).txt"), "moved");
  EXPECT_EQ(read_file(root_ / "to/caf\xE9"), "bytes");
  EXPECT_EQ(read_file(root_ / "to/dir/inner"), "in");
}

// As with copying, the entry moved before the failure is not brought back. Here the message for a
// missing source starts with "Could not move", where copy_entries says "Could not read".
TEST_F(Move, FailureStopsTheRun) {
  const auto first = file("f/first");
  folder("t");
  auto moved = files::move_entries({first, root_ / "f/missing"}, root_ / "t");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(),
            "Could not move " + (root_ / "f/missing").string() + ": No such file or directory");
  EXPECT_EQ(files_test::names_in(root_ / "t"), std::vector<std::string>{"first"});
}

// A rename cannot cross file systems, so the move has to copy and then delete. What a rename would
// have kept by itself must be carried over explicitly: the mode 0640, the nested folders and the
// link's relative target.
TEST_F(Move, AcrossFileSystemsCopiesThenDeletesTheSource) {
  files_test::OtherFileSystem other(root_);
  // The path is empty when /dev/shm is missing or lies on the same device as the temporary folder.
  // A plain rename would do there and the test would prove nothing.
  if (other.path().empty()) GTEST_SKIP() << "no second file system";
  file("src/file.txt", "file");
  file("src/tree/deep/x", "x");
  fs::create_symlink("deep/x", root_ / "src/tree/link");
  ::chmod((root_ / "src/tree/deep/x").c_str(), 0640);
  file("dst-taken/file.txt");

  ASSERT_TRUE(files::move_entries({root_ / "src/file.txt", root_ / "src/tree"}, other.path()));
  EXPECT_TRUE(files_test::names_in(root_ / "src").empty());
  EXPECT_EQ(read_file(other.path() / "file.txt"), "file");
  EXPECT_EQ(read_file(other.path() / "tree/deep/x"), "x");
  EXPECT_EQ(fs::status(other.path() / "tree/deep/x").permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(fs::read_symlink(other.path() / "tree/link"), "deep/x");

  // And back, onto a taken name.
  ASSERT_TRUE(files::move_entries({other.path() / "file.txt"}, root_ / "dst-taken"));
  // The number is chosen in the same way across file systems: file.txt is taken in dst-taken, so
  // the entry comes back as file (2).txt.
  EXPECT_EQ(read_file(root_ / "dst-taken/file (2).txt"), "file");
}

TEST_F(Move, AcrossFileSystemsAnIncompleteCopyLeavesTheSourceWhole) {
  files_test::OtherFileSystem other(root_);
  if (other.path().empty()) GTEST_SKIP() << "no second file system";
  file("src/tree/a.txt", "a");
  file("src/tree/z.txt", "z");
  // The pipe cannot be copied, which makes the copy of the tree fail while its two files are fine.
  ASSERT_EQ(::mkfifo((root_ / "src/tree/pipe").c_str(), 0600), 0);

  auto moved = files::move_entries({root_ / "src/tree"}, other.path());
  ASSERT_FALSE(moved);
  // The error of the inner copy is wrapped in that of the move, so the message names the entry
  // asked for first and then what stopped it.
  EXPECT_TRUE(moved.error().starts_with("Could not move " + (root_ / "src/tree").string() +
                                        ": Could not copy "))
      << moved.error();
  // Deleting starts only once the whole tree is copied. If each file were deleted right after its
  // own copy, a failure like this one would leave the tree split between two places.
  EXPECT_EQ(files_test::names_in(root_ / "src/tree"),
            (std::vector<std::string>{"a.txt", "pipe", "z.txt"}));
  EXPECT_EQ(read_file(root_ / "src/tree/a.txt"), "a");
}

}  // namespace
