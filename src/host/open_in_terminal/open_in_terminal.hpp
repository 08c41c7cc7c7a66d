// Opening a session of the host in another terminal application: the
// application is named by the user (its id or its shown name, in any case),
// found on this computer, and started on the command line's `attach` for the
// session, so the session shows there while it keeps running in the host.
// Every failure is a message for the user, never raised.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal_apps/terminal_apps.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"

namespace open_in_terminal {

using Known = platform::terminal_apps::Known;

// An installed application as the clients are offered it.
struct TerminalApp {
  std::string id;
  std::string name;

  bool operator==(const TerminalApp&) const = default;
};

// A known application and where its program was found.
struct Found {
  const Known* app = nullptr;
  std::filesystem::path program;
};

// The row the name gives (its id, or its shown name lower-cased, after the
// name itself is lower-cased) and its program in the folders. Errors:
// "<name> is not a terminal app this computer can open" with the name as
// given in double quotes, or "<shown name> is not installed".
base::Result<Found> terminal_app_by_name(std::string_view name,
                                         std::span<const std::filesystem::path> folders);
// The same in this process's search folders.
base::Result<Found> terminal_app_by_name(std::string_view name);

// None when the lookup succeeds, else its message.
std::optional<std::string> check_terminal_app(std::string_view name);

// Every known application whose program is found, in the table's order.
std::vector<TerminalApp> installed(std::span<const std::filesystem::path> folders);
std::vector<TerminalApp> installed();

// The command that shows the session: the running executable (its path as
// UTF-8, invalid bytes replaced; "quorvane" when unknown), "attach" and the
// session id.
std::vector<std::string> attach_words(const std::optional<std::filesystem::path>& exe,
                                      const std::string& session_id);

// Starts the named application on the session and does not wait for it.
// None, or the message: the lookup's, or "could not open <shown name>:
// <reason>".
std::optional<std::string> open_terminal_app(std::string_view name, const std::string& session_id);

}  // namespace open_in_terminal

template <>
struct codec::Describe<open_in_terminal::TerminalApp> {
  using R = open_in_terminal::TerminalApp;
  static constexpr std::string_view name = "TerminalApp";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
  };
};
