// The install against a local HTTPS double: a real build of the executable,
// zipped here, is downloaded, checked and swapped into a temporary install
// tree; every failure leaves that tree exactly as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <thread>

#include "host/updater/install_tree.hpp"
#include "http_double.hpp"
#include "shared/codec/codec.hpp"
#include "shared/host_files/host_files.hpp"
#include "support.hpp"
#include "support/temp_dir.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using updater_test::make_zip;
using updater_test::Reply;
using updater_test::ZipEntry;
using Kind = ZipEntry::Kind;

// Runs whole updates against a throwaway install. The fixture builds an old install tree and an
// HTTPS server, a test publishes an archive with a signed manifest, and install_blocking fetches
// both and swaps the files. Results are read from the updater's status, the starts the host
// recorded and the files on disk, compared through snapshot. The updater finds the server through
// QUORVANE_UPDATE_URL, which belongs to the whole process, so two of these tests cannot share a
// process at the same time. make_updater reads exe_ and host_ when called, so a test that changes
// either must do so first.
constexpr std::uint64_t kRunningBuild = 20260101000000;

void write_file(const fs::path& file, const std::string& bytes, fs::perms mode) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the mode changes or anyone reads the file.
  std::ofstream(file, std::ios::binary) << bytes;
  // Set outright, because the mode a new file gets from the stream depends on the umask.
  fs::permissions(file, mode);
}

// Every entry below `folder`: its kind, mode and content digest or target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  // symlink_status looks at the link itself, so even a dangling link counts as present. A missing
  // folder gives an empty map.
  if (!fs::exists(fs::symlink_status(folder))) return entries;
  // A lone file becomes one entry named ".", holding just its digest.
  if (!fs::is_directory(fs::symlink_status(folder))) {
    entries["."] = updater_test::sha256_of_file(folder);
    return entries;
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Names are relative to the folder, so a tree that was moved elsewhere still compares equal to
    // its earlier snapshot.
    std::string name = fs::relative(entry.path(), folder).string();
    auto status = entry.symlink_status();
    // The permission bits appear in decimal: 0755 reads as 493, 0644 as 420.
    auto mode = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      // The target's text is recorded, not what it leads to, so a link that dangles can be
      // recorded too.
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + mode + " " + updater_test::sha256_of_file(entry.path());
    }
  }
  return entries;
}

// The real executable zipped as an install tree, made once for all tests.
const fs::path& real_archive() {
  // Must come before the archive, whose initialiser writes into it. Both are static, so the folder
  // lasts until the process ends and later tests reuse the zip.
  static updater_test::TempFolder folder;
  static const fs::path archive = [] {
    fs::path file = folder.path() / "real.zip";
    make_zip(file, {
                       ZipEntry::folder("Quorvane/"),
                       ZipEntry::copy_of("Quorvane/quorvane", QUORVANE_EXE, 0755),
                       ZipEntry::file("Quorvane/com.quorvane.desktop.desktop", "[Desktop Entry]\n"),
                       ZipEntry::link("Quorvane/bin/q", "../quorvane"),
                   });
    return file;
  }();
  return archive;
}

// Each test gets a fresh object, and so its own folder, certificate, server, signing key and
// install tree.
class UpdateInstall : public ::testing::Test {
 public:
  // The order matters: the server needs the certificate files, and the address needs the port of a
  // running server.
  void SetUp() override {
    tls_ = updater_test::TlsIdentity::make(temp_.path());
    server_.emplace(tls_);
    ::setenv("QUORVANE_UPDATE_URL", server_->url("/latest.json").c_str(), 1);
    tree_ = temp_.path() / "apps" / "Quorvane";
    write_file(tree_ / "quorvane", "old build\n", fs::perms(0755));
    // Makes this an app tree that is swapped as a whole. The loose executable's test writes no
    // such file, and there the executable alone is replaced.
    write_file(tree_ / host_files::tree_marker, "[Desktop Entry]\n", fs::perms(0644));
    // The new archive has no such file, so its absence after an install shows that the tree was
    // replaced and not merged.
    write_file(tree_ / "share" / "readme", "read me\n", fs::perms(0644));
    exe_ = tree_ / "quorvane";
  }
  // Runs before the members are destroyed, so the address does not outlive the server it points
  // to.
  void TearDown() override { ::unsetenv("QUORVANE_UPDATE_URL"); }

