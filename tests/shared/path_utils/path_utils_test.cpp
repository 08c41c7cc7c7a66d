// "~" expansion, verbatim prefixes and display paths.
#include "shared/path_utils/path_utils.hpp"

#include <gtest/gtest.h>

#include "shared/store/scoped_env.hpp"

namespace {

using store_test::ScopedEnv;

// The tilde is expanded when it is the whole text or has a slash or backslash after it. Trailing
// slashes of HOME are dropped first, so "/" with "~/x" gives "/x" and not "//x". With HOME empty
// or unset the text comes back unchanged.
TEST(ExpandHome, ReplacesOnlyALeadingTildeOfThisUser) {
  struct Case {
    const char* home;  // null: unset
    const char* text;
    const char* expected;
  } cases[] = {
      {"/Users/ann/", "~", "/Users/ann"},
      {"/Users/ann", "~/src", "/Users/ann/src"},
      {"/Users/ann//", "~\\src", "/Users/ann\\src"},
      {"/", "~/x", "/x"},
      {"/Users/ann", "~x", "~x"},
      {"/Users/ann", "a/~", "a/~"},
      {"/Users/ann", "", ""},
      {"", "~/x", "~/x"},
      {nullptr, "~", "~"},
      {"/home/b\xff", "~", "/home/b\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    EXPECT_EQ(path_utils::expand_home(c.text), c.expected) << c.text;
  }
}

TEST(VerbatimPrefix, IsRemovedFromDisplayPaths) {
  EXPECT_EQ(path_utils::strip_windows_verbatim_prefix("\\\\?\\C:\\work"), "C:\\work");
  EXPECT_EQ(path_utils::strip_windows_verbatim_prefix("\\\\?\\UNC\\srv\\share"), "\\\\srv\\share");
  // A bare prefix is removed whole and leaves an empty text, while the three characters on the
  // next line are not yet a prefix and stay.
  EXPECT_EQ(path_utils::strip_windows_verbatim_prefix("\\\\?\\"), "");
  EXPECT_EQ(path_utils::strip_windows_verbatim_prefix("\\\\?"), "\\\\?");
  EXPECT_EQ(path_utils::strip_windows_verbatim_prefix("/Users/ann"), "/Users/ann");
  // The literal is split because a hex escape takes in all hex digits after it, and "b" is one.
  EXPECT_EQ(path_utils::user_visible_path("/tmp/a\xff"
                                          "b"),
            "/tmp/a\xEF\xBF\xBD"
            "b");
}

}  // namespace
