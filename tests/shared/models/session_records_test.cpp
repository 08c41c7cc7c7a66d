// Session and project records: their three written forms byte for byte, and
// the reading rules in object and array form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_cases.hpp"
#include "shared/models/files.hpp"
#include "shared/models/project.hpp"
#include "shared/models/session.hpp"

namespace {

using models::Project;
using models::SessionActivity;
using models::TaskbarProgress;
using models::TaskbarState;
using models::TerminalSession;
using models::TuiMode;
using models_test::expect_reads;

// Filled by position: id, name, path, persistent, created_at and path_missing. The array form in
// the reading rules uses the same order.
Project sample_project() {
  return Project{"p1", "Proj", "/a/b", true, "2026-01-02T03:04:05Z", false};
}

// Sets just what a running session needs and leaves the other members at their defaults. The tests
// use it to see which defaults are written and which are left out.
TerminalSession running_session() {
  TerminalSession s;
  s.id = "s1";
  s.project_id = "p1";
  s.title = "zsh";
  s.cwd = "/a";
  s.shell_id = "zsh";
  s.status = "running";
  s.created_at = "2026-01-02T03:04:05Z";
  return s;
}

// Gives a value to everything running_session leaves at its default, so each key of the record
// appears in its written form.
TerminalSession full_session() {
  TerminalSession s = running_session();
  s.title_renamed = true;
  s.status = "exited";
  // Zero is a real exit code and must be written as such; a session without an exit code leaves
  // the key out.
  s.exit_code = 0;
  s.tui_mode = TuiMode::inline_;
  s.activity = SessionActivity::active;
  s.activity_since = "A";
  s.interacted_at = "I";
  s.taskbar = TaskbarProgress{TaskbarState::paused, 40};
  s.taskbar_since = "T";
  s.fullscreen_app = true;
  return s;
}

// Covers compact, pretty and tree output. Compact and pretty keep the record's order, while the
// tree sorts its keys.
TEST(ProjectRecord, WritesThreeForms) {
  Project p = sample_project();
  EXPECT_EQ(codec::to_text(p), R"({"id":"p1","name":"Proj","path":"/a/b","persistent":true,)"
                               R"("createdAt":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(codec::to_pretty(p),
            "{\n  \"id\": \"p1\",\n  \"name\": \"Proj\",\n  \"path\": \"/a/b\",\n"
            "  \"persistent\": true,\n  \"createdAt\": \"2026-01-02T03:04:05Z\"\n}");
  // With created_at empty its key disappears, while persistent is written even when false. In
  // contrast, path_missing appears only when true.
  p.created_at.reset();
  p.path_missing = true;
  p.persistent = false;
  EXPECT_EQ(codec::to_text(p),
            R"({"id":"p1","name":"Proj","path":"/a/b","persistent":false,"pathMissing":true})");
  EXPECT_EQ(codec::to_tree(p).dump(),
            R"({"id":"p1","name":"Proj","path":"/a/b","pathMissing":true,"persistent":false})");
}

TEST(ProjectRecord, ReadingRules) {
  // What a project is written back as when it has no creation time and its path is not missing.
  // Several inputs below must end in this same text.
  const std::string minimal = R"({"id":"p","name":"n","path":"/","persistent":true})";
  // Unknown fields are passed over, and a null createdAt counts as absent. In array form only the
  // sixth element, pathMissing, may be left off: five elements are read, but four fail because
  // createdAt needs its place even when it is null. A seventh element is refused.
  expect_reads<Project>({
      {R"({"id":"p","name":"n","path":"/","persistent":true,"extra":{"a":[1]}})", "", minimal},
      {R"({"id":"p","name":"n","path":"/","persistent":true,"createdAt":null})", "", minimal},
      {R"({"id":"p","name":"n","path":"/"})", "missing field `persistent`"},
      {R"({"id":"p","name":"n","name":"m","path":"/","persistent":true})",
       "duplicate field `name`"},
      {R"({"id":"p","name":"n","path":"/","persistent":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["p","n","/",true,null])", "", minimal},
      {R"(["p","n","/",true,"C",true])", "",
       R"({"id":"p","name":"n","path":"/","persistent":true,"createdAt":"C","pathMissing":true})"},
      {R"(["p","n","/"])", "invalid length 3, expected struct Project with 6 elements"},
      {R"(["p","n","/",true])", "invalid length 4, expected struct Project with 6 elements"},
      {R"(["p","n","/",true,null,false,1])", "invalid length 7, expected 6 elements in sequence"},
      {R"("p")", "invalid type: string \"p\", expected struct Project"},
  });
}

TEST(TerminalSessionRecord, WritesCompactAndTree) {
  // titleRenamed, tuiMode and activity are written even at their defaults. The exit code, the
  // times other than createdAt, the taskbar and fullscreenApp are left out.
  EXPECT_EQ(codec::to_text(running_session()),
            R"({"id":"s1","projectId":"p1","title":"zsh","titleRenamed":false,"cwd":"/a",)"
            R"("shellId":"zsh","status":"running","createdAt":"2026-01-02T03:04:05Z",)"
            R"("tuiMode":"canonical","activity":"idle"})");
  EXPECT_EQ(codec::to_text(full_session()),
            R"({"id":"s1","projectId":"p1","title":"zsh","titleRenamed":true,"cwd":"/a",)"
            R"("shellId":"zsh","status":"exited","createdAt":"2026-01-02T03:04:05Z",)"
            R"("exitCode":0,"tuiMode":"inline","activity":"active","activitySince":"A",)"
            R"("interactedAt":"I","taskbar":{"state":"paused","progress":40},)"
            R"("taskbarSince":"T","fullscreenApp":true})");
  // The tree sorts: activity first, tuiMode last.
  EXPECT_EQ(codec::to_tree(full_session()).dump(),
            R"({"activity":"active","activitySince":"A","createdAt":"2026-01-02T03:04:05Z",)"
            R"("cwd":"/a","exitCode":0,"fullscreenApp":true,"id":"s1","interactedAt":"I",)"
            R"("projectId":"p1","shellId":"zsh","status":"exited",)"
            R"("taskbar":{"progress":40,"state":"paused"},"taskbarSince":"T","title":"zsh",)"
            R"("titleRenamed":true,"tuiMode":"inline"})");
}

// Reads back both the compact text and the tree. The tree's keys are sorted, so the second pass
// also shows that reading does not depend on the record's key order.
TEST(TerminalSessionRecord, ReadsBackWhatItWrote) {
  for (const TerminalSession& s : {running_session(), full_session()}) {
    auto back = codec::from_text<TerminalSession>(codec::to_text(s));
    // Stops before the result is dereferenced, because a failed read holds an error and no
    // session.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    auto from_tree = codec::from_tree<TerminalSession>(codec::to_tree(s));
    ASSERT_TRUE(from_tree.ok()) << from_tree.error();
    EXPECT_EQ(*from_tree, s);
  }
}

TEST(TerminalSessionRecord, ReadingRules) {
  // Taken from the writer, whose exact text is checked above, so the cases here test reading
  // alone.
  const std::string running = codec::to_text(running_session());
  // The first eight of the sixteen elements, up to createdAt, without brackets so that each case
  // can add its own tail.
  const std::string head = R"("s1","p1","zsh",false,"/a","zsh","running","2026-01-02T03:04:05Z")";
  // The exit code has to fit 32 unsigned bits, so -1 and 4294967296, one above the largest value,
  // are both refused. In array form the head's eight elements and seven more make the fifteen
  // needed; a tail of six gives the length 14 error. A cleared taskbar is read but not written
  // back, the same as having none.
  expect_reads<TerminalSession>({
      // Defaults for what a running session leaves out.
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running","createdAt":"2026-01-02T03:04:05Z"})",
       "", running},
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running"})",
       "missing field `createdAt`"},
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running","createdAt":"C","exitCode":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running","createdAt":"C","exitCode":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running","createdAt":"C","tuiMode":"Inline"})",
       "unknown variant `Inline`, expected one of `canonical`, `inline`, `fullscreen`"},
      {R"({"id":"s1","projectId":"p1","title":"zsh","cwd":"/a","shellId":"zsh",)"
       R"("status":"running","createdAt":"C","tuiMode":{"fullscreen":null},)"
       R"("activity":"active","activity":"idle"})",
       "duplicate field `activity`"},
      // Array form: fifteen elements read, the sixteenth may be left off.
      {"[" + head + R"(,null,"canonical","idle",null,null,{"state":"clear"},null])", "", running},
      {"[" + head + R"(,7,"fullscreen","active",null,"I",["value",3],"T",true])", "",
       R"({"id":"s1","projectId":"p1","title":"zsh","titleRenamed":false,"cwd":"/a",)"
       R"("shellId":"zsh","status":"running","createdAt":"2026-01-02T03:04:05Z","exitCode":7,)"
       R"("tuiMode":"fullscreen","activity":"active","interactedAt":"I",)"
       R"("taskbar":{"state":"value","progress":3},"taskbarSince":"T","fullscreenApp":true})"},
      {"[" + head + R"(,null,"canonical","idle",null,null,{"state":"clear"}])",
       "invalid length 14, expected struct TerminalSession with 16 elements"},
      {"[" + head + R"(,null,"canonical","idle",null,null,{"state":"clear"},null,false,1])",
       "invalid length 17, expected 16 elements in sequence"},
  });
}