  // The cap a release archive has, raised to what the archive of the
  // running executable needs: a sanitizer build's executable alone can
  // outgrow a release's whole archive.
  static std::uint64_t archive_cap() {
    // The added 1 MiB leaves room for the zip's own records and the small entries. An executable
    // of 300 MiB gives a cap of at least 301 MiB.
    return std::max<std::uint64_t>(kMaxArchive, fs::file_size(QUORVANE_EXE) + (1u << 20));
  }

  std::shared_ptr<Updater> make_updater(std::uint64_t max_archive = archive_cap()) {
    UpdaterOptions options;
    options.version = QUORVANE_VERSION;
    options.build = kRunningBuild;
    // Manifests are signed with this same signer, so a refusal has to come from something other
    // than the key.
    options.key_text = signer_.key_text();
    options.executable = exe_;
    options.max_archive = max_archive;
    // The new build is this one under the sanitizers: a few hundred
    // megabytes that a busy machine may take long to start.
    options.version_timeout = std::chrono::seconds(60);
    // The server's certificate is self-signed, so the client can accept it only when it is named
    // as the trust anchor.
    options.ca_file = tls_.cert_file.string();
    return Updater::create(host_, options);
  }

  // Serves the archive and a manifest offering it with `digest`.
  void publish(Reply archive, const std::string& digest,
               const std::string& version = QUORVANE_VERSION) {
    server_->serve("/update.zip", std::move(archive));
    // One build above the running one is what makes this an update: by default the version text is
    // the same as the running version.
    Manifest manifest = updater_test::signed_manifest(signer_, version, kRunningBuild + 1,
                                                      server_->url("/update.zip"), digest);
    server_->serve("/latest.json", updater_test::reply(200, codec::to_text(manifest)));
  }
  // Takes the digest from the file itself, so the download passes the digest check and the steps
  // after it are reached.
  void publish_file(const fs::path& archive, const std::string& version = QUORVANE_VERSION) {
    Reply reply;
    reply.body_file = archive;
    publish(reply, updater_test::sha256_of_file(archive), version);
  }
  fs::path small_zip(const std::vector<ZipEntry>& entries) {
    // The counter gives small1.zip, small2.zip and so on, so an archive published earlier is not
    // overwritten by the next.
    fs::path file = temp_.path() / ("small" + std::to_string(++zips_) + ".zip");
    make_zip(file, entries);
    return file;
  }
  // Returns what the install wrote to standard error; an empty text means nothing was logged. No
  // check needs to come first, as the install makes its own.
  std::string install(Updater& updater) {
    ::testing::internal::CaptureStderr();
    updater.install_blocking();
    return ::testing::internal::GetCapturedStderr();
  }
  fs::path staging() const { return tree_.parent_path() / ".quorvane-update"; }

  // Declared before the server and so destroyed after it: the server's certificate and archives
  // lie in this folder.
  updater_test::TempFolder temp_;
  updater_test::TlsIdentity tls_;
  // Optional because the server cannot be built until SetUp has made the certificate.
  std::optional<updater_test::HttpDouble> server_;
  updater_test::TestSigner signer_;
  std::shared_ptr<updater_test::RecordingHost> host_ =
      std::make_shared<updater_test::RecordingHost>();
  fs::path tree_;
  fs::path exe_;
  int zips_ = 0;
};

