// The update check against a local server double: what each answer of the
// server makes of the status, the manifest slot and the log line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/rt/rt.hpp"
#include "http_double.hpp"
#include "shared/codec/codec.hpp"
#include "support.hpp"

namespace updater {
namespace {

using updater_test::HttpDouble;
using updater_test::Reply;

const std::string kDigest(64, 'a');
constexpr std::uint64_t kBuild = 20260101000000;

class UpdateCheck : public ::testing::Test {
 protected:
  // Each test gets its own server on its own port, and the environment variable points the updater
  // there. The key handed over is that of signer_, so manifests signed by signer_ verify and those
  // of another signer do not.
  void SetUp() override {
    ::setenv("QUORVANE_UPDATE_URL", server_.url("/latest.json").c_str(), 1);
    UpdaterOptions options;
    options.version = "0.1.0";
    options.build = kBuild;
    options.changelog = "## 0.1.0\n- First.\n";
    options.key_text = signer_.key_text();
    updater_ = Updater::create(host_, options);
  }
  // The environment belongs to the whole process, so the address must not stay behind for later
  // tests once this server is gone.
  void TearDown() override { ::unsetenv("QUORVANE_UPDATE_URL"); }

  // Serving the same path again replaces the earlier reply, so the next check sees only the
  // manifest offered last.
  void offer(const Manifest& manifest) {
    server_.serve("/latest.json", updater_test::reply(200, codec::to_text(manifest)));
  }
  Manifest manifest(std::string version, std::optional<std::uint64_t> build,
                    std::optional<std::string> notes = std::nullopt) {
    return updater_test::signed_manifest(signer_, std::move(version), build,
                                         "https://127.0.0.1/update.zip", kDigest, std::move(notes));
  }
  // Runs a check and answers what it wrote on standard error.
  std::string check() {
    ::testing::internal::CaptureStderr();
    // The blocking form returns when the check is over, so the captured text holds its log line
    // and the status can be read straight afterwards.
    updater_->check_blocking();
    return ::testing::internal::GetCapturedStderr();
  }

