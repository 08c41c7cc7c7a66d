/*
 * Supplies the fallback `target`, which SessionConfirmClose's description takes as a function
 * pointer.
 */
#include "host/messages/session_requests.hpp"

namespace messages {

std::string default_close_confirm_target() {
  return "desktop";
}

}  // namespace messages
