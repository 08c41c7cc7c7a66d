// The host's handler of control operations for a caller that only hands it
// on to the control server: made behind a declaration, so that the caller
// compiles without the server's, the operations' and the handler's headers.
#pragma once

#include <memory>

namespace control {
class OpHandler;
}  // namespace control

namespace control_handler {

class HostOps;

// A `Handler` over `host`.
std::shared_ptr<control::OpHandler> new_handler(std::shared_ptr<HostOps> host);

}  // namespace control_handler
