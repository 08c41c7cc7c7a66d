// Where the account service is: a base URL taken from the environment (a
// test double, a staging service) or the service's built-in origin. Every
// request URL is this base followed by the call's path ("/v1/host/devices").
#pragma once

#include <string>
#include <string_view>

namespace network {

// The account service's own origin, used when the environment names none.
inline constexpr std::string_view kAccountOrigin = "https://quorvane.app";

// The account service's path below an origin.
inline constexpr std::string_view kAccountPath = "/api/account";

// QUORVANE_ACCOUNT_URL as the base itself; else QUORVANE_CONTROL_URL as an
// origin followed by kAccountPath; else kAccountOrigin followed by
// kAccountPath. A variable counts when it is set, valid UTF-8 and not blank;
// its value is taken without white space at either end and without trailing
// "/". Read at every call, never cached, so a changed environment takes
// effect on the next call; call it where nothing changes the environment at
// the same time.
std::string account_url();

}  // namespace network
