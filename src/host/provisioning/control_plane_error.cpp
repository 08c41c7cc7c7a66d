// Display texts of the account-service errors.
#include "host/provisioning/control_plane_error.hpp"

#include <utility>

namespace provisioning {

std::string RateLimited::display() const {
  return "the request was refused (HTTP 429 " + error + ")";
}

ErrorChain::ErrorChain(std::string message) : messages_{std::move(message)} {}

// The text is built before the head is moved from because messages_ is declared before
// rate_limited_; swapping the two members would make display() read a moved-from word.
ErrorChain::ErrorChain(RateLimited head)
    : messages_{head.display()}, rate_limited_(std::move(head)) {}

// Consumes the chain it is called on. The head and rate_limited_ stay as they were, so a rate
// limit can still be found after causes are added.
ErrorChain ErrorChain::caused_by(std::string cause) && {
  messages_.push_back(std::move(cause));
  return std::move(*this);
}

// The pointer leads into this chain and must not outlive it.
const RateLimited* ErrorChain::rate_limited() const {
  return rate_limited_ ? &*rate_limited_ : nullptr;
}

std::string ErrorChain::display() const {
  // Both constructors put in one message, so front() is there to read. Messages "a", "b" and "c"
  // give "a: b: c".
  std::string text = messages_.front();
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    text += ": ";
    text += messages_[i];
  }
  return text;
}

ControlPlaneError ControlPlaneError::other(std::string message) {
  return ControlPlaneError{Other{ErrorChain(std::move(message))}};
}

std::string ControlPlaneError::display() const {
  // One overload for each kind: a new alternative in the variant does not compile until it has a
  // text here.
  struct Visitor {
    std::string operator()(const Denied& denied) const {
      return "the control plane refused (" + denied.reason + ")";
    }
    std::string operator()(const SecretRejected&) const {
      return "the host secret was not accepted";
    }
    std::string operator()(const TooOld&) const { return "this desktop build is too old"; }
    std::string operator()(const Other& other) const {
      return "the control plane call failed: " + other.chain.display();
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace provisioning
