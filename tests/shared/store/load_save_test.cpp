// Loading and saving the state file on a real file system: the recoveries of
// load, the refusals that keep an unreadable file, private modes, and the
// errors of a save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"
#include "shared/store/host_name.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using store::DesktopStore;
using store_test::at_unix_ms;
using store_test::mode_of;
using store_test::read_file;
using store_test::write_file;

// Each test arranges files under the temporary folder, runs the real load and then inspects both
// the returned state and what is left on disk.
class Load : public store_test::StoreTest {
 protected:
  // Fixes the time at 1234 ms, which makes the name of a copy kept aside predictable: it ends in
  // ".corrupt-1234".
  store::LoadOptions fixed_clock() const { return at_unix_ms(1234); }

  // The smallest document these tests load. extra is spliced in before the closing brace, so it
  // must begin with a comma and hold complete JSON members.
  std::string minimal(const std::string& extra = "") const {
    return R"({"host":{"id":"h1","name":"old"},"settings":{"defaultShellId":"bash","port":1})" +
           extra + "}";
  }
};

TEST_F(Load, NoFileGivesAFreshPrivateDocumentAndLogsNothing) {
  // Neither "a" nor "b" exists, so the load has to create both folders before it can save.
  const fs::path path = dir() / "a" / "b" / "quorvane.json";
  auto store = DesktopStore::load(path);
  ASSERT_TRUE(store.ok()) << store.error();
  const std::string& id = store->state().host.id;
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // A load ends with a save: the file already holds exactly the state that was returned, new host
  // id included.
  EXPECT_EQ(read_file(path), store::to_file_text(store->state()));
  EXPECT_EQ(mode_of(path), 0600u);
  // Folders made on the way are private to the owner, the outer one as well as the inner one.
  EXPECT_EQ(mode_of(dir() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir() / "a" / "b"), 0700u);
  EXPECT_FALSE(fs::exists(store::durable::temporary_path(path)));
  // A missing file is an ordinary first start, not a recovery, so nothing is logged.
  EXPECT_EQ(sync_log().find("[store]"), std::string::npos);
}

TEST_F(Load, UnparseableFileIsKeptAsidePrivatelyAndLogged) {
  write_file(state_path(), "{");
  auto store = DesktopStore::load(state_path(), fixed_clock());
  ASSERT_TRUE(store.ok()) << store.error();
  const fs::path copy = state_path().string() + ".corrupt-1234";
  EXPECT_EQ(read_file(copy), "{");
  EXPECT_EQ(mode_of(copy), 0600u);
  // Once the copy exists, the original path gets a fresh document. Its host id is new, as nothing
  // could be read from the old one.
  EXPECT_EQ(read_file(state_path()), store::to_file_text(store->state()));
  EXPECT_NE(store->state().host.id, "h1");
  const std::string line = state_path().string() +
                           " does not read (EOF while parsing an object at line 1 column 1); "
                           "starting from the defaults, the file is kept as " +
                           copy.string() + "\n";
  const std::string log = sync_log();
  EXPECT_NE(log.find("[store]"), std::string::npos) << log;
  // Only the end of the log is compared, since the text before the message is not fixed here
  // beyond the [store] tag.
  EXPECT_TRUE(log.ends_with(line)) << log;
}

TEST_F(Load, AFileThatCannotBeKeptAsideIsLeftAloneAndTheLoadFails) {
  write_file(state_path(), "{\"host\":");
  // A folder occupies the name the copy would take, so writing the copy must fail. Going on to the
  // final save would then destroy the only copy of the data.
  fs::create_directory(state_path().string() + ".corrupt-1234");
  auto store = DesktopStore::load(state_path(), fixed_clock());
  ASSERT_FALSE(store.ok());
  // The error carries both halves: why the file does not parse and why it could not be kept.
  EXPECT_NE(store.error().find("does not read"), std::string::npos) << store.error();
  EXPECT_NE(store.error().find("could not write " + state_path().string() + ".corrupt-1234"),
            std::string::npos)
      << store.error();
  EXPECT_EQ(read_file(state_path()), "{\"host\":");
}

TEST_F(Load, AnUnreadableFileFailsTheLoadAndIsNotReplaced) {
  // A folder where the file should be reads with EISDIR: any failure other
  // than "not found" keeps what is there.
  fs::create_directory(state_path());
  auto store = DesktopStore::load(state_path());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "could not read " + state_path().string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(state_path()));
  // No temporary file either: the load stops at the read error and does not get as far as a save.
  EXPECT_FALSE(fs::exists(store::durable::temporary_path(state_path())));

  // A file behind a path component that is no folder: not "not found" either.
  write_file(dir() / "plain", "x");
  auto behind = DesktopStore::load(dir() / "plain" / "quorvane.json");
  // Treating this as a missing file would send the load down the fresh start path, so the error
  // has to come through.
  ASSERT_FALSE(behind.ok());
  EXPECT_NE(behind.error().find("Not a directory"), std::string::npos) << behind.error();
}