// The clean-up of leftovers waits for an install in progress, so it never
// takes away the staging folder an install is filling.
TEST(UpdateFiles, TheCleanUpWaitsForAnInstallInProgress) {
  test_support::TempDir temp{"update-files"};
  const fs::path app = temp.path() / "app" / "quorvane";
  const fs::path staging = app.parent_path() / updater::install_tree::kStagingName;
  fs::create_directories(staging);
  // Declared outside the block so that it can be joined after the lock is released. Joining inside
  // would wait for ever, since the clean-up needs that lock.
  std::thread clean_up;
  {
    auto held = updater::install_tree::files_lock().lock();
    clean_up = std::thread([&] { updater::install_tree::remove_leftovers(app); });
    // Gives the clean-up time to reach the lock. Too short a pause could let a missing lock go
    // unnoticed, but cannot fail code that waits properly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(staging));
  }
  clean_up.join();
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(UpdateInstall, SwapsTheTreeAndStartsTheNewBuild) {
  auto updater = make_updater();
  // Taken before the install, to be compared with the tree that was set aside.
  const auto before = snapshot(tree_);
  publish_file(real_archive());
  updater->check_blocking();
  ASSERT_EQ(updater->status().state, UpdateState::available);
  // A failed check after the offer keeps it; the install asked for in that
  // state checks again, fails again and still installs the kept offer.
  server_->serve("/latest.json", updater_test::reply(500, ""));
  ::testing::internal::CaptureStderr();
  updater->check_blocking();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(updater->status().state, UpdateState::error);
  std::string log = install(*updater);
  // rfind with position 0 tests for a prefix: the failed check is logged first, and the install
  // carries on regardless.
  EXPECT_EQ(log.rfind("Quorvane update check failed: the update server returned HTTP 500\n", 0), 0u)
      << log;
  EXPECT_EQ(log.find("update failed"), std::string::npos) << log;

  // A successful install ends as installing, with the new build already asked to start.
  EXPECT_EQ(updater->status().state, UpdateState::installing);
  EXPECT_EQ(updater->status().error, std::nullopt);
  EXPECT_EQ(host_->starts(), std::vector<fs::path>{tree_ / "quorvane"});
  EXPECT_EQ(updater_test::sha256_of_file(tree_ / "quorvane"),
            updater_test::sha256_of_file(QUORVANE_EXE));
  // The archive gives the executable mode 0755, and unpacking has to keep the execute bit.
  EXPECT_EQ(fs::status(tree_ / "quorvane").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(tree_ / "bin" / "q"), "../quorvane");
  EXPECT_FALSE(fs::exists(tree_ / "share"));
  // The old tree is set aside whole, with its modes and contents unchanged.
  EXPECT_EQ(snapshot(install_tree::old_of(tree_)), before);
  EXPECT_FALSE(fs::exists(staging()));

  // The next host's clean-up removes the old tree.
  install_tree::remove_leftovers(tree_);
  EXPECT_FALSE(fs::exists(install_tree::old_of(tree_)));
  EXPECT_TRUE(fs::exists(tree_ / "quorvane"));
}

TEST_F(UpdateInstall, ALooseExecutableIsReplacedAlone) {
  // Set before make_updater, which copies the path into the options.
  exe_ = temp_.path() / "bin" / "quorvane";
  write_file(exe_, "old loose build\n", fs::perms(0755));
  write_file(temp_.path() / "bin" / "other", "someone else's\n", fs::perms(0755));
  auto updater = make_updater();
  publish_file(real_archive());
  EXPECT_EQ(install(*updater), "");
  EXPECT_EQ(host_->starts(), std::vector<fs::path>{exe_});
  EXPECT_EQ(updater_test::sha256_of_file(exe_), updater_test::sha256_of_file(QUORVANE_EXE));
  EXPECT_EQ(updater_test::sha256_of_file(install_tree::old_of(exe_)),
            updater_test::sha256_of(std::string("old loose build\n")));
  // The folder around a loose executable is not the app's own, so its other files must survive.
  EXPECT_TRUE(fs::exists(temp_.path() / "bin" / "other"));
  // Written out because staging() looks beside tree_, while this install works beside exe_.
  EXPECT_FALSE(fs::exists(temp_.path() / "bin" / ".quorvane-update"));
}

TEST_F(UpdateInstall, NothingNewerLeavesTheDiskAlone) {
  auto updater = make_updater();
  // Covers the parent folder, so a staging folder left beside the tree would show as well.
  const auto before = snapshot(temp_.path() / "apps");
  // Correctly signed, but with the running version and build, so there is nothing to offer. The
  // digest only has to be well formed, as no archive is fetched.
  Manifest same = updater_test::signed_manifest(signer_, QUORVANE_VERSION, kRunningBuild,
                                                server_->url("/update.zip"), std::string(64, 'a'));
  server_->serve("/latest.json", updater_test::reply(200, codec::to_text(same)));
  EXPECT_EQ(install(*updater), "");
  EXPECT_EQ(updater->status().state, UpdateState::current);
  EXPECT_EQ(snapshot(temp_.path() / "apps"), before);
  // The single request is the one for the manifest.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(host_->starts().empty());
}

// Each row publishes one faulty offer, and the loop then makes the same checks for all of them.
// The rows share one tree, so a failure that altered it would show up in that row's snapshot.
TEST_F(UpdateInstall, EveryFailureLeavesTheRunningTreeAsItWas) {
  // Would print the right version if it were run, so a row that gets this far is refused for being
  // a script and not an ELF program.
  const std::string small_exe = "#!/bin/sh\necho quorvane " QUORVANE_VERSION "\n";
  struct Row {
    const char* name;
    // Called in the loop and not while the table is built, so each row's offer is live only in its
    // own turn.
    std::function<void(UpdateInstall&)> publish;
    std::string error;     // after "The update could not be installed: "
    std::string log_part;  // within the standard-error line
    std::uint64_t max_archive = kMaxArchive;
    bool fail_start = false;
  };
  // A sound app plus the given entries, so that the added entry is the only reason to refuse the
  // archive.
  auto app = [&](std::vector<ZipEntry> more) {
    std::vector<ZipEntry> entries{ZipEntry::folder("Quorvane/"),
                                  ZipEntry::file("Quorvane/quorvane", small_exe, 0755)};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  const Row rows[] = {
      {"wrong digest",
       [&](UpdateInstall& t) {
         fs::path zip = t.small_zip(app({}));
         Reply reply;
         reply.body_file = zip;
         t.publish(reply, updater_test::sha256_of("something else"));
       },
       "the downloaded archive does not match the signed digest.", "signed digest."},
      {"archive not found",
       [&](UpdateInstall& t) { t.publish(updater_test::reply(404, "no"), std::string(64, 'b')); },
       "the update download returned HTTP 404", "HTTP 404\n"},
      {"download broken off",
       [&](UpdateInstall& t) {
         // The digest is that of all 100000 bytes, of which 50000 arrive, so the break itself has
         // to be reported.
         std::string body(100000, 'z');
         t.publish(updater_test::cut_reply(200, body, 50000), updater_test::sha256_of(body));
       },
       "the update download was interrupted", "interrupted\n"},
      {"stated length over the bound",
       [&](UpdateInstall& t) {
         Reply reply = updater_test::cut_reply(200, "", 0);
         // No body bytes are sent, so the size can be refused only from the stated length, one
         // byte over the bound.
         reply.stated_length = kMaxArchive + 1;
         t.publish(reply, std::string(64, 'c'));
       },
       "the update archive is too large", "too large\n"},
      {"unstated length running over the bound",
       [&](UpdateInstall& t) {
         // Without a stated length only counting can catch this: 200000 bytes arrive against this
         // row's cap of 65536.
         Reply reply = updater_test::reply(200, std::string(200000, 'y'));
         reply.state_length = false;
         t.publish(reply, updater_test::sha256_of(reply.body));
       },
       "the update archive is too large", "too large\n", 65536},
      {"not a zip archive",
       [&](UpdateInstall& t) {
         // The digest matches, so the refusal comes from unpacking.
         std::string body = "this is not a zip archive";
         t.publish(updater_test::reply(200, body), updater_test::sha256_of(body));
       },
       "the update archive could not be unpacked", "unpacked: not a zip archive"},
      {"entry climbing out",
       [&](UpdateInstall& t) { t.publish_file(t.small_zip(app({ZipEntry::file("../x", "x")}))); },
       "the update archive could not be unpacked", "an entry leaves the archive's folder"},
      {"entry with an absolute path",
       [&](UpdateInstall& t) {
         t.publish_file(t.small_zip(app({ZipEntry::file("/tmp/quorvane-escape", "x")})));
       },
       "the update archive could not be unpacked", "an entry has an absolute path"},
      {"link pointing out",
       [&](UpdateInstall& t) {
         // From Quorvane/ the first ".." reaches the archive's top and the next ones leave it. The
         // real archive's "../quorvane" starts in Quorvane/bin/ and stays inside the app.
         t.publish_file(t.small_zip(app({ZipEntry::link("Quorvane/evil", "../../..")})));
       },
       "the update archive could not be unpacked", "a link points out of its folder"},
      {"link to an absolute path",
       [&](UpdateInstall& t) {
         t.publish_file(t.small_zip(app({ZipEntry::link("Quorvane/etc", "/etc")})));
       },
       "the update archive could not be unpacked", "a link points to an absolute path"},
      {"two apps",
       [&](UpdateInstall& t) {
         t.publish_file(t.small_zip(app({ZipEntry::file("Other/quorvane", small_exe, 0755)})));
       },
       "the update archive does not hold exactly one app", "exactly one app\n"},
      {"a file where the app should be",
       [&](UpdateInstall& t) {
         // The name is right, but a plain file cannot be the app's folder.
         t.publish_file(t.small_zip({ZipEntry::file("Quorvane", small_exe, 0755)}));
       },
       "the update archive does not hold exactly one app", "exactly one app\n"},
      {"app without its executable",
       [&](UpdateInstall& t) {
         t.publish_file(t.small_zip({ZipEntry::file("Quorvane/readme", "x")}));
       },
       "the archive's app has no quorvane", "has no quorvane\n"},
      {"executable that is not a program",
       [&](UpdateInstall& t) { t.publish_file(t.small_zip(app({}))); },
       "the new app does not run as the offered version", "not an ELF program"},
      {"executable answering another version",
       [&](UpdateInstall& t) { t.publish_file(real_archive(), "9.9.9"); },
       "the new app does not run as the offered version",
       "answers \"quorvane " QUORVANE_VERSION "\" rather than \"quorvane 9.9.9\"", archive_cap()},
      {"new build that cannot start", [&](UpdateInstall& t) { t.publish_file(real_archive()); },
       "the new app could not be started", "started: no such luck\n", archive_cap(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh host keeps one row's starts out of the next row's count. It has to be in place
    // before make_updater hands it over.
    host_ = std::make_shared<updater_test::RecordingHost>();
    if (row.fail_start) host_->fail_starts("no such luck");
    const auto before = snapshot(tree_);
    auto updater = make_updater(row.max_archive);
    row.publish(*this);
    std::string log = install(*updater);
    EXPECT_EQ(log.rfind("Quorvane update failed: ", 0), 0u) << log;
    EXPECT_NE(log.find(row.log_part), std::string::npos) << log;
    EXPECT_EQ(updater->status().state, UpdateState::error);
    // The status carries the short error, while details such as "not a zip archive" are looked for
    // in the log.
    EXPECT_EQ(updater->status().error, "The update could not be installed: " + row.error);
    EXPECT_EQ(snapshot(tree_), before);
    EXPECT_FALSE(fs::exists(install_tree::old_of(tree_)));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists("/tmp/quorvane-escape"));
    // A start is attempted in the last row alone; the others must fail before that step.
    EXPECT_EQ(host_->starts().size(), row.fail_start ? 1u : 0u);
  }
}

}  // namespace
}  // namespace updater
