// The first steps of `host::start`: the claim of the control socket with its
// two outcomes that are not the socket (another live host: leave; no way to
// the socket: run without it), and the start's error.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "host/host/claim.hpp"

namespace host {

struct StartError {
  bool another_instance = false;  // this start leaves a live host be
  std::string text;               // what failed, otherwise

  std::string message() const { return another_instance ? "another instance owns the host" : text; }
};

// claim_host_ownership for this kind of start. AnotherInstance logs
// "headless start: exiting" and is the StartError another_instance; a reason
// logs "RUNNING WITHOUT THE CONTROL PIPE ({}): ..." and gives no claim, and
// the host goes on without the socket (category "ownership").
std::variant<std::optional<control::Claim>, StartError> claim_for_start(StartKind kind,
                                                                        ClaimWorld& world);
std::variant<std::optional<control::Claim>, StartError> claim_for_start(StartKind kind);

}  // namespace host
