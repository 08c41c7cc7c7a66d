// The names the store keeps: the computer's name, which becomes the host's
// name at every load, and the cleaned name of a paired device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace store::host_name {

// Longest cleaned device name, in characters.
inline constexpr std::size_t device_name_limit = 64;

// The computer's name: PRETTY_HOSTNAME of /etc/machine-info when it holds a
// character that is not white space (returned untrimmed), else the kernel's
// host name, else the empty text. Never fails.
std::string computer_name();

// The PRETTY_HOSTNAME value of a machine-info text (shell-style assignments,
// the value optionally quoted), or none.
std::optional<std::string> pretty_hostname(std::string_view machine_info);

// A device's name as the store keeps it: control characters (U+0000-U+001F,
// U+007F-U+009F) dropped, white space trimmed, at most 64 characters; none
// when nothing is left.
std::optional<std::string> clean_device_name(std::string_view name);

}  // namespace store::host_name
