// What came of one push, decided from the relay's answer, and the text the
// worker reports for it. Pure: the worker performs the report and acts on
// the outcome (worker_state.hpp).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/push/relay.hpp"

namespace push {

enum class PushOutcome { delivered, unregistered, dropped, revoked, failed, rate_limited };

// "Delivered", "Unregistered", "Dropped", "Revoked", "Failed", "RateLimited",
// as the worker logs them.
std::string_view outcome_name(PushOutcome outcome);

// An account-service answer that is not a reply: the transport failed, the
// status was outside 200-299 or the body did not read. The account client
// classifies it; the kinds are the ones a push tells apart.
struct RelayError {
  enum class Kind {
    unauthorized,  // HTTP 401 with "unauthorized" or "invalid_bind_code"
    rate_limited,  // HTTP 429
    other,
  };
  Kind kind = Kind::other;
  std::string text;  // the error's sentence

  bool operator==(const RelayError&) const = default;
};

using RelayAnswer = std::variant<RelayReply, RelayError>;

struct Verdict {
  PushOutcome outcome = PushOutcome::failed;
  // What the worker reports (push::report), when anything.
  std::optional<std::string> report;

  bool operator==(const Verdict&) const = default;
};

// The token route's reading: "delivered", "unregistered", "dropped" map to
// their outcomes silently; another word is Failed, reported as "the control
// plane answered a push with <the word, quoted>"; an error is reported as "a
// push was not sent: <its text>" and is RateLimited for HTTP 429, else Failed.
Verdict outcome_of(const RelayAnswer& answer);

// The grant route's reading: the relay's 401 refusal of the grant is Revoked,
// without a report; anything else as outcome_of.
Verdict grant_outcome_of(const RelayAnswer& answer);

// A word as a log shows it: between double quotes, with the quote, the
// backslash, control characters and invisible format characters escaped
// ("\n", "\u{7f}"), so that a hostile answer cannot forge log lines.
std::string quoted_debug(std::string_view word);

// Prints "quorvane: <text>" on standard error and, with sync debug on,
// writes the text alone to the sync log in category "completion".
void report(std::string_view text);

}  // namespace push
