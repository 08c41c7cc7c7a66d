/*
 * Feeds terminal output to parse_working_directories and checks which directories it reports from
 * OSC 9;9 and OSC 7 sequences, then checks directory_from_file_url on bare URLs. Three of the
 * tests are tables whose rows pair an input with its exact result, walked by a loop that names the
 * row when a check fails. The machine's name comes from a function passed in: studio fixes it,
 * unreadable withholds it and counted counts its reads. The MachineHostName test passes no such
 * function and works with the name of the computer it runs on.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/output_parsers/file_url.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "test_text.hpp"

namespace output_parsers {
namespace working_directories_test {
namespace {

using test::esc;

using Dirs = std::vector<std::string>;

std::optional<std::string> studio() {
  return "Studio.local";
}
std::optional<std::string> unreadable() {
  return std::nullopt;
}

struct Case {
  std::string_view name;
  std::string text;
  // In the order their sequences appear in the text. Empty means the text must report nothing, as
  // for another host or a body that never ends.
  Dirs dirs;
};

TEST(ParseWorkingDirectories, Sequences) {
  // In these texts esc turns a caret into the ESC byte, so "^\\" is ST. A 9;9 body loses white
  // space and quotes at both ends but keeps them inside: a space, then "/home/ann/my dir" in
  // quotes, then a space gives /home/ann/my dir, and a body of two quotes and spaces gives no
  // directory at all. An OSC 7 body is a URL, so there a%20b becomes "a b".
  const std::vector<Case> cases = {
      {"osc 9;9 plain path", esc("^]9;9;/home/ann/src\a"), {"/home/ann/src"}},
      {"osc 9;9 quoted and padded", esc("^]9;9; \"/home/ann/my dir\" ^\\"), {"/home/ann/my dir"}},
      {"osc 9;9 all quotes trimmed", esc("^]9;9;\"\"/x\"\a"), {"/x"}},
      {"osc 9;9 empty", esc("^]9;9;\a^]9;9;  \"\" \a"), {}},
      {"osc 9;9 unicode white space trimmed", esc("^]9;9;\xC2\xA0/x\xE3\x80\x80\a"), {"/x"}},
      {"osc 9 without the second 9", esc("^]9;/x\a^]9;8;/y\a"), {}},
      {"osc 7 local", esc("^]7;file://localhost/tmp/a%20b\a"), {"/tmp/a b"}},
      {"osc 7 no host", esc("^]7;file:///tmp^\\"), {"/tmp"}},
      {"osc 7 other host", esc("^]7;file://build-box/tmp\a"), {}},
      {"osc 7 not a file url", esc("^]7;https://localhost/tmp\a^]7;/tmp\a^]7;\a"), {}},
      {"osc 7 with its machine", esc("^]7;file://STUDIO/home/ann\a"), {"/home/ann"}},
      {"other osc", esc("^]0;title\a^]133;A\a^]1337;CurrentDir=/x\a"), {}},
      {"esc inside the body",
       esc("^]9;9;/a^b\a"),
       {"/a\x1b"
        "b"}},
      {"st ends at its first appearance", esc("^]9;9;/a^\\/b\a"), {"/a"}},
      {"unfinished", esc("^]7;file:///tmp"), {}},
      {"in order", esc("^]7;file:///one\a$ cd\r\n^]9;9;/two\a"), {"/one", "/two"}},
      {"invalid utf-8 replaced", esc("^]9;9;/a\xFF\a"), {"/a\xEF\xBF\xBD"}},
      {"after links and colours",
       esc("^[1m^]8;;https://x/7;^\\7;^]8;;^\\^[m ^]8;;a\a^]9;9;/x\a"),
       {"/x"}},
      {"an opening inside a link's body", esc("^]8;;^]7;file:///x\a^]8;;^]9;9;/y^\\"), {}},
      {"openings without esc", esc("]7;file:///x\a]9;9;/y\a"), {}},
      {"opening cut short", esc("^]7\a^]9;9\a^]9;9;"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, so an extra directory, a missing one or a changed order fails
    // the row.
    EXPECT_EQ(parse_working_directories(c.text, studio), c.dirs);
    test::expect_prefixes_agree(
        c.text, [](const std::string& t) { return parse_working_directories(t, studio); });
  }
}

struct UrlCase {
  std::string_view url;
  std::optional<std::string> dir;
};

TEST(DirectoryFromFileUrl, Table) {
  // The host is percent-decoded before it is compared, so local%68ost counts as localhost.
  // Trailing dots are ignored after localhost but not after the machine's own name. The path is
  // decoded before the drive letter is looked for: /%C3%A9:/x becomes one letter and a colon and
  // loses its slash, while /ab:/x has two letters and keeps it.
  const std::vector<UrlCase> cases = {
      {"file:///tmp", "/tmp"},
      {"file:/tmp", "/tmp"},
      {"file:tmp", "/tmp"},
      {"file://", "/"},
      {"FILE:///tmp", "/tmp"},
      {"file://localhost/tmp/a%20b", "/tmp/a b"},
      {"file://LocalHost../tmp", "/tmp"},
      {"file://localhost./tmp", "/tmp"},
      {"file://local%68ost/tmp", "/tmp"},
      {"file://localhostx/tmp", std::nullopt},
      // The machine is "Studio.local": case and ".local" do not count.
      {"file://studio/home", "/home"},
      {"file://Studio.Local/home", "/home"},
      {"file://studio.local./home", std::nullopt},
      {"file://studio.lan/home", std::nullopt},
      {"file://other/home", std::nullopt},
      {"file://[::1]/home", std::nullopt},
      // As shells write them: spaces, non-ASCII letters and stray percent
      // signs left as they are.
      {"file:///tmp/a b", "/tmp/a b"},
      {"file:///home/ann/\xD0\x9F\xD1\x80\xD0\xBE", "/home/ann/\xD0\x9F\xD1\x80\xD0\xBE"},
      {"file:///tmp/100%", "/tmp/100%"},
      {"file:///tmp/%zz{x}", "/tmp/%zz{x}"},
      {"file:///tmp/%C3%A9", "/tmp/\xC3\xA9"},
      {"file:///tmp/%FF", "/tmp/\xEF\xBF\xBD"},
      {" file:///tmp\t/x ", "/tmp/x"},
      {"file:///tmp/x?query#fragment", "/tmp/x"},
      {"file:///tmp/a#b#c", "/tmp/a"},
      {"file:\\\\\\tmp\\x", "/tmp/x"},
      // A drive letter loses the slash in front of it.
      {"file:///C:/Users/ann", "C:/Users/ann"},
      {"file:///C:", "C:"},
      {"file:///%C3%A9:/x", "\xC3\xA9:/x"},
      {"file:///:", "/:"},
      {"file:///ab:/x", "/ab:/x"},
      // Not file URLs.
      {"", std::nullopt},
      {"/tmp", std::nullopt},
      {"files:///tmp", std::nullopt},
      {"https://localhost/tmp", std::nullopt},
      {"file://ann@localhost/tmp", std::nullopt},
      {"file://localhost:22/tmp", std::nullopt},
      {"file://localhost:/tmp", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    // Made anew for each row, so a name read for one URL cannot carry over to the next.
    LazyHostName machine(studio);
    EXPECT_EQ(directory_from_file_url(c.url, machine), c.dir);
  }
}

// With no name to compare, a URL for localhost or with an empty host still passes, and one that
// names a machine is refused.
TEST(DirectoryFromFileUrl, UnreadableHostNameAcceptsOnlyLocalhost) {
  LazyHostName machine(unreadable);
  EXPECT_EQ(directory_from_file_url("file://localhost/x", machine), "/x");
  EXPECT_EQ(directory_from_file_url("file:///x", machine), "/x");
  EXPECT_EQ(directory_from_file_url("file://studio/x", machine), std::nullopt);
}

// Kept outside counted, which has no state of its own. The test that uses it must set it back to
// zero first.
int host_name_reads = 0;
std::optional<std::string> counted() {
  ++host_name_reads;
  return "studio";
}

TEST(ParseWorkingDirectories, ReadsTheHostNameOnlyWhenAskedAndOnce) {
  host_name_reads = 0;
  // An empty host and localhost are both settled without the machine's name, so the count must
  // still be 0 after two accepted URLs.
  EXPECT_EQ(parse_working_directories(esc("^]7;file:///a\a^]7;file://localhost/b\a"), counted),
            (Dirs{"/a", "/b"}));
  EXPECT_EQ(host_name_reads, 0);
  // Both hosts have to be compared with the name, studio matching and x not, yet one call reads it
  // a single time and uses it for both.
  EXPECT_EQ(parse_working_directories(esc("^]7;file://studio/a\a^]7;file://x/b\a"), counted),
            Dirs{"/a"});
  // The count was not reset between the two calls, so 1 is the total for all four URLs.
  EXPECT_EQ(host_name_reads, 1);
}

TEST(MachineHostName, ReadsSomething) {
  const auto name = machine_host_name();
  // Stops the test here when there is no name, since the next check dereferences it.
  ASSERT_TRUE(name.has_value());
  // The machine accepts a URL naming itself.
  EXPECT_EQ(parse_working_directories(esc("^]7;file://" + *name + "/tmp\a")), Dirs{"/tmp"});
}

}  // namespace
}  // namespace working_directories_test
}  // namespace output_parsers

namespace output_parsers {
namespace working_directories_test {
namespace {

// A body runs to its first BEL or ST whatever stands before it: CAN, SUB
// and C1 controls, other sequences and the strings they open all stay in it,
// and a BEL inside such a string ends it too.
TEST(ParseWorkingDirectories, ABodyRunsToItsFirstBelOrSt) {
  // In "/a^P1q\ab^\\" the BEL after 1q ends the body, giving /a, ESC and P1q; the leftover b and
  // ST belong to nothing, and the next sequence still yields /c. The bytes C2 9C are the
  // one-character form of ST in UTF-8 and do not end a body. Literals are split before a b because
  // it is a hex digit and would be read as part of the \x escape.
  const std::vector<Case> cases = {
      {"can",
       test::esc("^]9;9;/a\x18"
                 "b\a"),
       {"/a\x18"
        "b"}},
      {"c1",
       test::esc("^]9;9;/a\xC2\x9C"
                 "b^\\"),
       {"/a\xC2\x9C"
        "b"}},
      {"a colour", test::esc("^]9;9;/a^[1mb\a"), {"/a\x1b[1mb"}},
      {"an st after a colour", test::esc("^]9;9;/a^[1mb^\\c\a"), {"/a\x1b[1mb"}},
      {"a dcs holding a bel", test::esc("^]9;9;/a^P1q\ab^\\^]9;9;/c\a"), {"/a\x1bP1q", "/c"}},
      {"an apc ended by st", test::esc("^]9;9;/a^_x^\\^]9;9;/c\a"), {"/a\x1b_x", "/c"}},
      {"a cut escape then bel", test::esc("^]9;9;/a^[1\a"), {"/a\x1b[1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_working_directories(c.text, studio), c.dirs);
    test::expect_prefixes_agree(
        c.text, [](const std::string& t) { return parse_working_directories(t, studio); });
  }
}

}  // namespace
}  // namespace working_directories_test
}  // namespace output_parsers
