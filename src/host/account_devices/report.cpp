// The registry's one call to the account service: the host's devices sent,
// the account's answer read. Apart from the list rules (rules.cpp), which are
// plain functions of lists and compile in a fraction of the call's time.
#include "host/account_devices/rules.hpp"

namespace account_devices {

provisioning::CallResult<DevicesReply> report_devices(const DevicesRequest& request,
                                                      std::string_view host_secret,
                                                      provisioning::CallSettings settings) {
  return provisioning::call<DevicesReply>("/v1/host/devices", request, host_secret, settings);
}

}  // namespace account_devices
