/*
 * Picks a process's role by looking for known flags in its arguments. The list is first cut at
 * "--" and then searched for one role's flags after another, so precedence follows the order of
 * the checks, not the position on the command line. Boot registration also checks the identifier
 * after its flag and reports the outcome as the status.
 */
#include "app/roles/roles.hpp"

#include <algorithm>

namespace roles {
namespace {

bool has(Args args, std::string_view word) {
  return std::any_of(args.begin(), args.end(),
                     [word](const char* arg) { return arg != nullptr && arg == word; });
}

// The boot flags' status: 1 for a valid identifier right after the first
// flag, 2 for a missing or invalid one.
int boot_status(Args args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == nullptr) continue;
    std::string_view arg = args[i];
    if (arg != "--boot-register" && arg != "--boot-unregister") continue;
    if (i + 1 >= args.size() || args[i + 1] == nullptr) return 2;
    return valid_security_identifier(args[i + 1]) ? 1 : 2;
  }
  // Reached only when there is no boot flag, which `decide` has ruled out before it calls.
  return 2;
}

}  // namespace

Args role_arguments(Args args) {
  // The program path never ends the role arguments, even when it is "--".
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::string_view(args[i]) == "--") return args.first(i);
  }
  return args;
}

Decision decide(Args all) {
  // The cut comes first, so "--boot-register -- S-1-5-18" has no identifier left and ends with
  // status 2.
  Args args = role_arguments(all);
  if (has(args, "--rpc-probe")) return {Role::probe, 0};
  if (has(args, "--allow-firewall")) return {Role::firewall_helper, 1};
  if (has(args, "--boot-register") || has(args, "--boot-unregister")) {
    return {Role::boot_register, boot_status(args)};
  }
  if (has(args, "--terminal-keeper")) return {Role::terminal_keeper, 0};
  return {Role::other, 0};
}

bool valid_security_identifier(std::string_view text) {
  constexpr std::string_view prefix = "S-1-";
  if (text.size() > 184 || !text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  // Counts the parts after the prefix: "S-1-5-18" has 5 and 18 and passes, "S-1-5" has only one,
  // and "S-1-5-" fails on its empty last part.
  int parts = 0;
  for (;;) {
    std::size_t dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    if (part.empty() || part.size() > 10) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  return parts >= 2;
}

bool crash_reports_enabled(const char* value) {
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace roles
