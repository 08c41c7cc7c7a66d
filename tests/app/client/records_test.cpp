// The start-up record, reopen.json and client.json.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/client/host_prompt.hpp"
#include "app/client/single_instance.hpp"
#include "app/client/startup.hpp"
#include "support/isolated_runtime.hpp"
#include "support/temp_dir.hpp"

namespace client {
namespace {

// Tests what the client keeps or decides around its start: command line flags, the list of windows
// to reopen, the saved "don't ask" choice, the prompt that waits for the user, and the claim that
// makes one process the primary. The file tests put raw text into a temporary folder with this
// helper, which replaces earlier content, and then check both the result and what is left on disk.
// The prompt and single-instance tests use a second thread where a call blocks, and join it before
// they end.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Startup, ReadsItsFlags) {
  std::vector<std::string> args{"quorvane", "--focus-session",      "abc", "--relaunched-from",
                                "42",       "--relaunched-for-host"};
  Startup s(args);
  EXPECT_EQ(s.focus_session(), "abc");
  EXPECT_TRUE(s.relaunched());
  EXPECT_TRUE(s.relaunched_for_host());
  EXPECT_EQ(s.relaunched_from(), 42u);
  // focus_session only looks at the value, while take_focus_session hands it out once and leaves
  // nothing behind.
  EXPECT_EQ(s.take_focus_session(), "abc");
  EXPECT_EQ(s.focus_session(), std::nullopt);

  // A value that is not a number and a flag with nothing after it both count as not given, rather
  // than stopping the start.
  for (std::vector<std::string> bad : {std::vector<std::string>{"q", "--relaunched-from", "abc"},
                                       std::vector<std::string>{"q", "--relaunched-from"}}) {
    Startup t(bad);
    EXPECT_EQ(t.relaunched_from(), std::nullopt);
  }
  Startup last(std::vector<std::string>{"q", "--focus-session"});
  EXPECT_EQ(last.focus_session(), std::nullopt);
}

TEST(Startup, ClosingLabelsTellAUsersCloseFromTheHosts) {
  Startup s(std::vector<std::string>{"q"});
  s.note_closing("terminal-a");
  // Taking a label removes it, so one note explains one close. The second take, like one for a
  // label never noted, returns false.
  EXPECT_TRUE(s.take_closing("terminal-a"));
  EXPECT_FALSE(s.take_closing("terminal-a"));
  EXPECT_FALSE(s.take_closing("terminal-b"));
}

TEST(Reopen, FreshForExactly120000Milliseconds) {
  test_support::TempDir dir;
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::int64_t age;
    bool used;
  };
  // The limit itself still counts as fresh and one millisecond more does not. An age of -5000 is a
  // file dated in the future, as after the clock was set back, and it is used. The file is deleted
  // in every case, so it is read at most once.
  for (Case c : {Case{120'000, true}, Case{120'001, false}, Case{-5'000, true}}) {
    ReopenFile file{now - c.age, {{"p1", true}, {"p2", false}}};
    write(dir / "reopen.json", write_reopen(file));
    auto windows = take_reopen_in(dir.path(), now);
    EXPECT_EQ(windows.size(), c.used ? 2u : 0u) << c.age;
    EXPECT_FALSE(std::filesystem::exists(dir / "reopen.json")) << c.age;
  }
}

TEST(Reopen, UnreadableFilesAreIgnoredAndDeleted) {
  test_support::TempDir dir;
  // The first text lacks the time, the second is not JSON, and the third repeats a key, which is
  // refused instead of letting one value win.
  for (const char* text :
       {R"({"windows":[]})", "not json", R"({"writtenAtMs":1,"writtenAtMs":2,"windows":[]})"}) {
    write(dir / "reopen.json", text);
    EXPECT_TRUE(take_reopen_in(dir.path(), 10).empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "reopen.json"));
  }
  // The same record is also accepted as an array, with the time first and the windows second.
  // Written at 5 and read at 10, it is fresh.
  write(dir / "reopen.json", R"([5, [{"projectId":"p","focused":true}]])");
  auto windows = take_reopen_in(dir.path(), 10);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].project_id, "p");
}

TEST(ClientSettings, DontAskIsReadAfreshAndWrittenPretty) {
  test_support::TempDir dir;
  auto folder = dir.path() / "a" / "b";
  EXPECT_FALSE(read_dont_ask(folder));
  EXPECT_FALSE(read_dont_ask(std::nullopt));
  // Neither "a" nor "b" exists yet, so saving has to create the whole path.
  ASSERT_TRUE(save_dont_ask(folder));
  EXPECT_TRUE(read_dont_ask(folder));
  std::ifstream in(folder / "client.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"dontAsk\": true\n}");
  write(folder / "client.json", "{ broken");
  EXPECT_FALSE(read_dont_ask(folder));
  // Both values say true, yet a repeated key makes the file unreadable, and an unreadable file
  // means that the user is asked.
  write(folder / "client.json", R"({"dontAsk":true,"dontAsk":true})");
  EXPECT_FALSE(read_dont_ask(folder));
  EXPECT_FALSE(save_dont_ask(std::nullopt));
  EXPECT_EQ(save_dont_ask(std::nullopt).error(), "no local app data folder");
}

