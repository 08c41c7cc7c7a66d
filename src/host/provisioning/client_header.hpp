// How the host names itself to the account service: the value of the
// "x-quorvane-client" header on every call, so the service can tell builds
// apart (and refuse one that is too old).
#pragma once

#include <string>
#include <string_view>

namespace provisioning {

inline constexpr std::string_view kClientHeaderName = "x-quorvane-client";

// "desktop/" and this build's version text ("desktop/0.4.4").
std::string client_header();

}  // namespace provisioning
