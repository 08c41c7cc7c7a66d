/*
 * Checks how build ids are made, compared and stored. The tables feed version texts through
 * version_parts, times and sizes through format_stamp, and pairs of ids through newer_than, which
 * weighs the version numbers first and the stamp's time after them. One test stamps a real file
 * with a set time and size, and another compares the running executable's stamp with what eight
 * threads get from BuildId::current. The last writes an id as JSON and reads others back.
 */
#include "shared/build_id/build_id.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "shared/codec/codec.hpp"
#include "support/temp_dir.hpp"

namespace {

using build_id::BuildId;
using build_id::Newer;

// Puts the result into words, so that a failed comparison prints "newer" rather than a bare enum
// value. Whatever is neither of the first two comes out as undecided.
const char* name(Newer n) {
  return n == Newer::newer ? "newer" : n == Newer::not_newer ? "not newer" : "undecided";
}

TEST(BuildId, NewerThan) {
  struct Case {
    BuildId self;
    BuildId other;
    Newer expected;
  };
  // In "1.2.3-beta" the word ends the number list, so it ties with "1.2.3" and the times decide:
  // 0x10 is 16, 0x0f is 15. A time must fit 32 bits: 100000000 in hex is 2^32, one too many, and
  // leaves the pair undecided.
  const Case cases[] = {
      // The same build, whatever its texts.
      {{"1.2.3", "6553f100-00bc614e"}, {"1.2.3", "6553f100-00bc614e"}, Newer::undecided},
      {{"abc", ""}, {"abc", ""}, Newer::undecided},
      {{"1.2.3", "0-0"}, {"1.2.3", "0-0"}, Newer::undecided},
      // Numbers, not text.
      {{"1.10.0", "0-0"}, {"1.9.9", "0-0"}, Newer::newer},
      {{"1.9.9", "0-0"}, {"1.10.0", "0-0"}, Newer::not_newer},
      // A longer list wins the tie of its prefix.
      {{"1.2", "0-0"}, {"1.2.0", "0-0"}, Newer::not_newer},
      {{"1.2.0", "0-0"}, {"1.2", "0-0"}, Newer::newer},
      {{"1.2.1", "0-0"}, {"1.2", "0-0"}, Newer::newer},
      // Equal parts: the modification time decides.
      {{"1.2.3-beta", "00000010-00000001"}, {"1.2.3", "0000000f-00000001"}, Newer::newer},
      {{"1.2.3", "0000000f-00000001"}, {"1.2.3-beta", "00000010-00000001"}, Newer::not_newer},
      // The size never does.
      {{"1.2.3", "0000000f-00000001"}, {"1.2.3", "0000000f-00000002"}, Newer::undecided},
      {{"1.2.3", "0-0"}, {"1.2.3", "6553f100-00bc614e"}, Newer::not_newer},
      {{"1.2.3", "6553f100-00bc614e"}, {"1.2.3", "0-0"}, Newer::newer},
      // No leading number: the stamps alone.
      {{"abc", "00000002-0"}, {"abc", "00000001-0"}, Newer::newer},
      {{"abc", "00000001-0"}, {"abc", "00000002-0"}, Newer::not_newer},
      {{"release-1.2", "2-0"}, {"abc", "1-0"}, Newer::newer},
      // Stamp times: either letter case, a leading "+", no dash at all.
      {{"1", "ABCDEF00-0"}, {"1", "abcdef01-0"}, Newer::not_newer},
      {{"1", "+10-0"}, {"1", "f-0"}, Newer::newer},
      {{"1", "11"}, {"1", "10-5"}, Newer::newer},
      // A time that does not read leaves it undecided.
      {{"1", "-00000001"}, {"1", "00000002-0"}, Newer::undecided},
      {{"1", "xyz-0"}, {"1", "0-0"}, Newer::undecided},
      {{"1", "100000000-0"}, {"1", "0-0"}, Newer::undecided},
      {{"1", "++1-0"}, {"1", "0-0"}, Newer::undecided},
      {{"1", " 1-0"}, {"1", "0-0"}, Newer::undecided},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name(c.self.newer_than(c.other)), name(c.expected))
        << c.self.version << " " << c.self.stamp << " against " << c.other.version << " "
        << c.other.stamp;
  }
}