TEST(HostPrompt, StartsConnectingAndCarriesDontAskOnceSet) {
  test_support::TempDir dir;
  std::vector<nlohmann::json> sent;
  HostPrompt prompt([&](const nlohmann::json& v) { sent.push_back(v); },
                    [&] { return std::optional(dir.path()); });
  EXPECT_EQ(prompt.current(), (nlohmann::json{{"state", "connecting"}}));
  // Without the tick nothing is written; start_host(true) below saves the choice.
  prompt.start_host(false);
  EXPECT_FALSE(std::filesystem::exists(dir / "client.json"));
  prompt.start_host(true);
  prompt.set("lost");
  // The two presses sent nothing by themselves; only set did, and its message carries dontAsk from
  // the earlier press.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"state", "lost"}, {"dontAsk", true}}));
}

TEST(HostPrompt, APressWhileNobodyAsksLeavesNoWakeUpForLater) {
  test_support::TempDir dir;
  HostPrompt prompt([](const nlohmann::json&) {}, [&] { return std::optional(dir.path()); });
  // Two presses of "Start host" with nothing waiting.
  prompt.start_host(false);
  prompt.start_host(false);
  std::atomic<bool> answered{false};
  std::thread waiter([&] {
    prompt.wait_for_user("missing", [] {});
    answered = true;
  });
  while (!prompt.asking()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a wake-up wrongly kept from the two early presses time to end the wait before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(prompt.current()["state"], "missing");
  prompt.start_host(false);
  waiter.join();
  EXPECT_TRUE(answered.load());
}

TEST(HostPrompt, AFailedSaveStillWakesTheLoop) {
  test_support::TempDir dir;
  auto file_not_folder = dir.path() / "file";
  write(file_not_folder, "x");
  // The settings folder is really a file, so client.json cannot be created inside it and saving
  // fails.
  HostPrompt prompt([](const nlohmann::json&) {}, [&] { return std::optional(file_not_folder); });
  std::thread waiter([&] { prompt.wait_for_user("missing", [] {}); });
  while (!prompt.asking()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  prompt.start_host(true);
  // If the failed save kept start_host from waking the waiter, this join would never return.
  waiter.join();
  EXPECT_FALSE(read_dont_ask(file_not_folder));
}

}  // namespace
}  // namespace client

namespace client {
namespace {

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  // Declared first, so it is destroyed last and outlives both instances.
  test_support::IsolatedRuntime runtime;
  SingleInstance first;
  ASSERT_EQ(first.claim({{"quorvane"}, "/", ""}, false, std::chrono::seconds(1)),
            SingleInstance::Outcome::primary);
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SecondLaunch> got;
  // The handler stores the launch under the mutex because it may run on another thread than the
  // test, which waits for it below.
  first.serve([&](SecondLaunch launch) {
    std::lock_guard lock(mutex);
    got = std::move(launch);
    cv.notify_all();
  });
  SingleInstance second;
  SecondLaunch launch{{"quorvane", "--focus-session", "s-9"}, "/tmp", "token-1"};
  // The same claim that made the first instance primary finds the place taken here and passes the
  // launch on instead.
  EXPECT_EQ(second.claim(launch, false, std::chrono::seconds(1)),
            SingleInstance::Outcome::handed_off);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.has_value(); }));
  EXPECT_EQ(got->args, launch.args);
  EXPECT_EQ(got->cwd, "/tmp");
  EXPECT_EQ(got->activation_token, "token-1");
}

TEST(SingleInstance, ARelaunchWaitsForTheLockInsteadOfHandingOff) {
  test_support::IsolatedRuntime runtime;
  auto first = std::make_unique<SingleInstance>();
  ASSERT_EQ(first->claim({{"quorvane"}, "/", ""}, false, std::chrono::seconds(1)),
            SingleInstance::Outcome::primary);
  first->serve([](SecondLaunch) { ADD_FAILURE() << "a relaunch handed off"; });
  // The claim below blocks, so the release has to come from another thread. It comes after 200 ms,
  // well within the 20 seconds the successor is willing to wait.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first->release();
  });
  SingleInstance successor;
  // With true as the second argument the claim waits for the place to be free. A hand-off would
  // reach the first instance's handler, which fails the test.
  EXPECT_EQ(successor.claim({{"quorvane", "--relaunched-from", "1"}, "/", ""}, true,
                            std::chrono::seconds(20)),
            SingleInstance::Outcome::primary);
  release.join();
}

TEST(SingleInstance, LaunchLinesRoundTripAndBadOnesAreRefused) {
  // The byte 0xff is not valid UTF-8, though arguments on Linux may contain it, so encoding must
  // not fail on it.
  SecondLaunch launch{{"a", "b c", "\xff"}, "/x", ""};
  auto back = decode_launch(encode_launch(launch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args[1], "b c");
  // Refused are an empty line, a value that is not an object, an argument that is not a string,
  // and an object without args.
  for (const char* bad : {"", "[]", R"({"args":[1]})", R"({"cwd":"/"})"}) {
    EXPECT_FALSE(decode_launch(bad)) << bad;
  }
}

}  // namespace
}  // namespace client
