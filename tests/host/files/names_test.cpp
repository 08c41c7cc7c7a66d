// The name check, numbered free names and the destination of uploads.
#include "host/files/names.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::FilesTest;

// White space is trimmed before the other checks: " .. " becomes ".." and is refused, while " ..
// x" becomes ".. x" and passes. The names with a NUL are built with an explicit length, since a
// plain literal would end at the NUL. The full length counts in the check too, so "..\0" is
// reported for its NUL and not taken for "..".
TEST(ValidateName, Table) {
  struct Case {
    std::string name;
    std::string result;  // the trimmed name, or the error
    bool ok;
  } cases[] = {
      {"notes.txt", "notes.txt", true},
      {"  spaced name \t\n", "spaced name", true},
      {"\xE3\x80\x80wide\xC2\xA0", "wide", true},  // Unicode white space trimmed too
      {".bashrc", ".bashrc", true},
      {"...", "...", true},
      {" .. x", ".. x", true},
      {"caf\xE9", "caf\xE9", true},  // bytes pass; the file system takes any
      {"", "Name cannot be empty.", false},
      {"   ", "Name cannot be empty.", false},
      {"\xE2\x80\x83", "Name cannot be empty.", false},
      {".", "Name cannot contain a path separator.", false},
      {"..", "Name cannot contain a path separator.", false},
      {" .. ", "Name cannot contain a path separator.", false},
      {"a/b", "Name cannot contain a path separator.", false},
      {"/", "Name cannot contain a path separator.", false},
      {"a\\b", "Name cannot contain a path separator.", false},
      {"../x", "Name cannot contain a path separator.", false},
      {std::string("..\0", 3), "Name cannot contain a NUL character.", false},
      {std::string("a\0b", 3), "Name cannot contain a NUL character.", false},
  };
  for (const auto& c : cases) {
    auto result = files::validate_name(c.name);
    ASSERT_EQ(result.ok(), c.ok) << c.name;
    // The expected text is either the trimmed name or the message. The assertion before it makes
    // sure that the side read here is the one the result holds.
    EXPECT_EQ(c.ok ? *result : result.error(), c.result) << c.name;
  }
}

// Numbers start at 2 and the lowest free one is used, even when a higher one is taken. The number
// goes before the last dot, so a.tar.gz becomes a.tar (2).gz, but a dot that only opens the name
// starts no extension and .bashrc becomes .bashrc (2). In "..." the last dot splits off an empty
// extension, giving ".. (2).". A number already in the name is plain text, so "name (2)" gets a
// second one.
TEST(UniqueName, Table) {
  struct Case {
    std::set<std::string> taken;
    std::string name;
    std::string result;
  } cases[] = {
      {{}, "name.ext", "name.ext"},
      {{"other"}, "name.ext", "name.ext"},
      {{"name.ext"}, "name.ext", "name (2).ext"},
      {{"name.ext", "name (2).ext"}, "name.ext", "name (3).ext"},
      {{"name.ext", "name (3).ext"}, "name.ext", "name (2).ext"},
      {{".bashrc"}, ".bashrc", ".bashrc (2)"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar (2).gz"},
      {{"Makefile"}, "Makefile", "Makefile (2)"},
      {{"a."}, "a.", "a (2)."},
      {{"..."}, "...", ".. (2)."},
      {{"name (2)"}, "name (2)", "name (2) (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::unique_name(c.taken, c.name), c.result) << c.name;
}

using UploadDestination = FilesTest;

// The name is trimmed before it is compared with the folder: " notes.txt " becomes notes.txt,
// which is taken, as is notes (2).txt, so the answer is notes (3).txt. A free name comes back
// unchanged.
TEST_F(UploadDestination, NumbersATakenName) {
  file("up/notes.txt");
  file("up/notes (2).txt");
  file("up/.bashrc");
  file("up/archive.tar.gz");
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {" notes.txt ", "notes (3).txt"},
      {".bashrc", ".bashrc (2)"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"fresh.bin", "fresh.bin"},
  };
  for (const auto& c : cases) {
    auto destination = files::upload_destination(root_ / "up", c.name);
    ASSERT_TRUE(destination) << destination.error();
    EXPECT_EQ(*destination, root_ / "up" / c.stored);
  }
}

TEST_F(UploadDestination, NeverNamesAnExistingFileWhoseNameIsNotText) {
  // Two names that read alike as text must still count as different, and
  // one that is the same in bytes as taken.
  file("up/caf\xE9.txt");
  // The names from existing_names_in would hold the replacement character here, and the raw name
  // would look free against them. The comparison must therefore use the bytes on disk, or the
  // upload would be pointed at the existing file.
  auto destination = files::upload_destination(root_ / "up", "caf\xE9.txt");
  ASSERT_TRUE(destination);
  EXPECT_EQ(*destination, root_ / "up" / "caf\xE9 (2).txt");
}

// Each case has just one thing wrong, either the name or the folder, so the test does not fix
// which of the two is checked first. A missing folder and a plain file share one message.
TEST_F(UploadDestination, Errors) {
  file("plain.txt");
  struct Case {
    fs::path folder;
    std::string name;
    std::string error;
  } cases[] = {
      {root_, "..", "Name cannot contain a path separator."},
      {root_, "a/b", "Name cannot contain a path separator."},
      {root_, "  ", "Name cannot be empty."},
      {root_ / "plain.txt", "x", "That upload destination is not a folder."},
      {root_ / "missing", "x", "That upload destination is not a folder."},
  };
  for (const auto& c : cases) {
    auto destination = files::upload_destination(c.folder, c.name);
    ASSERT_FALSE(destination) << c.name;
    EXPECT_EQ(destination.error(), c.error);
  }
}

}  // namespace
