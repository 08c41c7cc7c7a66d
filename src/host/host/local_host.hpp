// The host's core as the terminal socket sees it: each command-line client's
// lines reach `Core` through this.
#pragma once

#include <memory>

#include "host/local_clients/local_clients.hpp"

namespace core {
class Core;
}

namespace host {

std::shared_ptr<local_clients::LocalHost> local_host(std::shared_ptr<core::Core> core);

}  // namespace host
