// Folder listings: what each entry says, the order, the parent, and the
// names a folder holds.
#include "host/files/listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.hpp"
#include "host/files/file_time.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::FilesTest;

using ListDirectory = FilesTest;

// The folders come first as B, c, then the files as .hidden, a, beta, Zeta. Compared byte for
// byte, the capital Z would put Zeta before a, so this order holds only when names are lower-cased
// for the comparison.
TEST_F(ListDirectory, FoldersFirstThenByLowerCasedNameHiddenIncluded) {
  file("list/a");
  folder("list/B");
  folder("list/c");
  file("list/.hidden");
  file("list/Zeta");
  file("list/\xC3\x89t\xC3\xA9");  // "Été" sorts by "été", after the ASCII letters
  file("list/beta");
  EXPECT_EQ(
      files_test::names_in(root_ / "list"),
      (std::vector<std::string>{"B", "c", ".hidden", "a", "beta", "Zeta", "\xC3\x89t\xC3\xA9"}));
}

// The entries are read by index further down, so the test leans on the listing order: the folder
// sub first, then the files caf, data.bin and to-sub by name. The link to a folder sorts among the
// files because it does not count as one.
TEST_F(ListDirectory, EntriesDescribeThemselvesNotWhatTheyPointTo) {
  file("list/data.bin", std::string(1234, 'x'));
  folder("list/sub");
  fs::create_directory_symlink(root_ / "list" / "sub", root_ / "list" / "to-sub");
  file("list/caf\xE9");
  // UTIME_OMIT leaves the access time alone and only the modification time is set. Its 250000000
  // nanoseconds are the .250 expected in modified_at below.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "list" / "data.bin").c_str(), times, 0), 0);

  auto listing = files::list_directory(root_ / "list");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path, (root_ / "list").string());
  EXPECT_EQ(listing->parent_path, root_.string());
  // This must stop the test on a mismatch, as the indexes 0 to 3 below would otherwise reach past
  // the end.
  ASSERT_EQ(listing->entries.size(), 4u);

  const auto& sub = listing->entries[0];
  EXPECT_EQ(sub.name, "sub");
  EXPECT_TRUE(sub.is_dir);
  EXPECT_EQ(sub.size, 0u);
  EXPECT_EQ(sub.path, (root_ / "list" / "sub").string());

  const auto& odd = listing->entries[1];
  // The lone byte E9 is not valid UTF-8, so the listing shows the replacement character in its
  // place. The path gets the same treatment, which means it is text for display and does not name
  // the file on disk.
  EXPECT_EQ(odd.name, "caf\xEF\xBF\xBD");
  EXPECT_EQ(odd.path, (root_ / "list").string() + "/caf\xEF\xBF\xBD");

  const auto& data = listing->entries[2];
  EXPECT_EQ(data.name, "data.bin");
  EXPECT_FALSE(data.is_dir);
  EXPECT_EQ(data.size, 1234u);
  EXPECT_EQ(data.modified_at, "2023-11-14T22:13:20.250+00:00");

  const auto& link = listing->entries[3];
  EXPECT_EQ(link.name, "to-sub");
  EXPECT_FALSE(link.is_dir);
  // The size of a link is the length of the target text it stores, here the absolute path given
  // when it was made, and not the size of the folder behind it.
  EXPECT_EQ(link.size, (root_ / "list" / "sub").string().size());
}

TEST_F(ListDirectory, ParentOfTheRootIsAbsentAndTrailingSlashesDoNotCount) {
  auto top = files::list_directory("/");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, "/");
  EXPECT_EQ(top->parent_path, std::nullopt);

  folder("x/y");
  // As a std::filesystem path, "x/y/" has the parent "x/y", so the slash has to go before the
  // parent is taken or the folder would be reported as its own parent.
  auto slashed = files::list_directory((root_ / "x" / "y").string() + "/");
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->parent_path, (root_ / "x").string());
}

TEST_F(ListDirectory, UnreadableFolderIsAnError) {
  file("plain.txt");
  // One path does not exist and the other is not a folder. Both give the same prefix with the
  // path, and the system's reason after it is left open.
  for (const auto& path : {root_ / "missing", root_ / "plain.txt"}) {
    auto listing = files::list_directory(path);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().starts_with("Could not read folder: " + path.string() + ": "))
        << listing.error();
  }
}

// The folder picker offers folders only: files and links to folders are left
// out; the order is by lower-cased name.
TEST_F(FilesTest, SubfoldersAreFoldersThemselvesByLowerCasedName) {
  folder("pick/b");
  folder("pick/A");
  folder("pick/.git");
  file("pick/c.txt");
  fs::create_directory_symlink(root_ / "pick" / "b", root_ / "pick" / "link-to-b");
  auto listing = files::list_subfolders(root_ / "pick");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path, (root_ / "pick").string());
  EXPECT_EQ(listing->parent_path, root_.string());
  std::vector<std::string> names;
  for (const auto& entry : listing->directories) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{".git", "A", "b"}));
  EXPECT_EQ(listing->directories[1].path, (root_ / "pick" / "A").string());
  auto missing = files::list_subfolders(root_ / "missing");
  ASSERT_FALSE(missing);
  // The wording differs from that of list_directory, which says "Could not read folder: ", so the
  // two prefixes cannot be swapped.
  EXPECT_TRUE(missing.error().starts_with(
      "Could not read desktop folder: " + (root_ / "missing").string() + ": "));
}

TEST_F(FilesTest, ExistingNamesAreTextAndAMissingFolderHasNone) {
  file("n/a.txt");
  folder("n/sub");
  file("n/caf\xE9");
  EXPECT_EQ(files::existing_names_in(root_ / "n"),
            (std::set<std::string>{"a.txt", "caf\xEF\xBF\xBD", "sub"}));
  // A missing folder and a plain file both give an empty set instead of an error, so a caller
  // cannot tell them from an empty folder.
  EXPECT_TRUE(files::existing_names_in(root_ / "missing").empty());
  EXPECT_TRUE(files::existing_names_in(root_ / "n" / "a.txt").empty());
}

// The fraction has no digits, three, six or nine, whichever is the fewest that loses nothing:
// 500000000 ns gives .500 and 1000 ns gives .000001. Years 0000 to 9999 are accepted up to their
// first and last second, and one second beyond either end gives no text.
TEST(ModifiedTime, Rfc3339InUtcWithTheShortestFraction) {
  struct Case {
    timespec time;
    std::optional<std::string> text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1700000000, 500000000}, "2023-11-14T22:13:20.500+00:00"},
      {{1700000000, 1000}, "2023-11-14T22:13:20.000001+00:00"},
      {{1700000000, 123456789}, "2023-11-14T22:13:20.123456789+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
      {{-62167219200, 0}, "0000-01-01T00:00:00+00:00"},
      {{253402300799, 999000000}, "9999-12-31T23:59:59.999+00:00"},
      {{253402300800, 0}, std::nullopt},  // year 10000
      {{-62167219201, 0}, std::nullopt},  // before year 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::detail::rfc3339_utc(c.time), c.text) << c.time.tv_sec;
  }
}

}  // namespace
