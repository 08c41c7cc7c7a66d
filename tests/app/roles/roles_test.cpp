// Which role the arguments choose: a table of argument lists, the "--" cases
// among them, and the security identifiers of the boot flags.
#include "app/roles/roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace roles {
namespace {

// Taken by value, so that the pointers handed to decide lead to writable copies that live until
// this function returns. The array gets no closing null; the length passed to Args alone marks its
// end.
Decision decide_for(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return decide(Args(argv.data(), argv.size()));
}

TEST(Roles, ArgumentsChooseOneRole) {
  struct Case {
    std::vector<std::string> args;
    Role role;
    int status;
  };
  const std::string sid_185 = "S-1-" + std::string(171, '1').replace(10, 1, "-");
  // Position does not settle the role: "--allow-firewall" stands last in the third row and still
  // beats "--boot-register". With the boot flags, a well-formed identifier goes with status 1 and
  // a missing or malformed one with status 2.
  const Case cases[] = {
      {{"quorvane"}, Role::other, 0},
      {{"quorvane", "--rpc-probe", "--terminal-keeper"}, Role::probe, 0},
      {{"quorvane", "--boot-register", "S-1-5-18", "--allow-firewall"}, Role::firewall_helper, 1},
      {{"quorvane", "--allow-firewall"}, Role::firewall_helper, 1},
      {{"quorvane", "--boot-register"}, Role::boot_register, 2},
      {{"quorvane", "--boot-unregister", "S-1-5-21-1-2-3"}, Role::boot_register, 1},
      {{"quorvane", "--boot-register", "S-1-5"}, Role::boot_register, 2},
      {{"quorvane", "--boot-register", sid_185}, Role::boot_register, 2},
      {{"quorvane", "--terminal-keeper", "--host"}, Role::terminal_keeper, 0},
      {{"quorvane", "status", "--terminal-keeper"}, Role::terminal_keeper, 0},
      // What follows "--" is a command's own words.
      {{"quorvane", "new", "--", "mytool", "--rpc-probe"}, Role::other, 0},
      {{"quorvane", "new", "--", "--terminal-keeper"}, Role::other, 0},
      {{"quorvane", "--", "--allow-firewall"}, Role::other, 0},
      {{"quorvane", "--terminal-keeper", "--", "x"}, Role::terminal_keeper, 0},
  };
  for (const Case& c : cases) {
    Decision d = decide_for(c.args);
    std::string shown;
    // The words of the row go into the failure message, as the loop has no other name for it.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(d.role, c.role) << shown;
    EXPECT_EQ(d.status, c.status) << shown;
  }
}

TEST(Roles, RoleArgumentsStopAtTheFirstDoubleDash) {
  std::vector<std::string> words{"quorvane", "--host", "--", "--replace"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The program name stays at index 0, so of four words two are left; the "--" itself is dropped
  // along with "--replace".
  Args cut = role_arguments(Args(argv.data(), argv.size()));
  // Fatal on purpose: with a shorter result, reading index 1 below would run past its end.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_STREQ(cut[1], "--host");
}

// The refused texts break one rule at a time: no number after "S-1-5", an empty group, a letter,
// and a group of eleven digits.
TEST(Roles, SecurityIdentifiers) {
  EXPECT_TRUE(valid_security_identifier("S-1-5-18"));
  EXPECT_TRUE(valid_security_identifier("S-1-5-21-1-2-3"));
  EXPECT_FALSE(valid_security_identifier("S-1-5"));
  EXPECT_FALSE(valid_security_identifier("S-1--5"));
  EXPECT_FALSE(valid_security_identifier("S-1-5-x"));
  EXPECT_FALSE(valid_security_identifier("S-1-5-12345678901"));
  // Five characters plus 90 times "-1" make exactly 185, so the resize and the check of the last
  // character change nothing for this start. With a start of even length the loop would reach 186,
  // and the cut would leave a dash at the end. The groups are all short here, so no single group
  // explains the refusal.
  std::string long_one = "S-1-5";
  while (long_one.size() < 185) long_one += "-1";
  long_one.resize(185);
  if (long_one.back() == '-') long_one.back() = '1';
  EXPECT_FALSE(valid_security_identifier(long_one));
}

TEST(Roles, CrashReportsOnlyForExactlyOne) {
  EXPECT_TRUE(crash_reports_enabled("1"));
  // The text is compared whole, not read as a number or a prefix: "01" and "1 " are refused too.
  for (const char* v : {"true", "01", "1 ", ""}) EXPECT_FALSE(crash_reports_enabled(v)) << v;
  EXPECT_FALSE(crash_reports_enabled(nullptr));
}

}  // namespace
}  // namespace roles
