// The host secret's shape.
#include "host/provisioning/bind_records.hpp"

namespace provisioning {

bool is_host_secret(std::string_view secret) {
  return secret.size() >= 40 && secret.starts_with("qvh_");
}

}  // namespace provisioning
