// What a command line asks for, once parsed: one variant per command word,
// each with exactly the arguments it takes, and the json flag that every
// command carries. The dispatcher runs a CliCommand; nothing here does I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/store/settings.hpp"

namespace cli {

// The three words of every on/off switch: keep-awake, keep-screen-on,
// background-host and shell-integration.
enum class SwitchAction { on, off, status };

// "on", "off" or "status" exactly.
inline std::optional<SwitchAction> read_switch_action(std::string_view word) {
  if (word == "on") return SwitchAction::on;
  if (word == "off") return SwitchAction::off;
  if (word == "status") return SwitchAction::status;
  return std::nullopt;
}

enum class PathAction { add, remove, status };

// Which power switch a keep-awake command turns.
enum class PowerSwitch { keep_device_awake, keep_screen_on };

// The commands for the host's terminals.
namespace terminal {

struct Ls {
  bool operator==(const Ls&) const = default;
};
struct Attach {
  std::optional<std::string> terminal;  // none: the last one used
  bool read_only = false;
  bool operator==(const Attach&) const = default;
};
struct New {
  std::optional<std::string> cwd;
  std::vector<std::string> command;  // empty: the user's shell
  bool detached = false;
  bool operator==(const New&) const = default;
};
struct Detach {
  std::optional<std::string> terminal;  // none: the terminal this runs in
  bool operator==(const Detach&) const = default;
};
struct Kill {
  std::string terminal;
  bool operator==(const Kill&) const = default;
};
struct Enter {
  std::optional<std::string> shell;
  bool operator==(const Enter&) const = default;
};
struct ShellIntegration {
  SwitchAction action;
  bool operator==(const ShellIntegration&) const = default;
};
struct Send {
  std::optional<std::string> target;  // none: the app
  bool new_shell = false;             // --new
  bool operator==(const Send&) const = default;
};

}  // namespace terminal

using TerminalCommand =
    std::variant<terminal::Ls, terminal::Attach, terminal::New, terminal::Detach, terminal::Kill,
                 terminal::Enter, terminal::ShellIntegration, terminal::Send>;

// The commands of the command line.
namespace command {

struct Help {
  bool operator==(const Help&) const = default;
};
struct Version {
  bool operator==(const Version&) const = default;
};
struct Setup {
  bool yes = false;
  bool operator==(const Setup&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
struct DevicesList {
  bool operator==(const DevicesList&) const = default;
};
struct DevicesRevoke {
  std::string device;
  bool operator==(const DevicesRevoke&) const = default;
};
struct Pair {
  bool operator==(const Pair&) const = default;
};
struct Power {
  PowerSwitch which;
  SwitchAction action;
  bool operator==(const Power&) const = default;
};
struct UpdateCheck {
  bool operator==(const UpdateCheck&) const = default;
};
struct UpdateInstall {
  bool operator==(const UpdateInstall&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Reset {
  store::ResetScope scope;
  bool yes = false;
  bool operator==(const Reset&) const = default;
};
struct FirewallAllow {
  bool operator==(const FirewallAllow&) const = default;
};
struct BackgroundHost {
  SwitchAction action;
  bool operator==(const BackgroundHost&) const = default;
};
struct Path {
  PathAction action;
  bool operator==(const Path&) const = default;
};
struct Terminal {
  TerminalCommand command;
  bool operator==(const Terminal&) const = default;
};

}  // namespace command

struct CliCommand {
  using Kind = std::variant<command::Help, command::Version, command::Setup, command::Status,
                            command::DevicesList, command::DevicesRevoke, command::Pair,
                            command::Power, command::UpdateCheck, command::UpdateInstall,
                            command::Stop, command::Reset, command::FirewallAllow,
                            command::BackgroundHost, command::Path, command::Terminal>;

  Kind kind;
  bool json = false;  // "--json" was given: print the host's answers as JSON

  bool operator==(const CliCommand&) const = default;
};

}  // namespace cli
