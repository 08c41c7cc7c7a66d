// The control socket as a starting host wins it: the bound endpoint with its
// name, held from the ownership claim until the "control" thread serves it.
// Whoever holds a Claim is the one host of this user; dropping it lets the
// next host in.
//
// No event loop is made for the bind: the socket is a plain listening
// descriptor, and `control::serve` builds the control thread's own loop
// around it when serving starts.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/ipc/unix.hpp"

namespace control {

// Another process serves the endpoint: its lock is held.
struct InUse {};

class Claim;
using ClaimOutcome = std::variant<Claim, InUse, base::Error>;

class Claim {
 public:
  // Binds the endpoint once, without waiting: the Claim, InUse, or the
  // bind's error (the private directory's, the socket's).
  static ClaimOutcome bind(std::string_view endpoint);

  const std::string& endpoint() const { return endpoint_; }
  const ipc::unix::Bound& bound() const { return bound_; }
  // Hands the socket to the server (`control::serve`).
  ipc::unix::Bound into_bound() && { return std::move(bound_); }

 private:
  Claim(ipc::unix::Bound bound, std::string endpoint)
      : bound_(std::move(bound)), endpoint_(std::move(endpoint)) {}

  ipc::unix::Bound bound_;
  std::string endpoint_;
};

}  // namespace control
