// Naming endpoints and guarding the private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "shared/ipc/test_support.hpp"
#include "shared/ipc/unix.hpp"

namespace {

using namespace ipc::unix;
using test_support::TempRuntime;

TEST(EndpointPath, SameNameSamePathInAPrivateDirectory) {
  TempRuntime runtime;
  auto first = socket_path("quorvane-ctl");
  auto second = socket_path("quorvane-ctl");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*first, runtime.private_dir() / "quorvane-ctl.sock");

  // lstat makes sure that the directory itself is examined, since a link to a directory would pass
  // with stat.
  struct stat status {};
  ASSERT_EQ(::lstat(runtime.private_dir().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Both slashes and backslashes separate components, even mixed in one name: mixed/a\b gives
// b.sock. The directory passed in is only joined to the result.
TEST(EndpointPath, FileNameIsTheLastComponent) {
  struct Case {
    const char* endpoint;
    const char* file;
  } cases[] = {
      {R"(\\.\pipe\quorvane-ui-user)", "quorvane-ui-user.sock"},
      {R"(\\.\pipe\quorvane-pty-user)", "quorvane-pty-user.sock"},
      {R"(\\.\pipe\quorvane-tty)", "quorvane-tty.sock"},
      {"quorvane-ctl", "quorvane-ctl.sock"},
      {"some/dir/name", "name.sock"},
      {R"(mixed/a\b)", "b.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(socket_path_in("/run/x", c.endpoint), std::filesystem::path("/run/x") / c.file)
        << c.endpoint;
  }
}

TEST(EndpointPath, LongPathsUseTheDigestOfTheWholeName) {
  const std::string endpoint = R"(\\.\pipe\quorvane-pty-user)";
  const std::string file = "quorvane-pty-user.sock";
  // A directory that makes "<dir>/<file>" exactly 100 bytes.
  std::string dir = "/" + std::string(100 - 2 - file.size(), 'd');
  // The file name has 22 bytes, so dir is a slash and 76 letters: 77 + 1 + 22 = 100, the longest
  // path that keeps the readable name.
  auto at_limit = socket_path_in(dir, endpoint);
  EXPECT_EQ(at_limit.native().size(), 100u);
  EXPECT_EQ(at_limit.filename(), file);

  // One more letter makes 101 bytes, so the name turns into ctl- and 16 hex digits. The digits
  // depend on the endpoint and not on the directory: the same ones are expected under another
  // directory in PathsTooLongForASocketAddressAreRefused.
  auto over = socket_path_in(dir + "d", endpoint);
  EXPECT_EQ(over, std::filesystem::path(dir + "d") / "ctl-435652a5f582a013.sock");

  // The control socket uses the same long form.
  EXPECT_EQ(socket_path_in(std::string(200, 'c'), "quorvane-ctl").filename(),
            "ctl-8fba3de48393d26d.sock");
}

// Every way the private directory can be wrong; each refuses binding and
// connecting with the same sentence.
TEST(PrivateDirectory, RefusesAWrongDirectory) {
  struct Case {
    const char* what;
    void (*spoil)(const std::filesystem::path& dir, const std::filesystem::path& root);
    bool needs_root;
  } cases[] = {
      {"open to others", [](const auto& dir, const auto&) { ::chmod(dir.c_str(), 0755); }, false},
      {"open to the group", [](const auto& dir, const auto&) { ::chmod(dir.c_str(), 0710); },
       false},
      {"a symbolic link to a good directory",
       [](const auto& dir, const auto& root) {
         // The link's target has the right owner and mode, so only the link itself can be the
         // reason for the refusal.
         auto real = root / "elsewhere";
         std::filesystem::create_directory(real);
         ::chmod(real.c_str(), 0700);
         std::filesystem::remove(dir);
         std::filesystem::create_directory_symlink(real, dir);
       },
       false},
      {"a plain file",
       [](const auto& dir, const auto&) {
         std::filesystem::remove(dir);
         ::close(::open(dir.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
       },
       false},
      {"owned by another user",
       [](const auto& dir, const auto&) { ::chown(dir.c_str(), 65534, 65534); }, true},
  };
  for (const auto& c : cases) {
    // Giving a directory to another user takes root, so other users skip this case and still run
    // the rest.
    if (c.needs_root && ::getuid() != 0) continue;
    TempRuntime runtime;
    auto dir = runtime.private_dir();
    // Has to succeed before the spoiling, so that the refusals below come from the spoiled state
    // alone.
    ASSERT_TRUE(private_dir()) << c.what;
    c.spoil(dir, runtime.root());
    const std::string expected = dir.native() + " is not this user's private directory";

    auto path = socket_path("quorvane-ctl");
    ASSERT_FALSE(path) << c.what;
    EXPECT_EQ(path.error(), expected) << c.what;

    // The refusal must arrive as an Error and not as Held, which would wrongly say that another
    // server is running.
    auto bound = bind_locked("quorvane-ctl");
    ASSERT_TRUE(std::holds_alternative<base::Error>(bound)) << c.what;
    EXPECT_EQ(std::get<base::Error>(bound).message, expected) << c.what;

    auto connected = connect("quorvane-ctl", std::chrono::steady_clock::now());
    ASSERT_TRUE(std::holds_alternative<base::Error>(connected)) << c.what;
    EXPECT_EQ(std::get<base::Error>(connected).message, expected) << c.what;

    // is_served has no way to report an error, so a refused directory reads as not served.
    EXPECT_FALSE(is_served("quorvane-ctl")) << c.what;
  }
}

// A socket address holds at most 107 bytes of path. Under a temporary
// directory so long that even the short form does not fit, binding a cut-off
// name would leave a socket file no later server could remove.
TEST(PrivateDirectory, PathsTooLongForASocketAddressAreRefused) {
  const std::string pty = R"(\\.\pipe\quorvane-pty-user)";  // too long for its short form here
  const std::string private_name = "quorvane-" + std::to_string(::getuid());
  // 107 is the longest path that fits and 108 the first that does not, so the two rounds test both
  // sides of the limit.
  for (std::size_t length : {107u, 108u}) {
    TempRuntime runtime;
    // "<root>/<pad>/<private_name>/ctl-<16 digits>.sock" is `length` bytes.
    std::size_t pad =
        length - runtime.root().native().size() - 1 - private_name.size() - 1 - 25 - 1;
    // The pad leaves room for three slashes, the private name and the 25 bytes of ctl-, 16 digits
    // and .sock. For 107 the readable name would make 104 bytes, which is over 100, so the digest
    // form is used in both rounds. The subtraction is unsigned and needs a short root path.
    auto tmp = runtime.root() / std::string(pad, 'p');
    std::filesystem::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The question marks stand for the digits, because only the length is checked here.
    const auto expected = tmp / private_name / ("ctl-" + std::string(16, '?') + ".sock");
    ASSERT_EQ(expected.native().size(), length);

    auto path = socket_path(pty);
    if (length == 107) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(path->native().size(), 107u);
      auto bound = Listener::bind(pty);
      ASSERT_TRUE(bound) << bound.error();
      EXPECT_TRUE(std::holds_alternative<UniqueFd>(connect(pty, std::chrono::steady_clock::now())));
      continue;
    }
    ASSERT_FALSE(path);
    const std::string too_long = (tmp / private_name / "ctl-435652a5f582a013.sock").native() +
                                 " is too long for a socket address";
    EXPECT_EQ(path.error(), too_long);
    auto bound = bind_locked(pty);
    ASSERT_TRUE(std::holds_alternative<base::Error>(bound));
    EXPECT_EQ(std::get<base::Error>(bound).message, too_long);
    auto connected = connect(pty, std::chrono::steady_clock::now());
    ASSERT_TRUE(std::holds_alternative<base::Error>(connected));
    EXPECT_EQ(std::get<base::Error>(connected).message, too_long);
    // The private directory itself has been created, but neither a socket nor a lock file may be
    // left in it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / private_name)) << "nothing was bound";
  }
}

TEST(PrivateDirectory, MissingTemporaryDirectoryIsAnError) {
  TempRuntime runtime;
  ::setenv("TMPDIR", (runtime.root() / "missing").c_str(), 1);
  auto path = socket_path("quorvane-ctl");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "No such file or directory");
}

TEST(PrivateDirectory, RuntimeDirectoryWinsWhenItIsOurs) {
  TempRuntime runtime;
  auto runtime_dir = runtime.root() / "run";
  std::filesystem::create_directory(runtime_dir);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  auto path = socket_path("quorvane-ctl");
  ::unsetenv("XDG_RUNTIME_DIR");
  // The variable is unset before the first assertion, so a failure here cannot leave it set for
  // later tests.
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), runtime_dir / ("quorvane-" + std::to_string(::getuid())));
}

TEST(PeerInfo, SameUserOnlyWithAUserIdOfOurs) {
  EXPECT_TRUE(peer_info(::getuid(), 42).is_same_user_and_session());
  EXPECT_EQ(peer_info(::getuid(), 42).pid, 42u);
  EXPECT_EQ(peer_info(::getuid(), std::nullopt).pid, 0u);
  EXPECT_FALSE(peer_info(::getuid() + 1, 42).is_same_user_and_session());
  // A PeerInfo that was never filled in must not pass as the same user.
  EXPECT_FALSE(ipc::PeerInfo{}.is_same_user_and_session());
}

}  // namespace

namespace {

// Opens the root directory to everyone with the sticky bit, so that the child can create its own
// directory there after it has given up root.
TEST(PrivateDirectory, EachUserHasItsOwn) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  TempRuntime runtime;
  ::chmod(runtime.root().c_str(), 01777);
  auto ours = ipc::unix::socket_path("quorvane-ctl");
  ASSERT_TRUE(ours);
  auto theirs_expected = runtime.root() / "quorvane-65534" / "quorvane-ctl.sock";
  test_support::Child child([&] {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. Exit status 2 tells a failed switch from a wrong path, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    auto theirs = ipc::unix::socket_path("quorvane-ctl");
    return theirs && *theirs == theirs_expected ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(*ours, theirs_expected);
}

}  // namespace
