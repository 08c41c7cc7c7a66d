// A pairing link as a host hands it out, encoded from a payload of the
// usual shape, for the tests that draw it or print it.
#pragma once

#include <string>

#include "host/pairing_link/pairing_link.hpp"

namespace cli_test {

inline std::string sample_link() {
  models::PairingPayload payload;
  payload.host_id = "123e4567-e89b-12d3-a456-426614174000";
  payload.host_name = "studio";
  payload.endpoint = "ws://192.168.1.20:47831";
  payload.pairing_token = "b7Qf2mZkR1xVn8LsT0yHcA";
  payload.expires_at = "2026-12-12T14:05:09+00:00";
  payload.host_key = "SHA256:2fQ7c0v8kU1yJ5nWm3rT6aXbLpH9sD4eG0iZoNqKxYw=";
  return pairing_link::encode_pairing_payload(payload);
}

}  // namespace cli_test
