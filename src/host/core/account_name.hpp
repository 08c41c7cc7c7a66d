// An account name as a device reports it, cleaned the one way every report
// of it is: at pairing, at sign-in and when the device says it changed.
#pragma once

#include <optional>
#include <string>

namespace core {

// Trimmed, 1 to 128 bytes; otherwise none.
std::optional<std::string> clean_account(const std::optional<std::string>& account);

}  // namespace core
