// Titles and folders from a session's output, and cd-follow: it starts only
// when the shell reports a new folder text (a shell in a folder reached
// through a symbolic link keeps reporting the link's path, which is never
// the tab's real folder), and folder texts are compared byte for byte.
#include "host/core/titles_folders.hpp"

#include <gtest/gtest.h>

#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "shared/store/desktop_store.hpp"
#include "stream_test_core.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

using TitlesFoldersTest = StreamCoreTest;

std::string report(const fs::path& folder) {
  return "\x1b]7;file://" + folder.string() + "\x07";
}

std::string cwd_of(core::Core& core, const std::string& id) {
  return core::TestSeam::with_inner(
      core, [&](core::Inner& inner) { return inner.sessions->at(id).session.cwd; });
}

TEST_F(TitlesFoldersTest, AFolderReachedThroughALinkIsFollowedOnce) {
  auto core = stream_core();
  fs::create_directories(work() / "real");
  fs::create_directory_symlink(work() / "real", work() / "link");
  add_session(*core, "s");
  core->remote_clients().add_client("phone", viewers_.client("phone", "phone", {"s"}));

  core->on_terminal_data("s", report(work() / "link") + "$ ");
  EXPECT_EQ(cwd_of(*core, "s"), fs::canonical(work() / "real").string());
  EXPECT_EQ(viewers_.of("phone", {"snapshot"}).size(), 1u);
  // Echoed keystrokes while the report still sits in the recent output:
  // nothing is resolved or broadcast again.
  for (const char* keys : {"l", "s", "\x1b[K", "\r\n"}) core->on_terminal_data("s", keys);
  EXPECT_EQ(viewers_.of("phone", {"snapshot"}).size(), 1u);
  // The same text again after another one is a new report.
  core->on_terminal_data("s", report(work()));
  core->on_terminal_data("s", report(work() / "link"));
  EXPECT_EQ(viewers_.of("phone", {"snapshot"}).size(), 3u);
}

TEST_F(TitlesFoldersTest, FolderTextsDifferingInCaseAreDifferentFolders) {
  auto core = stream_core();
  fs::create_directories(work() / "Docs");
  fs::create_directories(work() / "docs");
  add_session(*core, "s");
  core->on_terminal_data("s", report(work() / "Docs"));
  EXPECT_EQ(cwd_of(*core, "s"), (work() / "Docs").string());
  core->on_terminal_data("s", report(work() / "docs"));
  EXPECT_EQ(cwd_of(*core, "s"), (work() / "docs").string());
}

TEST(SameFolder, ComparesBytesWithoutTrailingSlashes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {{"/a/b", "/a/b/", true}, {"/a/b//", "/a/b", true}, {"/", "/", true},
                        {"/A/b", "/a/b", false}, {"/a\\b", "/a/b", false}, {"", "/", false}};
  for (const auto& c : cases) EXPECT_EQ(core::same_folder(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(TitlesFoldersTest, FollowingMovesTheTabToTheProjectThatCoversTheFolder) {
  fs::create_directories(work() / "inner");
  fs::create_directories(dir_ / "elsewhere");
  auto core = stream_core();
  add_session(*core, "s");
  // Inside the project: the tab stays.
  core->on_terminal_data("s", report(work() / "inner"));
  auto project = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.sessions->at("s").session.project_id; });
  };
  EXPECT_EQ(project(), "work");
  // Outside every project: a temporary project, retired when the tab leaves.
  core->on_terminal_data("s", report(dir_ / "elsewhere"));
  const std::string temporary = project();
  EXPECT_EQ(temporary.rfind("temporary-", 0), 0u);
  core->on_terminal_data("s", report(work()));
  EXPECT_EQ(project(), "work");
  core::TestSeam::with_inner(
      *core, [&](core::Inner& inner) { EXPECT_EQ(inner.temporary_projects.count(temporary), 0u); });
  // With following off only the folder changes.
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.store.state().settings.follow_working_directory = false;
  });
  core->on_terminal_data("s", report(dir_ / "elsewhere"));
  EXPECT_EQ(project(), "work");
  EXPECT_EQ(cwd_of(*core, "s"), fs::canonical(dir_ / "elsewhere").string());
}

TEST_F(TitlesFoldersTest, TheLastTitleCountsUnlessTheUserNamedTheTab) {
  auto core = stream_core();
  add_session(*core, "s");
  auto title = [&] {
    return core::TestSeam::with_inner(
        *core, [](core::Inner& inner) { return inner.sessions->at("s").session.title; });
  };
  core->on_terminal_data("s", "\x1b]0;build\x07\x1b]2;te\tst\x1b\\");
  EXPECT_EQ(title(), "test");
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { inner.sessions->at("s").session.title_renamed = true; });
  core->on_terminal_data("s", "\x1b]2;other\x07");
  EXPECT_EQ(title(), "test");
}

}  // namespace
}  // namespace core_test
