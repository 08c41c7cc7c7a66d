#include "host/gate_files/pairing_window.hpp"

#include "shared/codec/codec.hpp"
#include "shared/store/desktop_store.hpp"

namespace gate_files {

void add_if_open(PairingWindow& window, std::string_view token, std::int64_t expires_at_ms,
                 std::int64_t now_ms) {
  if (expires_at_ms < now_ms) return;
  // The store's grant digest is the plain lower-case hex SHA-256 of the
  // bytes, which is exactly the name the gate matches a token by.
  window.grants.push_back({store::push_grant::grant_hash(token), expires_at_ms});
}

std::string pairing_json(const PairingWindow& window) {
  // Every member is a text or an integer, so the record always has a JSON
  // form; there is no case in which nothing could be written.
  return codec::to_text(window);
}

}  // namespace gate_files
