// Path keys and project coverage, with the text helpers under them.
#include "shared/models/path_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared/models/project.hpp"
#include "shared/models/text.hpp"

namespace {

TEST(PathKey, ComparesWithoutCaseAndTrailingSeparators) {
  struct Case {
    std::string raw;
    std::string key;
  } cases[] = {
      {"/Users/Ann/Proj/", "\\users\\ann\\proj"},
      {"/USERS/ann/proj", "\\users\\ann\\proj"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"/a/b\\", "\\a\\b"},
      {"C:\\Dir\\", "c:\\dir"},
      // Full Unicode lower-casing, not only ASCII letters.
      {"/\xC3\x84\xC3\x96", "\\\xC3\xA4\xC3\xB6"},  // ÄÖ
      {"/\xEF\xBC\xA1", "\\\xEF\xBD\x81"},          // fullwidth A
      {"/\xE2\x84\xAA", "\\k"},                     // Kelvin sign
      {"/\xF0\x90\x90\x80", "\\\xF0\x90\x90\xA8"},  // Deseret long I
      {"/\xC4\xB0", "\\i\xCC\x87"},                 // capital I with dot: two characters
      {"/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"/\xCE\xA3\xCE\x91", "\\\xCF\x83\xCE\xB1"},          // sigma starting a word
      {"/\xCE\x91\xCE\xA3/", "\\\xCE\xB1\xCF\x82"},         // final once the separator is gone
      {"/\xCE\x91\xCE\xA3.TXT", "\\\xCE\xB1\xCF\x83.txt"},  // "." is skipped, "t" follows
      // Bytes that are not UTF-8: one U+FFFD per maximal invalid part.
      {"/a\xFF"
       "b",
       "\\a\xEF\xBF\xBD"
       "b"},
      {"/\xE1\x80"
       "A",
       "\\\xEF\xBF\xBD"
       "a"},
      {"/\xF0\x9F", "\\\xEF\xBF\xBD"},
      {"/\xC0\xAF", "\\\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/\xED\xA0\x80", "\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(models::path_key(c.raw), c.key) << c.raw;
  }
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
      {&persistent, "/a/b", true},
      {&persistent, "/A/B/", true},
      {&persistent, "/a/b/c", true},
      {&persistent, "/a/b\\c/d", true},
      {&persistent, "/a/bc", false},
      {&persistent, "/a", false},
      {&persistent, "/", false},
      {&temporary, "/a/b", true},
      {&temporary, "/A/B/", true},
      {&temporary, "/a/b/c", false},
      {&root, "/", true},
      {&root, "/x/y", true},
      {&root, "relative", false},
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
