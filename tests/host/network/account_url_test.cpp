// Where the account service is, from each environment the host may meet.
#include "host/network/account_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets (or unsets, with none) both variables for one case and puts back
// what was there before.
class Environment {
 public:
  // With none the variable is unset, while an empty string sets it to nothing; the code under test
  // may see either, and the cases try both.
  Environment(std::optional<std::string> account, std::optional<std::string> control) {
    save_and_set("QUORVANE_ACCOUNT_URL", account, saved_account_);
    save_and_set("QUORVANE_CONTROL_URL", control, saved_control_);
  }
  // Runs even when an expectation fails or an assertion leaves the test early, so no case leaks
  // its variables into the next.
  ~Environment() {
    restore("QUORVANE_ACCOUNT_URL", saved_account_);
    restore("QUORVANE_CONTROL_URL", saved_control_);
  }
  // A copy would restore the same two variables a second time, perhaps over values set since.
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  static void save_and_set(const char* name, const std::optional<std::string>& value,
                           std::optional<std::string>& saved) {
    // The text is copied out before the variable changes, since setenv or unsetenv may invalidate
    // the pointer getenv gave. When the variable was not set, saved stays none and the destructor
    // unsets it again.
    if (const char* old = std::getenv(name)) saved = old;
    restore(name, value);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> saved_account_;
  std::optional<std::string> saved_control_;
};

struct UrlCase {
  const char* what;
  std::optional<std::string> account;
  std::optional<std::string> control;
  std::string expected;
};

TEST(AccountUrl, TakesTheFirstUsableSource) {
  const std::string builtin = "https://quorvane.app/api/account";
  const UrlCase cases[] = {
      {"nothing set", std::nullopt, std::nullopt, builtin},
      {"account url, blanks and two slashes", " \thttp://127.0.0.1:8080/acct// \n", std::nullopt,
       "http://127.0.0.1:8080/acct"},
      {"account url wins over control url", "http://a.test", "http://c.test", "http://a.test"},
      {"account url kept as it is", "http://a.test/x/y?z", std::nullopt, "http://a.test/x/y?z"},
      {"control url ending in a slash", std::nullopt, "https://c.test/",
       "https://c.test/api/account"},
      {"control url, blanks and slashes", std::nullopt, "  https://c.test/base/// ",
       "https://c.test/base/api/account"},
      {"empty account url", "", "https://c.test", "https://c.test/api/account"},
      {"blank account url", " \t\r\n ", "https://c.test", "https://c.test/api/account"},
      {"unicode blanks around the account url", "\u3000http://a.test/\u00a0", std::nullopt,
       "http://a.test"},
      {"account url not UTF-8", "http://a.test/\xff\xfe", "https://c.test",
       "https://c.test/api/account"},
      {"control url not UTF-8", std::nullopt, "https://c.test/\xc0\xaf", builtin},
      {"both blank", "  ", "\t", builtin},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one turn of the loop, so each case starts from the environment the process had.
    Environment env(c.account, c.control);
    EXPECT_EQ(network::account_url(), c.expected);
  }
}

TEST(AccountUrl, ReadsTheEnvironmentAtEveryCall) {
  // Also undoes the direct setenv below, because the destructor puts back what was saved here,
  // whatever was set in between.
  Environment env("http://first.test", std::nullopt);
  EXPECT_EQ(network::account_url(), "http://first.test");
  ::setenv("QUORVANE_ACCOUNT_URL", "http://second.test/", 1);
  EXPECT_EQ(network::account_url(), "http://second.test");
}

}  // namespace
