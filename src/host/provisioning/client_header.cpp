// The client header from this build's identity.
#include "host/provisioning/client_header.hpp"

#include "shared/build_id/build_id.hpp"

namespace provisioning {

std::string client_header() {
  return "desktop/" + build_id::BuildId::current(QUORVANE_VERSION).version;
}

}  // namespace provisioning
