// The periodic update task on a manual clock against an HTTPS double: the
// leftovers of an interrupted install go at start, the first check comes
// 90 s later, then one every 12 h.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "http_double.hpp"
#include "shared/codec/codec.hpp"
#include "support.hpp"
#include "support/manual_clock.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(UpdateSchedule, LeftoversGoAtStartThenChecksRunOnTheClock) {
  updater_test::TempFolder folder;
  const auto tls = updater_test::TlsIdentity::make(folder.path());
  updater_test::HttpDouble server(tls);
  updater_test::TestSigner signer;
  ::setenv("QUORVANE_UPDATE_URL", server.url("/latest.json").c_str(), 1);
  server.serve("/latest.json",
               updater_test::reply(
                   200, codec::to_text(updater_test::signed_manifest(
                            signer, "0.1.0", 7, "https://127.0.0.1/u.zip", std::string(64, 'a')))));

  // A loose executable: the staging folder and the replaced app lie beside it.
  const fs::path apps = folder.path() / "apps";
  const fs::path exe = apps / "quorvane";
  const fs::path staging = apps / ".quorvane-update";
  const fs::path old = apps / "quorvane.old";
  auto leave_a_crashed_install = [&] {
    fs::create_directories(staging / "files");
    std::ofstream(staging / "update.zip") << "half an archive";
    std::ofstream(old) << "the build before";
  };
  fs::create_directories(apps);
  std::ofstream(exe) << "running build";
  leave_a_crashed_install();

  UpdaterOptions options;
  options.version = "0.1.0";
  options.build = 7;
  options.key_text = signer.key_text();
  options.executable = exe;
  options.ca_file = tls.cert_file.string();
  auto host = std::make_shared<updater_test::RecordingHost>();
  auto updater = Updater::create(host, options);

  // What the host does as it starts.
  remove_leftovers(*updater);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(exe));

  leave_a_crashed_install();
  auto clock = std::make_shared<test_support::ManualClock>();
  start(updater, clock);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(89s);
  EXPECT_TRUE(server.requests().empty()) << "no check before 90 s";
  EXPECT_TRUE(fs::exists(staging));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_FALSE(fs::exists(staging)) << "cleaned before the check";
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(eventually([&] { return updater->status().state == UpdateState::current; }));

  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(43'199s);
  EXPECT_EQ(server.requests().size(), 1u);
  clock->advance(1s);
  EXPECT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  // The task lives on, asleep for 12 h of a clock nobody moves again.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ::unsetenv("QUORVANE_UPDATE_URL");
}

}  // namespace
}  // namespace updater
