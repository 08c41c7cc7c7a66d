// Error bodies, their classification and the texts the user reads.
#include <gtest/gtest.h>

#include <string>

#include "host/provisioning/classify.hpp"
#include "host/provisioning/client_header.hpp"
#include "host/provisioning/control_plane_error.hpp"
#include "host/provisioning/error_body.hpp"

namespace {

using provisioning::ControlPlaneError;
using provisioning::ErrorBody;
using provisioning::ErrorChain;
using provisioning::RateLimited;

// Reading is all or nothing: a body that breaks a rule yields the empty ErrorBody instead of the
// parts that were readable.
TEST(ErrorBody, ReadsTheWordAndReasonAndFallsBackToEmpty) {
  struct Case {
    std::string body;
    ErrorBody expected;
  };
  // Unknown fields and any field order are accepted, and a null reason equals an absent one. A
  // reason of the wrong type also discards a good error word: "denied" with reason 7 gives {}. A
  // repeated key, trailing text, a missing brace and a byte that isn't UTF-8 empty the result as
  // well.
  const Case cases[] = {
      {R"({"error":"denied","reason":"host_revoked"})", {"denied", "host_revoked"}},
      {R"({"reason":"x","error":"unauthorized","detail":{"a":[1,2]},"n":1.5})",
       {"unauthorized", "x"}},
      {R"({"error":"slow_down"})", {"slow_down", std::nullopt}},
      {R"({"reason":"host_revoked"})", {"", "host_revoked"}},
      {R"({"error":"denied","reason":null})", {"denied", std::nullopt}},
      {R"({})", {}},
      {"", {}},
      {"<html><body>Bad Gateway</body></html>", {}},
      {R"(["denied","host_revoked"])", {}},
      {R"("denied")", {}},
      {"null", {}},
      {R"({"error":401})", {}},
      {R"({"error":null})", {}},
      {R"({"error":"denied","reason":7})", {}},
      {R"({"error":"a","error":"b"})", {}},
      {R"({"error":"denied"} trailing)", {}},
      {R"({"error":"denied")", {}},
      {"{\"error\":\"\xff\"}", {}},
  };
  for (const Case& c : cases) {
    // Names the body in a failure message, since all cases share one check.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(provisioning::read_error_body(c.body), c.expected);
  }
}

// Calls the classification directly, without HTTP, so it can use pairs of status and body that a
// real service would hardly send.
TEST(ClassifyError, FollowsTheTableInOrder) {
  using E = ControlPlaneError;
  struct Case {
    std::uint16_t status;
    ErrorBody body;
    ControlPlaneError expected;
  };
  // Status and word must both fit a special case, or the range of the status decides. A 401 with
  // "denied" and a 403 with "forbidden" are therefore plain refusals, even with the reason
  // host_revoked. 426 and 429 go by status alone. The other 4xx codes read as "refused" and
  // everything outside 4xx as "unavailable", with 399, 499 and 500 marking the edges. Even 200
  // counts as unavailable here.
  const Case cases[] = {
      {401, {"unauthorized", std::nullopt}, E{E::SecretRejected{}}},
      {401, {"invalid_bind_code", "whatever"}, E{E::SecretRejected{}}},
      {401, {"expired", std::nullopt}, E::other("the request was refused (HTTP 401 expired)")},
      {401, {}, E::other("the request was refused (HTTP 401 )")},
      {403, {"denied", "host_revoked"}, E{E::Denied{"host_revoked"}}},
      {403, {"denied", "account_closed"}, E::other("refused without a reason")},
      {403, {"denied", std::nullopt}, E::other("refused without a reason")},
      {403,
       {"forbidden", "host_revoked"},
       E::other("the request was refused (HTTP 403 forbidden)")},
      {401, {"denied", "host_revoked"}, E::other("the request was refused (HTTP 401 denied)")},
      {426, {}, E{E::TooOld{}}},
      {426, {"upgrade_required", std::nullopt}, E{E::TooOld{}}},
      {429, {"slow_down", std::nullopt}, E{E::Other{ErrorChain(RateLimited{"slow_down"})}}},
      {429, {}, E{E::Other{ErrorChain(RateLimited{""})}}},
      {400,
       {"invalid_request", std::nullopt},
       E::other("the request was refused (HTTP 400 invalid_request)")},
      {404, {}, E::other("the request was refused (HTTP 404 )")},
      {499, {"x", std::nullopt}, E::other("the request was refused (HTTP 499 x)")},
      {500, {"boom", std::nullopt}, E::other("the service is unavailable (HTTP 500 boom)")},
      {502, {}, E::other("the service is unavailable (HTTP 502 )")},
      {399, {}, E::other("the service is unavailable (HTTP 399 )")},
      {301, {}, E::other("the service is unavailable (HTTP 301 )")},
      {200,
       {"unauthorized", std::nullopt},
       E::other("the service is unavailable (HTTP 200 unauthorized)")},
  };
  for (const Case& c : cases) {
    // Several cases share a status, so the word is needed to tell them apart in a failure message.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.error);
    EXPECT_EQ(provisioning::classify_error(c.status, c.body), c.expected);
  }
}

// These texts are what the user reads, so they are compared in full; a change of wording has to be
// made here as well.
TEST(ControlPlaneError, DisplaysEachKind) {
  using E = ControlPlaneError;
  struct Case {
    ControlPlaneError error;
    std::string text;
  };
  // Denied, SecretRejected and TooOld have sentences of their own. The Other kind puts "the
  // control plane call failed: " before its chain and joins the messages with ": ", outermost
  // first, so two causes give three parts after the prefix.
  const Case cases[] = {
      {E{E::Denied{"host_revoked"}}, "the control plane refused (host_revoked)"},
      {E{E::SecretRejected{}}, "the host secret was not accepted"},
      {E{E::TooOld{}}, "this desktop build is too old"},
      {provisioning::classify_error(403, {"denied", "other"}),
       "the control plane call failed: refused without a reason"},
      {provisioning::classify_error(429, {"slow_down", std::nullopt}),
       "the control plane call failed: the request was refused (HTTP 429 slow_down)"},
      {provisioning::invalid_response(),
       "the control plane call failed: the control plane returned an invalid response"},
      {E{E::Other{ErrorChain("the control plane could not be reached")
                      .caused_by("Connection refused")
                      .caused_by("errno 111")}},
       "the control plane call failed: the control plane could not be reached: Connection "
       "refused: errno 111"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // On its own, RateLimited has no prefix; that comes from the error around it. An empty word
  // leaves the blank before the bracket.
  EXPECT_EQ(RateLimited{"slow_down"}.display(), "the request was refused (HTTP 429 slow_down)");
  EXPECT_EQ(RateLimited{""}.display(), "the request was refused (HTTP 429 )");
}

// Code that wants to react to a rate limit must ask the chain for its typed head, because the text
// can't tell the two apart.
TEST(ControlPlaneError, TellsARateLimitedHeadFromAPlainMessage) {
  auto limited = provisioning::classify_error(429, {"slow_down", std::nullopt});
  const auto* other = limited.as<ControlPlaneError::Other>();
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->chain.rate_limited(), nullptr);
  EXPECT_EQ(other->chain.rate_limited()->error, "slow_down");

  // The same words as a plain message are not a RateLimited.
  auto plain = ControlPlaneError::other("the request was refused (HTTP 429 slow_down)");
  EXPECT_EQ(plain.as<ControlPlaneError::Other>()->chain.rate_limited(), nullptr);
  // Equality looks at the kind of head and not just at the words, so two errors can differ and
  // still display the same text.
  EXPECT_NE(plain, limited);
  EXPECT_EQ(plain.display(), limited.display());
}

// Both the status 400 and the word invalid_request are required. The reason plays no part: "name
// too long" doesn't change the answer.
TEST(RefusedAsInvalid, OnlyA400InvalidRequest) {
  EXPECT_TRUE(provisioning::refused_as_invalid(
      provisioning::classify_error(400, {"invalid_request", "name too long"})));
  EXPECT_FALSE(provisioning::refused_as_invalid(
      provisioning::classify_error(400, {"invalid_name", std::nullopt})));
  // The right word under a different status, once inside the 4xx range and once outside it.
  EXPECT_FALSE(provisioning::refused_as_invalid(
      provisioning::classify_error(422, {"invalid_request", std::nullopt})));
  EXPECT_FALSE(provisioning::refused_as_invalid(
      provisioning::classify_error(500, {"invalid_request", std::nullopt})));
  EXPECT_FALSE(provisioning::refused_as_invalid(provisioning::invalid_response()));
  // Only the head counts, not a cause further down.
  EXPECT_FALSE(provisioning::refused_as_invalid(ControlPlaneError{ControlPlaneError::Other{
      ErrorChain("outer").caused_by("the request was refused (HTTP 400 invalid_request)")}}));
  // An error kind without a chain must give false as well.
  EXPECT_FALSE(provisioning::refused_as_invalid(ControlPlaneError{ControlPlaneError::TooOld{}}));
}

TEST(ClientHeader, IsDesktopAndTheVersion) {
  // The std::string on the left makes the + join text, which two string literals can't do. A
  // version of "1.2" would give "desktop/1.2".
  EXPECT_EQ(provisioning::client_header(), std::string("desktop/") + QUORVANE_VERSION);
}

}  // namespace
