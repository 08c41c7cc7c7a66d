// Path keys and project coverage, with the text helpers under them.
#include "shared/models/path_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared/models/project.hpp"
#include "shared/models/text.hpp"

namespace {

// Folder names are bytes: letter case counts (~/work and ~/Work are two
// folders) and nothing is decoded or folded; only trailing separators go.
TEST(PathKey, ComparesBytesWithoutTrailingSeparators) {
  struct Case {
    std::string raw;
    std::string key;
  } cases[] = {
      {"/home/ann/proj/", "/home/ann/proj"},
      {"/home/ann/Proj", "/home/ann/Proj"},
      {"/HOME/ANN/PROJ", "/HOME/ANN/PROJ"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"/a/b\\", "/a/b\\"},                        // a backslash is a name's byte
      {"/\xC3\x84\xC3\x96", "/\xC3\x84\xC3\x96"},  // ÄÖ as they are
      {"/\xE2\x84\xAA", "/\xE2\x84\xAA"},          // Kelvin sign, not k
      {"/a\xFF"
       "b/",
       "/a\xFF"
       "b"},  // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(models::path_key(c.raw), c.key) << c.raw;
  }
  EXPECT_NE(models::path_key("/home/ann/work"), models::path_key("/home/ann/Work"));
}

TEST(CoversPath, PersistentCoversBelowTemporaryOnlyItself) {
  models::Project persistent{"p", "b", "/a/b", true, {}, false};
  models::Project temporary{"t", "b", "/a/b", false, {}, false};
  models::Project root{"r", "root", "/", true, {}, false};
  struct Case {
    const models::Project* project;
    const char* path;
    bool covered;
  } cases[] = {
      {&persistent, "/a/b", true},    {&persistent, "/a/b/", true},
      {&persistent, "/A/B/", false},  {&persistent, "/a/b/c", true},
      {&persistent, "/a/B/c", false}, {&persistent, "/a/b\\c/d", false},
      {&persistent, "/a/bc", false},  {&persistent, "/a", false},
      {&persistent, "/", false},      {&temporary, "/a/b", true},
      {&temporary, "/a/b/", true},    {&temporary, "/A/B", false},
      {&temporary, "/a/b/c", false},  {&root, "/", true},
      {&root, "/x/y", true},          {&root, "relative", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(models::covers_path(*c.project, c.path), c.covered) << c.project->id << " " << c.path;
  }
}

TEST(TextHelpers, TrimCountAndWhiteSpace) {
  using namespace models::text;
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\xC2\xA0\t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\x85\xE2\x80\xA8"), "");
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"),
            "x\xE2\x80\x8B");  // zero-width space is not white space
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9"
                        "a",
                        2),
            "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_TRUE(
      contains_white_space("a\xE2\x80\xAF"
                           "b"));
  EXPECT_TRUE(contains_white_space("a\x0B"));
  EXPECT_FALSE(contains_white_space("a\xFF\xC2"));
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x200B, 0x180E, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
