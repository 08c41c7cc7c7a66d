// A sign-in read back from the whole text of a client message, for a caller
// that held the text while the device was being paired and needs no other
// kind: it does not compile the whole message set to pick one kind.
#pragma once

#include <optional>
#include <string_view>

#include "host/messages/connection_requests.hpp"

namespace messages {

// The sign-in the text holds, read as read_client_message reads it; none
// when the text does not read or holds another kind.
std::optional<client::Auth> read_auth(std::string_view text);

}  // namespace messages
