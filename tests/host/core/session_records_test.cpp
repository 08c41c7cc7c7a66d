// Session records: what a record keeps of a screen, the strict reading of
// the file, the save every 10 s on a manual clock, and the promise behind
// them: a host and keeper killed outright come back, at the next start, as
// fresh shells below their old screens, whose input is their own.
#include "host/core/session_records.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/records/records.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/pty_client/pty_client.hpp"
#include "platform/posix/spawn.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/paths/paths.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"
#include "support/host_copy_link.hpp"

namespace core_test {
namespace {

namespace records = core::session_records;

constexpr const char* records_host = "QUORVANE_TEST_RECORDS_HOST";

core::SessionRecord record(std::string cwd, std::string screen = "old") {
  return {"work", cwd, cwd, "sh", "tab", false, std::move(screen)};
}

TEST(SessionRecordScreen, KeepsTheLastQuarterMebibyteFromALineStart) {
  const std::string suffix(records::screen_suffix);
  const std::string whole(records::screen_limit, 'x');
  EXPECT_EQ(records::screen_of(whole), whole + suffix) << "exactly the limit is kept whole";
  EXPECT_EQ(records::screen_of(""), suffix);
  // One byte more: the text after the first line feed of the last part.
  const std::string tail = "line one\r\n" + std::string(records::screen_limit - 10, 'y');
  EXPECT_EQ(records::screen_of("z" + tail), std::string(records::screen_limit - 10, 'y') + suffix);
  // Without a line feed the last part is kept, less a character cut in two.
  const std::string cut = "\xC3\xA9" + std::string(records::screen_limit - 1, 'e');
  EXPECT_EQ(records::screen_of(cut), std::string(records::screen_limit - 1, 'e') + suffix);
}

TEST(SessionRecordFile, ReadsStrictlyAndWritesCompactly) {
  EXPECT_EQ(records::encode({}), "[]");
  const std::vector<core::SessionRecord> list = {record("/a", "s\x1b[0m\n"), record("/b")};
  const std::string text = records::encode(list);
  EXPECT_TRUE(text.starts_with(
      "[{\"projectId\":\"work\",\"projectPath\":\"/a\",\"cwd\":\"/a\",\"shellId\":\"sh\","
      "\"title\":\"tab\",\"titleRenamed\":false,\"screen\":\"s\\u001b[0m\\n\"},{"))
      << text;
  EXPECT_EQ(*records::decode(text), list);
  const std::string full =
      R"("projectId":"p","projectPath":"/a","cwd":"/a","shellId":"sh","title":"t","titleRenamed":true)";
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {" [] ", true},
      {"[{" + full + R"(,"screen":"x","extra":[1]})" + "]", true},
      {R"([["p","/a","/a","sh","t",true,"x"]])", true},
      {"[{" + full + "}]", false},                                  // no screen
      {"[{" + full + R"(,"screen":"x","cwd":"/b"})" + "]", false},  // a key twice
      {R"([["p","/a","/a","sh","t",true]])", false},                // six values
      {"{}", false},
      {"[] x", false},
      {"", false},
      {std::string(128, '[') + std::string(128, ']'), false},  // not records, but not too deep
      {std::string(129, '[') + std::string(129, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(records::decode(c.text).ok(), c.reads) << c.text;
  auto deep = records::decode(std::string(129, '[') + std::string(129, ']'));
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();
}

// The saver writes every 10 s of its clock, nothing before; after the user
// quit, the file is gone and stays gone.
TEST_F(CoreTest, TheRecordsAreSavedEveryTenSecondsUntilTheUserQuits) {
  auto core = make_core(false);
  ASSERT_TRUE(core->initialize());
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(core->write_input(session->id, "echo saved-$((1+1))\n"));
  ASSERT_TRUE(shows(*core, session->id, "saved-2"));
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 1));
  clock_->advance(9999ms);
  EXPECT_FALSE(fs::exists(file));
  clock_->advance(1ms);
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 2))
      << "the saver is back asleep after its save";
  auto saved = records::decode(test_pty::read_file(file));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].project_id, "work");
  EXPECT_EQ((*saved)[0].cwd, work().string());
  EXPECT_EQ((*saved)[0].shell_id, "sh");
  EXPECT_NE((*saved)[0].screen.find("saved-2"), std::string::npos);
  EXPECT_TRUE((*saved)[0].screen.ends_with(records::screen_suffix));

  // An exited tab is not kept.
  ASSERT_TRUE(core->write_input(session->id, "exit 9\n"));
  ASSERT_TRUE(shows(*core, session->id, "status 9"));
  clock_->advance(10s);
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 3));
  EXPECT_EQ(test_pty::read_file(file), "[]");

  core->mark_user_exit();
  EXPECT_FALSE(fs::exists(file));
  clock_->advance(10s);
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 4));
  core->records().save_session_records();
  EXPECT_FALSE(fs::exists(file));
}