TEST(BuildId, VersionParts) {
  using Parts = std::vector<std::uint64_t>;
  struct Case {
    const char* version;
    Parts parts;
  };
  // The text is cut at '.', '-' and '+', and the list ends before the first piece that is not a
  // whole decimal number fitting 64 bits. So "1.2a.3" gives only 1, and 18446744073709551616,
  // which is 2^64, ends its list although a 1 follows.
  const Case cases[] = {
      {"1.10.2", {1, 10, 2}},
      {"2.0.0-beta.3", {2, 0, 0}},
      {"1..2", {1}},
      {"release-1.2", {}},
      {"", {}},
      {"0.1.0+build.7", {0, 1, 0}},
      {"1.2.3-4+5", {1, 2, 3, 4, 5}},
      {"18446744073709551615.1", {18446744073709551615u, 1}},
      {"1.18446744073709551616.1", {1}},
      {"1.2a.3", {1}},
      {"1. 2", {1}},
      {"1.2.", {1, 2}},
      {"007.08", {7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_id::version_parts(c.version), c.parts) << c.version;
}

TEST(BuildId, StampFormat) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t size;
    const char* stamp;
  };
  // Each half keeps the low 32 bits as eight hex digits, so 2^32 + 16 seconds gives 00000010 and 4
  // GiB plus one byte gives 00000001. A time before 1970 is written as zero: -5 does not wrap
  // round to fffffffb.
  const Case cases[] = {
      {1'700'000'000, 12'345'678, "6553f100-00bc614e"},
      {0, 0, "00000000-00000000"},
      {-5, 3, "00000000-00000003"},
      {(std::int64_t{1} << 32) + 16, (std::uint64_t{4} << 30) + 1, "00000010-00000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_id::format_stamp(c.seconds, c.size), c.stamp);
}

TEST(BuildId, StampOfARealFile) {
  test_support::TempDir folder("quorvane-build-id");
  const std::string dir = folder.path().string();
  std::string file = dir + "/quorvane";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
  ASSERT_GE(fd, 0);
  // 4 GiB and one byte, sparse.
  ASSERT_EQ(::ftruncate(fd, (off_t{4} << 30) + 1), 0);
  // The first entry is the access time, the second the modification time. They are set after
  // ftruncate, which would itself move the modification time to now.
  timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  std::string link = std::string(dir) + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  EXPECT_EQ(build_id::stamp_of(file), "6553f100-00000001");
  // The stamp follows the link to its target; the link's own time and length would give another
  // text.
  EXPECT_EQ(build_id::stamp_of(link), "6553f100-00000001");
  // A missing file gives the short "0-0", not the padded zeros that format_stamp writes.
  EXPECT_EQ(build_id::stamp_of(std::string(dir) + "/missing"), "0-0");
}

TEST(BuildId, CurrentIsTheRunningExecutableOnceForAllThreads) {
  std::string stamp = build_id::read_image_stamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9a-f]{8}-[0-9a-f]{8}"))) << stamp;
  // readlink adds no terminator; the zeroed buffer, with its last byte held back, supplies one.
  char path[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", path, sizeof path - 1), 0);
  EXPECT_EQ(stamp, build_id::stamp_of(path));

  // The slots exist before any thread starts, so each thread writes its own element through a
  // reference that stays valid, and they are read only after the joins.
  std::vector<BuildId> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = BuildId::current("1.2.3"); });
  for (auto& thread : threads) thread.join();
  for (const auto& id : seen) EXPECT_EQ(id, (BuildId{"1.2.3", stamp}));
  // The version comes from the call's own argument, even after calls with another text.
  EXPECT_EQ(BuildId::current("9").version, "9");
}

TEST(BuildId, JsonForm) {
  BuildId id{"1.2.3", "6553f100-00bc614e"};
  EXPECT_EQ(codec::to_text(id), R"({"version":"1.2.3","stamp":"6553f100-00bc614e"})");

  // Keys may come in another order and an unknown one is passed over, while both known fields must
  // be there.
  auto read = codec::from_text<BuildId>(R"({"extra":1,"stamp":"0-0","version":"0.1.0"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (BuildId{"0.1.0", "0-0"}));

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {R"({"version":"1"})", "missing field `stamp`"},
      {R"({"stamp":"0-0"})", "missing field `version`"},
  };
  for (const auto& b : bad) {
    auto result = codec::from_text<BuildId>(b.text);
    ASSERT_FALSE(result) << b.text;
    EXPECT_NE(result.error().find(b.error), std::string::npos) << result.error();
  }
  EXPECT_FALSE(codec::from_text<BuildId>(R"({"version":1,"stamp":"0-0"})"));
}

}  // namespace
