// Giving a removed device's push grant back to the account service, so that
// the relay stops accepting it at once rather than when it expires.
#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/provisioning/call.hpp"
#include "host/push/outcome.hpp"
#include "host/push/registration.hpp"
#include "shared/codec/json_tree.hpp"

namespace core::pushes {
namespace {
// The release names nothing but the grant, which goes as the bearer: its
// body is the empty object.
struct ReleaseRequest {};
}  // namespace
}  // namespace core::pushes

template <>
struct codec::Describe<core::pushes::ReleaseRequest> {
  static constexpr std::string_view name = "ReleaseRequest";
  static constexpr auto fields = codec::Fields{};
};

namespace core::pushes {

void Pushes::release_push_grant(const std::string& grant) {
  if (!push::valid_grant(grant)) return;
  // Any JSON answer will do: the host does not read it.
  auto released = provisioning::call<codec::JsonTree>("/v1/push/grant/release", ReleaseRequest{},
                                                      grant, {core_.options_->account_ca_file});
  // A grant the service no longer knows is as good as given back.
  if (released || released.error().as<provisioning::ControlPlaneError::SecretRejected>()) return;
  push::report("a removed device's push grant was not given back: " + released.error().display());
}

}  // namespace core::pushes