// The durable calls of the saves while a test watches them; one rename may
// be made to fail as a full disk would.
struct Watched {
  std::vector<std::string> calls;
  bool failing_rename = false;
};
Watched* watched = nullptr;

std::string named(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// The saver writes only what changed, renames through the checked call and
// flushes the folder after it, and says in the log when a save fails.
TEST_F(CoreTest, TheRecordsSaverSkipsUnchangedWritesFlushesTheFolderAndLogsFailures) {
  auto core = make_core(false);
  ASSERT_TRUE(core->initialize());
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(core->write_input(session->id, "echo one-$((1+1))\n"));
  ASSERT_TRUE(shows(*core, session->id, "one-2"));
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  const std::string folder = fs::canonical(file.parent_path()).string();
  const std::string partial = file.string() + ".partial";

  Watched log;
  watched = &log;
  const auto saved_calls = store::durable::system_calls();
  store::durable::system_calls() = store::durable::SystemCalls{
      [](int fd) {
        watched->calls.push_back("fsync " + named(fd));
        return ::fsync(fd);
      },
      [](const char* from, const char* to) {
        watched->calls.push_back(std::string("rename ") + from + " " + to);
        if (watched->failing_rename) {
          errno = ENOSPC;
          return -1;
        }
        return ::rename(from, to);
      }};
  struct Restore {
    store::durable::SystemCalls calls;
    ~Restore() {
      store::durable::system_calls() = calls;
      watched = nullptr;
    }
  } restore{saved_calls};

  core->records().save_session_records();
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[log.calls.size() - 2], "rename " + partial + " " + file.string());
  EXPECT_EQ(log.calls.back(), "fsync " + folder) << "the folder is flushed after the rename";
  EXPECT_NE(test_pty::read_file(file).find("one-2"), std::string::npos);

  log.calls.clear();
  core->records().save_session_records();
  EXPECT_TRUE(log.calls.empty()) << "nothing changed, nothing is written";

  ASSERT_TRUE(core->write_input(session->id, "echo two-$((1+1))\n"));
  ASSERT_TRUE(shows(*core, session->id, "two-2"));
  core->records().save_session_records();
  EXPECT_NE(test_pty::read_file(file).find("two-2"), std::string::npos);

  log.failing_rename = true;
  ASSERT_TRUE(core->write_input(session->id, "echo three-$((1+1))\n"));
  ASSERT_TRUE(shows(*core, session->id, "three-2"));
  core->records().save_session_records();
  EXPECT_EQ(test_pty::read_file(file).find("three-2"), std::string::npos);
  EXPECT_FALSE(fs::exists(partial));
  const std::string sync_log = test_pty::read_file(dir_ / "tmp" / "quorvane-sync.log");
  EXPECT_NE(sync_log.find("could not save the session records: could not write " + file.string() +
                          ": No space left on device"),
            std::string::npos)
      << sync_log;
  // The next save tries again.
  log.failing_rename = false;
  core->records().save_session_records();
  EXPECT_NE(test_pty::read_file(file).find("three-2"), std::string::npos);
}

// A stopping host's sessions leave its map: neither the saver nor a last
// save writes that emptied list over the records, which the next start
// reopens.
TEST_F(CoreTest, AStoppingHostKeepsTheLastRecords) {
  auto core = make_core(false);
  ASSERT_TRUE(core->initialize());
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(core->write_input(session->id, "echo kept-$((1+1))\n"));
  ASSERT_TRUE(shows(*core, session->id, "kept-2"));
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  core->records().save_session_records();
  const std::string saved = test_pty::read_file(file);
  ASSERT_NE(saved.find("kept-2"), std::string::npos) << saved;
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 1));

  core->shutdown();
  core->records().save_session_records();
  EXPECT_EQ(test_pty::read_file(file), saved);
  clock_->advance(10s);
  ASSERT_TRUE(clock_->wait_for_naps_of("session-records", 2))
      << "the saver woke and is asleep again";
  EXPECT_EQ(test_pty::read_file(file), saved);
}

