// Which archive entry names and link targets are taken.
#include "host/updater/archive_path.hpp"

#include <gtest/gtest.h>

namespace updater::archive_path {
namespace {

TEST(ArchivePath, EntryNames) {
  struct Row {
    std::string name;
    // The refusal cases cover every name that would leave or be the extraction root, and an exact
    // ".." component, even in "app/.." where the result stays inside. "app/..data" is taken
    // because two dots at the start of a longer name climb nowhere.
    std::optional<std::string> path;  // none: refused
  };
  // The explicit length 7 keeps the NUL inside "app/a\0b"; built from the bare literal, the string
  // would end at "app/a" and test an ordinary name.
  const Row rows[] = {
      {"app/quorvane", "app/quorvane"},
      {"app/", "app"},
      {"./app//bin/./q", "app/bin/q"},
      {"app/..data", "app/..data"},
      {"../x", std::nullopt},
      {"app/../../x", std::nullopt},
      {"app/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"//x", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"app\\..\\x", std::nullopt},
      {std::string("app/a\0b", 7), std::nullopt},
      {std::string(4097, 'a'), std::nullopt},
  };
  for (const Row& row : rows) {
    auto got = entry(row.name);
    EXPECT_EQ(got.ok(), row.path.has_value()) << row.name;
    if (got && row.path) {
      EXPECT_EQ(*got, *row.path) << row.name;
    }
  }
}

TEST(ArchivePath, LinkTargets) {
  struct Row {
    const char* link;
    const char* target;
    bool taken;
  };
  // A target is resolved from the folder that holds the link. From "app/bin/q", "../quorvane"
  // gives "app/quorvane", while "../../x" gives "x", outside "app".
  const Row rows[] = {
      {"app/bin/q", "../quorvane", true}, {"app/q", "quorvane", true},  {"app/q", ".", true},
      {"app/a/b/q", "../../lib/x", true}, {"app/q", "../other", false},  // out of the top folder
      {"app/bin/q", "../../x", false},    {"app/q", "/etc", false},     {"app/q", "", false},
      {"app/q", "sub/../../x", false},                          // climbs after a name
      {"app/q", "sub/..", false},         {"q", "app", false},  // beside the top folder
      {"app/q", "a\\b", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(link_target(row.link, row.target).ok(), row.taken)
        << row.link << " -> " << row.target;
  }
}

}  // namespace
}  // namespace updater::archive_path
