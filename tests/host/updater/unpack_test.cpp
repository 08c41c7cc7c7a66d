// Unpacking archives made here: what lands on disk, and the archives that
// are refused whatever order their entries come in.
#include "host/updater/unpack.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using updater_test::ZipEntry;

// Packs small archives with the shared zip helper, unpacks them into a fresh folder and checks
// either the resulting tree or the error text. The successful case covers modes, links and parent
// folders that have no entry of their own. The refused cases pair entries that clash or links that
// lead astray, and the last test sets the byte and entry limits against one archive.
TEST(Unpack, FoldersFilesModesAndLinks) {
  updater_test::TempFolder temp;
  const fs::path archive = temp.path() / "a.zip";
  updater_test::make_zip(archive, {
                                      ZipEntry::folder("App/"),
                                      ZipEntry::file("App/quorvane", "program", 04755),
                                      ZipEntry::file("App/deep/er/notes.txt", "notes", 0600),
                                      ZipEntry::link("App/bin/q", "../quorvane"),
                                      ZipEntry::link("App/self", "."),
                                  });
  const fs::path into = temp.path() / "files";
  fs::create_directory(into);
  ASSERT_TRUE(unpack(archive, into).ok());
  // The set-user-id bit is dropped; the run bits stay.
  EXPECT_EQ(fs::status(into / "App/quorvane").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(into / "App/deep/er/notes.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(into / "App/bin/q"), "../quorvane");
  // Hashing follows the link: App/bin/../quorvane is App/quorvane, which holds "program".
  EXPECT_EQ(updater_test::sha256_of_file(into / "App/bin/q"), updater_test::sha256_of("program"));
  // App/self points at App itself, so this reaches App/deep, a folder made only because a file
  // lies below it.
  EXPECT_TRUE(fs::is_directory(into / "App/self/deep"));
}

TEST(Unpack, RefusedArchives) {
  struct Row {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  // "App/./a" spells the same path as "App/a". In the second row the link comes first, yet the
  // expected error is about creating the link, not the file. In the last row d/l leads back to
  // App, so its two further climbs end above the unpacking folder, although the names read as text
  // stay at App.
  const Row rows[] = {
      {"a repeated file",
       {ZipEntry::file("App/a", "1"), ZipEntry::file("App/./a", "2")},
       "could not create"},
      {"a file written through a link",
       {ZipEntry::link("App/l", "."), ZipEntry::file("App/l/x", "x")},
       "could not create the link"},
      {"a file under a file",
       {ZipEntry::file("App/a", "1"), ZipEntry::file("App/a/b", "2")},
       "could not create"},
      {"a link at the top",
       {ZipEntry::link("top", "App")},
       "a link lies beside the archive's top folder"},
      {"a link climbing after a name",
       {ZipEntry::link("App/d/l", ".."), ZipEntry::link("App/m", "d/l/../..")},
       "a link target climbs after a name"},
  };
  for (const Row& row : rows) {
    // A new folder for each row, so that nothing left by one refused archive can cause the next
    // refusal.
    updater_test::TempFolder temp;
    const fs::path archive = temp.path() / "a.zip";
    updater_test::make_zip(archive, row.entries);
    const fs::path into = temp.path() / "files";
    fs::create_directory(into);
    auto unpacked = unpack(archive, into);
    ASSERT_FALSE(unpacked.ok()) << row.name;
    // Only a fragment has to match, which leaves room for details around it in the message.
    EXPECT_NE(unpacked.error().find(row.error), std::string::npos)
        << row.name << ": " << unpacked.error();
  }
}

TEST(Unpack, Limits) {
  updater_test::TempFolder temp;
  const fs::path archive = temp.path() / "a.zip";
  updater_test::make_zip(archive, {ZipEntry::file("App/a", std::string(3000, 'a')),
                                   ZipEntry::file("App/b", std::string(3000, 'b'))});
  // Each file alone fits in 5000 bytes but the two make 6000, so the first row needs a running
  // total. The second allows far more bytes and fails on its two entries against one.
  const std::pair<UnpackLimits, std::string> rows[] = {
      {UnpackLimits{5000, 10}, "the archive unpacks to too many bytes"},
      {UnpackLimits{1 << 20, 1}, "the archive holds too many entries"},
  };
  for (const auto& [limits, error] : rows) {
    // Named after the entry limit, giving files10 and files1, so each row starts with an empty
    // folder.
    const fs::path into = temp.path() / ("files" + std::to_string(limits.max_entries));
    fs::create_directory(into);
    auto unpacked = unpack(archive, into, limits);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error(), error);
  }
}

}  // namespace
}  // namespace updater