// Each record reopens in the folder, project and shell it can still have:
// its folder or else its project's, its project or else the one covering
// the folder, its shell or else the first one; a launcher as its base shell
// without running its command again. A record with no folder left is
// skipped with a log line.
TEST_F(CoreTest, ReopeningFollowsWhatEachRecordCanStillHave) {
  configure_ = [](core::CoreOptions&, store::StoredState& state) {
    state.launchers.push_back(store::Launcher{"launcher-1", "run", "echo launch-$((1+1))", "sh"});
  };
  fs::create_directories(dir_ / "elsewhere");
  const std::string workdir = work().string();
  const std::vector<core::SessionRecord> list = {
      {"work", workdir, workdir + "/gone", "sh", "t1", false, "first-screen\r\n"},
      {"nope", workdir + "/x", (dir_ / "elsewhere").string(), "no-such-shell", "t2", true, "two"},
      {"work", (dir_ / "gone1").string(), (dir_ / "gone2").string(), "sh", "t3", false, ""},
      {"work", workdir, workdir, "launcher-1", "t4", false, "four"},
  };
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  std::ofstream(file) << records::encode(list);
  auto core = make_core(false);
  ASSERT_TRUE(core->initialize());
  auto tabs = core->list_sessions();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].project_id, "work");
  EXPECT_EQ(tabs[0].cwd, fs::canonical(work()).string());
  EXPECT_TRUE(shows(*core, tabs[0].id, "first-screen"));
  EXPECT_TRUE(tabs[1].project_id.starts_with("temporary-"));
  EXPECT_EQ(core->projects().project(tabs[1].project_id)->path,
            fs::canonical(dir_ / "elsewhere").string());
  EXPECT_EQ(tabs[1].shell_id, "sh");
  EXPECT_EQ(tabs[1].title, "t2");
  EXPECT_EQ(tabs[2].shell_id, "sh") << "a launcher reopens as its base shell";
  ASSERT_TRUE(core->write_input(tabs[2].id, "echo base-$((2+3))\n"));
  ASSERT_TRUE(shows(*core, tabs[2].id, "base-5"));
  EXPECT_EQ(history(*core, tabs[2].id).find("launch-2"), std::string::npos);
  const std::string log = test_pty::read_file(dir_ / "tmp" / "quorvane-sync.log");
  EXPECT_NE(log.find("could not reopen a terminal in " + (dir_ / "gone2").string() +
                     ": the folder is gone"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("reopened terminals in 2 project(s)"), std::string::npos) << log;
}

// A records file that does not read reopens nothing, says so in the log and
// is kept aside, so the next save cannot replace it without a trace.
TEST_F(CoreTest, AnUnreadableRecordsFileIsKeptAsideAndLogged) {
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  const std::string whole = records::encode({record(work().string(), "lost-screen")});
  const std::string cut = whole.substr(0, whole.size() / 2);
  struct Case {
    std::function<void()> make;
    std::string logged;
    std::optional<std::string> kept;
  } cases[] = {
      {[&] { std::ofstream(file) << cut; }, "does not read (", cut},
      {[&] { fs::create_directory(file); }, "could not read " + file.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    c.make();
    auto core = make_core(false);
    ASSERT_TRUE(core->initialize());
    EXPECT_TRUE(core->list_sessions().empty());
    const std::string log = test_pty::read_file(dir_ / "tmp" / "quorvane-sync.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with(std::string(records::file_name) +
                                                       ".corrupt-")) {
        copies.push_back(entry.path());
      }
    }
    if (c.kept) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(test_pty::read_file(copies[0]), *c.kept);
      EXPECT_NE(log.find("no terminal is reopened, the file is kept as " + copies[0].string()),
                std::string::npos)
          << log;
      fs::remove(copies[0]);
    } else {
      EXPECT_TRUE(copies.empty());
    }
    fs::remove_all(file);
  }
}

// A host that hands its sessions over writes the records first.
TEST_F(CoreTest, AHandOffWritesTheRecordsFirst) {
  auto core = make_core(false);
  auto session = core->create_session("work", std::nullopt, std::nullopt);
  ASSERT_TRUE(session) << session.error();
  const auto file = *records::records_path();
  fs::create_directories(file.parent_path());
  core->hand_off_for_update();
  auto saved = records::decode(test_pty::read_file(file));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->size(), 1u);
}