  // Members are released in reverse order, so the fixture lets go of updater_ before the host,
  // server and signer it was set up with.
  updater_test::TestSigner signer_;
  HttpDouble server_;
  std::shared_ptr<updater_test::RecordingHost> host_ =
      std::make_shared<updater_test::RecordingHost>();
  std::shared_ptr<Updater> updater_;
};

TEST_F(UpdateCheck, OffersAndRefusals) {
  struct Row {
    const char* name;
    std::optional<Manifest> offered;
    UpdateState state;
    std::optional<std::string> available;
  };
  // The version is compared first and the build only breaks a tie: 0.1.0 with kBuild + 1 is an
  // update, but 0.0.9 is not, although its build is later still. A manifest of the same version
  // without a build counts as current.
  const Row rows[] = {
      {"newer version", manifest("0.2.0", std::nullopt, "Better."), UpdateState::available,
       "0.2.0"},
      {"same version, later build", manifest("0.1.0", kBuild + 1), UpdateState::available,
       "0.1.0 (build 20260101000001)"},
      {"same version and build", manifest("0.1.0", kBuild), UpdateState::current, std::nullopt},
      {"same version without build", manifest("0.1.0", std::nullopt), UpdateState::current,
       std::nullopt},
      {"older version", manifest("0.0.9", kBuild + 5), UpdateState::current, std::nullopt},
  };
  // All rows run on one updater, in order. The third row therefore also shows that a check ending
  // in "current" withdraws the offer left by the second.
  for (const Row& row : rows) {
    offer(*row.offered);
    EXPECT_EQ(check(), "") << row.name;
    UpdateStatus status = updater_->status();
    EXPECT_EQ(status.state, row.state) << row.name;
    EXPECT_EQ(status.available_version, row.available) << row.name;
    EXPECT_EQ(status.error, std::nullopt) << row.name;
    if (row.state == UpdateState::available) {
      EXPECT_EQ(updater_->offered(), row.offered) << row.name;
      EXPECT_EQ(status.notes, row.offered->notes) << row.name;
    } else {
      EXPECT_EQ(updater_->offered(), std::nullopt) << row.name;
    }
  }
}

TEST_F(UpdateCheck, AsksWithoutCachesAndPublishesEachStep) {
  offer(manifest("0.2.0", std::nullopt, "Better."));
  EXPECT_EQ(check(), "");
  offer(manifest("0.1.0", kBuild));
  rt::block_on(updater_->check());  // the runtime's form of the same check
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /latest.json HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
  const std::string start = R"(update-status {)";
  // The whole list is compared, so an extra, missing or reordered event fails the test. Two checks
  // give four events, one at the start and one at the end of each. currentNotes is the body of the
  // changelog section for 0.1.0, without its heading.
  EXPECT_EQ(host_->events(),
            (std::vector<std::string>{
                start + R"("currentNotes":"- First.","currentVersion":"0.1.0","state":"checking"})",
                start + R"("availableVersion":"0.2.0","currentNotes":"- First.",)"
                        R"("currentVersion":"0.1.0","notes":"Better.","state":"available"})",
                // the offer stays on show while the next check runs
                start + R"("availableVersion":"0.2.0","currentNotes":"- First.",)"
                        R"("currentVersion":"0.1.0","notes":"Better.","state":"checking"})",
                start + R"("currentNotes":"- First.","currentVersion":"0.1.0","state":"current"})",
            }));
}

TEST_F(UpdateCheck, FailuresSayLittleToTheUserAndEverythingOnStandardError) {
  // The temporary signer has a key of its own, so this manifest is well formed and newer and can
  // fail on its signature alone.
  Manifest foreign = updater_test::signed_manifest(
      updater_test::TestSigner(), "0.2.0", std::nullopt, "https://127.0.0.1/u.zip", kDigest);
  struct Row {
    const char* name;
    Reply reply;
    std::string log_start;
  };
  // Each log_start is compared as a prefix. Where it ends in a line feed the message must end
  // there too; the others leave room for the parser's details. A body that breaks off is expected
  // to count as a malformed manifest, not as an unreachable server.
  const Row rows[] = {
      {"not found", updater_test::reply(404, "gone"), "the update server returned HTTP 404\n"},
      {"not modified", updater_test::reply(304, ""), "the update server returned HTTP 304\n"},
      {"server error", updater_test::reply(500, "{}"), "the update server returned HTTP 500\n"},
      {"not JSON", updater_test::reply(200, "<html>"), "the update manifest is malformed: "},
      {"missing member", updater_test::reply(200, R"({"version":"0.2.0"})"),
       "the update manifest is malformed: missing field `url`"},
      {"signed by another key", updater_test::reply(200, codec::to_text(foreign)),
       "the update signature does not verify\n"},
      {"body broken off", updater_test::cut_reply(200, std::string(600, ' '), 100),
       "the update manifest is malformed: "},
  };
  // A good offer comes first, so that every failure below has something it could wrongly clear.
  offer(manifest("0.2.0", std::nullopt));
  EXPECT_EQ(check(), "");
  for (const Row& row : rows) {
    server_.serve("/latest.json", row.reply);
    std::string log = check();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(log.rfind("Quorvane update check failed: " + row.log_start, 0), 0u)
        << row.name << ": " << log;
    UpdateStatus status = updater_->status();
    EXPECT_EQ(status.state, UpdateState::error) << row.name;
    EXPECT_EQ(status.error, "Could not check for updates.") << row.name;
    // A failed check leaves the earlier offer where it was.
    ASSERT_TRUE(updater_->offered()) << row.name;
    EXPECT_EQ(updater_->offered()->version, "0.2.0") << row.name;
  }
}

TEST_F(UpdateCheck, UnreachableServer) {
  std::string url;
  {
    // The double is destroyed at the end of the block, which closes its listener. The address
    // stays well formed, but nobody answers on that port.
    HttpDouble gone;
    url = gone.url("/latest.json");
  }
  ::setenv("QUORVANE_UPDATE_URL", url.c_str(), 1);
  // The updater was created while the variable still named server_, so this failure also shows
  // that the address is read anew for the check.
  std::string log = check();
  EXPECT_EQ(log.rfind("Quorvane update check failed: the update server could not be reached: ", 0),
            0u)
      << log;
  EXPECT_EQ(updater_->status().error, "Could not check for updates.");
}

}  // namespace
}  // namespace updater
