// The pairing link a phone scans as a QR code: "quorvane://pair/" with the
// host id, the endpoint, the one-time token and the gate's key fingerprint as
// four path segments, and the overlay endpoint with its relays as the query.
// Ids, endpoint and key are written in compact forms so the code stays small
// enough to scan from a terminal. The desktop window builds the same text from
// the same payload with its own script, so every byte here is shared with it
// and with the phone that reads it.
#pragma once

#include <string>
#include <string_view>

#include "shared/models/pairing.hpp"

namespace pairing_link {

// The whole link. Never fails: any payload gives a link, with whatever it
// cannot compact carried as it is.
std::string encode_pairing_payload(const models::PairingPayload& payload);

// A canonical lower-case UUID as the URL-safe base64 (no padding) of its 16
// bytes, 22 characters; any other text unchanged.
std::string compact_host_id(std::string_view host_id);

// The overlay endpoint id read as hexadecimal bytes, two characters at a time
// (a pair that does not read is skipped, a last lone character ignored), as
// URL-safe base64 without padding.
std::string compact_endpoint_id(std::string_view endpoint_id);

// "ws://host:port" as "host", or "host:port" when the port is not the default
// LAN port; anything else unchanged.
std::string compact_endpoint(std::string_view endpoint);

// The key fingerprint without "SHA256:" and padding, in the URL-safe alphabet.
std::string compact_host_key(std::string_view host_key);

}  // namespace pairing_link
