// Account calls for real, over HTTP to the loopback double: what goes out,
// and how each kind of answer comes back.
#include "host/provisioning/call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "account_double.hpp"
#include "host/network/http_post.hpp"
#include "host/provisioning/client_header.hpp"

namespace provisioning_test {

// The record each call in this fixture sends. It has one text and one number, so the body check
// covers both forms.
struct Ping {
  std::string name;
  std::uint32_t count = 0;
};

// The record a successful reply is read into. The defaulted comparison lets a test check the whole
// reply at once.
struct Pong {
  std::string id;
  bool ok = false;
  bool operator==(const Pong&) const = default;
};

}  // namespace provisioning_test

// A specialization can't be declared inside an unrelated namespace, so provisioning_test is closed
// above and opened again after both descriptions.
template <>
struct codec::Describe<provisioning_test::Ping> {
  using R = provisioning_test::Ping;
  static constexpr std::string_view name = "Ping";
  // The request test expects the body to list the fields in this order, name and then count.
  static constexpr auto fields = codec::Fields{
      codec::field("name", &R::name),
      codec::field("count", &R::count),
  };
};

template <>
struct codec::Describe<provisioning_test::Pong> {
  using R = provisioning_test::Pong;
  static constexpr std::string_view name = "Pong";
  // Replies aren't bound to this order: a test below sends ok before id and expects the same Pong.
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("ok", &R::ok),
  };
};

namespace provisioning_test {
namespace {

using namespace std::chrono_literals;
using provisioning::ControlPlaneError;

constexpr std::string_view kPath = "/v1/host/devices";
// Short enough that a stalled double costs the test little, long enough that
// what the double did send arrives first on a loaded machine; a real call
// always has ten seconds.
constexpr auto kShortTimeout = 2s;

// gtest builds a new fixture for each test, so each starts with its own double, an empty queue and
// an empty record. The member is constructed before SetUp runs, so its port is already known
// there.
class AccountCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base keeps a path and a trailing "/", which the call must join
    // without doubling it. Proxies from the environment must not come
    // between the call and the double.
    ::setenv("QUORVANE_ACCOUNT_URL",
             ("http://127.0.0.1:" + std::to_string(double_.port()) + "/api/").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
  }
  void TearDown() override { ::unsetenv("QUORVANE_ACCOUNT_URL"); }

  // The name holds a non-ASCII letter and quotes, so the body check covers both UTF-8 and
  // escaping. The default of five seconds only matters when no full reply comes.
  provisioning::CallResult<Pong> call(std::optional<std::string_view> bearer = std::nullopt,
                                      std::chrono::milliseconds timeout = 5s) {
    return provisioning::call<Pong>(kPath, Ping{"büro \"1\"", 3}, bearer,
                                    {.ca_file = {}, .timeout = timeout});
  }

  // The one error display of a call that must fail.
  std::string failure(const provisioning::CallResult<Pong>& result) {
    // An unexpected success becomes text too, so the caller's comparison fails with a readable
    // message instead of asking a good result for its error.
    if (result.ok()) return "succeeded with " + result->id;
    return result.error().display();
  }

  AccountDouble double_;
};

TEST_F(AccountCall, PostsTheRecordWithTheHeadersAndReadsTheReply) {
  // The fields come in reverse order, with an unknown nested one added; the call must accept both.
  double_.queue(Answer::reply(200, R"({"ok":true,"id":"d-1","later":{"x":[1]}})"));
  auto result = call("s3cret-token");
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (Pong{"d-1", true}));

  auto seen = double_.seen();
  ASSERT_EQ(seen.size(), 1u);
  SeenRequest& request = seen[0];
  EXPECT_EQ(request.method, "POST");
  // The base ends in "/api/" and kPath starts with "/", yet just one slash may stand between them.
  EXPECT_EQ(request.target, "/api/v1/host/devices");
  EXPECT_EQ(request.headers["cache-control"], "no-store");
  EXPECT_EQ(request.headers["x-quorvane-client"], provisioning::client_header());
  EXPECT_EQ(request.headers["content-type"], "application/json");
  EXPECT_EQ(request.headers["authorization"], "Bearer s3cret-token");
  // The double doesn't send an interim 100 reply, so a client that asked for one would hold its
  // body back for nothing.
  EXPECT_EQ(request.headers.count("expect"), 0u);
  // The quotes are escaped while the "ü" goes out as plain UTF-8.
  EXPECT_EQ(request.body, R"({"name":"büro \"1\"","count":3})");
}

