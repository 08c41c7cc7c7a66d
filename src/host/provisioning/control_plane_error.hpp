// The one error of every account-service call, in the kinds its callers
// tell apart: a refusal with a known reason, a host secret the service no
// longer accepts, a build too old for the service, and everything else as
// a chain of messages. Values, never thrown; they are returned, not logged:
// each caller logs them with its own words.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace provisioning {

// The one refusal reason the host knows: this computer was removed from the
// account.
inline constexpr std::string_view kHostRevoked = "host_revoked";

// The service asked us to slow down (HTTP 429), with the word it sent.
struct RateLimited {
  std::string error;

  // "the request was refused (HTTP 429 <error>)".
  std::string display() const;

  bool operator==(const RateLimited&) const = default;
};

// A message and the causes that led to it, outermost first. Its head may
// be a RateLimited, which callers can ask for (a push backs off on it).
class ErrorChain {
 public:
  explicit ErrorChain(std::string message);
  explicit ErrorChain(RateLimited head);

  // The chain with one more cause after its last message.
  ErrorChain caused_by(std::string cause) &&;

  const std::string& head() const { return messages_.front(); }
  std::span<const std::string> messages() const { return messages_; }
  // The head as a RateLimited, or null when it is a plain message.
  const RateLimited* rate_limited() const;

  // Each message followed by ": " and its cause.
  std::string display() const;

  bool operator==(const ErrorChain&) const = default;

 private:
  std::vector<std::string> messages_;  // never empty; a RateLimited head as its text
  std::optional<RateLimited> rate_limited_;
};

struct ControlPlaneError {
  // Refused for a known reason (only ever kHostRevoked).
  struct Denied {
    std::string reason;
    bool operator==(const Denied&) const = default;
  };
  // The host secret (or bind code) was not accepted.
  struct SecretRejected {
    bool operator==(const SecretRejected&) const = default;
  };
  // The service no longer serves this build.
  struct TooOld {
    bool operator==(const TooOld&) const = default;
  };
  struct Other {
    ErrorChain chain;
    bool operator==(const Other&) const = default;
  };

  std::variant<Denied, SecretRejected, TooOld, Other> kind;

  // An Other of one message.
  static ControlPlaneError other(std::string message);

  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&kind);
  }

  // "the control plane refused (<reason>)", "the host secret was not
  // accepted", "this desktop build is too old", or "the control plane call
  // failed: " and the chain.
  std::string display() const;

  bool operator==(const ControlPlaneError&) const = default;
};

}  // namespace provisioning
