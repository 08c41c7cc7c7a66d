// The account admission verdict, case by case.
#include "host/core/account/account_hold.hpp"

#include <gtest/gtest.h>

namespace core::account {
namespace {

using Kind = AccountVerdict::Kind;
using Others = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(AccountVerdict, EveryCase) {
  const std::optional<std::string> none;
  // Two devices are on A, one on B and one on no account. A phone reporting B therefore finds a1
  // and a2 in its way, while "n" counts against nobody.
  const Others mixed = {{"a1", "A"}, {"n", none}, {"b1", "B"}, {"a2", "A"}};
  const Others unsigned_only = {{"n", none}};
  struct Case {
    const char* what;
    std::optional<std::string> reported;
    bool hold;
    std::optional<std::string> bound;
    Others others;
    bool paired;
    AccountVerdict verdict;
  };
  // Without a hold, `paired` decides what happens to a phone on B facing the mixed list: a new
  // device gets a conflict, a paired one is admitted and a1 and a2 are named for removal. With a
  // hold, being paired does not help, and both held cases with another account end in a conflict.
  const Case cases[] = {
      {"bound, same account", "A", true, "A", mixed, false, {Kind::admit, {}}},
      {"bound, other account", "B", true, "A", {}, true, {Kind::conflict, {}}},
      {"held without a bound account falls to the devices",
       "A",
       true,
       none,
       {{"a1", "A"}},
       false,
       {Kind::admit, {}}},
      {"held, another account's devices",
       "B",
       true,
       none,
       {{"a1", "A"}},
       true,
       {Kind::conflict, {}}},
      {"unbound, no other account", "A", false, none, unsigned_only, false, {Kind::admit, {}}},
      {"unbound, a new device of another account",
       "B",
       false,
       none,
       mixed,
       false,
       {Kind::conflict, {}}},
      {"unbound, a paired device of another account",
       "B",
       false,
       none,
       mixed,
       true,
       {Kind::admit_and_remove, {"a1", "a2"}}},
      {"no account, unbound, nobody on an account",
       none,
       false,
       none,
       unsigned_only,
       true,
       {Kind::admit, {}}},
      {"no account, unbound, someone on an account",
       none,
       false,
       none,
       mixed,
       false,
       {Kind::conflict, {}}},
      {"no account, held", none, true, "A", {}, true, {Kind::conflict, {}}},
      {"unbound, nobody else", "Z", false, none, {}, false, {Kind::admit, {}}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and `what` names the one that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(account_verdict(c.reported, c.hold, c.bound, c.others, c.paired), c.verdict)
        << c.what;
  }
}

TEST(AccountVerdict, HoldFollowsTheHostSecret) {
  // The same state is built up step by step: empty, then with a bound account, then with a secret
  // as well. Only the last step turns the hold on, so a remembered account alone does not hold the
  // host.
  store::NetworkState network;
  EXPECT_FALSE(account_hold::should_hold(network));
  network.bound_account = "A";
  EXPECT_FALSE(account_hold::should_hold(network));
  network.host_secret = "qvh_secret";
  EXPECT_TRUE(account_hold::should_hold(network));
}

}  // namespace
}  // namespace core::account