// Only value, error and paused carry a number; clear and indeterminate drop it when written.
TEST(TaskbarProgressRecord, WritesStateThenProgress) {
  struct Case {
    TaskbarProgress value;
    const char* text;
  } cases[] = {
      {{TaskbarState::clear, 9}, R"({"state":"clear"})"},
      {{TaskbarState::value, 40}, R"({"state":"value","progress":40})"},
      {{TaskbarState::error, 7}, R"({"state":"error","progress":7})"},
      {{TaskbarState::indeterminate, 9}, R"({"state":"indeterminate"})"},
      {{TaskbarState::paused, 0}, R"({"state":"paused","progress":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::to_text(c.value), c.text);
    auto back = codec::from_text<TaskbarProgress>(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    // The 9 given with clear is not in the text, yet the value read back must equal the one it was
    // written from. A number that the state does not carry must therefore not affect equality.
    EXPECT_EQ(*back, c.value);
  }
  // The tree puts progress before state, the reverse of the compact text, so a reader has to
  // accept both orders.
  EXPECT_EQ(codec::to_tree(TaskbarProgress{TaskbarState::value, 40}).dump(),
            R"({"progress":40,"state":"value"})");
}

TEST(TaskbarProgressRecord, ReadingRules) {
  // Progress may come before state, although the state decides what it may be: a number is
  // required for value, while clear takes null or nothing and refuses 5. The number goes up to
  // 4294967295, the largest for 32 unsigned bits. The array form needs exactly two elements, so
  // clear has to be followed by null.
  expect_reads<TaskbarProgress>({
      {R"({"progress":40,"state":"paused"})", "", R"({"state":"paused","progress":40})"},
      {R"({"state":"indeterminate","progress":null})", "", R"({"state":"indeterminate"})"},
      {R"({"state":"error","other":[1],"progress":4294967295})", "",
       R"({"state":"error","progress":4294967295})"},
      {R"({"state":{"clear":null}})", "", R"({"state":"clear"})"},
      {R"({"state":"clear","progress":5})", "invalid type: integer `5`, expected unit"},
      {R"({"state":"value"})", "missing field `progress`"},
      {R"({"state":"value","progress":null})", "invalid type: null, expected u32"},
      {R"({"state":"value","progress":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"progress":1})", "missing field `state`"},
      {R"({"state":"value","progress":1,"state":"value"})", "duplicate field `state`"},
      {R"({"progress":1,"state":"value","progress":2})", "duplicate field `progress`"},
      {R"({"state":"Paused","progress":1})",
       "unknown variant `Paused`, expected one of `clear`, `value`, `error`, `indeterminate`, "
       "`paused`"},
      {R"(["value",40])", "", R"({"state":"value","progress":40})"},
      {R"(["clear",null])", "", R"({"state":"clear"})"},
      {R"(["clear"])", "invalid length 1, expected adjacently tagged enum TaskbarProgress"},
      {R"([])", "invalid length 0, expected adjacently tagged enum TaskbarProgress"},
      {R"(["clear",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"("clear")",
       "invalid type: string \"clear\", expected adjacently tagged enum TaskbarProgress"},
  });
}

TEST(ReplayRecords, WriteCompactAndTree) {
  models::SessionSegment segment{80, 24, "a\x1b[0m\n"};
  EXPECT_EQ(codec::to_text(segment), R"({"cols":80,"rows":24,"data":"a\u001b[0m\n"})");
  // Two segments of different sizes, which must stay in the order given. The empty third member is
  // the start offset, so its key is missing from the tree until it is set below.
  models::SessionSnapshot snapshot{{segment, {120, 40, "b"}}, 1234, std::nullopt, "st-1"};
  EXPECT_EQ(codec::to_tree(snapshot).dump(),
            R"({"endOffset":1234,"segments":[{"cols":80,"data":"a\u001b[0m\n","rows":24},)"
            R"({"cols":120,"data":"b","rows":40}],"streamId":"st-1"})");
  snapshot.start_offset = 1000;
  EXPECT_EQ(codec::to_tree(snapshot)["startOffset"], 1000);
}

TEST(FolderRecords, WriteCompact) {
  // The second entry is a folder without a modification time: that key is left out, while its size
  // is written even though it is 0.
  models::FileListing files{
      "/a", "/", {{"x.txt", "/a/x.txt", false, 12, "M"}, {"d", "/a/d", true, 0, {}}}};
  EXPECT_EQ(codec::to_text(files),
            R"({"path":"/a","parentPath":"/","entries":[)"
            R"({"name":"x.txt","path":"/a/x.txt","isDir":false,"size":12,"modifiedAt":"M"},)"
            R"({"name":"d","path":"/a/d","isDir":true,"size":0}]})");
  // The root has no parent, so parentPath is left out instead of being written as null.
  models::DirectoryListing dirs{"/", std::nullopt, {{"a", "/a"}}};
  EXPECT_EQ(codec::to_text(dirs), R"({"path":"/","directories":[{"name":"a","path":"/a"}]})");
}

// A state is written as a plain string, and can also be read from an object with that name as its
// single key and null as the value.
TEST(StateEnums, TextsAndObjectForm) {
  EXPECT_EQ(codec::to_text(models::TabPull::when_focused), R"("whenFocused")");
  EXPECT_EQ(codec::to_text(models::TabPull::always), R"("always")");
  EXPECT_EQ(codec::to_text(SessionActivity::active), R"("active")");
  EXPECT_EQ(codec::to_text(TuiMode::fullscreen), R"("fullscreen")");
  auto mode = codec::from_text<TuiMode>(R"({"inline":null})");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(*mode, TuiMode::inline_);
  // Two keys would name two states, so the object form is refused even though both names are
  // known.
  EXPECT_FALSE(codec::from_text<TuiMode>(R"({"inline":null,"canonical":null})").ok());
  // Names are matched with their case, so Idle is not taken for idle.
  EXPECT_FALSE(codec::from_text<SessionActivity>(R"("Idle")").ok());
}

}  // namespace