TEST_F(Load, RewritesAReadableFileAndRefreshesTheHostName) {
  // The extra member is valid JSON but not part of the state, so it is gone after the rewrite,
  // while the host id is kept.
  write_file(state_path(), minimal(R"(,"unknown":{"a":1})"));
  auto store = DesktopStore::load(state_path());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->state().host.id, "h1");
  // The expected name depends on the machine running the test. The computer name replaces "old"
  // unless it is empty or blank, in which case the stored name stays.
  const std::string name = store::host_name::computer_name();
  EXPECT_EQ(store->state().host.name,
            name.find_first_not_of(" \t\n") == std::string::npos ? "old" : name);
  EXPECT_EQ(read_file(state_path()).find("unknown"), std::string::npos);
}

TEST_F(Load, OlderStateFilesAreTriedInOrderAndLeftUntouched) {
  const fs::path appdata = dir() / "appdata";
  // Two folders that differ by case only, which needs a case-sensitive file system. The first file
  // does not parse, and the load moves on to the second instead of failing or starting fresh.
  fs::create_directories(appdata / "Quorvane");
  fs::create_directories(appdata / "quorvane");
  write_file(appdata / "Quorvane" / "quorvane.json", "not json");
  const std::string second = minimal();
  write_file(appdata / "quorvane" / "quorvane.json", second);
  // There is no file at state_path(), so the load turns to the older places found through this
  // variable.
  store_test::ScopedEnv env("APPDATA", appdata.string());
  auto store = DesktopStore::load(state_path());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->state().host.id, "h1");
  // An older file that does not parse is neither renamed nor replaced, and the one that was used
  // is not moved.
  EXPECT_EQ(read_file(appdata / "Quorvane" / "quorvane.json"), "not json");
  EXPECT_EQ(read_file(appdata / "quorvane" / "quorvane.json"), second);
}

TEST_F(Load, ProjectsAreCanonicalisedDeduplicatedAndOrdered) {
  fs::create_directories(dir() / "Real");
  fs::create_directory_symlink(dir() / "Real", dir() / "link");
  const std::string real = dir().string() + "/Real";
  // Inside the raw string the path of A is still JSON-escaped: it decodes to \\?\/nowhere/Gone. B
  // reaches the folder Real through the link and C names it directly, so both come down to one
  // path.
  const std::string projects =
      R"(,"projects":[)"
      R"({"id":"A","name":"a","path":"\\\\?\\/nowhere/Gone","persistent":true},)"
      R"({"id":"B","name":"b","path":")" +
      dir().string() +
      R"(/link/","persistent":true},)"
      R"({"id":"C","name":"c","path":")" +
      dir().string() +
      R"(/Real/","persistent":true},)"
      R"({"id":"D","name":"d","path":"/nowhere/gone/","persistent":true},)"
      R"({"id":"E","name":"e","path":"/nowhere/Gone/","persistent":true}],)"
      R"("projectOrder":["B","X"])";
  write_file(state_path(), minimal(projects));
  auto store = DesktopStore::load(state_path());
  ASSERT_TRUE(store.ok()) << store.error();
  const auto& list = store->state().projects;
  // C names B's resolved folder: C goes. E repeats A. D differs from A by
  // letter case only, which names another folder here: both stay.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "A");
  EXPECT_EQ(list[0].path, "/nowhere/Gone");
  EXPECT_EQ(list[1].id, "B");
  // The stored path is the link's target without the trailing slash, not the path as it was
  // written.
  EXPECT_EQ(list[1].path, real);
  EXPECT_EQ(list[2].id, "D");
  EXPECT_EQ(list[2].path, "/nowhere/gone");
  // The stored order comes first and keeps "X", although no project has that id. Projects it does
  // not mention follow in list order: B, X, then A and D.
  EXPECT_EQ(store->state().project_order, (std::vector<std::string>{"B", "X", "A", "D"}));
}

TEST_F(Load, EmptyProjectOrderTakesTheListOrder) {
  // The document has no projectOrder at all, so every id is appended in list order.
  write_file(state_path(),
             minimal(R"(,"projects":[{"id":"A","name":"a","path":"/x/a","persistent":true},)"
                     R"({"id":"B","name":"b","path":"/x/b","persistent":true}])"));
  auto store = DesktopStore::load(state_path());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->state().project_order, (std::vector<std::string>{"A", "B"}));
}

