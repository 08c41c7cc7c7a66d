// Which single role a process of the one executable takes, decided from its
// arguments before anything else runs.
//
// Role flags count only before the first "--": what follows it belongs to a
// command the user named ("quorvane new -- mytool --rpc-probe"), and its
// words must never turn the process into a probe, a keeper or a host. The
// command line still sees every argument; only this decision ignores the
// tail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace roles {

enum class Role : std::uint8_t {
  probe,            // "--rpc-probe": prints one line and parks
  firewall_helper,  // "--allow-firewall": nothing to run here, status 1
  boot_register,    // "--boot-register" / "--boot-unregister": status 1 or 2
  terminal_keeper,  // "--terminal-keeper"
  other,            // the command line, the host or the desktop application
};

struct Decision {
  Role role = Role::other;
  int status = 0;  // the exit status of roles that end at once
};

using Args = std::span<char* const>;

// The arguments that may choose a role: those before the first "--", the
// program path in first position included.
Args role_arguments(Args args);

// The single-purpose roles, in order of precedence (probe, firewall helper,
// boot registration, keeper); `other` when none applies.
Decision decide(Args args);

// A Windows security identifier as the boot flags expect it: at most 184
// bytes, "S-1-" then at least two parts of 1 to 10 ASCII digits.
bool valid_security_identifier(std::string_view text);

// QUORVANE_CRASH_REPORTS is exactly "1".
bool crash_reports_enabled(const char* value);

}  // namespace roles
