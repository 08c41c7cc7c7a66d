// The host's core as remote access sees it: the loopback listener and each
// WebSocket connection call `Core` through this.
#pragma once

#include <memory>

#include "host/core/core.hpp"
#include "host/remote/client_host.hpp"

namespace host {

std::shared_ptr<remote::ClientHost> client_host(std::shared_ptr<core::Core> core);

}  // namespace host
