/*
 * Compares against the real uid; an absent user never matches.
 */
#include "shared/ipc/peer_info.hpp"

#include <unistd.h>

namespace ipc {

bool PeerInfo::is_same_user_and_session() const {
  return user.has_value() && *user == std::to_string(::getuid());
}

}  // namespace ipc
