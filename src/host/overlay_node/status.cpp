/*
 * Decodes the status text through the codec and drops the decoder's error, so callers see only
 * none.
 */
#include "host/overlay_node/status.hpp"

#include "shared/codec/codec.hpp"

namespace overlay_node {

std::optional<models::OverlayNodeStatus> parse_status(std::string_view text) {
  auto status = codec::from_text<models::OverlayNodeStatus>(text);
  if (!status) return std::nullopt;
  return *std::move(status);
}

}  // namespace overlay_node