// Also shows that 201 counts as success, and that ok being false is data in the reply rather than
// a failed call.
TEST_F(AccountCall, SendsNoAuthorizationWithoutAToken) {
  double_.queue(Answer::reply(201, R"({"id":"d-2","ok":false})"));
  auto result = call();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(*result, (Pong{"d-2", false}));
  auto seen = double_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
}

TEST_F(AccountCall, SortsEachAnswerIntoItsError) {
  using E = ControlPlaneError;
  struct Case {
    int status;
    std::string body;
    ControlPlaneError expected;
  };
  // Status and body decide together. A 200 whose id is a number fails like one that isn't JSON, an
  // unknown 403 reason is left out of the text, and an HTML body yields an empty word, which
  // leaves the blank in "(HTTP 502 )".
  const Case cases[] = {
      {200, "this is not json", provisioning::invalid_response()},
      {200, R"({"id":7,"ok":true})", provisioning::invalid_response()},
      {200, "", provisioning::invalid_response()},
      {401, R"({"error":"unauthorized"})", E{E::SecretRejected{}}},
      {401, R"({"error":"invalid_bind_code","reason":"expired"})", E{E::SecretRejected{}}},
      {401, R"({"error":"token_expired"})",
       E::other("the request was refused (HTTP 401 token_expired)")},
      {403, R"({"error":"denied","reason":"host_revoked"})", E{E::Denied{"host_revoked"}}},
      {403, R"({"error":"denied","reason":"something_new"})", E::other("refused without a reason")},
      {426, "<html>upgrade</html>", E{E::TooOld{}}},
      {429, R"({"error":"slow_down","retryAfter":30})",
       E{E::Other{provisioning::ErrorChain(provisioning::RateLimited{"slow_down"})}}},
      {400, R"({"error":"invalid_request"})",
       E::other("the request was refused (HTTP 400 invalid_request)")},
      {404, "", E::other("the request was refused (HTTP 404 )")},
      {502, "<html><h1>Bad Gateway</h1></html>",
       E::other("the service is unavailable (HTTP 502 )")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Queued just before its call, so each answer meets its own case.
    double_.queue(Answer::reply(c.status, c.body));
    auto result = call("token");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
  // One request for each case: a call that retried after an error would raise the count.
  EXPECT_EQ(double_.seen().size(), std::size(cases));
}

// Checks that the recognition still works on an error that came through a real reply;
// errors_test.cpp covers the rule with errors built by hand.
TEST_F(AccountCall, AnInvalidRequestRefusalIsRecognised) {
  double_.queue(Answer::reply(400, R"({"error":"invalid_request"})"));
  auto result = call("token");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(provisioning::refused_as_invalid(result.error()));
}

TEST_F(AccountCall, DoesNotFollowRedirects) {
  Answer moved = Answer::reply(301, "");
  // Puts the header right after the status line, the first place where a header may stand.
  moved.bytes.insert(moved.bytes.find("\r\n") + 2,
                     "Location: http://127.0.0.1:" + std::to_string(double_.port()) + "/moved\r\n");
  double_.queue(moved);
  // Bait: a followed redirect would take this answer and succeed with the id "moved". It has to
  // stay in the queue.
  double_.queue(Answer::reply(200, R"({"id":"moved","ok":true})"));
  EXPECT_EQ(failure(call()),
            "the control plane call failed: the service is unavailable (HTTP 301 )");
  EXPECT_EQ(double_.seen().size(), 1u);
}

TEST_F(AccountCall, ReadsABodyUpToTheBoundAndNoMore) {
  // Valid JSON padded with blanks to exactly the bound reads; one byte more
  // is not read at all, whatever it holds.
  std::string reply = R"({"id":"big","ok":true})";
  // The reply is 22 bytes, so kMaxReplyBody - 22 blanks bring it to exactly the bound.
  std::string at_bound = reply + std::string(network::kMaxReplyBody - reply.size(), ' ');
  double_.queue(Answer::reply(200, at_bound));
  auto result = call();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->id, "big");

  // The extra byte is a blank and the JSON stays valid, so only the size can make this call fail.
  double_.queue(Answer::reply(200, at_bound + " "));
  EXPECT_EQ(failure(call()), provisioning::invalid_response().display());

  // An error body over the bound reads as the empty one.
  std::string denied = R"({"error":"denied","reason":"host_revoked"})";
  // Padded to one byte over the bound. Had the body been read, the result would be a Denied with
  // host_revoked, so the plain 403 text proves it was dropped.
  double_.queue(
      Answer::reply(403, denied + std::string(network::kMaxReplyBody + 1 - denied.size(), ' ')));
  EXPECT_EQ(failure(call()), "the control plane call failed: the request was refused (HTTP 403 )");
}

TEST_F(AccountCall, SilenceBeforeTheReplyIsUnreachable) {
  // No bytes at all, then an open connection, so the client's own time-out has to end the call.
  double_.queue(Answer{"", true});
  auto result = call("token", kShortTimeout);
  ASSERT_FALSE(result.ok());
  const auto* other = result.error().as<ControlPlaneError::Other>();
  ASSERT_NE(other, nullptr);
  // One message for the failure and one for its cause. The cause is checked only for "timed out",
  // not for its full wording.
  ASSERT_EQ(other->chain.messages().size(), 2u);
  EXPECT_EQ(other->chain.head(), "the control plane could not be reached");
  EXPECT_NE(other->chain.messages()[1].find("timed out"), std::string::npos)
      << other->chain.messages()[1];
}

TEST_F(AccountCall, SilenceAfterTheReplyHeadIsAnInvalidResponse) {
  Answer cut = Answer::reply(200, std::string(100, ' '));
  // The head promises 100 bytes and 40 arrive. The status is already known by then, so the result
  // is an invalid response and not an unreachable service.
  cut.bytes.resize(cut.bytes.size() - 60);
  cut.stall = true;
  double_.queue(cut);
  EXPECT_EQ(failure(call("token", kShortTimeout)), provisioning::invalid_response().display());

  // The same cut under an error status leaves the empty error body.
  Answer cut_error = Answer::reply(403, R"({"error":"denied","reason":"host_revoked"})");
  // 37 of the 42 body bytes arrive, enough to show the word "denied", but an incomplete body must
  // not be used for classification.
  cut_error.bytes.resize(cut_error.bytes.size() - 5);
  cut_error.stall = true;
  double_.queue(cut_error);
  EXPECT_EQ(failure(call("token", kShortTimeout)),
            "the control plane call failed: the request was refused (HTTP 403 )");
}

TEST_F(AccountCall, NothingListeningIsUnreachable) {
  // A port that was just free: bound by a double that is gone again.
  std::uint16_t port = 0;
  {
    // Leaving the block joins the thread and closes the listener, so a connection to this port is
    // refused. The fixture's double was bound at the same time and therefore has a different port.
    AccountDouble gone;
    port = gone.port();
  }
  ::setenv("QUORVANE_ACCOUNT_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  std::string text = failure(call());
  // rfind with position 0 tests for a prefix. The cause after it is left open, since its wording
  // comes from below the call.
  EXPECT_EQ(
      text.rfind("the control plane call failed: the control plane could not be reached: ", 0), 0u)
      << text;
}

TEST_F(AccountCall, RefusesATokenThatWouldAddHeaders) {
  // The third token needs its explicit length, because the constructor from a plain literal would
  // stop at the zero byte and yield a harmless "a".
  for (std::string_view token : {std::string_view("a\r\nx-admin: 1"), std::string_view("a\nb"),
                                 std::string_view("a\0b", 3)}) {
    EXPECT_EQ(failure(call(token)),
              "the control plane call failed: the control plane could not be reached: a request "
              "header holds a control character");
  }
  // Nothing was recorded, so the refusal comes before a request goes out. A request that did go
  // out would have met the double's 500.
  EXPECT_TRUE(double_.seen().empty());
}

TEST_F(AccountCall, RefusesOtherSchemes) {
  ::setenv("QUORVANE_ACCOUNT_URL", "file:///etc", 1);
  // A scheme other than HTTP ends in the same error kind as a dead service, with the details left
  // to the cause.
  std::string text = failure(call());
  EXPECT_EQ(
      text.rfind("the control plane call failed: the control plane could not be reached: ", 0), 0u)
      << text;
}

}  // namespace
}  // namespace provisioning_test