// The host's side of the survival test below: a Core with a keeper, two
// tabs showing screens that query the terminal and leave input modes on,
// the records saved; then it waits to be killed.
[[noreturn]] void run_records_host() {
  // A keeper that loses this process starts the test binary again: that one
  // leaves at once.
  ::setenv(started_by_keeper, "1", 1);
  store::StoredState state = store::StoredState::fresh();
  models::Project project;
  project.id = "work";
  project.name = "work";
  project.path = std::getenv(records_host);
  project.persistent = true;
  state.projects.push_back(project);
  state.project_order.push_back("work");
  core::CoreOptions options;
  options.keeper_launch_from = [] {
    test_support::link_host_copy(QUORVANE_EXE, *paths::local_dir() / "host");
    return base::Result<pty_client::PtyClient::LaunchFrom>(
        pty_client::PtyClient::LaunchFrom{QUORVANE_EXE, *paths::local_dir() / "host"});
  };
  options.idle_and_outdated = [](pty_client::PtyClient&) { return false; };
  options.profiles = std::vector<models::ShellProfile>{
      models::ShellProfile{"sh", "sh", "/bin/sh", {}, std::nullopt}};
  auto core = core::Core::create(std::make_shared<core::HeadlessLink>(nullptr),
                                 store::DesktopStore(project.path + "/../state.json", state),
                                 std::move(options));
  if (!core || !(*core)->initialize()) std::_Exit(2);
  for (const std::string name : {"one", "two"}) {
    auto session = (*core)->create_session("work", std::nullopt, std::nullopt);
    if (!session) std::_Exit(3);
    if (name == "two" && !(*core)->rename_session(session->id, "renamed-" + name)) std::_Exit(4);
    // A screen that asks for the cursor and the terminal's kind and turns
    // on bracketed paste and mouse reports.
    (*core)->write_input(
        session->id,
        "printf 'screen-%s-%s\\n\\033[6n\\033[c\\033[?2004h\\033[?1000h' " + name + " $((6*7))\n");
    if (!eventually([&] {
          auto buffer = (*core)->viewers().session_buffer(session->id);
          return buffer && buffer->text.find("\x1b[?1000h") != std::string::npos;
        })) {
      std::_Exit(5);
    }
  }
  (*core)->records().save_session_records();
  const std::string ready =
      "ready " + std::to_string((*core)->keeper_client()->keeper_pid()) + "\n";
  if (::write(1, ready.data(), ready.size()) < 0) std::_Exit(6);
  for (;;) ::pause();
}

const bool records_host_started = [] {
  if (std::getenv(records_host) != nullptr) run_records_host();
  return true;
}();

TEST_F(CoreTest, RecordsSurviveAHostAndKeeperKilledOutright) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(std::string(started_by_keeper) + "=")) {
      env.emplace_back(*entry);
    }
  }
  env.push_back(std::string(records_host) + "=" + work().string());
  platform::posix::SpawnOptions spawn;
  spawn.argv = {"/proc/self/exe"};
  spawn.env = env;
  spawn.out = platform::posix::Stream::pipe();
  auto host = platform::posix::spawn(spawn);
  ASSERT_TRUE(host) << host.error();
  // Its one line: ready and the keeper's pid.
  std::string line;
  for (char c = 0; line.find('\n') == std::string::npos;) {
    pollfd wait{host->out.get(), POLLIN, 0};
    // A sanitizer build starting beside other heavy tests may take minutes.
    ASSERT_EQ(::poll(&wait, 1, 180000), 1) << "the host never got ready: " << line;
    if (::read(host->out.get(), &c, 1) != 1) break;
    line += c;
  }
  ASSERT_TRUE(line.starts_with("ready ")) << line;
  const auto keeper = static_cast<pid_t>(std::stoul(line.substr(6)));
  ::kill(host->pid, SIGKILL);
  ::kill(keeper, SIGKILL);
  ::waitpid(host->pid, nullptr, 0);
  ASSERT_TRUE(security::imp::wait_for_exit(keeper, 10000ms));
  const auto file = *records::records_path();
  auto saved = records::decode(test_pty::read_file(file));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 2u);

  // The next start finds no keeper and reopens both, in a fresh keeper.
  auto core = make_core();
  ASSERT_TRUE(core->initialize());
  ASSERT_TRUE(core->keeper_client()) << "the reopened shells run in a new keeper";
  auto tabs = core->list_sessions();
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].title, "sh");
  EXPECT_EQ(tabs[1].title, "renamed-two");
  EXPECT_TRUE(tabs[1].title_renamed);
  EXPECT_EQ(tabs[0].project_id, "work");
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const std::string& id = tabs[i].id;
    const std::string name = i == 0 ? "one" : "two";
    // The old screen first, then the note and the resets, then the shell.
    const std::string text = history(*core, id);
    const auto screen = text.find("screen-" + name + "-42");
    const auto note = text.find(records::reopened_note);
    const auto resets = text.find(records::input_mode_resets);
    ASSERT_NE(screen, std::string::npos) << text;
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_LT(screen, note);
    EXPECT_EQ(resets, note + records::reopened_note.size());
    // The old screen's queries went unanswered and its modes are off: a
    // paste is plain, and the shell's input holds only what is typed.
    EXPECT_EQ(core->viewers().paste_input(id, "x\n"), "x\r");
    ASSERT_TRUE(core->write_input(
        id,
        "stty -echo -icanon min 0 time 10; head -c 64 | od -An -c; echo input-$((1+1))-done\n"));
    ASSERT_TRUE(shows(*core, id, "input-2-done")) << history(*core, id);
    const std::string after = history(*core, id).substr(resets);
    EXPECT_EQ(after.find("033"), std::string::npos) << "an answer reached the shell: " << after;
    EXPECT_EQ(after.find(" ["), std::string::npos) << after;
  }
}

}  // namespace
}  // namespace core_test
