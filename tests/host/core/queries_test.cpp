// The questions asked of Inner: projects by id, by folder and in the user's
// order, shells by id, names of folders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/shells/temp_dir.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/store/desktop_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::inner_state;

// The id doubles as the name, and the path is kept as given, including a trailing slash.
models::Project project(std::string id, const fs::path& path, bool persistent) {
  models::Project p;
  p.id = std::move(id);
  p.name = p.id;
  p.path = path.string();
  p.persistent = persistent;
  return p;
}

class Queries : public ::testing::Test {
 protected:
  Queries() : inner_(store::DesktopStore(dir_ / "state.json", store::StoredState::fresh())) {
    for (const char* sub : {"a/b/c", "temp", "gone-later"}) fs::create_directories(dir_ / sub);
  }
  // Records the project in both places a query reads: the stored list and the user's order. Tests
  // of the ordering itself fill the two separately.
  void add_persistent(models::Project p) {
    inner_.store.state().projects.push_back(p);
    inner_.project_order.push_back(p.id);
  }
  // Must stay declared before inner_, whose initializer builds the state file's path from it.
  test_pty::TempDir dir_;
  core::Inner inner_;
};

TEST_F(Queries, NestedProjectsCoverTheDeepestFolder) {
  add_persistent(project("a", dir_ / "a", true));
  add_persistent(project("ab", dir_ / "a/b", true));
  inner_.temporary_projects.emplace("t", project("t", dir_ / "a/b/c", false));
  EXPECT_EQ(covering_project(inner_, (dir_ / "a/b/c").string())->id, "ab")
      << "a persistent project beats a deeper temporary one";
  // Neither a/x nor a/b/c/d below exists on disk; a folder is matched by its path alone.
  EXPECT_EQ(covering_project(inner_, (dir_ / "a/x").string())->id, "a");
  EXPECT_FALSE(covering_project(inner_, (dir_ / "temp").string()));
  EXPECT_EQ(project_for_directory(inner_, (dir_ / "a/b/c/d").string())->id, "ab");
}

TEST_F(Queries, TemporaryProjectsAreListedOnlyWhileSomethingShowsThem) {
  add_persistent(project("a", dir_ / "a", true));
  auto temp = project_at_folder(inner_, (dir_ / "temp").string());
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(temp->id.rfind("temporary-", 0), 0u);
  EXPECT_EQ(temp->name, "temp");
  // The trailing slash must not lead to a second temporary project for the folder.
  EXPECT_EQ(project_at_folder(inner_, (dir_ / "temp/").string())->id, temp->id)
      << "the same folder gives the same project";
  EXPECT_EQ(public_projects(inner_).size(), 1u) << "no session, window or pin";
  inner_.pin_project(temp->id);
  ASSERT_EQ(public_projects(inner_).size(), 2u);
  EXPECT_EQ(public_projects(inner_)[1].id, temp->id);
  // A temporary project for a persistent project's folder is never listed.
  inner_.temporary_projects.emplace("shadow", project("shadow", dir_ / "a/", false));
  // Pinned like the listed one above, so only the shared folder can keep it out. Its path is "a/"
  // against the stored "a", so the comparison has to see past the slash.
  inner_.pin_project("shadow");
  for (const auto& listed : public_projects(inner_)) EXPECT_NE(listed.id, "shadow");
}

TEST_F(Queries, TheUsersOrderComesFirstThenIds) {
  // Set directly, which leaves project_order empty, and stored as b, a, c so that sorting by id
  // gives a different result from keeping the stored order.
  inner_.store.state().projects = {project("b", dir_ / "a", true), project("a", dir_ / "a/b", true),
                                   project("c", dir_ / "gone-later", true)};
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& p : public_projects(inner_)) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"})) << "no order: by id";
  // Names c and b only; a is in no order and follows them.
  inner_.project_order = {"c", "b"};
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"})) << "unlisted ones last";
  // The folder goes after the project was stored, so path_missing has to come from a look at the
  // disk during the query.
  fs::remove(dir_ / "gone-later");
  EXPECT_TRUE(project_by_id(inner_, "c")->path_missing);
  EXPECT_FALSE(project_by_id(inner_, "a")->path_missing);
  EXPECT_FALSE(project_by_id(inner_, "nope"));
}

TEST_F(Queries, ShellsResolveByIdThenTheDefault) {
  inner_.profiles = {models::ShellProfile{"bash", "Bash", "/bin/bash", {}, std::nullopt},
                     models::ShellProfile{"zsh", "Zsh", "/bin/zsh", {}, std::nullopt}};
  inner_.store.state().settings.default_shell_id = "zsh";
  EXPECT_EQ(resolve_shell(inner_, std::nullopt)->id, "zsh");
  EXPECT_EQ(resolve_shell(inner_, "bash")->id, "bash");
  // An unknown id falls to the first profile, bash, and not to the default, zsh; the default
  // serves only when no id is given.
  EXPECT_EQ(resolve_shell(inner_, "fish")->id, "bash") << "unknown: the first found";
  // With no profiles left, even an id that resolved before gives the error.
  inner_.profiles.clear();
  EXPECT_EQ(resolve_shell(inner_, "bash").error(), "No supported shell was found.");
}

TEST(ProjectNames, AreTheFoldersLastName) {
  EXPECT_EQ(project_name_for("/"), "Home");
  EXPECT_EQ(project_name_for("/home/ann/work"), "work");
  // The last name here is a byte that is not valid UTF-8, so it falls back to "Home", as the root
  // does for having no last name.
  EXPECT_EQ(project_name_for("/home/ann/\xff"), "Home");
}

}  // namespace