TEST_F(Load, LegacyGeometryIsFoldedInOnceAndDeleted) {
  const fs::path legacy = dir() / "window-geometry.json";
  const char* geometry = R"({"x":1,"y":2,"width":900,"height":700,"maximized":false})";

  // The legacy file lies beside the state file, which does not exist yet, so its geometry goes
  // into a fresh document.
  write_file(legacy, geometry);
  auto folded = DesktopStore::load(state_path());
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(folded->state().window_geometry, (store::WindowGeometry{1, 2, 900, 700, false}));
  EXPECT_FALSE(fs::exists(legacy));

  // A geometry already stored wins; the legacy file still goes.
  write_file(legacy, R"({"x":5,"y":5,"width":5,"height":5,"maximized":true})");
  // The state file written by the first load is now present and holds a geometry, which is why the
  // 5s are not taken.
  auto kept = DesktopStore::load(state_path());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->state().window_geometry, (store::WindowGeometry{1, 2, 900, 700, false}));
  EXPECT_FALSE(fs::exists(legacy));

  // An unparseable legacy file stays.
  write_file(legacy, "{\"x\":");
  auto ignored = DesktopStore::load(state_path());
  // A legacy file that does not parse is not an error for the load; it is passed over and kept.
  ASSERT_TRUE(ignored.ok());
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(Load, AFailedFinalSaveFailsTheLoadAndKeepsTheLegacyGeometry) {
  const fs::path legacy = dir() / "window-geometry.json";
  const char* geometry = R"({"x":1,"y":2,"width":900,"height":700,"maximized":false})";
  write_file(legacy, geometry);
  write_file(state_path(), minimal());
  // A folder at the temporary path lets all the reading succeed and makes only the final save
  // fail.
  fs::create_directory(store::durable::temporary_path(state_path()));
  auto store = DesktopStore::load(state_path());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "could not write " + state_path().string() + ".tmp: Is a directory");
  // The legacy file may go only after the state holding its geometry is safely written; deleting
  // it earlier would lose the geometry in this case.
  EXPECT_EQ(read_file(legacy), geometry);
  EXPECT_EQ(read_file(state_path()), minimal());
}

class Save : public store_test::StoreTest {};

TEST_F(Save, ErrorsNameThePathThatFailed) {
  write_file(dir() / "plain", "x");
  // "plain" is a regular file, so "sub" cannot be made inside it. The error names "plain", the
  // part that is in the way, not the full path of the document.
  DesktopStore blocked(dir() / "plain" / "sub" / "quorvane.json", store::StoredState::fresh());
  auto created = blocked.save();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(),
            "could not create " + (dir() / "plain").string() + ": Not a directory");

  DesktopStore store = fresh_store();
  // This save gets past the folders and fails at the next step, opening the temporary file. The
  // rename is not reached, so no state file appears.
  fs::create_directory(store::durable::temporary_path(state_path()));
  auto written = store.save();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "could not write " + state_path().string() + ".tmp: Is a directory");
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(Save, ALeftoverTemporaryFileOrLinkIsReplacedAndALinkIsNotFollowed) {
  DesktopStore store = fresh_store();
  const fs::path tmp = store::durable::temporary_path(state_path());
  // The leftover has wider permissions than a save gives. If it were reused as it is, the mode
  // 0644 would pass to the state file through the rename.
  write_file(tmp, "old leftover, much longer than nothing");
  ::chmod(tmp.c_str(), 0644);
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(mode_of(state_path()), 0600u);
  EXPECT_EQ(read_file(state_path()), store::to_file_text(store.state()));

  // The temporary name now links to another file. Writing through the link would overwrite
  // "precious", and renaming it would turn the state file into a link.
  const fs::path target = dir() / "elsewhere";
  write_file(target, "precious");
  fs::create_symlink(target, tmp);
  // A link left behind is removed, not followed, and does not block the save.
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(read_file(state_path()), store::to_file_text(store.state()));
  // fs::exists follows links, so is_symlink asks about the link itself.
  EXPECT_FALSE(fs::is_symlink(tmp));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Save, ExistingFolderKeepsItsMode) {
  fs::create_directory(dir() / "shared");
  ::chmod((dir() / "shared").c_str(), 0755);
  // The folder is already there, so its mode 0755 is left alone; only the file is made private.
  DesktopStore store(dir() / "shared" / "quorvane.json", store::StoredState::fresh());
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(mode_of(dir() / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir() / "shared" / "quorvane.json"), 0600u);
}

}  // namespace
